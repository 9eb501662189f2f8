#pragma once
// The local engine without a model: the model-free search (search_engine.hpp) as the source of
// an investigation's replies. The engine chooses the calls and reads their texts; the loop runs
// the tools as it does for the service.
#include "backend/modules/ai/reply_source.hpp"

#include <memory>

namespace drovale::local {

std::unique_ptr<ai::ReplySource> search_replies();

}  // namespace drovale::local
