# The browser front end: frontend/dist is built by Vite when its sources change (a stamp in the
# build folder remembers the last build), and its tests run through npm scripts.
find_program(NPM_EXECUTABLE npm)
set(FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
if(NPM_EXECUTABLE AND EXISTS ${FRONTEND_DIR}/node_modules)
  file(GLOB_RECURSE FRONTEND_SOURCES CONFIGURE_DEPENDS ${FRONTEND_DIR}/src/*)
  list(APPEND FRONTEND_SOURCES ${FRONTEND_DIR}/index.html ${FRONTEND_DIR}/vite.config.ts
    ${FRONTEND_DIR}/tsconfig.json ${FRONTEND_DIR}/package.json ${FRONTEND_DIR}/package-lock.json)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/frontend.stamp ${FRONTEND_DIR}/dist/index.html
    COMMAND ${NPM_EXECUTABLE} run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/frontend.stamp
    DEPENDS ${FRONTEND_SOURCES}
    WORKING_DIRECTORY ${FRONTEND_DIR}
    COMMENT "Building the front end (frontend/dist)"
    VERBATIM)
  add_custom_target(frontend ALL DEPENDS ${CMAKE_BINARY_DIR}/frontend.stamp)

  add_test(NAME frontend_unit_test COMMAND ${NPM_EXECUTABLE} test --silent WORKING_DIRECTORY ${FRONTEND_DIR})
  set_tests_properties(frontend_unit_test PROPERTIES TIMEOUT 300)

  # The page's API types against what the built server describes of itself.
  add_test(NAME api_types_test
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/isolated.sh ${CMAKE_SOURCE_DIR}/scripts/api_types.sh ${CMAKE_BINARY_DIR} --check)
  set_tests_properties(api_types_test PROPERTIES TIMEOUT 120)

  # The browser flows: headless Debian chromium against the real server binary and the scripted
  # service, in a network namespace with only loopback.
  add_test(NAME frontend_e2e_test
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/isolated.sh ${NPM_EXECUTABLE} run --silent test:e2e
    WORKING_DIRECTORY ${FRONTEND_DIR})
  set_tests_properties(frontend_e2e_test PROPERTIES TIMEOUT 900
    ENVIRONMENT "DROVALE_BUILD_DIR=${CMAKE_BINARY_DIR};BROWSER=true")
else()
  message(STATUS "npm or frontend/node_modules missing: the front end is not built (run make deps)")
endif()
