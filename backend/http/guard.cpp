/*
 * Decides from the Host, Origin and Sec-Fetch-Site headers whether a request may be answered, and
 * builds the headers that limit scripts and framing. check_guard first settles that there is one
 * loopback Host and only then compares Origin with it; from_other_site makes the same comparison
 * without judging the Host. forbid_framing fills in just what a response lacks, so a policy from
 * page_policy has to be set before it runs, or the response would carry two.
 */
#include "backend/http/guard.hpp"

#include "backend/http/dispatch.hpp"
#include "backend/text/ascii.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace drovale::http {

namespace {

std::string lower(std::string_view s) { return text::ascii_lower(s); }

bool is_port(std::string_view s) {
  return !s.empty() && s.size() <= 5 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool is_loopback_ipv4(std::string_view s) {
  int parts = 0;
  while (true) {
    auto dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    // The digit and length tests come before std::stoi, which would throw on text such as "x" or
    // on a number too long for an int.
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
    int v = std::stoi(std::string(part));
    if (v > 255 || (parts == 0 && v != 127)) return false;
    ++parts;
    // Must leave here: npos + 1 wraps to 0, so remove_prefix would drop nothing and the loop would
    // not end.
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts == 4;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  std::string h = lower(host);
  std::string_view name = h;
  if (!name.empty() && name.front() == '[') {
    auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:8080" the bracket closes at 4, so rest is ":8080" and the name is the three
    // characters from 1, "::1".
    std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) return false;
    return name.substr(1, close - 1) == "::1";
  }
  auto colon = name.find(':');
  if (colon != std::string_view::npos) {
    // An IPv6 address without brackets fails here: "::1" splits at its first colon and leaves
    // ":1", which is no port.
    if (!is_port(name.substr(colon + 1))) return false;
    name = name.substr(0, colon);
  }
  return name == "localhost" || is_loopback_ipv4(name);
}

std::optional<Response> check_guard(const Request& req) {
  // Two Hosts would let the check read one name while someone else acts on the other.
  const auto hosts = std::count_if(req.headers.begin(), req.headers.end(),
                                   [](const auto& header) { return header.first == "host"; });
  if (hosts > 1) return error_response(400, "More than one Host header");
  auto host = req.header("host");
  if (!host || !is_loopback_host(*host)) return error_response(403, "Host not allowed");
  if (req.method == "GET" || req.method == "HEAD") return std::nullopt;
  auto origin = req.header("origin");
  if (origin && lower(*origin) != "http://" + lower(*host)) return error_response(403, "Cross-origin request refused");
  return std::nullopt;
}

bool from_other_site(const Request& req) {
  auto host = req.header("host");
  auto origin = req.header("origin");
  if (origin && (!host || lower(*origin) != "http://" + lower(*host))) return true;
  auto site = req.header("sec-fetch-site");
  // "same-site" and "cross-site" both count as another site; "none" is what a browser sends when
  // the user opened the address directly.
  return site && lower(*site) != "same-origin" && lower(*site) != "none";
}

namespace {

std::string sha256_base64(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  // 32 digest bytes give 4 * (34 / 3) = 44 characters, plus one for the NUL that EVP_EncodeBlock
  // writes; its result leaves the NUL out, so the resize below drops it.
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(length));
  out.resize(static_cast<std::size_t>(std::max(written, 0)));
  return out;
}

}  // namespace

std::string page_policy(std::string_view html) {
  std::string scripts = "'self'";
  const std::string lowered = lower(html);
  for (std::size_t at = lowered.find("<script"); at != std::string::npos; at = lowered.find("<script", at + 1)) {
    const std::size_t tag_end = lowered.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string_view tag = std::string_view(lowered).substr(at, tag_end - at);
    const std::size_t close = lowered.find("</script", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") != std::string_view::npos) continue;  // a file: allowed as 'self'
    // Positions come from the lowered copy but the bytes from html, since a browser hashes the
    // script in its own letter case. Lowering must therefore keep every byte in place.
    const std::string hash = sha256_base64(html.substr(tag_end + 1, close - tag_end - 1));
    // Without a hash the script is left out of the policy, so the browser blocks it instead of the
    // page failing.
    if (!hash.empty()) scripts += " 'sha256-" + hash + "'";
  }
  // Styles stay open to inline use: the documentation pages and the answers' highlighting
  // set them in the markup. Workers from blob: serve the documentation page's search.
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
         "connect-src 'self'; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'self'; "
         "frame-ancestors 'none'";
}

void forbid_framing(Response& res) {
  bool framing = false, policy = false;
  for (const auto& [name, value] : res.headers) {
    const std::string n = lower(name);
    framing |= n == "x-frame-options";
    policy |= n == "content-security-policy";
  }
  if (!framing) res.headers.emplace_back("X-Frame-Options", "DENY");
  if (!policy) res.headers.emplace_back("Content-Security-Policy", "frame-ancestors 'none'");
}

Response body_too_large() { return error_response(413, "Request body too large"); }

}  // namespace drovale::http
