# Packages of the installed layout (cmake/90-install.cmake), one set per platform.
file(STRINGS ${CMAKE_SOURCE_DIR}/backend/config.hpp DROVALE_VERSION_LINE REGEX "APP_VERSION = \"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" DROVALE_VERSION "${DROVALE_VERSION_LINE}")
set(CPACK_PACKAGE_NAME ai-drovale)
set(CPACK_PACKAGE_VERSION ${DROVALE_VERSION})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_VENDOR "AI Drovale Client developers")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "AI Drovale Client developers")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ask questions about a source folder, answered with cited file locations")
set(CPACK_PACKAGE_DESCRIPTION "A desktop program that runs a local web server on 127.0.0.1 with a browser front end.
A remote investigation service does the reasoning and asks the program to run read-only tools on the folder;
the code leaves the machine only as the tools' answers. Start it with `ai-drovale`.")
if(WIN32)
  # `make package-windows`: the folder of the Windows layout as a zip archive
  # (ai-drovale-<version>-win64.zip, unpack and start ai-drovale.exe) and as a per-user
  # installer (ai-drovale-<version>-win64-setup.exe) built by NSIS from our own script
  # (packaging/windows/NSIS.template.in): no administrator rights, a Start-menu entry, an
  # uninstaller that removes the program and leaves the user's data.
  set(CPACK_GENERATOR ZIP NSIS)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_FILE_NAME ai-drovale-${DROVALE_VERSION}-win64)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY "AI Drovale Client")
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY ai-drovale)
  set(CPACK_NSIS_DISPLAY_NAME "AI Drovale Client")
  set(CPACK_NSIS_PACKAGE_NAME "AI Drovale Client ${DROVALE_VERSION}")
  set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
  list(PREPEND CMAKE_MODULE_PATH ${CMAKE_SOURCE_DIR}/packaging/windows)
  # Settings that differ by generator (the installer's file name).
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/windows/generators.cmake)
  # Each package unpacked or installed in a fresh Wine prefix and started from there (the script
  # packs them itself from this build, so make test-windows needs no make package-windows first).
  foreach(mode zip installer)
    add_test(NAME package_${mode}_test
      COMMAND ${CMAKE_SOURCE_DIR}/tests/integration/package_windows_test.sh ${CMAKE_BINARY_DIR} ${mode})
    set_tests_properties(package_${mode}_test PROPERTIES TIMEOUT 900
      ENVIRONMENT "CPACK_COMMAND=${CMAKE_CPACK_COMMAND};DROVALE_OBJDUMP=${CMAKE_OBJDUMP}")
  endforeach()
else()
  # `make package`: a Debian package of the installed layout (under /usr). Depends come from the
  # shared libraries the programs link (dpkg-shlibdeps); content search works without ripgrep, so it
  # is only recommended.
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ripgrep")
  # Only suggested: the folder chooser's dialog programs pull in a whole desktop stack.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils, zenity | kdialog")
endif()
include(CPack)
