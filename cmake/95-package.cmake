# `make package`: a Debian package of the installed layout (under /usr). Depends come from the
# shared libraries the programs link (dpkg-shlibdeps) plus Python 3 for the demonstration
# importer; content search works without ripgrep, so it is only recommended.
file(STRINGS ${CMAKE_SOURCE_DIR}/backend/config.hpp DROVALE_VERSION_LINE REGEX "APP_VERSION = \"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" DROVALE_VERSION "${DROVALE_VERSION_LINE}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ai-drovale)
set(CPACK_PACKAGE_VERSION ${DROVALE_VERSION})
set(CPACK_PACKAGE_VENDOR "AI Drovale Client developers")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "AI Drovale Client developers")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ask questions about a source folder, answered with cited file locations")
set(CPACK_PACKAGE_DESCRIPTION "A desktop program that runs a local web server on 127.0.0.1 with a browser front end.
A remote investigation service does the reasoning and asks the program to run read-only tools on the folder;
the code leaves the machine only as the tools' answers. Start it with `ai-drovale`.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ripgrep")
# Only suggested: the folder chooser's dialog programs pull in a whole desktop stack.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils, zenity | kdialog")
include(CPack)
