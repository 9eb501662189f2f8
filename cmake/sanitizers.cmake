# Sanitizer builds (make test-sanitize): -DDROVALE_SANITIZE=address,undefined or =thread, each in a
# build folder of its own. Included before the fragments so that every target, ours and the test
# support's, is built with the same checks. Any report fails the test that made it: the checks stop
# the program at the first report, and the options below are given to every test through CTest.
set(DROVALE_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread (empty: none)")
set(DROVALE_SANITIZER_WRAPPER "")
if(NOT DROVALE_SANITIZE)
  return()
endif()
if(WIN32)
  message(FATAL_ERROR "DROVALE_SANITIZE: sanitizer builds are for Linux only")
endif()

string(REPLACE "," ";" drovale_sanitizers "${DROVALE_SANITIZE}")
foreach(s ${drovale_sanitizers})
  if(NOT s MATCHES "^(address|undefined|thread)$")
    message(FATAL_ERROR "DROVALE_SANITIZE: unknown sanitizer '${s}' (address, undefined, thread)")
  endif()
endforeach()
if("thread" IN_LIST drovale_sanitizers AND NOT drovale_sanitizers STREQUAL "thread")
  message(FATAL_ERROR "DROVALE_SANITIZE: thread goes alone (it cannot share a build with address or undefined)")
endif()

set(drovale_sanitize_flags -fsanitize=${DROVALE_SANITIZE} -fno-omit-frame-pointer -g)
# -O1: reports keep their lines, and the build is quicker than the normal -O2.
list(APPEND drovale_sanitize_flags -O1)
if("undefined" IN_LIST drovale_sanitizers)
  list(APPEND drovale_sanitize_flags -fno-sanitize-recover=all)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang 14's call-type check cannot assemble the split functions of coroutines ("Cannot
    # represent a difference across sections"); every other check of the group stays.
    list(APPEND drovale_sanitize_flags -fno-sanitize=function)
  endif()
endif()
if("address" IN_LIST drovale_sanitizers)
  # The standard library's own bounds checks (operator[], front() of an empty container) as well.
  list(APPEND drovale_sanitize_flags -D_GLIBCXX_ASSERTIONS)
endif()
add_compile_options(${drovale_sanitize_flags})
add_link_options(-fsanitize=${DROVALE_SANITIZE})

set(drovale_supp ${CMAKE_SOURCE_DIR}/tests/support/sanitizers)
# abort_on_error: a report ends the program as a crash would, so no caller can take it for an
# ordinary failure exit; the test that started it then fails.
set(drovale_sanitizer_env
  "ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
  "LSAN_OPTIONS=suppressions=${drovale_supp}/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1:suppressions=${drovale_supp}/ubsan.supp"
  "TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:suppressions=${drovale_supp}/tsan.supp")
# Given to every test once all fragments have declared theirs, however a fragment adds its tests.
function(drovale_sanitizer_test_env)
  get_property(tests DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY TESTS)
  foreach(t ${tests})
    set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT ${drovale_sanitizer_env})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL drovale_sanitizer_test_env)
# Reports of every process a test starts are collected and fail the test (tests/support/sanitized.sh).
set(DROVALE_SANITIZER_WRAPPER ${CMAKE_SOURCE_DIR}/tests/support/sanitized.sh)
message(STATUS "Sanitizers: ${DROVALE_SANITIZE} (compiler ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION})")
