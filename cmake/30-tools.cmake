# backend/tools: the tool registry, the five local code tools and the one-shot tool runner.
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
