/*
 * Answers requests for files below a folder from memory, with the disk work done on worker
 * threads. A mounted route first resolves the URL path to a file inside its root, then hands it to
 * serve_file, which has load look the file up and builds the answer from the entry it returns.
 * Each lookup compares size and time on disk and reads the bytes again only when they differ.
 * Entries are shared by pointer and not altered once stored, so an answer keeps its bytes even if
 * another worker replaces the entry.
 */
#include "backend/http/static_files.hpp"

#include "backend/http/dispatch.hpp"
#include "backend/http/guard.hpp"
#include "backend/platform/utf8_path.hpp"
#include "backend/runtime.hpp"
#include "backend/text/ascii.hpp"
#include "backend/text/space.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace drovale::http {

namespace fs = std::filesystem;

std::string content_type_for(const fs::path& file) {
  static const std::unordered_map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},        {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},    {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},          {".json", "application/json"},
      {".map", "application/json"},                 {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},                    {".png", "image/png"},
      {".jpg", "image/jpeg"},                       {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                        {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},         {".woff", "font/woff"},
      {".woff2", "font/woff2"},                     {".ttf", "font/ttf"},
      {".otf", "font/otf"},                         {".wasm", "application/wasm"},
      {".xml", "application/xml"},                  {".webmanifest", "application/manifest+json"},
      {".pdf", "application/pdf"},
  };
  // Only the last extension counts, in any case: "A.PNG" is looked up as ".png", while "x.tar.gz"
  // gives ".gz", which falls back to plain text.
  std::string ext = text::ascii_lower(platform::path_text(file.extension()));
  auto it = types.find(ext);
  return it == types.end() ? "text/plain; charset=utf-8" : it->second;
}

std::optional<fs::path> resolve_inside(const fs::path& root, std::string_view relative) {
  // The system ends a path at its first NUL, so the file opened could differ from the one checked
  // here.
  if (relative.find('\0') != std::string_view::npos) return std::nullopt;
  const fs::path rel = platform::utf8_path(relative);
  // On Windows "/x" is not absolute (it lacks a drive) yet still leaves the folder.
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  // Compared by whole component, so "a..b" passes and "a/../b" does not.
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  std::error_code ec;
  fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path file = fs::canonical(base / rel, ec);
  if (ec) return std::nullopt;
  // Symbolic links may point anywhere: the resolved file itself must stay below the folder.
  auto [b, f] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  // All of base must match, component by component: with base /srv/www, the file /srv/www2/a
  // differs at www2 and is refused, where a plain string prefix test would accept it.
  if (b != base.end()) return std::nullopt;
  // An empty relative path resolves to the root itself and gets this far; being a folder, it is
  // refused.
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

bool is_content_hashed(const fs::path& file) {
  const std::string stem = platform::path_text(file.stem());
  const auto dash = stem.rfind('-');
  // In "index-BkX3a9_Z" the size is 14 and the dash is at 5, so 14 - 5 - 1 = 8 characters follow.
  // "index-BkX3a9_Z.js.map" keeps ".js" in its stem, has 11 after the dash and does not count as
  // hashed.
  if (dash == std::string::npos || stem.size() - dash - 1 != 8) return false;
  return std::all_of(stem.begin() + dash + 1, stem.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

namespace {

// One file as last read, with its gzip sibling when there is one.
struct CachedFile {
  std::uintmax_t size = 0;
  fs::file_time_type time;
  std::shared_ptr<const std::string> body;
  std::string etag;
  std::shared_ptr<const std::string> gz;  // the sibling's bytes, when it exists
  std::uintmax_t gz_size = 0;
  fs::file_time_type gz_time;
};

// Files are the build's output and the documentation packages: few and unchanging, so they stay
// once read. Shared by the workers that look files up.
struct FileCache {
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<const CachedFile>> files;
};

// Allocated once and never destroyed, so a worker still running while statics are torn down finds
// it intact.
FileCache& file_cache() {
  static auto* cache = new FileCache();
  return *cache;
}

std::shared_ptr<const std::string> read_whole(const fs::path& file, std::uintmax_t size) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  auto text = std::make_shared<std::string>(size, '\0');
  in.read(text->data(), static_cast<std::streamsize>(size));
  // Cut to what was really read, since the file may have shrunk after its size was taken.
  text->resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// FNV-1a over the bytes: the ETag names the content, so it survives restarts and rebuilds
// that leave a file as it was.
std::string etag_of(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char text[24];
  std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(h));
  return text;
}

// Blocking: the file as it is now (from memory when unchanged), or nothing.
std::shared_ptr<const CachedFile> load(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return nullptr;
  // Size and time are taken before the bytes: if the file changes during the read, the entry
  // carries the old pair, no longer matches, and the next lookup reads again.
  const auto size = fs::file_size(file, ec);
  if (ec) return nullptr;
  const auto time = fs::last_write_time(file, ec);
  if (ec) return nullptr;
  fs::path gz_path = file;
  gz_path += ".gz";
  const bool has_gz = fs::is_regular_file(gz_path, ec);
  const auto gz_size = has_gz ? fs::file_size(gz_path, ec) : 0;
  const auto gz_time = has_gz ? fs::last_write_time(gz_path, ec) : fs::file_time_type();

  auto& cache = file_cache();
  {
    // Held for the lookup alone, so that a slow read below does not hold up other workers. Two
    // workers may then read the same file; the later store wins.
    std::lock_guard lock(cache.mu);
    auto it = cache.files.find(platform::path_text(file));
    if (it != cache.files.end()) {
      const CachedFile& c = *it->second;
      if (c.size == size && c.time == time && (c.gz != nullptr) == has_gz && c.gz_size == gz_size &&
          c.gz_time == gz_time) {
        return it->second;
      }
    }
  }
  auto fresh = std::make_shared<CachedFile>();
  fresh->size = size;
  fresh->time = time;
  fresh->body = read_whole(file, size);
  if (!fresh->body) return nullptr;
  fresh->etag = etag_of(*fresh->body);
  if (has_gz) {
    // If the sibling cannot be opened, gz stays null: the plain body is served, and the entry
    // disagrees with has_gz, so the next lookup tries again.
    fresh->gz = read_whole(gz_path, gz_size);
    fresh->gz_size = gz_size;
    fresh->gz_time = gz_time;
  }
  std::lock_guard lock(cache.mu);
  cache.files[platform::path_text(file)] = fresh;
  return fresh;
}

// Whether Accept-Encoding admits gzip (named, or "*", with a quality above zero).
bool accepts_gzip(const Request& req) {
  auto header = req.header("accept-encoding");
  if (!header) return false;
  const std::string codings = text::ascii_lower(*header);
  std::string_view rest = codings;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto semi = item.find(';');
    const std::string_view coding = text::strip_ascii(item.substr(0, semi));  // optional blanks around it
    // The first item naming gzip or "*" decides: "br, gzip;q=0, *" skips br and stops at gzip with
    // 0, so the answer is false.
    if (coding != "gzip" && coding != "*") continue;
    if (semi == std::string_view::npos) return true;
    const auto q = item.find("q=", semi);
    if (q == std::string_view::npos) return true;
    // strtod needs a terminated string, hence the copy; text that is not a number reads as 0 and
    // refuses gzip.
    return std::strtod(std::string(item.substr(q + 2)).c_str(), nullptr) > 0;
  }
  return false;
}

// Whether If-None-Match names this ETag (or is "*"); weak tags compare by their text.
bool matches_etag(const Request& req, std::string_view etag) {
  auto header = req.header("if-none-match");
  if (!header) return false;
  std::string_view rest = *header;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view tag = text::strip_ascii(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Both sides keep their quotes: W/"ab" is cut to "ab" before the compare.
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == "*" || tag == etag) return true;
  }
  return false;
}

}  // namespace

