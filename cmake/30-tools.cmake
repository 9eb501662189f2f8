# The local code tools: child processes, the tool registry and the five tools, the one-shot
# tool runner, and their tests.
add_library(drovale_process STATIC backend/platform/process.cpp)
target_link_libraries(drovale_process PUBLIC drovale_common)

drovale_test(process_test SOURCES tests/unit/process_test.cpp LIBS drovale_process)
