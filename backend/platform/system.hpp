#pragma once
// The operating system whose rules a platform unit follows. The units that differ by system take
// it as a value (this_system in the program), so every system's rules are tested on every host.
namespace drovale::platform {

enum class System {
  other,  // Linux and the other Unix systems: the freedesktop conventions
  macos,
  windows,
};

#if defined(_WIN32)
inline constexpr System this_system = System::windows;
#elif defined(__APPLE__)
inline constexpr System this_system = System::macos;
#else
inline constexpr System this_system = System::other;
#endif

// The system's own error number for a name or path longer than it allows, as programs report
// their system errors ("(os error N)"): ENAMETOOLONG of Linux and of macOS, Windows'
// ERROR_FILENAME_EXCED_RANGE.
constexpr int name_too_long_error(System system) {
  switch (system) {
    case System::windows: return 206;
    case System::macos: return 63;
    case System::other: break;
  }
  return 36;
}

}  // namespace drovale::platform
