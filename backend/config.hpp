#pragma once
// The configuration: versions, resource paths, host and port, data and log folders, tool limits.
// Computed once, at the first call of get(), from (rising precedence) built-in defaults, the file
// config/default.jsonc under the resource directory, and the AI_DROVALE_* environment variables.
// Read-only afterwards, so any thread may read it.
#include <boost/json/object.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The investigation service's host lives here and nowhere else.
#define DROVALE_SERVICE_HOST "api.drovale.app"

namespace drovale::config {

inline constexpr std::string_view APP_VERSION = "0.10.1";
inline constexpr int SCHEMA_VERSION = 2;

inline constexpr std::string_view DEFAULT_SERVICE_HOST = DROVALE_SERVICE_HOST;
inline constexpr std::string_view DEFAULT_SERVICE_ORIGIN = "https://" DROVALE_SERVICE_HOST;
// The default `drovale_server_url` setting and the investigation's fallback address.
inline constexpr std::string_view DEFAULT_SERVICE_URL = "https://" DROVALE_SERVICE_HOST "/public/investigations";
// Model requests of one local investigation before it ends with a forced answer.
inline constexpr std::int64_t DEFAULT_LOCAL_MAX_STEPS = 30;

inline constexpr std::string_view DEFAULT_HOST = "127.0.0.1";
inline constexpr std::int64_t DEFAULT_PORT = 7777;

struct Config {
  std::filesystem::path BASE_DIR;       // resource directory (source tree or installed layout)
  std::filesystem::path FRONTEND_DIST;  // BASE_DIR/frontend/dist
  std::filesystem::path DATA_DIR;
  std::filesystem::path LOG_DIR;
  std::filesystem::path DB_PATH;        // DATA_DIR/app.db
  std::filesystem::path CONFIG_PATH;    // BASE_DIR/config/default.jsonc
  std::string HOST;
  std::int64_t PORT = DEFAULT_PORT;
  bool packaged = false;                // running from an installed layout
  boost::json::object file;             // the loaded configuration file (empty when absent or broken)
};

// The process-wide configuration, computed at the first call. Throws std::runtime_error when
// the port (variable or file) is not an integer text; the next call tries again.
const Config& get();

// Computes a configuration from the current environment without caching it (tests, launcher).
Config compute();

// The entry `tool_name` of the file's `tools` section, or an empty object.
boost::json::object get_tool_config(std::string_view tool_name);

// --- building blocks, exposed for the launcher and tests ---

// Whether this process runs from an installed layout (bin/<exe> beside share/ai-drovale/; on
// Windows also the program with config/default.jsonc beside it).
bool is_packaged();
// The resource directory: AI_DROVALE_BASE_DIR when set, else that of the installed layout,
// else the source tree.
std::filesystem::path resource_dir();

// Removes every "//" run up to (not including) the next line feed, inside strings too.
std::string strip_line_comments(std::string_view text);
// Reads and parses one JSON-with-comments file; throws on a read or parse failure.
boost::json::value load_jsonc(const std::filesystem::path& path);

// The value of an environment variable; an empty value counts as unset.
std::optional<std::string> env(const char* name);

}  // namespace drovale::config
