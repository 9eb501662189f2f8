# Demonstration investigations: the importer (scripts/seed_investigations, Python) and its data
# (seeds/investigations), checked against the code they cite.
drovale_test(seed_import_test SOURCES tests/integration/seed_import_test.cpp LIBS drovale_core drovale_platform)

# The installed program (cmake --install into a temporary prefix), started as a user starts it.
drovale_test(install_test SOURCES tests/integration/install_test.cpp LIBS drovale_launcher_process drovale_platform
  RUNS ai-drovale ai-drovale-server ai-drovale-tool)
set_property(TEST install_test APPEND PROPERTY ENVIRONMENT "CMAKE_COMMAND=${CMAKE_COMMAND}")
