#include "backend/modules/settings/register_route.hpp"

#include "backend/http/client/client.hpp"
#include "backend/json/writer.hpp"
#include "backend/logging_setup.hpp"
#include "backend/modules/ai/protocol.hpp"
#include "backend/modules/settings/values.hpp"
#include "backend/storage/db.hpp"
#include "backend/storage/settings_store.hpp"

#include <openssl/evp.h>

#if defined(_WIN32)
#include "backend/platform/wide.hpp"

#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>
#else
#include <sys/utsname.h>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>
#include <tuple>

namespace drovale::settings {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;
using http::client::ErrorKind;
using http::client::TransportError;

namespace {

const logging::Logger& log() {
  static const logging::Logger logger("backend.modules.settings.register_route");
  return logger;
}

#if !defined(_WIN32)
// "aa:bb:cc:dd:ee:ff" as a 48-bit number; 0 when it is not one.
std::uint64_t parse_mac(const std::string& text) {
  unsigned int b[6];
  char tail;
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6) {
    return 0;
  }
  std::uint64_t v = 0;
  for (unsigned int octet : b) v = (v << 8) | octet;
  return v;
}
#endif

std::uint64_t random_node() {
  std::random_device rd;
  std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32 | rd()) & 0xFFFFFFFFFFFFull;
  return v | 0x010000000000ull;  // the multicast bit: no real interface has this address
}

// Truthy the way the service's own codes are meant: present, not null, false, zero or empty.
bool has_code(const json::value& detail) {
  if (!detail.is_object()) return false;
  const json::value* code = detail.get_object().if_contains("code");
  if (is_empty_value(code)) return false;
  if (code->is_bool()) return code->get_bool();
  if (code->is_int64()) return code->get_int64() != 0;
  if (code->is_uint64()) return code->get_uint64() != 0;
  if (code->is_double()) return code->get_double() != 0.0;
  return true;
}

// The service's value as our answer, or an uncaught failure (500) when it cannot be written.
const json::value& passable(const json::value& v) {
  if (ai::holds_non_finite(v)) throw std::runtime_error("the service's answer holds a number beyond range");
  return v;
}

json::object error_detail(std::string_view code, std::string_view message, json::object context) {
  return json::object{{"code", code}, {"message", message}, {"context", std::move(context)}};
}

// A key the investigation loop can sign with: the standard base64 form of 32 bytes (43
// characters of the alphabet and one "=", which may be left off).
bool is_signing_key(std::string_view key) {
  std::string padded(key);
  if (padded.size() == 43) padded += '=';
  if (padded.size() != 44 || padded.back() != '=') return false;
  const bool alphabet = std::all_of(padded.begin(), padded.end() - 1, [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '+' || c == '/';
  });
  if (!alphabet) return false;
  try {
    return ai::base64_decode_lenient(padded).size() == 32;
  } catch (const ai::SigningError&) {
    return false;
  }
}

// Why a success answer holds no credentials the client can use, or empty when it holds them.
// The front end stores only an answer this route let through, so every later question signs.
std::string_view unusable_answer(const json::value& answer) {
  const json::object* o = answer.if_object();
  const json::value* id = o ? o->if_contains("client_id") : nullptr;
  if (!id || !id->is_string() || id->get_string().empty()) return "no_client_id";
  const json::value* key = o->if_contains("client_private_key");
  if (!key || key->is_null()) key = o->if_contains("private_key");
  if (!key || !key->is_string() || key->get_string().empty()) return "no_private_key";
  return is_signing_key(key->get_string()) ? std::string_view() : std::string_view("key_not_usable");
}

asio::awaitable<http::Response> register_key(http::Request&, RegisterKeyRequest& body) {
  json::object settings;
  {
    auto db = co_await database::get_db();
    settings = co_await database::get_all_settings(db);
  }
  const std::string server_url = service_base_url(settings);
  if (server_url.empty()) throw http::HttpError(400, "drovale_server_url not configured in settings");

  const json::object payload{{"email", body.email}, {"contact", body.contact}, {"details", generate_fingerprint()}};
  log().info("Registering new client key: email=%s server=%s", body.email, server_url);

  http::client::Reply reply;
  std::exception_ptr failure;
  try {
    http::client::Client client(ai::REGISTER_TIMEOUT);
    reply = co_await client.post_json(server_url + "/register", drovale::json::dumps(payload));
  } catch (const TransportError& e) {
    // A URL that no request can be built from is not an exchange failure: it ends with 500.
    if (e.kind() == ErrorKind::invalid_url) throw;
    failure = std::current_exception();
  }
  if (failure) {
    log().error("Cannot reach drovale server for registration: %s", ai::failure_description(failure));
    throw http::HttpError(502, error_detail("REGISTER_UNREACHABLE", "Cannot reach registration server",
                                            {{"server_url", server_url},
                                             {"exc_type", ai::failure_kind_name(failure)}}));
  }

  if (reply.status >= 400 && reply.status <= 599) {
    json::value detail;
    try {
      json::value decoded = ai::decode_json_body(reply.body);
      if (decoded.is_object()) {
        if (auto* d = decoded.get_object().if_contains("detail")) detail = *d;
      }
    } catch (const ai::ReplyNotJson&) {
      // No detail.
    }
    if (has_code(detail)) {
      log().error("Registration upstream error: code=%s status=%d", detail.get_object().at("code"), reply.status);
      throw http::HttpError(reply.status, passable(detail));
    }
    log().error("Registration upstream error: %d %s", reply.status, ai::first_chars(reply.body, 200));
    throw http::HttpError(502, error_detail("REGISTER_INTERNAL", "Upstream returned an error during registration",
                                            {{"upstream_status", reply.status}}));
  }
  // A success answer that is not JSON is not caught: 500.
  const json::value answer = passable(ai::decode_json_body(reply.body));
  if (const std::string_view problem = unusable_answer(answer); !problem.empty()) {
    // The key itself never reaches the log.
    log().error("Registration answer unusable: problem=%s", problem);
    throw http::HttpError(502, error_detail("REGISTER_NO_KEY", "The service's answer held no usable signing key",
                                            {{"problem", problem}}));
  }
  co_return http::Response::json(answer);
}

}  // namespace

