/*
 * Answers two checks of a local model endpoint. Both handlers start from probed(), which lays the
 * request's values over the stored settings and writes nothing back. They then fetch the
 * endpoint's model list and part ways when that fails: the list route turns a DrovaleServerError
 * into a 502, while the test route reports it as a message in an ordinary answer. An empty URL is
 * settled before the endpoint is asked, as a thrown error in the one and as a message in the
 * other.
 */
#include "backend/modules/settings/local_model_route.hpp"

#include "backend/http/coded_error.hpp"
#include "backend/i18n.hpp"
#include "backend/modules/ai/protocol.hpp"
#include "backend/modules/local/model_engine.hpp"
#include "backend/modules/settings/schemas.hpp"
#include "backend/storage/db.hpp"
#include "backend/storage/settings_store.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace drovale::settings {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using http::Request;

// The stored model settings with the body's values over them.
asio::awaitable<local::ModelSettings> probed(const LocalModelProbe& body) {
  json::object stored;
  {
    // The connection lives only inside this block, so it is not held while the endpoint is being
    // asked, which can last until the probe times out.
    auto db = co_await database::get_db();
    stored = co_await database::get_all_settings(db);
  }
  // Only an absent member falls back to the stored value. One that is present but empty still
  // replaces it, so a cleared field is checked as cleared.
  if (body.local_model_url) stored["local_model_url"] = *body.local_model_url;
  if (body.local_model_name) stored["local_model_name"] = *body.local_model_name;
  if (body.local_model_api_key) stored["local_model_api_key"] = *body.local_model_api_key;
  co_return local::ModelSettings::from(stored);
}

// The models, or the endpoint's failure (a DrovaleServerError of the model engine).
asio::awaitable<std::vector<std::string>> models_of(const local::ModelSettings& model, const std::string& lang) {
  if (model.url.empty()) {
    throw http::coded_error(400, "LOCAL_MODEL_NOT_SET", i18n::t("local_model.no_url", lang));
  }
  co_return co_await local::list_models(model);
}

// Names at most five models to keep the message short: seven names give the first five and then ",
// …", exactly five give no ellipsis, and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < 5; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > 5) out += ", …";
  return out;
}

// A failed check in the request's language where the failure is ours to word; an endpoint's
// own message stays in its words.
std::string failure_line(const ai::DrovaleServerError& e, const std::string& url, const std::string& lang) {
  if (e.code == "LOCAL_MODEL_UNREACHABLE") return i18n::t("local_model.unreachable", lang, {{"url", url}});
  if (e.code == "LOCAL_MODEL_TIMEOUT") {
    return i18n::t("local_model.timeout", lang, {{"url", url}, {"seconds", std::to_string(local::PROBE_TIMEOUT.count())}});
  }
  return e.message;
}

asio::awaitable<LocalModelList> list_route(Request& req, LocalModelProbe& body) {
  const local::ModelSettings model = co_await probed(body);
  LocalModelList out;
  try {
    out.models = co_await models_of(model, http::request_lang(req));
  } catch (const ai::DrovaleServerError& e) {
    // Code, message and context go out as the engine gave them; failure_line() words failures for
    // the test route only.
    throw http::HttpError(502, json::object{{"code", e.code}, {"message", e.message}, {"context", e.context}});
  }
  co_return out;
}

// Only the branch that finds the model's name in the list sets ok. The other paths leave it at its
// default and explain themselves in the message.
asio::awaitable<LocalModelTest> test_route(Request& req, LocalModelProbe& body) {
  const local::ModelSettings model = co_await probed(body);
  const std::string lang = http::request_lang(req);
  LocalModelTest out;
  if (model.url.empty()) {
    out.message = i18n::t("local_model.no_url", lang);
    co_return out;
  }
  std::vector<std::string> models;
  // A failing endpoint is a result of the test, so the error is kept and worded below instead of
  // ending the request. Exceptions of other types still leave the handler.
  std::optional<ai::DrovaleServerError> failure;
  try {
    models = co_await local::list_models(model);
  } catch (const ai::DrovaleServerError& e) {
    failure = e;
  }
  if (failure) {
    out.message = failure_line(*failure, model.url, lang);
    co_return out;
  }
  // The endpoint has answered; what is left is the name. With none chosen the message gives the
  // number of models. Otherwise the comparison is exact, so a name that differs only in case
  // counts as unknown, and the message then lists what the endpoint does offer.
  if (model.name.empty()) {
    out.message = i18n::t("local_model.answers_choose", lang, {{"count", std::to_string(models.size())}});
  } else if (std::find(models.begin(), models.end(), model.name) != models.end()) {
    out.ok = true;
    out.message = i18n::t("local_model.answers_knows", lang, {{"model", model.name}});
  } else {
    out.message = i18n::t("local_model.answers_unknown", lang, {{"model", model.name}, {"models", joined(models)}});
  }
  co_return out;
}

}  // namespace

void add_local_model_routes(http::Router& router) {
  http::add_route<LocalModelProbe, LocalModelList>(router,
                                                   {.method = "POST",
                                                    .path = "/api/settings/local-model/models",
                                                    .name = "list_local_models",
                                                    .tag = "settings",
                                                    .summary = "List Local Models"},
                                                   list_route);
  http::add_route<LocalModelProbe, LocalModelTest>(router,
                                                   {.method = "POST",
                                                    .path = "/api/settings/local-model/test",
                                                    .name = "test_local_model",
                                                    .tag = "settings",
                                                    .summary = "Test Local Model"},
                                                   test_route);
}

}  // namespace drovale::settings
