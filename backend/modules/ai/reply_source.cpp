/*
 * Chooses where a run's replies come from and holds the remote variant. The caller sees only a
 * ReplySource: first_reply opens the session and next_reply continues it with the tool results.
 * The remote variant copies address and credentials from the settings once, so later changes to
 * them do not affect a run under way.
 */
#include "backend/modules/ai/reply_source.hpp"

#include "backend/http/client/client.hpp"
#include "backend/modules/ai/requests.hpp"
#include "backend/modules/ai/sending.hpp"
#include "backend/modules/local/model_engine.hpp"
#include "backend/modules/local/search_replies.hpp"

#include <chrono>

namespace drovale::ai {

namespace {

// Today's exchange with the remote service: one client for the whole run, signed when the
// credentials are set.
class ServiceReplies : public ReplySource {
 public:
  explicit ServiceReplies(const json::object& settings)
      : base_url_(base_url(settings, true)),
        url_(investigations_url(base_url_)),
        client_id_(setting_text(settings, "client_id")),
        private_key_(setting_text(settings, "client_private_key")),
        client_(std::chrono::seconds(DROVALE_TIMEOUT)) {}

  std::string address() const override { return base_url_; }
  std::string engine_label() const override { return "service"; }

  // The coroutine reads members while it is suspended and resumed, so the object must outlive the
  // awaitable; the arguments are taken by value and live in the coroutine itself.
  asio::awaitable<json::value> first_reply(std::string question, std::string project_name) override {
    co_return co_await send_new_session(url_, std::move(question), std::move(project_name), client_, client_id_,
                                        private_key_);
  }
  asio::awaitable<json::value> next_reply(std::string session_id, json::array tool_results) override {
    co_return co_await send_continuation(url_, std::move(session_id), std::move(tool_results), client_, client_id_,
                                         private_key_);
  }
  void close() override { client_.close(); }

 private:
  // Members are initialised in this order, and `url_` is built from `base_url_`, so `base_url_`
  // has to stay first.
  std::string base_url_, url_, client_id_, private_key_;
  http::client::Client client_;
};

}  // namespace

std::unique_ptr<ReplySource> service_replies(const json::object& settings) {
  return std::make_unique<ServiceReplies>(settings);
}

std::unique_ptr<ReplySource> make_reply_source(const json::object& settings, std::int64_t chat_id) {
  // Only the exact text "local" selects the local engines; any other value goes to the service.
  if (setting_text(settings, "investigation_engine") != "local") return service_replies(settings);
  local::ModelSettings model = local::ModelSettings::from(settings);
  // Without a model address, local replies come from search alone. The test has to come before
  // `model` is moved from.
  if (model.url.empty()) return local::search_replies();
  return local::model_replies(std::move(model), chat_id);
}

}  // namespace drovale::ai
