# Read by CTest when it starts (a TEST_INCLUDE_FILES of the top folder, so before any test is
# added): every test's TIMEOUT is stretched by the factor the tests' own waits use
# (src/base/wait_until.h, tests/e2e/e2e_common.sh): KYN_TEST_TIME_SCALE when set, else the
# machine's load per core, never below 1. A limit only ends a test that already failed; on a
# loaded machine fixed ones ended tests that were still going. The factor is handed on to the
# tests, so that CTest's limits and theirs agree.

# A decimal number in thousandths ("1.75" gives 1750); CMake's math has whole numbers only.
function(_kyn_thousandths out text)
  string(REGEX MATCH "^([0-9]*)(\\.([0-9]*))?" _match "${text}")
  set(_whole "${CMAKE_MATCH_1}")
  string(SUBSTRING "${CMAKE_MATCH_3}000" 0 3 _frac)
  if(_whole STREQUAL "")
    set(_whole 0)
  endif()
  math(EXPR _v "${_whole} * 1000 + 1${_frac} - 1000")
  set(${out} ${_v} PARENT_SCOPE)
endfunction()

if(DEFINED ENV{KYN_TEST_TIME_SCALE})
  _kyn_thousandths(KYN_TEST_TIME_SCALE_MILLI "$ENV{KYN_TEST_TIME_SCALE}")
else()
  set(KYN_TEST_TIME_SCALE_MILLI 1000)
  execute_process(COMMAND nproc OUTPUT_VARIABLE _cores OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(EXISTS /proc/loadavg AND _cores GREATER 0)
    file(READ /proc/loadavg _load)
    _kyn_thousandths(_load "${_load}")
    math(EXPR KYN_TEST_TIME_SCALE_MILLI "${_load} / ${_cores}")
  endif()
endif()
if(KYN_TEST_TIME_SCALE_MILLI LESS 1000)
  set(KYN_TEST_TIME_SCALE_MILLI 1000)
endif()
math(EXPR _int "${KYN_TEST_TIME_SCALE_MILLI} / 1000")
math(EXPR _rest "${KYN_TEST_TIME_SCALE_MILLI} % 1000 + 1000")
string(SUBSTRING "${_rest}" 1 3 _rest)
set(ENV{KYN_TEST_TIME_SCALE} "${_int}.${_rest}")
if(KYN_TEST_TIME_SCALE_MILLI GREATER 1000)
  message("Test limits stretched ${_int}.${_rest} times for this machine's load (KYN_TEST_TIME_SCALE)")
endif()

# Scratch folders in memory unless the caller chose a place: the tests save through the atomic
# write, two fsyncs a file, and on a disk busy with a parallel build those took minutes (a fuzz
# replay went from under a second to past its limit). What they check does not depend on the disk.
if(NOT DEFINED ENV{TMPDIR} AND IS_DIRECTORY /dev/shm)
  set(ENV{TMPDIR} /dev/shm)
endif()

# Every set_tests_properties of the tree goes through this one: a TIMEOUT given is scaled.
# The arguments are passed on bracket-quoted, one by one, as values such as LABELS hold ';'.
function(set_tests_properties)
  set(_call "")
  set(_scale_next FALSE)
  math(EXPR _last "${ARGC} - 1")
  foreach(_i RANGE ${_last})
    set(_arg "${ARGV${_i}}")
    if(_scale_next)
      math(EXPR _arg "(${_arg} * ${KYN_TEST_TIME_SCALE_MILLI} + 999) / 1000")
      set(_scale_next FALSE)
    elseif(_arg STREQUAL "TIMEOUT")
      set(_scale_next TRUE)
    endif()
    string(APPEND _call " [=====[${_arg}]=====]")
  endforeach()
  cmake_language(EVAL CODE "_set_tests_properties(${_call})")
endfunction()
