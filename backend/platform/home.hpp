#pragma once
// Home directories: the "~" and "~user" forms of paths typed by the user.
#include <string>
#include <string_view>

namespace drovale::platform {

// Expands a leading "~" (the current user's home: $HOME, else the password database) or
// "~user" (that user's home from the password database); the rest of the text is kept as it
// is. Anything else, or an unknown user, comes back unchanged.
std::string expand_user(std::string_view path);

}  // namespace drovale::platform
