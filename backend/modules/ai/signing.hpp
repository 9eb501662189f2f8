#pragma once
// The Ed25519 request signature: X-Client-ID, X-Timestamp and X-Signature over the timestamp
// followed by the exact body bytes, with the 32-byte seed given as base64.
//
// Contract: every failure is a SigningError raised before anything is sent; no description
// holds the key or any part of it.
#include "backend/http/client/client.hpp"

#include <ctime>
#include <string>
#include <string_view>

namespace drovale::ai {

// Standard base64 with "=" padding; characters outside the alphabet are skipped, wrong padding
// (or a lone trailing character) is a SigningError(key_not_decodable).
std::string base64_decode_lenient(std::string_view text);
std::string base64_encode(std::string_view bytes);

// X-Client-ID, X-Timestamp, X-Signature over timestamp + body. Throws SigningError.
http::client::Headers make_auth_headers(std::string_view client_id, std::string_view private_key_b64,
                                         std::string_view body);
http::client::Headers make_auth_headers(std::string_view client_id, std::string_view private_key_b64,
                                         std::string_view body, std::time_t now);

}  // namespace drovale::ai
