# backend/ itself: configuration, localised messages, the run-time model; and drovale_core.
add_library(drovale_config STATIC
  backend/config.cpp
  backend/i18n.cpp
  backend/runtime.cpp)
# The configuration finds its files in the per-user folders, which read the configuration's
# environment lookups: drovale_config and drovale_folders list each other.
target_link_libraries(drovale_config PUBLIC drovale_common drovale_json drovale_text drovale_platform drovale_folders
  Boost::json)

# Start-up and storage, what most units link: configuration, logging, localised messages,
# database, run-time model, per-user folders.
add_library(drovale_core INTERFACE)
target_link_libraries(drovale_core INTERFACE drovale_config drovale_logging drovale_storage drovale_folders)

drovale_test(runtime_test SOURCES tests/unit/runtime_test.cpp LIBS drovale_core)
drovale_test(config_test SOURCES tests/unit/config_test.cpp LIBS drovale_core)
drovale_test(i18n_test SOURCES tests/unit/i18n_test.cpp LIBS drovale_core)
