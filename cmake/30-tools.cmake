# The local code tools: the platform layer they stand on (child processes, home folders), the
# tool registry and the five tools, the one-shot tool runner, and their tests.
add_library(drovale_platform STATIC backend/platform/command_line.cpp backend/platform/cores.cpp backend/platform/home.cpp
  backend/platform/extended_path.cpp backend/platform/machine.cpp backend/platform/environment.cpp
  backend/platform/c_file.cpp)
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
endif()

add_library(drovale_tools STATIC
  backend/tools/arguments.cpp
  backend/tools/limits.cpp
  backend/tools/paths.cpp
  backend/tools/registry.cpp
  backend/tools/char_limit.cpp
  backend/tools/lines.cpp
  backend/tools/done.cpp
  backend/tools/read.cpp
  backend/tools/search_content.cpp
  backend/tools/search_files.cpp
  backend/tools/tree.cpp
  backend/tools/walk.cpp
  backend/tools/scan.cpp)
target_link_libraries(drovale_tools PUBLIC drovale_common drovale_json drovale_core drovale_platform
  PkgConfig::PCRE2 Boost::json)
if(WIN32)
  # The PCRE2 of the Windows build is a static library: no import symbols.
  target_compile_definitions(drovale_tools PUBLIC PCRE2_STATIC)
endif()

add_executable(ai-drovale-tool backend/tools/cli_main.cpp)
target_link_libraries(ai-drovale-tool PRIVATE drovale_tools)

if(WIN32)
  drovale_test(tools_windows_test SOURCES tests/unit/tools_windows_test.cpp LIBS drovale_tools)
else()
  # Its Windows counterpart, process_windows_test, is above.
  drovale_test(process_test SOURCES tests/unit/process_test.cpp LIBS drovale_platform)
endif()
drovale_test(tools_base_test SOURCES tests/unit/tools_base_test.cpp LIBS drovale_tools)
drovale_test(paths_test SOURCES tests/unit/paths_test.cpp LIBS drovale_tools)
drovale_test(read_test SOURCES tests/unit/read_test.cpp LIBS drovale_tools)
drovale_test(tree_test SOURCES tests/unit/tree_test.cpp LIBS drovale_tools)
drovale_test(walk_test SOURCES tests/unit/walk_test.cpp LIBS drovale_tools)
drovale_test(search_files_test SOURCES tests/unit/search_files_test.cpp LIBS drovale_tools)
drovale_test(search_content_test SOURCES tests/unit/search_content_test.cpp LIBS drovale_tools)
drovale_test(tool_cli_test SOURCES tests/integration/tool_cli_test.cpp LIBS drovale_platform drovale_tools
  RUNS ai-drovale-tool)
