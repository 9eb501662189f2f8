#pragma once
// The command line of a Windows child process. Windows hands a child one text, which the
// child's C run-time splits back into arguments; each argument is quoted so that it comes back
// exactly as given and can never become two.
#include <string>
#include <vector>

namespace drovale::platform {

// The command line for `argv` (UTF-8 in, UTF-8 out). argv[0], the program, is quoted by the
// rules for a program name (no escapes); every later argument by the run-time's rules
// (backslashes doubled only before a quote or the closing quote). Throws std::system_error
// (errc::invalid_argument) when argv is empty, argv[0] holds a quote, or an argument holds a
// NUL byte: none of them can be passed through.
std::string windows_command_line(const std::vector<std::string>& argv);

// This program's own arguments as UTF-8. On Windows they are read back from the wide command
// line: `argv` there comes through the ANSI code page and loses every other letter.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace drovale::platform
