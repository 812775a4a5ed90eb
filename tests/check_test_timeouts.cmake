# Fails when a test of the build tree has no TIMEOUT property, naming it.
# Usage: cmake -DCTEST=<ctest> -DBUILD_DIR=<dir> -P check_test_timeouts.cmake
execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} --show-only=json-v1
                OUTPUT_VARIABLE json RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest --show-only=json-v1 failed (${status})")
endif()
string(JSON count LENGTH "${json}" tests)
set(missing "")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON name GET "${json}" tests ${index} name)
  string(JSON properties ERROR_VARIABLE none GET "${json}" tests ${index} properties)
  if(NOT properties MATCHES "\"name\" *: *\"TIMEOUT\"")
    list(APPEND missing ${name})
  endif()
endforeach()
if(missing)
  list(LENGTH missing n)
  list(JOIN missing "\n  " names)
  message(FATAL_ERROR "${n} of ${count} tests have no TIMEOUT (call bc_test_timeouts() in the "
          "CMakeLists.txt that adds them, or give gtest_discover_tests PROPERTIES TIMEOUT):\n  ${names}")
endif()
message(STATUS "all ${count} tests have a TIMEOUT")
