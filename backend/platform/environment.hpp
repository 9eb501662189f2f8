#pragma once
// The process environment as UTF-8. Windows keeps the narrow environment in the ANSI code page,
// so there both directions go through the wide one, and a folder name keeps every letter.
#include <optional>
#include <string>

namespace drovale::platform {

// The variable's value; nothing when it is unset or empty.
std::optional<std::string> environment_variable(const char* name);

// Sets the variable for this process and the children it starts.
void set_environment_variable(const char* name, const std::string& value);

}  // namespace drovale::platform
