/*
 * Tells, for one chat, whether the project files behind its answers still hold the cited lines.
 * The work has two stages that share only a Stored value: load gathers the project's folder, the
 * answers' `sources` and their fingerprints from the database, then check_all compares them with
 * the files and needs no connection. Sources and fingerprints meet by message id and position in
 * `sources`. A source that cannot be compared still gets an entry, with the reason.
 */
#include "backend/modules/chats/sources_route.hpp"

#include "backend/http/coded_error.hpp"
#include "backend/http/records.hpp"
#include "backend/i18n.hpp"
#include "backend/modules/ai/reply.hpp"
#include "backend/modules/chats/citations.hpp"
#include "backend/modules/chats/store.hpp"
#include "backend/modules/projects/schemas.hpp"
#include "backend/runtime.hpp"
#include "backend/storage/connection.hpp"
#include "backend/storage/db.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/serialize.hpp>

#include <map>

namespace drovale::chats {

struct LineSpan {
  std::int64_t start_line = 0;
  std::int64_t end_line = 0;
};
BOOST_DESCRIBE_STRUCT(LineSpan, (), (start_line, end_line))

// One item of an answer's `sources` and what became of it.
struct SourceStatus {
  std::int64_t message_id = 0;
  std::int64_t index = 0;  // position in that message's `sources`
  std::optional<std::string> file_path;
  std::optional<std::string> line_numbers;
  std::string status;                 // unchanged, changed, missing, unchecked
  std::optional<std::string> reason;  // see citations::Check; for unchecked also demo, not_recorded, not_cited
  std::optional<LineSpan> lines;      // the lines that were recorded
  std::optional<LineSpan> moved_to;   // where those lines stand now, when they moved
  std::optional<std::int64_t> total_lines;
  std::optional<http::DateTime> recorded_at;
};
// Boost.Describe shows reflection just the members listed here, so a new field must be named in
// this list as well.
BOOST_DESCRIBE_STRUCT(SourceStatus, (),
                      (message_id, index, file_path, line_numbers, status, reason, lines, moved_to, total_lines,
                       recorded_at))
inline std::vector<http::FieldRule> field_rules(const SourceStatus*) {
  return {{"status", {.one_of = {"unchanged", "changed", "missing", "unchecked"}}}};
}

struct SourcesStatusResponse {
  std::int64_t chat_id = 0;
  std::vector<SourceStatus> sources;
};
BOOST_DESCRIBE_STRUCT(SourcesStatusResponse, (), (chat_id, sources))

namespace {

namespace asio = boost::asio;
namespace json = boost::json;

struct StoredAnswer {
  std::int64_t message_id = 0;
  // An array in each answer that load keeps; check_all calls get_array on it without testing.
  json::value sources;
  std::map<std::int64_t, std::pair<citations::Fingerprint, std::string>> prints;  // by index, with recorded_at
};

struct Stored {
  // Tells a chat that does not exist from one whose answers cite nothing; `answers` is empty for
  // both.
  bool found = false;
  std::string project_path;
  std::vector<StoredAnswer> answers;
};

Stored load(database::Connection& db, std::int64_t chat_id) {
  Stored out;
  auto path = store::chat_project_path(db, chat_id);
  if (!path) return out;
  out.found = true;
  out.project_path = std::move(*path);
  // Positions, not pointers: push_back below may move the answers in memory.
  std::map<std::int64_t, std::size_t> by_id;
  for (auto& stored : store::answer_sources(db, chat_id)) {
    StoredAnswer a;
    a.message_id = stored.message_id;
    try {
      a.sources = ai::decode_json_body(stored.sources);
    } catch (const ai::ReplyNotJson&) {
      continue;  // not JSON: the messages route answers null for it, so there is nothing to check
    }
    if (!a.sources.is_array()) continue;
    // Taken before the push, so the size is the place this answer will get: 0 for the first, 1 for
    // the second.
    by_id[a.message_id] = out.answers.size();
    out.answers.push_back(std::move(a));
  }
  for (const auto& row : store::chat_fingerprint_rows(db, chat_id)) {
    auto it = by_id.find(row["message_id"].as_int());
    if (it == by_id.end()) continue;
    citations::Fingerprint p;
    p.source_index = row["source_index"].as_int();
    p.file_path = row["file_path"].text_or("");
    p.line_start = row["line_start"].as_int();
    p.line_end = row["line_end"].as_int();
    p.digest = row["digest"].text_or("");
    // The column is read as a signed integer; the cast brings back the same 64 bits, so a stored
    // -1 reads as 18446744073709551615.
    p.window_hash = static_cast<std::uint64_t>(row["window_hash"].as_int());
    p.file_size = row["file_size"].as_int();
    p.file_mtime_ns = row["file_mtime_ns"].as_int();
    if (auto hashes = row["line_hashes"].opt_text()) p.line_hashes = citations::line_hashes_from(*hashes);
    // The key is the recorded position, so gaps are fine: with rows for 0 and 2, a well-formed
    // item 1 finds no entry in check_all and is reported as not_recorded.
    out.answers[it->second].prints[p.source_index] = {std::move(p), row["recorded_at"].text_or("")};
  }
  return out;
}

// The member as text: a string as it is, other values as their JSON, so the number 12 gives "12".
// An item that is no object, a missing key and a JSON null give nothing.
std::optional<std::string> text_member(const json::value& item, std::string_view key) {
  const json::object* o = item.if_object();
  const json::value* v = o ? o->if_contains(key) : nullptr;
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_string()) return std::string(v->get_string());
  return json::serialize(*v);
}

std::vector<SourceStatus> check_all(const Stored& stored) {
  std::vector<SourceStatus> out;
  const bool demo = projects::is_demo_path(stored.project_path);
  // Declared outside both loops, so the allowance is set once for the whole chat and not anew for
  // each answer.
  std::size_t budget = citations::Limits{}.max_total_bytes;
  for (const auto& answer : stored.answers) {
    const json::array& items = answer.sources.get_array();
    for (std::size_t i = 0; i < items.size(); ++i) {
      SourceStatus s;
      s.message_id = answer.message_id;
      s.index = static_cast<std::int64_t>(i);
      s.file_path = text_member(items[i], "file_path");
      s.line_numbers = text_member(items[i], "line_numbers");
      s.status = "unchecked";
      // May be end(); it is followed only in the last branch, once that case is ruled out. The
      // order of the branches also picks the reason when several hold: a malformed source of a
      // demo project says demo.
      auto print = answer.prints.find(s.index);
      if (demo) {
        s.reason = "demo";  // recorded on another machine
      } else if (!citations::well_formed(items[i])) {
        s.reason = "not_cited";  // no file and lines to compare
      } else if (print == answer.prints.end()) {
        s.reason = "not_recorded";
      } else {
        const auto& [p, recorded_at] = print->second;
        s.lines = LineSpan{p.line_start, p.line_end};
        s.recorded_at = http::DateTime(recorded_at);
        citations::Check c = citations::check_fingerprint(stored.project_path, p, budget);
        s.status = std::string(citations::status_name(c.status));
        if (!c.reason.empty()) s.reason = c.reason;
        if (c.moved_to) s.moved_to = LineSpan{c.moved_to->from, c.moved_to->to};
        s.total_lines = c.total_lines;
      }
      out.push_back(std::move(s));
    }
  }
  return out;
}

asio::awaitable<SourcesStatusResponse> sources_status(http::Request& req) {
  const std::string lang = http::request_lang(req);
  const std::int64_t chat_id = req.param_int("chat_id");
  auto work = [chat_id](database::Connection& db) { return load(db, chat_id); };
  Stored stored = co_await database::with_connection(std::move(work));
  // A missing chat ends here; one without cited sources goes on and answers with an empty list.
  if (!stored.found) throw http::coded_error(404, "CHAT_NOT_FOUND", i18n::t("errors.chat_not_found", lang));
  // The files are read off the loop, like the file view's.
  auto job = [stored = std::move(stored)] { return check_all(stored); };
  SourcesStatusResponse out;
  out.chat_id = chat_id;
  // The job owns the loaded data, moved out of this coroutine, so the two share nothing while the
  // files are read.
  out.sources = co_await runtime::run_blocking(std::move(job));
  co_return out;
}

}  // namespace

void add_sources_status_route(http::Router& router) {
  http::RouteSpec decl;
  decl.tag = "chats";
  decl.method = "GET", decl.path = "/api/chats/{chat_id}/sources-status", decl.name = "sources_status";
  decl.summary = "Sources Status";
  http::Param id;
  // The same name stands in the path's braces and in the param_int call of sources_status; a
  // rename must reach all three.
  id.name = "chat_id", id.in = http::Param::In::path, id.type = http::Param::Type::integer;
  decl.params = {id};
  http::add_route<http::NoBody, SourcesStatusResponse>(router, decl, sources_status);
}

}  // namespace drovale::chats
