#pragma once
// POST /api/register-key: registers this client with the investigation service under an e-mail
// address, with a fingerprint of the machine, and hands the service's answer to the front end
// unchanged. Stores nothing.
#include "backend/http/records.hpp"
#include "backend/platform/machine.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace drovale::settings {

struct RegisterKeyRequest {
  std::string email;
  std::string contact;
};
BOOST_DESCRIBE_STRUCT(RegisterKeyRequest, (), (email, contact))

inline std::vector<http::FieldRule> field_rules(const RegisterKeyRequest*) {
  http::Rule optional;
  optional.has_default = true;
  return {{"contact", optional}};
}

// 32 lower-case hex digits: the first 16 bytes of SHA-256 over
// "node name|system name|machine type|hardware address (decimal)".
std::string generate_fingerprint();

// The four values the fingerprint is made of (read by backend/platform/machine.hpp).
using platform::MachineFacts;
using platform::machine_facts;
std::string fingerprint_of(const MachineFacts& facts);

void add_register_routes(http::Router& router);

}  // namespace drovale::settings
