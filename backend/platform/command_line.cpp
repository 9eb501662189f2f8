#include "backend/platform/command_line.hpp"

#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>

#include "backend/platform/wide.hpp"
#endif

namespace drovale::platform {

namespace {

[[noreturn]] void invalid(const char* what) {
  throw std::system_error(std::make_error_code(std::errc::invalid_argument), what);
}

void append_argument(std::string& out, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    out += arg;
    return;
  }
  out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes stand for themselves unless a quote follows: then each is doubled and the
    // quote escaped.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');  // before the closing quote
  out += '"';
}

}  // namespace

std::string windows_command_line(const std::vector<std::string>& argv) {
  if (argv.empty()) invalid("empty argument list");
  for (const auto& a : argv)
    if (a.find('\0') != std::string::npos) invalid("embedded null byte");
  // The program name ends at the next quote, with no escapes: it cannot hold one.
  if (argv[0].find('"') != std::string::npos) invalid("quote in program name");
  std::string line = "\"" + argv[0] + "\"";
  for (std::size_t i = 1; i < argv.size(); ++i) {
    line += ' ';
    append_argument(line, argv[i]);
  }
  return line;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
#if defined(_WIN32)
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; wide && i < n; ++i) out.push_back(from_wide(wide[i]));
  if (wide) LocalFree(wide);
  return out;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace drovale::platform
