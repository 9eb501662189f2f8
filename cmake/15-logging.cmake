# backend/logging and backend/logging_setup.cpp: the program's log.
# The log's set-up reads the configuration (drovale_config).
add_library(drovale_logging STATIC
  backend/logging_setup.cpp
  backend/logging/format.cpp
  backend/logging/rotating_file.cpp
  backend/logging/writer.cpp)
target_link_libraries(drovale_logging PUBLIC drovale_common drovale_config drovale_text drovale_platform)
drovale_test(logging_setup_test SOURCES tests/unit/logging_setup_test.cpp LIBS drovale_core)
