#include "backend/config.hpp"

#include "backend/platform/environment.hpp"
#include "backend/platform/folders.hpp"
#include "backend/platform/utf8_path.hpp"
#include "backend/text/integer.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace drovale::config {
namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
  // The narrow environment is in the ANSI code page on Windows; this reads the wide one there.
  return platform::environment_variable(name);
}

std::string strip_line_comments(std::string_view text) {
  // "//" inside a JSON string is text (a URL), not a comment. A file with no "//" in a string
  // is cut exactly as before; one that has one now keeps its values instead of failing to parse.
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\' && i + 1 < text.size()) {
        out += text.substr(i, 2);
        i += 2;
        continue;
      }
      if (c == '"' || c == '\n') in_string = false;  // a line feed ends a broken string too
    } else if (c == '"') {
      in_string = true;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      auto eol = text.find('\n', i);
      if (eol == std::string_view::npos) break;
      i = eol;  // the line feed itself stays
      continue;
    }
    out += text[i++];
  }
  return out;
}

boost::json::value load_jsonc(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open file");
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read file");
  boost::system::error_code ec;
  auto v = boost::json::parse(strip_line_comments(ss.str()), ec);
  if (ec) throw std::runtime_error(ec.message());
  return v;
}

namespace {

// The resource directory of an installed layout, or nothing in a development run.
std::optional<fs::path> packaged_dir() {
  auto exe = platform::executable_path();
  if (exe.empty()) return std::nullopt;
  auto bin = exe.parent_path();
  std::error_code ec;
  if (bin.filename() == "bin" && fs::is_directory(bin.parent_path() / "share" / "ai-drovale", ec))
    return bin.parent_path() / "share" / "ai-drovale";
  // The Windows archive and installer keep the resources beside the program, so an unpacked
  // folder runs as it is. A build folder holds no configuration file, so it stays a development run.
  if (platform::resources_beside_program(platform::this_system) && fs::is_regular_file(bin / "config" / "default.jsonc", ec))
    return bin;
  return std::nullopt;
}

}  // namespace

bool is_packaged() { return packaged_dir().has_value(); }

fs::path resource_dir() {
  if (auto base = env("AI_DROVALE_BASE_DIR")) return platform::utf8_path(*base);
  if (auto dir = packaged_dir()) return *dir;
  return fs::path(DROVALE_SOURCE_DIR);
}

namespace {

boost::json::object load_config(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  try {
    auto v = load_jsonc(path);
    if (!v.is_object()) throw std::runtime_error("the configuration is not a JSON object");
    return std::move(v.as_object());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to load %s: %s\n", platform::path_text(path).c_str(), e.what());
    std::fflush(stderr);
    return {};
  }
}

const boost::json::value* member(const boost::json::object& o, std::string_view section, std::string_view key) {
  auto s = o.find(section);
  if (s == o.end() || !s->value().is_object()) return nullptr;
  auto& so = s->value().get_object();
  auto k = so.find(key);
  return k == so.end() ? nullptr : &k->value();
}

std::string text_of(const boost::json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  return boost::json::serialize(v);
}

// A storage folder from the file: an empty (or absent) text counts as absent.
std::optional<fs::path> storage_dir(const boost::json::object& file, std::string_view key) {
  auto* v = member(file, "storage", key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto text = text_of(*v);
  if (text.empty()) return std::nullopt;
  return platform::utf8_path(text);
}

}  // namespace

Config compute() {
  Config c;
  c.packaged = is_packaged();
  c.BASE_DIR = resource_dir();
  c.FRONTEND_DIST = c.BASE_DIR / "frontend" / "dist";
  c.CONFIG_PATH = c.BASE_DIR / "config" / "default.jsonc";
  c.file = load_config(c.CONFIG_PATH);

  if (auto host = env("AI_DROVALE_HOST")) c.HOST = *host;
  else if (auto* h = member(c.file, "server", "host")) c.HOST = text_of(*h);
  else c.HOST = std::string(DEFAULT_HOST);

  if (auto port = env("AI_DROVALE_PORT")) {
    auto n = text::parse_integer(*port, {.underscores = true});
    if (!n) throw std::runtime_error("AI_DROVALE_PORT is not an integer: '" + *port + "'");
    c.PORT = *n;
  } else if (auto* p = member(c.file, "server", "port")) {
    if (p->is_int64()) c.PORT = p->get_int64();
    else if (p->is_uint64()) throw std::runtime_error("server.port is out of range");
    else {
      auto n = p->is_string() ? text::parse_integer(p->get_string(), {.underscores = true}) : std::nullopt;
      if (!n) throw std::runtime_error("server.port is not an integer: " + boost::json::serialize(*p));
      c.PORT = *n;
    }
  }

  if (c.packaged) {
    c.DATA_DIR = platform::user_data_dir();
    c.LOG_DIR = platform::user_log_dir();
  } else {
    c.DATA_DIR = storage_dir(c.file, "data_dir").value_or(c.BASE_DIR / "data");
    c.LOG_DIR = storage_dir(c.file, "log_dir").value_or(c.BASE_DIR / "logs");
  }
  if (auto d = env("AI_DROVALE_DATA_DIR")) c.DATA_DIR = platform::utf8_path(*d);
  if (auto d = env("AI_DROVALE_LOG_DIR")) c.LOG_DIR = platform::utf8_path(*d);
  c.DB_PATH = c.DATA_DIR / "app.db";
  return c;
}

const Config& get() {
  // A throwing initialisation is retried by the next call.
  static const Config config = compute();
  return config;
}

boost::json::object get_tool_config(std::string_view tool_name) {
  auto* entry = member(get().file, "tools", tool_name);
  if (entry == nullptr || !entry->is_object()) return {};
  return entry->get_object();
}

}  // namespace drovale::config
