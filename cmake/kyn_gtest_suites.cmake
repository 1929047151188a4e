# Run by CTest before the tests (see kyn_test): lists a GoogleTest binary's cases and writes one
# CTest test per test suite, run as --gtest_filter=<suite>.*. One process per suite instead of per
# case: a test binary's start-up (loading its shared libraries) cost more than most of its cases.
# A failure still names its case: GoogleTest prints "[  FAILED  ] Suite.Case" in the test's output.
#
# Arguments (-D or set before include): EXECUTABLE, WORKING_DIR, OUT (the file to write), LABELS,
# CASE_TIMEOUT (seconds a case may take; a suite gets that for each of its cases, as when each
# case ran alone, but at most the 600 s of an end-to-end test: enough to end a hang without
# holding a slot for hours).

function(kyn_gtest_suites_write)
  execute_process(
    COMMAND "${EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${WORKING_DIR}"
    TIMEOUT 30
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}${errors}")
  endif()

  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" listing "${listing}")
  set(suites)
  set(suite)
  foreach(line IN LISTS listing)
    if(line STREQUAL "" OR line MATCHES "^Running main\\(\\)")
      continue()
    elseif(line MATCHES "^  ")
      # A case; DISABLED_ ones are not run by the suite's filter and not counted.
      string(STRIP "${line}" case)
      if(suite AND NOT case MATCHES "^DISABLED_")
        math(EXPR cases_${suite_id} "${cases_${suite_id}} + 1")
      endif()
    else()
      # "Suite." or "Prefix/Suite/0.  # TypeParam = int"
      string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
      if(suite MATCHES "^DISABLED_")
        set(suite)
        continue()
      endif()
      list(LENGTH suites suite_id)
      list(APPEND suites "${suite}")
      set(cases_${suite_id} 0)
    endif()
  endforeach()

  # A suite shows as skipped only when every case of it skipped and none failed: GoogleTest then
  # passes nothing and ends on the list of skipped cases. CTest's skip pattern wins over a failure,
  # so an unanchored "[  SKIPPED ]" would hide a failed case beside a skipped one.
  set(skipped_all "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")
  set(script "")
  set(i 0)
  foreach(suite IN LISTS suites)
    set(n ${cases_${i}})
    math(EXPR i "${i} + 1")
    if(n EQUAL 0)
      continue()
    endif()
    math(EXPR timeout "${CASE_TIMEOUT} * ${n}")
    if(timeout GREATER 600)
      set(timeout 600)
    endif()
    string(APPEND script
      "add_test([==[${suite}.*]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}.*]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==]"
      " TIMEOUT ${timeout} SKIP_REGULAR_EXPRESSION [==[${skipped_all}]==]")
    if(LABELS)
      string(APPEND script " LABELS [==[${LABELS}]==]")
    endif()
    string(APPEND script ")\n")
  endforeach()
  # Written aside and renamed into place: a second CTest started meanwhile on the same build
  # folder reads the old list or the new one, never half of one.
  string(RANDOM LENGTH 8 _tag)
  file(WRITE "${OUT}.${_tag}" "${script}")
  file(RENAME "${OUT}.${_tag}" "${OUT}")
endfunction()
