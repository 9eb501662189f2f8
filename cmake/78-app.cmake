# backend/main.cpp and backend/server_main.cpp: the application and the development server.
# The application: route groups in their documented order, front-end routes, start-up hook.
add_library(drovale_app STATIC backend/main.cpp)
target_link_libraries(drovale_app PUBLIC drovale_http drovale_core drovale_stop_events drovale_settings
  drovale_register drovale_update drovale_local_model_route drovale_projects drovale_chats drovale_search)

add_executable(ai-drovale-server backend/server_main.cpp)
target_link_libraries(ai-drovale-server PRIVATE drovale_app)

drovale_test(web_api_test SOURCES tests/integration/web_test.cpp LIBS drovale_server_harness RUNS ai-drovale-server)

if(WIN32)
  # The console's stop events end the server and the launcher as SIGINT does on Linux.
  drovale_test(server_stop_windows_test SOURCES tests/integration/server_stop_windows_test.cpp
    LIBS drovale_core drovale_platform RUNS ai-drovale-server ai-drovale)
endif()
