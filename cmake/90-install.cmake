# Installed layout: bin/ai-drovale beside share/ai-drovale/ (the resource directory of a packaged run).
include(GNUInstallDirs)
install(TARGETS ai-drovale ai-drovale-server ai-drovale-tool RUNTIME DESTINATION bin)
set(DROVALE_SHARE share/ai-drovale)
install(DIRECTORY config/ DESTINATION ${DROVALE_SHARE}/config)
install(DIRECTORY backend/locales/ DESTINATION ${DROVALE_SHARE}/backend/locales OPTIONAL)
install(DIRECTORY seeds/ DESTINATION ${DROVALE_SHARE}/seeds OPTIONAL)
install(DIRECTORY frontend/dist/ DESTINATION ${DROVALE_SHARE}/frontend/dist OPTIONAL)
foreach(pkg swagger-ui-dist redoc)
  install(DIRECTORY frontend/node_modules/${pkg}/ DESTINATION ${DROVALE_SHARE}/frontend/node_modules/${pkg} OPTIONAL)
endforeach()
# Desktop integration: the menu entry and its icon.
install(FILES packaging/ai-drovale.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/ai-drovale.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