#if defined(_WIN32)
std::uint64_t hardware_address() {
  static const std::uint64_t address = [] {
    // The adapters' own list, as /sys/class/net is on Linux: those of a wired or wireless
    // network first, then by name (a GUID that stays with the adapter), so the choice does not
    // change with the order Windows lists them in or with which one is connected.
    std::vector<std::tuple<bool, std::string, std::uint64_t>> interfaces;  // (not a network card, name, address)
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
      buffer.resize(size);
      rc = GetAdaptersAddresses(AF_UNSPEC,
                                GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                    GAA_FLAG_SKIP_DNS_SERVER,
                                nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (rc == NO_ERROR) {
      for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        if (a->PhysicalAddressLength != 6) continue;
        std::uint64_t v = 0;
        for (ULONG i = 0; i < 6; ++i) v = (v << 8) | a->PhysicalAddress[i];
        if (v == 0) continue;
        const bool card = a->IfType == IF_TYPE_ETHERNET_CSMACD || a->IfType == IF_TYPE_IEEE80211;
        interfaces.emplace_back(!card, a->AdapterName ? a->AdapterName : "", v);
      }
    }
    std::sort(interfaces.begin(), interfaces.end());
    return interfaces.empty() ? random_node() : std::get<2>(interfaces.front());
  }();
  return address;
}

MachineFacts machine_facts() {
  MachineFacts facts;
  facts.system = "Windows";
  // The DNS host name, as the network knows the computer (not the upper-case NetBIOS name).
  DWORD n = 0;
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &n);
  if (n > 0) {
    std::wstring name(n, L'\0');
    if (GetComputerNameExW(ComputerNameDnsHostname, name.data(), &n)) {
      name.resize(n);
      try {
        facts.node = platform::from_wide(name);
      } catch (const std::system_error&) {
        // Not valid UTF-16: the node name cannot be told.
      }
    }
  }
  // The machine's own processor, also for a program run in emulation, named as Windows names it
  // in PROCESSOR_ARCHITECTURE.
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: facts.machine = "AMD64"; break;
    case PROCESSOR_ARCHITECTURE_ARM64: facts.machine = "ARM64"; break;
    case PROCESSOR_ARCHITECTURE_INTEL: facts.machine = "x86"; break;
    case PROCESSOR_ARCHITECTURE_ARM: facts.machine = "ARM"; break;
    case PROCESSOR_ARCHITECTURE_IA64: facts.machine = "IA64"; break;
    default: break;
  }
  facts.hardware_address = hardware_address();
  return facts;
}
#else
std::uint64_t hardware_address() {
  static const std::uint64_t address = [] {
    std::vector<std::pair<bool, std::string>> interfaces;  // (no device, name): devices sort first
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/class/net", ec)) {
      const std::string name = entry.path().filename().string();
      interfaces.emplace_back(!fs::exists(entry.path() / "device", ec), name);
    }
    std::sort(interfaces.begin(), interfaces.end());
    for (const auto& [virtual_only, name] : interfaces) {
      std::ifstream in("/sys/class/net/" + name + "/address");
      std::string text;
      if (in >> text) {
        if (std::uint64_t v = parse_mac(text)) return v;
      }
    }
    return random_node();
  }();
  return address;
}

MachineFacts machine_facts() {
  MachineFacts facts;
  struct utsname u {};
  if (::uname(&u) == 0) {
    facts.node = u.nodename;
    facts.system = u.sysname;
    facts.machine = u.machine;
  }
  if (facts.system.empty()) facts.system = "Linux";
  facts.hardware_address = hardware_address();
  return facts;
}
#endif

std::string fingerprint_of(const MachineFacts& facts) {
  const std::string text =
      facts.node + "|" + facts.system + "|" + facts.machine + "|" + std::to_string(facts.hardware_address);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xF]);
  }
  return out;
}

std::string generate_fingerprint() { return fingerprint_of(machine_facts()); }

void add_register_routes(http::Router& router) {
  http::add_route<RegisterKeyRequest, http::Response>(router,
                                                      {.method = "POST",
                                                       .path = "/api/register-key",
                                                       .name = "register_key",
                                                       .tag = "register",
                                                       .summary = "Register Key"},
                                                      register_key);
}

}  // namespace drovale::settings
