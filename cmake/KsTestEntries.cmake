# Run by CTest (a test program's include file, tests/CMakeLists.txt): lists
# the program's tests and makes them CTest's entries.
#
# A test program took 0.05 to 0.25 s to start (the loader bound the
# libraries FFmpeg brought while it was linked, about 180; the address
# checker maps its shadow),
# which, once per test, was a fifth to a half of what the quick tests cost.
# So the tests of one suite run in one process, as one entry named
# "<suite>.*"; its fixtures still set up and tear down for each test. A test
# that a name pattern picks out (a long one, one run alone, one a group
# leaves to the default build, one that runs in real time) is an entry of
# its own, as is a suite's only test and a disabled one.
#
# ks_test_entries(PROGRAM <file> OUT <script> LIST <variable> DIR <dir>
#                 [SINGLE <regex>...] [PROPERTIES <name> <value>...])
# writes <script>, which adds the entries and sets <variable> to their names.

function(ks_test_entries)
  cmake_parse_arguments(ARG "" "PROGRAM;OUT;LIST;DIR" "SINGLE;PROPERTIES" ${ARGN})
  execute_process(COMMAND "${ARG_PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${ARG_DIR}" TIMEOUT 60
                  OUTPUT_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARG_PROGRAM} --gtest_list_tests failed (${result}):\n${output}")
  endif()
  # Names hold no '#': what follows one (a parameter's value) goes first,
  # and with it any character that would upset a CMake list.
  string(REGEX REPLACE "#[^\n]*" "" output "${output}")
  string(REPLACE ";" "" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")

  # Properties as CMake arguments, each in brackets.
  set(properties "")
  foreach(value IN LISTS ARG_PROPERTIES)
    string(APPEND properties " [==[${value}]==]")
  endforeach()
  set(script "")
  set(names "")
  set(suite "")
  set(grouped "")

  # entry(<name> <gtest filter> [DISABLED])
  macro(ks_entry name filter)
    string(APPEND script
      "add_test([==[${name}]==] [==[${ARG_PROGRAM}]==] [==[--gtest_filter=${filter}]==]"
      " --gtest_also_run_disabled_tests)\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${ARG_DIR}]==]"
      " SKIP_RETURN_CODE 77${properties})\n")
    if("${ARGN}" STREQUAL "DISABLED")
      string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
    endif()
    list(APPEND names "${name}")
  endmacro()
  macro(ks_close_suite)
    list(LENGTH grouped count)
    if(count EQUAL 1)
      ks_entry("${grouped}" "${grouped}")
    elseif(count GREATER 1)
      string(REPLACE ";" ":" filter "${grouped}")
      ks_entry("${suite}.*" "${filter}")
    endif()
    set(grouped "")
  endmacro()

  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+)\\. *$")
      ks_close_suite()
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ]+) *$" AND suite)
      set(test "${suite}.${CMAKE_MATCH_1}")
      set(single FALSE)
      foreach(pattern IN LISTS ARG_SINGLE)
        if(test MATCHES "${pattern}")
          set(single TRUE)
          break()
        endif()
      endforeach()
      if(test MATCHES "(^|[./])DISABLED_")
        ks_entry("${test}" "${test}" DISABLED)
      elseif(single)
        ks_entry("${test}" "${test}")
      else()
        list(APPEND grouped "${test}")
      endif()
    endif()
  endforeach()
  ks_close_suite()

  string(APPEND script "set(${ARG_LIST} [==[${names}]==])\n")
  file(WRITE "${ARG_OUT}" "${script}")
endfunction()
