# kyn_precompiled_headers(): two targets that hold the precompiled headers the others reuse,
# kyn_pch_lib for libraries of more than one file and kyn_pch_test for tests (GoogleTest besides).
# Reusing one header needs the same options; the targets' own -D options may differ, since
# the headers use none of them.
function(kyn_precompiled_headers)
  if(NOT KYN_PRECOMPILE_HEADERS)
    return()
  endif()
  set(_std algorithm atomic chrono filesystem fstream functional map memory mutex optional set string
    string_view thread vector)
  list(TRANSFORM _std REPLACE "(.+)" "<\\1>")
  set(_src ${PROJECT_BINARY_DIR}/kyn_pch.cpp)
  file(CONFIGURE OUTPUT ${_src} CONTENT "// Only the precompiled headers are made from this.\n")
  add_library(kyn_pch_lib OBJECT ${_src})
  target_precompile_headers(kyn_pch_lib PRIVATE ${_std} <nlohmann/json.hpp>)
  if(KYN_BUILD_TESTS)
    add_library(kyn_pch_test OBJECT ${_src})
    target_link_libraries(kyn_pch_test PRIVATE GTest::gmock GTest::gtest)
    target_precompile_headers(kyn_pch_test PRIVATE ${_std} <nlohmann/json.hpp> <gmock/gmock.h> <gtest/gtest.h>)
  endif()
endfunction()

# kyn_reuse_pch(<target> lib|test): the target's C++ files start from that precompiled header.
function(kyn_reuse_pch target kind)
  if(KYN_PRECOMPILE_HEADERS AND TARGET kyn_pch_${kind})
    target_precompile_headers(${target} REUSE_FROM kyn_pch_${kind})
  endif()
endfunction()

# kyn_library(NAME <target> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# Headers are included as "<folder>/<file>.h" relative to src/ (or the repo root for team/ and tests/).
function(kyn_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_DEPS})
  # Loading the header costs more than a single small file parses.
  list(LENGTH A_SOURCES _count)
  if(_count GREATER 1)
    kyn_reuse_pch(${A_NAME} lib)
  endif()
endfunction()

