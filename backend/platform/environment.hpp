#pragma once
// The process environment as UTF-8. Windows keeps the narrow environment in the ANSI code page,
// so there both directions go through the wide one, and a folder name keeps every letter.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovale::platform {

// The variable's value; nothing when it is unset or empty.
std::optional<std::string> environment_variable(const char* name);

// Sets the variable for this process and the children it starts.
void set_environment_variable(const char* name, const std::string& value);

// This process's whole environment as NAME=value texts, less the entries of the variable
// `name` (on Windows, where names have no case, in any case). Entries that cannot be written as
// UTF-8 are left out.
std::vector<std::string> environment_without(std::string_view name);

}  // namespace drovale::platform
