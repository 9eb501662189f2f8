#pragma once
// The loopback guard: the server only answers requests addressed to a loopback name (defeats DNS
// rebinding) and refuses state-changing requests from other origins (defeats cross-site posts).
#include "backend/http/route.hpp"

#include <optional>
#include <string_view>

namespace drovale::http {

// Whether a Host header value names this machine's loopback: localhost, 127.x.x.x or [::1],
// each with or without a port.
bool is_loopback_host(std::string_view host);

// The refusal for a request that fails the guard (403), or nothing.
// GET and HEAD pass whatever their Origin; other methods need no Origin or "http://<Host>".
std::optional<Response> check_guard(const Request& req);

// The answer to a body over the size limit.
Response body_too_large();

}  // namespace drovale::http
