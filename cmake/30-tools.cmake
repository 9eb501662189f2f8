# The local code tools: child processes, the tool registry and the five tools, the one-shot
# tool runner, and their tests.
add_library(drovale_process STATIC backend/platform/command_line.cpp)
if(WIN32)
  target_sources(drovale_process PRIVATE backend/platform/process_windows.cpp backend/platform/wide.cpp)
else()
  target_sources(drovale_process PRIVATE backend/platform/process.cpp)
endif()
target_link_libraries(drovale_process PUBLIC drovale_common)
drovale_test(command_line_test SOURCES tests/unit/command_line_test.cpp LIBS drovale_process)
if(WIN32)
  add_executable(drovale-echo-args tests/support/echo_args.cpp)
  drovale_test(process_windows_test SOURCES tests/unit/process_windows_test.cpp LIBS drovale_process)
  add_dependencies(process_windows_test drovale-echo-args)
  # The tools are not built for Windows yet.
  return()
endif()

add_library(drovale_tools STATIC
  backend/tools/base.cpp
  backend/tools/char_limit.cpp
  backend/tools/lines.cpp
  backend/tools/done.cpp
  backend/tools/read.cpp
  backend/tools/search_content.cpp
  backend/tools/search_files.cpp
  backend/tools/tree.cpp
  backend/tools/walk.cpp
  backend/tools/scan.cpp)
# drovale_projects_logic brings the "~" expansion (backend/platform/home.*).
target_link_libraries(drovale_tools PUBLIC drovale_common drovale_json drovale_core drovale_process
  drovale_projects_logic PkgConfig::PCRE2 ICU::uc ICU::i18n Boost::json)

add_executable(ai-drovale-tool backend/tools/cli_main.cpp)
target_link_libraries(ai-drovale-tool PRIVATE drovale_tools)

drovale_test(process_test SOURCES tests/unit/process_test.cpp LIBS drovale_process)
drovale_test(tools_base_test SOURCES tests/unit/tools_base_test.cpp LIBS drovale_tools)
drovale_test(read_test SOURCES tests/unit/read_test.cpp LIBS drovale_tools)
drovale_test(tree_test SOURCES tests/unit/tree_test.cpp LIBS drovale_tools)
drovale_test(walk_test SOURCES tests/unit/walk_test.cpp LIBS drovale_tools)
drovale_test(search_files_test SOURCES tests/unit/search_files_test.cpp LIBS drovale_tools)
drovale_test(search_content_test SOURCES tests/unit/search_content_test.cpp LIBS drovale_tools)
drovale_test(tool_cli_test SOURCES tests/integration/tool_cli_test.cpp LIBS drovale_process drovale_tools)
add_dependencies(tool_cli_test ai-drovale-tool)
