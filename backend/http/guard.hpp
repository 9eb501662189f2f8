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

// The refusal for a request that fails the guard (403; 400 for more than one Host), or nothing.
// GET and HEAD pass whatever their Origin; other methods need no Origin or "http://<Host>".
std::optional<Response> check_guard(const Request& req);

// Whether a request was sent by a page of another site: an Origin other than "http://<Host>",
// or the browser's own Sec-Fetch-Site saying so (it is sent where Origin is not, e.g. for an
// image or a link). Routes whose GET has an effect beyond reading (opening a window) refuse it.
bool from_other_site(const Request& req);

// The Content-Security-Policy of one of our pages: scripts from this origin only, plus the
// page's own inline scripts by their SHA-256 (so nothing injected into it runs), and no framing.
std::string page_policy(std::string_view html);

// Adds what every answer carries against framing by another site (clickjacking): not pages
// only, since a JSON answer or a file shown in a frame can be used too. X-Frame-Options DENY,
// and a policy of "frame-ancestors 'none'" unless the answer has one.
void forbid_framing(Response& res);

// The answer to a body over the size limit.
Response body_too_large();

}  // namespace drovale::http
