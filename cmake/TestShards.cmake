# Runs each test program in a few processes instead of one per TEST: a process's start (Qt,
# fontconfig, GoogleTest, and under the sanitizers their runtime) costs far more than most tests.
#
# At the start of every ctest run, a program newer than its list is asked for its tests
# (--gtest_list_tests) and they are cut, in their own order, into shards of about
# VELLO_TEST_SHARD_SECONDS each, judged by the program's usual seconds per test. Each shard is a
# ctest test named <program>.<n> that runs the program with --gtest_filter naming its tests, so a
# failure prints the failing test's own name, and --repeat until-pass reruns only its shard.
# test_main.cpp gives every test a fresh process state, so the tests of a shard cannot see each
# other.
set(VELLO_TEST_SHARD_SECONDS 12 CACHE STRING "Seconds of tests a ctest shard aims at")
set(_vello_shard_script ${CMAKE_CURRENT_LIST_DIR}/test_shards_list.cmake)

# vello_add_test_shards(<target> <usual milliseconds per test>)
function(vello_add_test_shards target ms_per_test)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(GENERATE OUTPUT ${base}_shards_include.cmake CONTENT
"set(vello_shard_program [==[$<TARGET_FILE:${target}>]==])
set(vello_shard_name ${target})
set(vello_shard_cmake [==[${CMAKE_COMMAND}]==])
set(vello_shard_list [==[${base}_shards.cmake]==])
set(vello_shard_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(vello_shard_ms_per_test ${ms_per_test})
set(vello_shard_seconds ${VELLO_TEST_SHARD_SECONDS})
include([==[${_vello_shard_script}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_shards_include.cmake)
endfunction()
