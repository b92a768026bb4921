# eyeshare_add_gtest(NAME SOURCES src... LIBS lib... [EMULATED] [XVFB] [LABELS l...] [TIMEOUT s] [SHARDS n])
# Builds a GoogleTest executable and registers it with CTest as one test, or
# with SHARDS as n tests NAME_1ofn... that each run every n-th test of the
# executable (GoogleTest's own sharding), so CTest can run them in parallel.
# In a cross build every test runs through CMAKE_CROSSCOMPILING_EMULATOR.
# EMULATED runs it under umockdev's preload library so that it can create
# emulated USB devices in-process (see tools/pseye-emulator). XVFB runs it on
# a private X server (tests/support/with-xvfb) so it can open real windows.
if(EYESHARE_TESTS)
  find_package(GTest REQUIRED)
endif()

# What every test runs with in a sanitizer build:
# - umockdev's preload library comes before the ASan runtime; that order is
#   harmless, since neither replaces the other's functions;
# - TSan is told about the uninstrumented libraries (tests/support/tsan.supp);
# - Mesa's software renderer draws on threads of its own that TSan cannot
#   follow, so it draws on the calling thread.
set(EYESHARE_TEST_ENVIRONMENT "")
if(EYESHARE_SANITIZE)
  set(EYESHARE_TEST_ENVIRONMENT
    "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp:halt_on_error=1"
    "LP_NUM_THREADS=0")
endif()

function(eyeshare_add_gtest name)
  if(NOT EYESHARE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "EMULATED;XVFB" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(command ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
  if(T_EMULATED)
    list(PREPEND command umockdev-wrapper)
  endif()
  if(T_XVFB)
    list(PREPEND command ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb)
  endif()
  set(shards 1)
  if(T_SHARDS)
    set(shards ${T_SHARDS})
  endif()
  foreach(shard RANGE 1 ${shards})
    set(test ${name})
    set(environment ${EYESHARE_TEST_ENVIRONMENT})
    if(T_SHARDS)
      set(test ${name}_${shard}of${T_SHARDS})
      math(EXPR index "${shard} - 1")
      list(APPEND environment GTEST_TOTAL_SHARDS=${T_SHARDS} GTEST_SHARD_INDEX=${index})
    endif()
    add_test(NAME ${test} COMMAND ${command})
    set_tests_properties(${test} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" ENVIRONMENT "${environment}")
  endforeach()
endfunction()
