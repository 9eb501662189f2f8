#pragma once
// The investigation service's protocol as one include, for callers that use several of its
// parts: failure kinds and payloads (failures.hpp), where requests go and their bodies
// (requests.hpp), the request signature (signing.hpp), reading replies (reply.hpp) and sending
// (sending.hpp). Code that needs one part includes that part's header.
#include "backend/modules/ai/failures.hpp"
#include "backend/modules/ai/reply.hpp"
#include "backend/modules/ai/requests.hpp"
#include "backend/modules/ai/sending.hpp"
#include "backend/modules/ai/signing.hpp"
