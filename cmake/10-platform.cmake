# backend/platform: the operating system's services, and their tests.
# drovale_platform, the layer every unit stands on: command lines, child processes, files, the machine.
add_library(drovale_platform STATIC backend/platform/command_line.cpp backend/platform/cores.cpp backend/platform/home.cpp
  backend/platform/extended_path.cpp backend/platform/machine.cpp backend/platform/environment.cpp
  backend/platform/c_file.cpp backend/platform/listing.cpp)
if(WIN32)
  target_sources(drovale_platform PRIVATE backend/platform/process_windows.cpp backend/platform/wide.cpp
    backend/platform/files_windows.cpp backend/platform/machine_windows.cpp backend/platform/listing_windows.cpp
    backend/platform/input_file_windows.cpp)
  target_link_libraries(drovale_platform PUBLIC shell32)  # the program's wide command line, split
  # The network adapters' hardware addresses for the machine fingerprint.
  target_link_libraries(drovale_platform PRIVATE iphlpapi)
else()
  target_sources(drovale_platform PRIVATE backend/platform/process.cpp backend/platform/machine_posix.cpp
    backend/platform/listing_posix.cpp backend/platform/input_file_posix.cpp backend/platform/files_posix.cpp)
endif()
target_link_libraries(drovale_platform PUBLIC drovale_common)
drovale_test(command_line_test SOURCES tests/unit/command_line_test.cpp LIBS drovale_platform)
drovale_test(files_test SOURCES tests/unit/files_test.cpp LIBS drovale_platform)
drovale_test(machine_test SOURCES tests/unit/machine_test.cpp LIBS drovale_platform)
drovale_test(listing_test SOURCES tests/unit/listing_test.cpp LIBS drovale_platform)
drovale_test(input_file_test SOURCES tests/unit/input_file_test.cpp LIBS drovale_platform)
drovale_test(environment_test SOURCES tests/unit/environment_test.cpp LIBS drovale_platform)
if(WIN32)
  add_executable(drovale-echo-args tests/support/echo_args.cpp)
  drovale_test(process_windows_test SOURCES tests/unit/process_windows_test.cpp LIBS drovale_platform
    RUNS drovale-echo-args)
else()
  # Its Windows counterpart, process_windows_test, is above.
  drovale_test(process_test SOURCES tests/unit/process_test.cpp LIBS drovale_platform)
endif()

# The per-user folders. They and the configuration read each other: drovale_config lists this
# library too (cmake/25-core.cmake).
add_library(drovale_folders STATIC backend/platform/folders.cpp)
target_link_libraries(drovale_folders PUBLIC drovale_common drovale_platform drovale_config)
if(WIN32)
  # The user's access list for private files.
  target_link_libraries(drovale_folders PUBLIC advapi32)
endif()

# The system's trusted roots for the outgoing HTTPS client.
add_library(drovale_trust_store STATIC backend/platform/trust_store.cpp)
target_link_libraries(drovale_trust_store PUBLIC drovale_common OpenSSL::SSL OpenSSL::Crypto)
if(WIN32)
  target_link_libraries(drovale_trust_store PUBLIC crypt32)  # the system's trusted roots
endif()

# The listening socket's options for the web server.
add_library(drovale_sockets STATIC backend/platform/sockets.cpp)
target_link_libraries(drovale_sockets PUBLIC drovale_common Boost::headers)

# The signals (Linux) and console events (Windows) that end the server.
add_library(drovale_stop_events STATIC backend/platform/stop_events.cpp)
if(WIN32)
  target_sources(drovale_stop_events PRIVATE backend/platform/stop_events_windows.cpp)
else()
  target_sources(drovale_stop_events PRIVATE backend/platform/stop_events_posix.cpp)
endif()
target_link_libraries(drovale_stop_events PUBLIC drovale_common Boost::headers)
drovale_test(stop_events_test SOURCES tests/unit/stop_events_test.cpp LIBS drovale_stop_events)

# What the launcher needs of the desktop: the browser, the native application loop, the console.
add_library(drovale_desktop STATIC backend/platform/browser.cpp backend/platform/desktop.cpp)
target_link_libraries(drovale_desktop PUBLIC drovale_platform)
if(APPLE)
  target_link_libraries(drovale_desktop PUBLIC "-framework AppKit" objc)
endif()
if(WIN32)
  # The browser through the shell's handler for the address.
  target_link_libraries(drovale_desktop PUBLIC shell32 ole32)
endif()
drovale_test(browser_test SOURCES tests/unit/browser_test.cpp LIBS drovale_desktop)

# The native folder picker of the projects routes (it reads the run-time model of drovale_core).
add_library(drovale_picker STATIC backend/platform/picker.cpp)
target_link_libraries(drovale_picker PUBLIC drovale_platform drovale_core)
drovale_test(picker_test SOURCES tests/unit/picker_test.cpp LIBS drovale_picker)
