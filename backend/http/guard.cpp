#include "backend/http/guard.hpp"

#include "backend/http/dispatch.hpp"
#include "backend/text/ascii.hpp"

#include <algorithm>
#include <cctype>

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
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
    int v = std::stoi(std::string(part));
    if (v > 255 || (parts == 0 && v != 127)) return false;
    ++parts;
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
    std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) return false;
    return name.substr(1, close - 1) == "::1";
  }
  auto colon = name.find(':');
  if (colon != std::string_view::npos) {
    if (!is_port(name.substr(colon + 1))) return false;
    name = name.substr(0, colon);
  }
  return name == "localhost" || is_loopback_ipv4(name);
}

std::optional<Response> check_guard(const Request& req) {
  auto host = req.header("host");
  if (!host || !is_loopback_host(*host)) return error_response(403, "Host not allowed");
  if (req.method == "GET" || req.method == "HEAD") return std::nullopt;
  auto origin = req.header("origin");
  if (origin && lower(*origin) != "http://" + lower(*host)) return error_response(403, "Cross-origin request refused");
  return std::nullopt;
}

Response body_too_large() { return error_response(413, "Request body too large"); }

}  // namespace drovale::http
