# Projects and history search: routes, folder tests, the native folder picker.
add_library(drovale_projects_logic STATIC
  backend/platform/home.cpp
  backend/modules/projects/path_check.cpp
  backend/modules/projects/questions.cpp)
target_link_libraries(drovale_projects_logic PUBLIC drovale_common)

add_library(drovale_picker_logic STATIC backend/platform/picker.cpp)
target_link_libraries(drovale_picker_logic PUBLIC drovale_common)

drovale_test(projects_logic_test SOURCES tests/unit/projects_logic_test.cpp LIBS drovale_projects_logic)
drovale_test(picker_test SOURCES tests/unit/picker_test.cpp LIBS drovale_picker_logic)
