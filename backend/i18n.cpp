/*
 * Looks up message texts by dotted key in JSON files, one per language, loaded on first use and
 * kept in one process-wide cache. A lookup takes the cache's lock, loads the language if needed,
 * walks the key down the nested objects and copies the text out; placeholders are filled after the
 * lock is released. Unknown keys come back as they are, while a bad locale file or placeholder
 * throws.
 */
#include "backend/i18n.hpp"

#include "backend/config.hpp"
#include "backend/platform/utf8_path.hpp"
#include "backend/text/ascii.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace drovale::i18n {
namespace fs = std::filesystem;

namespace {

struct Cache {
  std::mutex mu;
  std::optional<std::string> dir_override;
  // Keyed by the language asked for, so one without its own file holds a copy of ru.json under its
  // name.
  std::map<std::string, boost::json::value, std::less<>> by_lang;
};

Cache& cache() {
  static Cache c;
  return c;
}

fs::path locales_dir(const Cache& c) {
  if (c.dir_override) return platform::utf8_path(*c.dir_override);
  return config::get().BASE_DIR / "backend" / "locales";
}

boost::json::value read_json(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + platform::path_text(path));
  std::ostringstream ss;
  ss << in.rdbuf();
  boost::system::error_code ec;
  auto v = boost::json::parse(ss.str(), ec);
  if (ec) throw std::runtime_error("invalid JSON in " + platform::path_text(path) + ": " + ec.message());
  return v;
}

// The loaded file of one language, through the cache (a missing file falls back to ru.json).
const boost::json::value& load(Cache& c, std::string_view lang) {
  // The caller must hold c.mu, and the returned reference is good only while it does, since
  // set_locales_dir clears the map.
  if (auto it = c.by_lang.find(lang); it != c.by_lang.end()) return it->second;
  auto dir = locales_dir(c);
  auto path = dir / (std::string(lang) + ".json");
  std::error_code ec;
  if (!fs::exists(path, ec)) path = dir / "ru.json";
  // read_json runs before the insert, so a failed read caches nothing and the next call tries
  // again.
  return c.by_lang.emplace(std::string(lang), read_json(path)).first->second;
}

// "Hi {name}, {{x}}" with name = Ann gives "Hi Ann, {x}". Filled values are not scanned again, so
// braces inside them stay as they are; a lone '}' is copied.
std::string fill(std::string_view text, const std::map<std::string, std::string, std::less<>>& params) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '{' && i + 1 < text.size() && text[i + 1] == '{') {
      out += '{';
      ++i;
    } else if (ch == '}' && i + 1 < text.size() && text[i + 1] == '}') {
      out += '}';
      ++i;
    } else if (ch == '{') {
      auto close = text.find('}', i);
      if (close == std::string_view::npos) throw std::invalid_argument("single '{' in message");
      auto name = text.substr(i + 1, close - i - 1);
      auto it = params.find(name);
      if (it == params.end()) throw std::invalid_argument("no parameter named " + std::string(name));
      out += it->second;
      i = close;
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::string get_lang(std::optional<std::string_view> accept_language) {
  if (!accept_language || accept_language->empty()) return "ru";
  // " EN-us;q=0.8, ru" is cut to " EN-us", then lowered and trimmed to "en-us", which gives "en";
  // quality values play no part.
  auto first = accept_language->substr(0, accept_language->find(','));
  first = first.substr(0, first.find(';'));
  std::string lang;
  lang = text::ascii_lower(first);
  auto b = lang.find_first_not_of(" \t\r\n");
  lang = b == std::string::npos ? "" : lang.substr(b);
  return lang.rfind("en", 0) == 0 ? "en" : "ru";
}

std::string t(std::string_view key, std::string_view lang,
              const std::map<std::string, std::string, std::less<>>& params) {
  auto& c = cache();
  std::string text;
  {
    std::lock_guard lock(c.mu);
    const boost::json::value* cur = &load(c, lang);
    std::size_t start = 0;
    while (true) {
      auto dot = key.find('.', start);
      // In "errors.chat_not_found" the first segment ends at the dot at 6 and the next starts at
      // 7; with no further dot, the rest is the last segment.
      auto segment = key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      if (!cur->is_object()) return std::string(key);
      auto& obj = cur->get_object();
      auto it = obj.find(segment);
      if (it == obj.end()) return std::string(key);
      cur = &it->value();
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    // A section or a non-text value is not a message; the key says more than its dump.
    if (!cur->is_string()) return std::string(key);
    // Copied while the lock is held, because cur points into the cache.
    text = std::string(cur->get_string());
  }
  // Without parameters nothing is unescaped: "{{" stays doubled.
  return params.empty() ? text : fill(text, params);
}

void set_locales_dir(std::optional<std::string> dir) {
  auto& c = cache();
  std::lock_guard lock(c.mu);
  c.dir_override = std::move(dir);
  c.by_lang.clear();
}

}  // namespace drovale::i18n
