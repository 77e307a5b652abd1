# Run by ctest (see TestShards.cmake): lists one program's tests when it was rebuilt, cuts them
# into shards and declares those.
set(_env QT_QPA_PLATFORM=offscreen QT_ENABLE_HIGHDPI_SCALING=0)
if(NOT EXISTS "${vello_shard_program}")
  # Named so that the missing program shows in the results rather than its tests silently not running.
  add_test("${vello_shard_name}_NOT_BUILT" "${vello_shard_name}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${vello_shard_list}" OR "${vello_shard_program}" IS_NEWER_THAN "${vello_shard_list}")
  execute_process(COMMAND "${vello_shard_cmake}" -E env ${_env} "${vello_shard_program}" --gtest_list_tests
                  WORKING_DIRECTORY "${vello_shard_dir}"
                  OUTPUT_VARIABLE _out RESULT_VARIABLE _rc TIMEOUT 120)
  if(NOT _rc EQUAL 0)
    # The listing failed: one test that runs it again, so that the run fails with its output.
    file(REMOVE "${vello_shard_list}")
    add_test("${vello_shard_name}_LIST" "${vello_shard_program}" --gtest_list_tests)
    set_tests_properties("${vello_shard_name}_LIST" PROPERTIES WORKING_DIRECTORY "${vello_shard_dir}"
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_ENABLE_HIGHDPI_SCALING=0")
    return()
  endif()

  # "Suite." lines, then "  Test" lines; parameterised ones carry a "  # GetParam() = ..." note.
  string(REPLACE ";" "" _out "${_out}")
  string(REPLACE "\n" ";" _lines "${_out}")
  set(_tests)
  set(_suite)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^([^ #][^ ]*\\.)")
      set(_suite "${CMAKE_MATCH_1}")
    elseif(_suite AND _line MATCHES "^  ([^ #]+)")
      set(_test "${CMAKE_MATCH_1}")
      # Disabled tests stay off, as GoogleTest leaves them.
      if(NOT _suite MATCHES "^DISABLED_" AND NOT _test MATCHES "^DISABLED_")
        list(APPEND _tests "${_suite}${_test}")
      endif()
    endif()
  endforeach()

  list(LENGTH _tests _count)
  math(EXPR _per "${vello_shard_seconds} * 1000 / ${vello_shard_ms_per_test}")
  if(_per LESS 1)
    set(_per 1)
  endif()
  math(EXPR _shards "(${_count} + ${_per} - 1) / ${_per}")
  set(_text "")
  set(_begin 0)
  foreach(_i RANGE 1 ${_shards})
    if(_shards EQUAL 0)
      break()
    endif()
    # Even shards: the i-th ends at i * count / shards.
    math(EXPR _end "${_i} * ${_count} / ${_shards}")
    math(EXPR _n "${_end} - ${_begin}")
    list(SUBLIST _tests ${_begin} ${_n} _mine)
    list(JOIN _mine ":" _filter)
    if(_i LESS 10)
      set(_name "${vello_shard_name}.0${_i}")
    else()
      set(_name "${vello_shard_name}.${_i}")
    endif()
    # Longest first: ctest starts the costliest shards first when it has no timings of its own.
    math(EXPR _cost "${_n} * ${vello_shard_ms_per_test} / 100")
    math(EXPR _timeout "300 + ${_n} * ${vello_shard_ms_per_test} / 50")
    string(APPEND _text
      "add_test([==[${_name}]==] [==[${vello_shard_program}]==] [==[--gtest_filter=${_filter}]==])\n"
      "set_tests_properties([==[${_name}]==] PROPERTIES WORKING_DIRECTORY [==[${vello_shard_dir}]==] "
      "ENVIRONMENT \"QT_QPA_PLATFORM=offscreen;QT_ENABLE_HIGHDPI_SCALING=0\" "
      "TIMEOUT ${_timeout} COST ${_cost})\n")
    set(_begin ${_end})
  endforeach()
  file(WRITE "${vello_shard_list}" "${_text}")
endif()
include("${vello_shard_list}")
