// The configuration reader on any file: JSON with "//" line comments (never inside strings),
// read as the program reads config/default.jsonc, then the values the program takes from it:
// host, port, storage folders and the tools' limits. A file that is plain JSON reads as the
// same value (cutting comments must not touch it); a comment never reaches the value.
#include "backend/config.hpp"
#include "backend/tools/limits.hpp"
#include "backend/tools/tool_error.hpp"
#include "tests/fuzz/support.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstdlib>
#include <filesystem>

namespace {

namespace bj = boost::json;
using drovale::fuzz::check;

std::string& file() {
  static std::string path;
  return path;
}

// Whether the text holds "//" outside a string, read as JSON reads strings.
bool comment_outside_strings(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"' || c == '\n') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string base = drovale::fuzz::scratch_folder("config");
  std::filesystem::create_directories(base + "/config");
  file() = base + "/config/default.jsonc";
  ::setenv("AI_DROVALE_BASE_DIR", base.c_str(), 1);
  for (const char* name : {"AI_DROVALE_HOST", "AI_DROVALE_PORT", "AI_DROVALE_DATA_DIR", "AI_DROVALE_LOG_DIR"}) ::unsetenv(name);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = drovale::fuzz::bytes(data, size);
  const std::string stripped = drovale::config::strip_line_comments(text);
  check(stripped.size() <= text.size(), "cutting comments made the text longer");
  check(!comment_outside_strings(stripped), "a comment survived", stripped);
  if (!comment_outside_strings(text)) check(stripped == text, "a text without comments was changed", stripped);

  drovale::fuzz::write_file(file(), text);
  bj::value loaded;
  try {
    loaded = drovale::config::load_jsonc(file());
  } catch (const std::runtime_error&) {
    boost::system::error_code ec;
    bj::parse(text, ec);
    check(ec.failed(), "plain JSON failed to load as configuration");
    return 0;
  }
  boost::system::error_code ec;
  const bj::value plain = bj::parse(text, ec);
  // Compared as written: the reader takes "0e400" for NaN, which equals nothing, itself included.
  if (!ec) check(bj::serialize(plain) == bj::serialize(loaded), "plain JSON loaded as another value");
  if (!loaded.is_object()) return 0;  // the program starts on its defaults then (and says so)

  drovale::config::Config config;
  try {
    config = drovale::config::compute();
  } catch (const std::runtime_error&) {
    return 0;  // a port that is not an integer: the start stops with that message
  }
  check(bj::serialize(config.file) == bj::serialize(loaded), "the configuration holds another file than the one read");
  check(!config.HOST.empty() || loaded.as_object().contains("server"), "no host without a server section");
  // The tools' limits, section by section, as each tool call reads them.
  const bj::value* tools = config.file.if_contains("tools");
  if (!tools || !tools->is_object()) return 0;
  for (const auto& [section, value] : tools->get_object()) {
    if (!value.is_object()) continue;
    for (const auto& [key, setting] : value.get_object()) {
      try {
        drovale::tools::detail::config_limit(value.get_object(), key, 0);
      } catch (const drovale::tools::ToolError&) {
        check(!setting.is_int64() && !setting.is_uint64() && !setting.is_bool(), "an integer setting refused");
      }
    }
  }
  return 0;
}
