#pragma once
// The operating system whose rules a platform unit follows. The units that differ by system take
// it as a value (this_system in the program), so every system's rules are tested on every host.
namespace drovale::platform {

enum class System {
  linux_like,  // Linux and the other Unix systems: the freedesktop conventions
  macos,
  windows,
};

#if defined(_WIN32)
inline constexpr System this_system = System::windows;
#elif defined(__APPLE__)
inline constexpr System this_system = System::macos;
#else
inline constexpr System this_system = System::linux_like;
#endif

}  // namespace drovale::platform
