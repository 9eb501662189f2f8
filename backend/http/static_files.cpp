#include "backend/http/static_files.hpp"

#include "backend/http/dispatch.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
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
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(ext);
  return it == types.end() ? "text/plain; charset=utf-8" : it->second;
}

std::optional<fs::path> resolve_inside(const fs::path& root, std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path rel(relative);
  if (rel.is_absolute() || rel.has_root_name()) return std::nullopt;
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  std::error_code ec;
  fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path file = fs::canonical(base / rel, ec);
  if (ec) return std::nullopt;
  // Symbolic links may point anywhere: the resolved file itself must stay below the folder.
  auto [b, f] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  if (b != base.end()) return std::nullopt;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

Response file_response(const fs::path& file, std::string content_type) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw HttpError(404, "Not Found");
  Response r;
  r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  r.content_type = content_type.empty() ? content_type_for(file) : std::move(content_type);
  return r;
}

void add_static_mount(Router& router, const std::string& prefix, fs::path root, std::string name) {
  RouteSpec decl;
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
    auto file = resolve_inside(root, req.param_str("path"));
    if (!file) co_return error_response(404, "Not Found");
    co_return file_response(*file);
  });
}

}  // namespace drovale::http
