// ai-drovale-tool NAME ARGUMENTS_JSON [PROJECT_DIR]: runs one tool call the way an
// investigation does (relative path arguments joined to the project folder, then execute_tool)
// and prints the tool's text unchanged. For debugging and benchmarks.
#include "backend/platform/c_file.hpp"
#include "backend/platform/command_line.hpp"
#include "backend/platform/utf8_path.hpp"
#include "backend/tools/paths.hpp"
#include "backend/tools/registry.hpp"

#include <boost/json/parse.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

int usage() {
  // The registered names, so a new tool appears here by its registry line.
  const auto tools = drovale::tools::tool_declarations();
  std::string names;
  for (std::size_t i = 0; i < tools.size(); ++i)
    names += (i == 0 ? "" : i + 1 == tools.size() ? " or " : ", ") + tools[i].name;
  std::fprintf(stderr,
               "usage: ai-drovale-tool NAME ARGUMENTS_JSON [PROJECT_DIR]\n"
               "  NAME            %s\n"
               "  ARGUMENTS_JSON  the call's arguments as a JSON object\n"
               "  PROJECT_DIR     the project folder (default: the current directory)\n",
               names.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The tool's text goes out byte for byte.
  drovale::platform::use_binary_output(stdout);
  std::vector<std::string> args_in;
  try {
    args_in = drovale::platform::program_arguments(argc, argv);
  } catch (const std::exception&) {
    std::fprintf(stderr, "ai-drovale-tool: an argument is not valid text\n");
    return 2;
  }
  if (args_in.size() < 3 || args_in.size() > 4) return usage();
  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(args_in[2], ec);
  if (ec || !parsed.is_object()) {
    std::fprintf(stderr, "ai-drovale-tool: ARGUMENTS_JSON is not a JSON object\n");
    return 2;
  }
  namespace platform = drovale::platform;
  const std::string project_arg = args_in.size() == 4 ? args_in[3] : ".";
  std::error_code fs_ec;
  std::filesystem::path project = std::filesystem::canonical(platform::utf8_path(project_arg), fs_ec);
  if (fs_ec) {
    std::fprintf(stderr, "ai-drovale-tool: %s: %s\n", project_arg.c_str(), fs_ec.message().c_str());
    return 2;
  }
  boost::json::object args = parsed.as_object();
  for (const char* key : {"file_path", "path"}) {
    auto* v = args.if_contains(key);
    // As the investigation does it: a path that is not absolute is read against the project.
    if (v && v->is_string() && !v->get_string().empty() && !drovale::tools::is_absolute(v->get_string()))
      *v = drovale::tools::join_relative(platform::path_text(project), v->get_string());
  }
  try {
    std::string text = drovale::tools::execute_tool(args_in[1], args, platform::path_text(project));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  } catch (const drovale::tools::ToolError& e) {
    std::fprintf(stderr, "ai-drovale-tool: %s: %s\n", e.kind().c_str(), e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ai-drovale-tool: %s\n", e.what());
  }
  return 1;
}
