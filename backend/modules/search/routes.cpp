#include "backend/modules/search/routes.hpp"

#include "backend/config.hpp"
#include "backend/http/records.hpp"
#include "backend/modules/chats/store.hpp"
#include "backend/modules/projects/store.hpp"
#include "backend/storage/connection.hpp"
#include "backend/storage/db.hpp"
#include "backend/text/space.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/describe/class.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace drovale::search {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// Shapes of the answer, for the API description only: rows are answered as stored (date-times
// keep their stored text), not through these records.
struct MessageHit {
  std::int64_t id = 0;
  std::int64_t chat_id = 0;
  std::string role;
  std::optional<std::string> content;
  std::string created_at;
  std::string chat_title;
  std::int64_t project_id = 0;
  std::string project_name;
};
BOOST_DESCRIBE_STRUCT(MessageHit, (), (id, chat_id, role, content, created_at, chat_title, project_id, project_name))

struct ChatHit {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string title;
  std::string updated_at;
  std::string project_name;
};
BOOST_DESCRIBE_STRUCT(ChatHit, (), (id, project_id, title, updated_at, project_name))

struct ProjectHit {
  std::int64_t id = 0;
  std::string name;
  std::string path;
  std::string created_at;
};
BOOST_DESCRIBE_STRUCT(ProjectHit, (), (id, name, path, created_at))

struct SearchResults {
  std::string query;
  std::vector<MessageHit> messages;
  std::vector<ChatHit> chats;
  std::vector<ProjectHit> projects;
};
BOOST_DESCRIBE_STRUCT(SearchResults, (), (query, messages, chats, projects))

// Full-text queries cost what their text makes them cost (hundreds of prefix terms can run for
// minutes): each search has a deadline, stops when its client leaves, and at most kSlots run at
// once, so searches never hold every worker and the rest of the API keeps answering.
constexpr int kSlots = 2;
constexpr std::int64_t kDefaultDeadlineMs = 5000;

std::chrono::milliseconds deadline_length() {
  auto section = config::get().file.find("search");
  if (section != config::get().file.end() && section->value().is_object()) {
    auto* ms = section->value().get_object().if_contains("deadline_ms");
    if (ms != nullptr && ms->is_int64() && ms->get_int64() > 0) return std::chrono::milliseconds(ms->get_int64());
  }
  return std::chrono::milliseconds(kDefaultDeadlineMs);
}

// How long a search may wait for its turn. Waiting is not the search's cost: its own deadline
// starts when it runs, and a search that found no turn says so in words of its own.
constexpr auto kQueueLimit = std::chrono::seconds(30);

http::HttpError too_busy() {
  return http::HttpError(503, json::object{{"code", "SEARCH_BUSY"},
                                           {"message", "Too many searches at once; try again in a moment"}});
}

http::HttpError too_slow() {
  return http::HttpError(503, json::object{{"code", "SEARCH_TIMEOUT"},
                                           {"message", "The search took too long; use fewer or longer words"}});
}

// Running searches and those waiting for a turn. Touched only on the event loop: no lock.
struct Slots {
  int free = kSlots;
  std::deque<std::shared_ptr<asio::steady_timer>> waiting;  // a cancelled timer has been given a slot
};

Slots& slots() {
  static Slots s;
  return s;
}

// A slot held for the length of one search; handed straight to the next waiting search.
class SlotHold {
 public:
  SlotHold() = default;
  SlotHold(SlotHold&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  SlotHold& operator=(SlotHold&&) = delete;
  ~SlotHold() {
    if (!held_) return;
    auto& s = slots();
    while (!s.waiting.empty()) {
      auto next = std::move(s.waiting.front());
      s.waiting.pop_front();
      if (next->cancel() > 0) return;  // else its deadline passed first: it is leaving anyway
    }
    ++s.free;
  }
  static SlotHold taken() {
    SlotHold h;
    h.held_ = true;
    return h;
  }

 private:
  bool held_ = false;
};

// Waits (on the loop, holding no worker) for a slot until the deadline; throws too_busy() then.
asio::awaitable<SlotHold> take_slot(std::chrono::steady_clock::time_point deadline) {
  auto& s = slots();
  if (s.free > 0) {
    --s.free;
    co_return SlotHold::taken();
  }
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, deadline);
  s.waiting.push_back(timer);
  auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::operation_aborted) co_return SlotHold::taken();  // handed over by a release
  std::erase(s.waiting, timer);
  throw too_busy();
}

json::array rows_to_json(const database::Rows& rows) {
  json::array out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(row.to_object());
  return out;
}

asio::awaitable<http::Response> search(http::Request& req) {
  std::string query(text::strip(req.param_str("q")));
  std::string match = match_expression(query);
  SlotHold slot = co_await take_slot(std::chrono::steady_clock::now() + kQueueLimit);
  // One job for all three statements, on the request's own connection. The deadline counts
  // from the moment the statements run, not from the wait for a worker before.
  auto work = [match, length = deadline_length(), gone = req.client_gone](database::Connection& conn) {
    const auto deadline = std::chrono::steady_clock::now() + length;
    database::StopWhen limit(conn, [deadline, gone] {
      return std::chrono::steady_clock::now() >= deadline || (gone && gone->load());
    });
    json::object o;
    o["messages"] = rows_to_json(chats::store::search_messages(conn, match));
    o["chats"] = rows_to_json(chats::store::search_chats(conn, match));
    o["projects"] = rows_to_json(projects::store::search_projects(conn, match));
    return o;
  };
  json::object answer;
  bool stopped = false;
  try {
    answer = co_await database::with_connection(std::move(work));
  } catch (const database::DbError& e) {
    if (!e.is_interrupted()) throw;
    stopped = true;
  }
  if (stopped) throw too_slow();  // (an answer to a client that left goes nowhere)
  json::object out;
  out["query"] = query;
  out["messages"] = std::move(answer["messages"]);
  out["chats"] = std::move(answer["chats"]);
  out["projects"] = std::move(answer["projects"]);
  co_return http::Response::json(out);
}

}  // namespace

std::string match_expression(std::string_view q) { return std::string(text::strip(q)) + "*"; }

void add_routes(http::Router& router) {
  http::RouteSpec decl;
  decl.method = "GET";
  decl.path = "/api/search";
  decl.name = "search";
  decl.tag = "search";
  decl.summary = "Search";
  http::Param q;
  q.name = "q";
  q.in = http::Param::In::query;
  q.type = http::Param::Type::string;
  q.required = true;
  q.min_length = 1;
  decl.params = {q};
  decl.response_schema = http::schema_fn<SearchResults>();
  http::add_route<http::NoBody, http::Response>(router, decl, search);
}

}  // namespace drovale::search
