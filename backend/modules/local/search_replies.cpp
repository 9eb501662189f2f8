/*
 * Adapts the synchronous search engine to the awaited reply interface, running each engine call as
 * a blocking job while the coroutine waits. The engine and its state last from one reply to the
 * next, so the first reply must be requested before any later one, and requests must not overlap.
 */
#include "backend/modules/local/search_replies.hpp"

#include "backend/modules/local/search_engine.hpp"
#include "backend/runtime.hpp"

#include <optional>
#include <utility>

namespace drovale::local {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

class SearchReplies : public ai::ReplySource {
 public:
  std::string address() const override { return "local"; }
  std::string engine_label() const override { return "local_search"; }

  asio::awaitable<json::value> first_reply(std::string question, std::string project_name) override {
    // Replaces any earlier engine, so a new question starts with fresh state.
    engine_.emplace(std::move(question), std::move(project_name));
    // Off the loop: ranking reads every result text, which a large tree makes long.
    auto job = [engine = &*engine_] { return engine->first_reply(); };
    co_return co_await runtime::run_blocking(std::move(job));
  }
  asio::awaitable<json::value> next_reply(std::string, json::array tool_results) override {
    // The job owns the results but only points to the engine, so this object must outlive it.
    auto job = [engine = &*engine_, results = std::move(tool_results)] { return engine->next_reply(results); };
    co_return co_await runtime::run_blocking(std::move(job));
  }

 private:
  std::optional<SearchEngine> engine_;
};

}  // namespace

std::unique_ptr<ai::ReplySource> search_replies() { return std::make_unique<SearchReplies>(); }

}  // namespace drovale::local
