# backend/demos: the demonstration investigations' importer.
# The importer is part of the program, run by the launcher on the first start; its data
# (seeds/investigations) is checked against the code it cites.
add_library(drovale_demos STATIC backend/demos/importer.cpp)
target_link_libraries(drovale_demos PUBLIC drovale_chat_store drovale_project_store drovale_core)
# A second import run on its own, for the launcher benchmark (not installed).
add_executable(ai-drovale-seed backend/demos/seed_main.cpp)
target_link_libraries(ai-drovale-seed PRIVATE drovale_demos)
drovale_test(seed_import_test SOURCES tests/integration/seed_import_test.cpp LIBS drovale_demos drovale_platform)
