// Tool arguments as the service sends them: coercion to the declared types, then the tool run
// on a small project whose links reach a file outside it. Whatever the arguments, a declared
// integer comes out an integer (or as it came, when no number is in it), a declared boolean a
// boolean, and no answer holds a byte of the file outside. Input: one byte choosing the tool,
// then the arguments as JSON. Content search runs built in (no rg on PATH): rg is another
// program, not a parser of ours.
#include "backend/json/reader.hpp"
#include "backend/tools/arguments.hpp"
#include "backend/tools/limits.hpp"
#include "backend/tools/registry.hpp"
#include "backend/tools/tool_error.hpp"
#include "tests/fuzz/support.hpp"

#include <boost/json/parse.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

namespace bj = boost::json;
namespace tools = drovale::tools;
using drovale::fuzz::check;

constexpr std::string_view kSecret = "c0ffee-outside-only-7d1";
const char* const kTools[] = {"Read", "SearchContent", "SearchFiles", "Tree", "Done", "Unknown"};

std::string& project() {
  static std::string path;
  return path;
}

void make_fixture() {
  const std::string root = drovale::fuzz::scratch_folder("tools");
  namespace fs = std::filesystem;
  const std::string p = root + "/project", out = root + "/outside";
  for (const auto& d : {p, p + "/src", p + "/src/deep", p + "/.hidden", out}) fs::create_directories(d);
  drovale::fuzz::write_file(p + "/a.py", "def hello():\n    return 'needle'\n");
  drovale::fuzz::write_file(p + "/src/b.txt", "one\r\ntwo needle\rthree\n");
  drovale::fuzz::write_file(p + "/src/deep/c.md", "# Title\n\xff\xfe not utf-8 needle\n");
  drovale::fuzz::write_file(p + "/src/bin.dat", std::string("bin\0ary needle", 14));
  drovale::fuzz::write_file(p + "/.hidden/h.txt", "hidden needle\n");
  drovale::fuzz::write_file(out + "/secret.txt", std::string(kSecret) + "\n");
  fs::create_symlink("../outside/secret.txt", p + "/link_out");
  fs::create_symlink(out, p + "/link_dir_out");
  fs::create_symlink("src", p + "/link_in");
  fs::create_symlink("loop_b", p + "/loop_a");
  fs::create_symlink("loop_a", p + "/loop_b");
  project() = p;
  // "~" leads outside the project; no rg, so the built-in search answers.
  ::setenv("HOME", out.c_str(), 1);
  ::setenv("PATH", (root + "/no-programs").c_str(), 1);
  // Relative locations are taken from the current folder when the project is given as "".
  ::chdir(p.c_str());
}

bool is_integer_kind(const bj::value& v) { return v.is_int64() || v.is_uint64() || v.is_bool(); }

void check_coerced(const tools::Arguments& given, const tools::Arguments& coerced, std::string_view tool) {
  check(given.size() == coerced.size(), "coercion changed the number of arguments");
  static const std::map<std::string, std::map<std::string, std::string>> declared = {
      {"Read", {{"offset", "integer"}, {"limit", "integer"}}},
      {"SearchContent", {{"-C", "integer"}, {"head_limit", "integer"}}},
      {"Tree", {{"depth", "integer"}}},
  };
  auto it = declared.find(std::string(tool));
  for (const auto& [key, value] : given) {
    const bj::value* out = coerced.if_contains(key);
    check(out != nullptr, "coercion lost an argument", key);
    if (it == declared.end() || !it->second.count(std::string(key)) || value.is_null()) continue;
    if (value.is_double() && std::isfinite(value.get_double()))
      check(out->is_int64(), "a finite number did not become an integer");
    else if (!is_integer_kind(*out))
      check(*out == value, "an argument that does not convert was changed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view tool = kTools[data[0] % std::size(kTools)];
  const std::string_view text = drovale::fuzz::bytes(data + 1, size - 1);
  boost::system::error_code ec;
  const bj::value parsed = drovale::json::parse(text, ec);
  if (ec || !parsed.is_object()) return 0;  // the loop refuses such arguments before any tool
  const tools::Arguments& given = parsed.get_object();
  try {
    check_coerced(given, tools::coerce_arguments(given, tool), tool);
  } catch (const tools::ToolError& e) {
    // An infinite number has no integer: the call fails with that, as the loop reports it.
    check(e.kind() == "OverflowError", "coercion failed otherwise than on an infinite number", e.what());
    return 0;
  }

  // The project given as written, or as "" (the current folder), as the loop may pass it.
  const std::string_view project_path = (data[0] / std::size(kTools)) % 2 ? std::string_view{} : project();
  std::string answer;
  try {
    // The tools' own time limit, shortened (a search pattern can be made to take all of it).
    tools::TimeLimit limit(std::chrono::seconds(3));
    answer = tools::execute_tool(tool, given, project_path, tools::ToolLimits{});
  } catch (const std::exception&) {
    return 0;  // an unforeseen failure: the loop answers it with a text of its own
  }
  if (tool != "Done" && text.find("outside-only") == std::string_view::npos)
    check(answer.find(kSecret) == std::string::npos, "a tool answered with the file outside the project", answer);
  return 0;
}
