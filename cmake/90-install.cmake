# Installed layout. Linux: bin/ai-drovale beside share/ai-drovale/ (the resource directory of a
# packaged run). Windows: the programs and their resources side by side in one folder, so the
# unpacked archive runs where it lies and the installer copies that same folder.
include(GNUInstallDirs)
if(WIN32)
  install(TARGETS ai-drovale ai-drovale-tool RUNTIME DESTINATION .)
  set(DROVALE_SHARE .)
  # `make package-windows` builds the packaged programs itself; packing must not wait for every
  # test program of the Windows build.
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
else()
  install(TARGETS ai-drovale ai-drovale-server ai-drovale-tool RUNTIME DESTINATION bin)
  set(DROVALE_SHARE share/ai-drovale)
endif()
install(DIRECTORY config/ DESTINATION ${DROVALE_SHARE}/config)
install(DIRECTORY backend/locales/ DESTINATION ${DROVALE_SHARE}/backend/locales OPTIONAL)
install(DIRECTORY seeds/ DESTINATION ${DROVALE_SHARE}/seeds OPTIONAL)
install(DIRECTORY frontend/dist/ DESTINATION ${DROVALE_SHARE}/frontend/dist OPTIONAL)
foreach(pkg swagger-ui-dist redoc)
  install(DIRECTORY frontend/node_modules/${pkg}/ DESTINATION ${DROVALE_SHARE}/frontend/node_modules/${pkg} OPTIONAL)
endforeach()
if(NOT WIN32)
  # Desktop integration: the menu entry and its icon.
  install(FILES packaging/ai-drovale.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES packaging/ai-drovale.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# The installed program (cmake --install into a temporary prefix), started as a user starts it.
drovale_test(install_test SOURCES tests/integration/install_test.cpp LIBS drovale_launcher_process drovale_platform
  RUNS ai-drovale ai-drovale-server ai-drovale-tool)
set_property(TEST install_test APPEND PROPERTY ENVIRONMENT "CMAKE_COMMAND=${CMAKE_COMMAND}")
