/*
 * Turns a base64 seed and a request body into the three signature headers, using OpenSSL for
 * Ed25519. The seed is decoded and its length checked before OpenSSL loads it; the timestamp and
 * body are then signed as one message and the signature is encoded for its header. Each call makes
 * its own key and context, so calls share no state.
 */
#include "backend/modules/ai/signing.hpp"

#include "backend/modules/ai/failures.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace drovale::ai {

namespace {

// Gives -1 for "=" as well, so the decoder has to handle padding before it asks for a value.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

}  // namespace

std::string base64_decode_lenient(std::string_view text) {
  std::string out;
  unsigned int acc = 0;
  int quad = 0;  // data characters of the current group of four
  int pads = 0;
  for (char c : text) {
    if (c == '=') {
      // Padding after two or three data characters completes the group and ends the input.
      if (quad >= 2 && quad + ++pads >= 4) {
        // Two data characters carry one byte, three carry two.
        if (quad == 2) {
          // "TQ==" gathers 19 and 16, so acc is 1232; dropping the 4 spare bits leaves 77, "M".
          out.push_back(static_cast<char>((acc >> 4) & 0xFF));
        } else {
          // "TWE=" gathers 18 bits, of which the lowest 2 are spare: the shifts by 10 and 2 give
          // 77 and 97, "Ma".
          out.push_back(static_cast<char>((acc >> 10) & 0xFF));
          out.push_back(static_cast<char>((acc >> 2) & 0xFF));
        }
        return out;
      }
      // Padding that comes too early is skipped; after two data characters the first "=" only
      // counts and the second completes the group.
      continue;
    }
    const int v = base64_value(c);
    if (v < 0) continue;
    // Reset by data characters only: a line break between two "=" leaves the count standing.
    pads = 0;
    acc = (acc << 6) | static_cast<unsigned int>(v);
    if (++quad == 4) {
      out.push_back(static_cast<char>((acc >> 16) & 0xFF));
      out.push_back(static_cast<char>((acc >> 8) & 0xFF));
      out.push_back(static_cast<char>(acc & 0xFF));
      acc = 0;
      quad = 0;
    }
  }
  // Input that ends on a full group needs no padding; empty input gives an empty result.
  if (quad == 0) return out;
  if (quad == 1) {
    throw SigningError(SigningError::Kind::key_not_decodable,
                       "private key is not valid base64: a lone character after the last group of four");
  }
  throw SigningError(SigningError::Kind::key_not_decodable, "private key is not valid base64: incorrect padding");
}

std::string base64_encode(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the terminating NUL that
  // EVP_EncodeBlock writes. A 64-byte signature gets 89 bytes, and the resize to the returned 88
  // drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

http::client::Headers make_auth_headers(std::string_view client_id, std::string_view private_key_b64,
                                         std::string_view body) {
  return make_auth_headers(client_id, private_key_b64, body, std::time(nullptr));
}

http::client::Headers make_auth_headers(std::string_view client_id, std::string_view private_key_b64,
                                         std::string_view body, std::time_t now) {
  const std::string timestamp = std::to_string(static_cast<long long>(now));
  const std::string seed = base64_decode_lenient(private_key_b64);
  if (seed.size() != 32) {
    throw SigningError(SigningError::Kind::key_wrong_length,
                       "private key must be 32 bytes, got " + std::to_string(seed.size()));
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing; OpenSSL therefore signs it
  // only in one shot, not through update calls.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    throw SigningError(SigningError::Kind::signing_failed, "cannot load the Ed25519 private key");
  }
  // Joined with no separator: time 1700000000 and body {} sign as "1700000000{}". The header must
  // carry this same timestamp text.
  const std::string message = timestamp + std::string(body);
  std::array<unsigned char, 64> signature{};
  // Holds the buffer's capacity going in and the signature's size coming out.
  std::size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      length != signature.size()) {
    throw SigningError(SigningError::Kind::signing_failed, "Ed25519 signing failed");
  }
  return {
      {"X-Client-ID", std::string(client_id)},
      {"X-Timestamp", timestamp},
      {"X-Signature", base64_encode(std::string_view(reinterpret_cast<const char*>(signature.data()), length))},
  };
}

}  // namespace drovale::ai
