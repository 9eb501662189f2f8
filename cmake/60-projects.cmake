# backend/modules/projects: folder tests, starter questions, the store and the projects routes.
add_library(drovale_projects_logic STATIC
  backend/modules/projects/path_check.cpp
  backend/modules/projects/questions.cpp)
target_link_libraries(drovale_projects_logic PUBLIC drovale_common drovale_text drovale_platform)

drovale_test(projects_logic_test SOURCES tests/unit/projects_logic_test.cpp LIBS drovale_projects_logic)

# The one unit that knows the projects columns (the projects and chats routes, search and the
# demonstration import use it).
add_library(drovale_project_store STATIC backend/modules/projects/store.cpp)
target_link_libraries(drovale_project_store PUBLIC drovale_core drovale_http)
drovale_test(project_store_test SOURCES tests/unit/project_store_test.cpp
  LIBS drovale_project_store drovale_chat_store drovale_server_harness)

add_library(drovale_projects STATIC backend/modules/projects/routes.cpp backend/modules/projects/file_view.cpp)
target_link_libraries(drovale_projects PUBLIC drovale_project_store drovale_projects_logic drovale_picker drovale_core
  drovale_http drovale_tools)

# Through HTTP on the real server binary.
drovale_test(projects_api_test SOURCES tests/integration/projects_test.cpp
  LIBS drovale_server_harness drovale_projects_logic drovale_core RUNS ai-drovale-server)
# The source view's file route: windows of lines under the tools' confinement; and folders of
# unusual names end to end (a question's tools through the fake service).
drovale_test(project_file_api_test SOURCES tests/integration/project_file_test.cpp
  LIBS drovale_server_harness drovale_fake_service drovale_core Boost::url RUNS ai-drovale-server)
