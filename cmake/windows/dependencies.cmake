# Libraries of the Windows build, all static: OpenSSL, SQLite (FTS5), PCRE2 and GoogleTest built
# from Debian's sources by scripts/windows_deps.sh into DROVALE_WINDOWS_DEPS; Boost's headers,
# with its JSON and URL libraries compiled in from their single source files.
if(NOT DROVALE_WINDOWS_DEPS OR NOT EXISTS ${DROVALE_WINDOWS_DEPS}/.complete)
  message(FATAL_ERROR "DROVALE_WINDOWS_DEPS must name the folder scripts/windows_deps.sh prints (make windows does)")
endif()
list(APPEND CMAKE_PREFIX_PATH ${DROVALE_WINDOWS_DEPS})
set(DROVALE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)

# The MinGW run-time goes into each program, so it needs no DLL that Windows lacks.
add_link_options(-static -static-libgcc -static-libstdc++)
# Windows 10 and later; UTF-16 system calls.
# NOGDI: its ERROR macro would clash with the log levels.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN NOGDI)
# Large objects (Beast, Asio) outgrow the default section count of PE files.
add_compile_options(-Wa,-mbig-obj)

set(OPENSSL_ROOT_DIR ${DROVALE_WINDOWS_DEPS})
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Threads REQUIRED)
set(ENV{PKG_CONFIG_LIBDIR} ${DROVALE_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)

# Debian's Boost headers, seen through a folder that holds nothing else (the system's own
# headers must stay out of a Windows build).
set(DROVALE_BOOST_HEADERS /usr/include/boost CACHE PATH "Boost's header folder")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/boost-include)
file(CREATE_LINK ${DROVALE_BOOST_HEADERS} ${CMAKE_BINARY_DIR}/boost-include/boost SYMBOLIC)
add_library(drovale_boost_headers INTERFACE)
target_include_directories(drovale_boost_headers SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/boost-include)
target_link_libraries(drovale_boost_headers INTERFACE ws2_32 mswsock)
add_library(Boost::headers ALIAS drovale_boost_headers)
foreach(lib json url)
  add_library(drovale_boost_${lib} STATIC EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/windows/boost_${lib}.cpp)
  target_link_libraries(drovale_boost_${lib} PUBLIC drovale_boost_headers)
  add_library(Boost::${lib} ALIAS drovale_boost_${lib})
endforeach()