asio::awaitable<Response> serve_file(const Request& req, fs::path file, std::string content_type) {
  auto look = [file] { return load(file); };
  std::shared_ptr<const CachedFile> found = co_await runtime::run_blocking(std::move(look));
  if (!found) co_return error_response(404, "Not Found");
  const bool gzip = found->gz != nullptr && accepts_gzip(req);
  // The packed bytes need a tag of their own: the closing quote is cut and put back after the
  // suffix, so "12ab" becomes "12ab-gz".
  const std::string etag = gzip ? found->etag.substr(0, found->etag.size() - 1) + "-gz\"" : found->etag;
  Response r;
  r.content_type = content_type.empty() ? content_type_for(file) : std::move(content_type);
  r.headers.emplace_back("ETag", etag);
  r.headers.emplace_back("Cache-Control",
                         is_content_hashed(file) ? "public, max-age=31536000, immutable" : "no-cache");
  // Sent with the plain body too, so that a shared cache does not hand one form to a client that
  // needs the other.
  if (found->gz) r.headers.emplace_back("Vary", "Accept-Encoding");
  // A page runs the scripts of this origin and its own inline ones, nothing else.
  if (text::ascii_lower(r.content_type).starts_with("text/html"))
    r.headers.emplace_back("Content-Security-Policy", page_policy(*found->body));
  // Checked after the headers are set, so a 304 carries the same ETag, Cache-Control and Vary as
  // the full answer; the type is cleared because no body follows.
  if (matches_etag(req, etag)) {
    r.status = 304;
    r.content_type.clear();
    co_return r;
  }
  if (gzip) r.headers.emplace_back("Content-Encoding", "gzip");
  r.shared_body = gzip ? found->gz : found->body;
  co_return r;
}

void add_static_mount(Router& router, const std::string& prefix, fs::path root, std::string name) {
  RouteSpec decl;
  // Takes every method, so that the handler itself can refuse the others with 405 and an Allow
  // header.
  decl.method = "*";
  decl.path = prefix + "/{path:path}";
  decl.name = std::move(name);
  decl.documented = false;
  router.add(std::move(decl), [root = std::move(root)](Request& req) -> asio::awaitable<Response> {
    if (req.method != "GET" && req.method != "HEAD") {
      Response r = error_response(405, "Method Not Allowed");
      r.headers.emplace_back("Allow", "GET, HEAD");
      co_return r;
    }
    // Resolving touches the disk too: on a worker, like the read.
    auto resolve = [root, relative = req.param_str("path")] { return resolve_inside(root, relative); };
    std::optional<fs::path> file = co_await runtime::run_blocking(std::move(resolve));
    if (!file) co_return error_response(404, "Not Found");
    co_return co_await serve_file(req, std::move(*file));
  });
}

}  // namespace drovale::http
