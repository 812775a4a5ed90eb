# Every CTest test has a time limit, so that a hang fails its test instead
# of stalling the run. The default is far above any test's normal time (on
# a busy two-core machine too); a test that needs longer sets its own.
set(BC_TEST_TIMEOUT 300 CACHE STRING "Seconds a test may run before CTest stops it")

# Gives every test this directory adds (add_test, anywhere in its
# CMakeLists.txt) that has no TIMEOUT of its own the default limit, once
# the directory is processed. Each directory that adds tests calls it; the
# test ctest.every_test_has_a_timeout finds one that does not.
function(bc_test_timeouts)
  cmake_language(DEFER CALL _bc_apply_test_timeouts)
endfunction()

function(_bc_apply_test_timeouts)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT timeout)
    if(NOT timeout)
      set_tests_properties(${test} PROPERTIES TIMEOUT ${BC_TEST_TIMEOUT})
    endif()
  endforeach()
endfunction()

# A test that cannot run here because a tool is missing: it shows as
# skipped, with `reason` (which names the tool and its package), instead
# of silently not existing.
function(bc_skipped_test name reason)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
endfunction()
