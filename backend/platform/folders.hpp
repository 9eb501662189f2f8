#pragma once
// Per-user data and log folders by platform (the launcher's and packaged runs' rule).
#include "backend/platform/system.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace drovale::platform {

// The system whose folder rules apply (system.hpp); Os is its name in this unit.
using Os = System;
inline Os current_os() { return this_system; }

// Environment lookup; an empty value counts as unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

struct UserFolders {
  std::filesystem::path data_dir;
  std::filesystem::path log_dir;
};

// The rule for any platform, with an explicit environment and home (tests).
UserFolders user_folders(Os os, const EnvLookup& env, const std::filesystem::path& home);

// The current user's home directory (HOME / USERPROFILE, else the password database).
std::filesystem::path home_dir();

std::filesystem::path user_data_dir();
std::filesystem::path user_log_dir();

// Creates `dir` with missing parents; a folder this call creates itself is made private to the
// user (0700 where the platform has modes). Existing folders are left as they are.
// On Windows the folder gets an access list of the current user alone, which what is created in
// it inherits.
void create_private_directories(const std::filesystem::path& dir);

// Creates `path` as an empty file private to the user (mode 0600; on Windows the access list of
// the current user alone) unless something of that name exists; failures are left to whoever
// opens it next.
void create_private_file(const std::filesystem::path& path);

// The path of the running executable.
std::filesystem::path executable_path();

// Whether an installed program of `system` may keep its resources beside itself (the Windows
// archive and installer, unpacked anywhere), as well as in ../share/ai-drovale.
bool resources_beside_program(System system);

}  // namespace drovale::platform
