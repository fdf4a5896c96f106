# How test programs are built and registered with CTest. Every GoogleTest program
# goes through quorvel_add_gtest_program (quorvel_test and quorvel_app_test call
# it), so what is decided here applies to programs added later as well.
#
# Where CI time went (fresh ASan build on two cores): compiling the test programs
# was about three quarters of the build, nearly all of it code generation and the
# parsing of the same harness, Qt and QCoro headers in every file; running the
# tests was dominated by starting a sanitized process once per test case (about
# half a second of CPU each, over a thousand cases).

# Test code runs once per case and is not what the sanitizers are there for:
# without optimisation it compiles in about 40% less time. The libraries under
# test keep the build's own flags (-O1 under the sanitizers).
set(QUORVEL_TEST_OPTIMIZATION "-O0" CACHE STRING "Optimisation flag for the test programs' own sources")

# 0: one CTest entry per test case, named Suite.Case (`ctest -R Suite.Case`).
# N > 0: N entries per program, "<program>.shard-K-of-N", each running every N-th
# case in one process (GoogleTest sharding); a failing entry prints the cases that
# failed and their output.
set(QUORVEL_TEST_SHARDS 8 CACHE STRING "CTest entries per test program (0: one per test case)")

include(${QUORVEL_SOURCE_ROOT}/cmake/precompiled_headers.cmake)

# The build settings above, for a test program registered some other way.
function(quorvel_test_program_settings target)
  target_compile_options(${target} PRIVATE ${QUORVEL_TEST_OPTIMIZATION})
  _quorvel_weigh_folder_tests_at_end()
  quorvel_precompile_shared_headers(${target})
endfunction()

# With a resource file (scripts/test.sh writes one with two "cpus" slots per
# processor), a test takes two slots, and a whole-program scenario, which mostly waits
# on the screen, the network and timers, one (tests/e2e): scenarios then run beside the
# tests that compute instead of leaving a processor idle. A run without that file is
# unchanged. Gives the tests of the current folder that have no slots yet two.
function(quorvel_weigh_folder_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} RESOURCE_GROUPS groups)
    if(NOT groups)
      set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "cpus:2")
    endif()
  endforeach()
endfunction()

# The same, once the current folder is read to its end.
function(_quorvel_weigh_folder_tests_at_end)
  get_property(scheduled DIRECTORY PROPERTY QUORVEL_TESTS_WEIGHED)
  if(NOT scheduled)
    set_property(DIRECTORY PROPERTY QUORVEL_TESTS_WEIGHED TRUE)
    cmake_language(DEFER CALL quorvel_weigh_folder_tests)
  endif()
endfunction()

# Registers a GoogleTest program with CTest and applies the build settings above.
#   quorvel_add_gtest_program(target [TIMEOUT seconds-per-case] [FILTER gtest-filter]
#                             [SKIP_REGULAR_EXPRESSION regex] [LABELS ...])
# FILTER keeps cases out of these entries (`-*OnScreen*`), for cases registered
# separately, say under a real display. SKIP_REGULAR_EXPRESSION reports an entry whose
# output matches as skipped (cases that skip when a service they need is not running).
# Sharding passes GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX in the environment: a
# test that starts a GoogleTest program as a child process must remove both from
# the child's environment.
function(quorvel_add_gtest_program target)
  cmake_parse_arguments(ARG "" "TIMEOUT;FILTER;SKIP_REGULAR_EXPRESSION" "LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(filter_argument)
  set(discover_filter)
  if(ARG_FILTER)
    set(filter_argument --gtest_filter=${ARG_FILTER})
    set(discover_filter TEST_FILTER ${ARG_FILTER})
  endif()
  quorvel_test_program_settings(${target})

  if(QUORVEL_TEST_SHARDS GREATER 0)
    # A shard runs an N-th of the cases one after another: it gets their time
    # limit several times over, as a whole program would.
    math(EXPR timeout "${ARG_TIMEOUT} * 6")
    math(EXPR last "${QUORVEL_TEST_SHARDS} - 1")
    foreach(index RANGE ${last})
      math(EXPR number "${index} + 1")
      set(name ${target}.shard-${number}-of-${QUORVEL_TEST_SHARDS})
      add_test(NAME ${name} COMMAND $<TARGET_FILE:${target}> ${filter_argument})
      set_tests_properties(${name} PROPERTIES
        TIMEOUT ${timeout}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${QUORVEL_TEST_SHARDS};GTEST_SHARD_INDEX=${index}")
      if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
      endif()
      if(ARG_SKIP_REGULAR_EXPRESSION)
        set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "${ARG_SKIP_REGULAR_EXPRESSION}")
      endif()
    endforeach()
  else()
    set(properties TIMEOUT ${ARG_TIMEOUT} RESOURCE_GROUPS "cpus:2")
    if(ARG_LABELS)
      list(APPEND properties LABELS "${ARG_LABELS}")
    endif()
    if(ARG_SKIP_REGULAR_EXPRESSION)
      list(APPEND properties SKIP_REGULAR_EXPRESSION "${ARG_SKIP_REGULAR_EXPRESSION}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${discover_filter} PROPERTIES ${properties})
  endif()
endfunction()
