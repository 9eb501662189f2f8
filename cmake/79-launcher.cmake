# launcher/: the program's entry, ai-drovale.
# The launcher: per-user folders, port, database, demonstration import, browser, then the server
# of the web layer's application.
add_library(drovale_launcher STATIC launcher/launcher.cpp)
target_link_libraries(drovale_launcher PUBLIC drovale_core drovale_platform drovale_desktop drovale_app drovale_demos)
add_executable(ai-drovale launcher/main.cpp)
target_link_libraries(ai-drovale PRIVATE drovale_launcher)
drovale_test(launcher_test SOURCES tests/unit/launcher_test.cpp LIBS drovale_launcher)
# One launcher run as a user starts it (tests of the launcher and of the installed program).
add_library(drovale_launcher_process STATIC tests/support/launcher_process.cpp)
target_link_libraries(drovale_launcher_process PUBLIC drovale_server_harness)
# It also runs the development entry (its bind failure line).
drovale_test(launcher_run_test SOURCES tests/integration/launcher_run_test.cpp LIBS drovale_launcher_process drovale_platform
  RUNS ai-drovale ai-drovale-server)
if(WIN32)
  # The browser it starts there (on Linux a shell script plays it).
  add_executable(drovale-record-url WIN32 tests/support/record_url.cpp)
  target_link_libraries(drovale-record-url PRIVATE drovale_platform)
  add_dependencies(launcher_run_test drovale-record-url)
endif()
