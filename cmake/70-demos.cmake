# Demonstration investigations: the importer (part of the program, run by the launcher on the
# first start) and its data (seeds/investigations), checked against the code they cite.
add_library(drovale_demos STATIC backend/demos/importer.cpp)
target_link_libraries(drovale_demos PUBLIC drovale_chat_store drovale_project_store drovale_core)
# A second import run on its own, for the launcher benchmark (not installed).
add_executable(ai-drovale-seed backend/demos/seed_main.cpp)
target_link_libraries(ai-drovale-seed PRIVATE drovale_demos)
drovale_test(seed_import_test SOURCES tests/integration/seed_import_test.cpp LIBS drovale_demos drovale_platform)

# The installed program (cmake --install into a temporary prefix), started as a user starts it.
drovale_test(install_test SOURCES tests/integration/install_test.cpp LIBS drovale_launcher_process drovale_platform
  RUNS ai-drovale ai-drovale-server ai-drovale-tool)
set_property(TEST install_test APPEND PROPERTY ENVIRONMENT "CMAKE_COMMAND=${CMAKE_COMMAND}")