# kyn_test(NAME <target> SOURCES ... [DEPS ...] [LABELS ...])
# One test binary per library; each of its GoogleTest suites becomes a CTest test.
function(kyn_test)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT KYN_BUILD_TESTS)
    return()
  endif()
  # The ThreadSanitizer build runs only the tests of concurrent code.
  if(KYN_SANITIZE STREQUAL "thread" AND NOT "concurrent" IN_LIST A_LABELS)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  if(NOT TARGET kyn_all_tests)
    add_custom_target(kyn_all_tests)
  endif()
  add_dependencies(kyn_all_tests ${A_NAME})
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} kyn_test_support GTest::gmock GTest::gtest_main Threads::Threads)
  kyn_reuse_pch(${A_NAME} test)
  # The binary's test suites become CTest tests when CTest starts, once per build of it.
  set(_tests_file ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_suites.cmake)
  set(_include_file ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_include.cmake)
  file(GENERATE OUTPUT ${_include_file} CONTENT
"if(EXISTS [==[$<TARGET_FILE:${A_NAME}>]==])
  if(NOT EXISTS [==[${_tests_file}]==] OR
     NOT [==[${_tests_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${A_NAME}>]==] OR
     NOT [==[${_tests_file}]==] IS_NEWER_THAN \${CMAKE_CURRENT_LIST_FILE} OR
     NOT [==[${_tests_file}]==] IS_NEWER_THAN [==[${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kyn_gtest_suites.cmake]==])
    set(EXECUTABLE [==[$<TARGET_FILE:${A_NAME}>]==])
    set(WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(OUT [==[${_tests_file}]==])
    set(LABELS [==[${A_LABELS}]==])
    set(CASE_TIMEOUT 120)
    include([==[${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kyn_gtest_suites.cmake]==])
    kyn_gtest_suites_write()
  endif()
  include([==[${_tests_file}]==])
else()
  add_test(${A_NAME}_NOT_BUILT ${A_NAME}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include_file})
endfunction()

# kyn_test_runs(<target> <program>...): the target starts these programs when it runs. They are
# built before it links, not before its files compile: add_dependencies would hold back every
# object of a large test binary until the programs had linked.
function(kyn_test_runs target)
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()

# kyn_module(NAME <lib> [DEPS ...] [PUBLIC_DEPS ...] [TEST_DEPS ...] [EXCLUDE ...] [LABELS ...]
#            [CONCURRENT <test file> ...])
# The folder's *.cpp files (not *_test.cpp, *_main.cpp, *_fuzz.cpp, native_*.cpp) make the
# library; its *_test.cpp files make <lib>_tests. Adding a file needs no edit here.
# CONCURRENT names the test files (relative to the folder) whose tests run code on more than
# one thread at once; the ThreadSanitizer build makes <lib>_tests of those alone, labelled
# concurrent, and builds no other test of the folder.
function(kyn_module)
  cmake_parse_arguments(A "RECURSE" "NAME" "DEPS;PUBLIC_DEPS;TEST_DEPS;EXCLUDE;LABELS;EXTRA_SOURCES;CONCURRENT" ${ARGN})
  # RECURSE: one library from the folder and its feature subfolders.
  if(A_RECURSE)
    file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  set(_src)
  set(_tests)
  foreach(f IN LISTS _all)
    get_filename_component(n ${f} NAME)
    if(n IN_LIST A_EXCLUDE)
      continue()
    elseif(n MATCHES "_test\\.cpp$")
      list(APPEND _tests ${f})
    elseif(n MATCHES "(_main|_fuzz)\\.cpp$" OR n MATCHES "^native_")
      continue()
    else()
      list(APPEND _src ${f})
    endif()
  endforeach()
  if(NOT _src AND NOT A_EXTRA_SOURCES)
    return()  # folder still empty
  endif()
  kyn_library(NAME ${A_NAME} SOURCES ${_src} ${A_EXTRA_SOURCES} DEPS ${A_DEPS} PUBLIC_DEPS ${A_PUBLIC_DEPS})
  # Extra sources (toolkit code, the build stamp) stay objects of their own: in a batch, a
  # program that links any of its files would take the toolkit or the stamp with them.
  if(A_EXTRA_SOURCES)
    set_source_files_properties(${A_EXTRA_SOURCES} TARGET_DIRECTORY ${A_NAME} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  if(A_CONCURRENT)
    list(APPEND A_LABELS concurrent)
    if(KYN_SANITIZE STREQUAL "thread")
      list(TRANSFORM A_CONCURRENT PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE _concurrent)
      foreach(f IN LISTS _concurrent)
        if(NOT f IN_LIST _tests)
          message(FATAL_ERROR "${A_NAME}: CONCURRENT names ${f}, which is not a test file of the folder")
        endif()
      endforeach()
      set(_tests ${_concurrent})
    endif()
  endif()
  if(_tests)
    kyn_test(NAME ${A_NAME}_tests SOURCES ${_tests} DEPS ${A_NAME} ${A_DEPS} ${A_PUBLIC_DEPS} ${A_TEST_DEPS}
      LABELS ${A_LABELS})
  endif()
endfunction()

# PkgConfig::KYN_WEBKIT_GTK (GTK3 + WebKitGTK), made once for every folder that needs it.
# WebKitGTK's pkg-config file asks for --export-dynamic, for GtkBuilder signal handlers kyn has
# none of; exporting our ~9,000 symbols only makes every symbol lookup at start-up search them.
function(kyn_find_webkit_gtk)
  if(TARGET PkgConfig::KYN_WEBKIT_GTK)
    return()
  endif()
  pkg_check_modules(KYN_WEBKIT_GTK REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0 webkit2gtk-4.1)
  get_target_property(_opts PkgConfig::KYN_WEBKIT_GTK INTERFACE_LINK_OPTIONS)
  if(_opts)
    list(REMOVE_ITEM _opts -Wl,--export-dynamic)
    set_target_properties(PkgConfig::KYN_WEBKIT_GTK PROPERTIES INTERFACE_LINK_OPTIONS "${_opts}")
  endif()
endfunction()
