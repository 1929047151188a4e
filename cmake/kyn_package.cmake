# The release archive the updater installs: kyn_<version>_linux-amd64.tar.gz with one
# top folder holding bin/kyn-gui (the front end is built into it), bin/kyn-team,
# lib/kyn-recording-codec.so and the marker that tells the updater this folder is an installation.
foreach(_program kyn-gui kyn-team)
  if(TARGET ${_program})
    install(TARGETS ${_program} RUNTIME DESTINATION bin)
  endif()
endforeach()
# Loaded by kyn-gui from ../lib when it first records.
if(TARGET kyn_recording_codec)
  install(TARGETS kyn_recording_codec LIBRARY DESTINATION lib)
endif()
set(_kyn_marker ${CMAKE_BINARY_DIR}/kyn-install-marker)
file(WRITE ${_kyn_marker} "${KYN_VERSION}\n")
install(FILES ${_kyn_marker} DESTINATION . RENAME .kyn-install)

string(REGEX REPLACE "^v" "" _kyn_package_version "${KYN_VERSION}")
if(_kyn_package_version STREQUAL "")
  set(_kyn_package_version "${PROJECT_VERSION}")
endif()
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME kyn)
set(CPACK_PACKAGE_VERSION "${_kyn_package_version}")
set(CPACK_PACKAGE_FILE_NAME "kyn_${_kyn_package_version}_linux-amd64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
