# What an installation holds, under its prefix:
#   bin/kyn-gui (the front end is built into it) and bin/kyn-team beside it, where kyn-gui
#   looks for kyn-team; lib/<multiarch>/kyn/kyn-recording-codec.so; the desktop entry in
#   share/applications and its icon in share/icons/hicolor (src/gui); share/doc/kyn.
# cpack packs it twice:
#   - kyn_<version>_linux-amd64.tar.gz, the release archive the updater installs: one top
#     folder that also holds .kyn-install, the marker that tells the updater (and kyn-gui's
#     first start, which registers the desktop entry for the user) the folder is an
#     installation of the archive;
#   - kyn_<version>_amd64.deb, the same under /usr without the marker: dpkg keeps it up
#     to date, and the desktop finds its entry and link scheme in /usr/share itself.
foreach(_program kyn-gui kyn-team)
  if(TARGET ${_program})
    install(TARGETS ${_program} RUNTIME DESTINATION bin COMPONENT application)
  endif()
endforeach()
# Loaded by kyn-gui when it first records.
if(TARGET kyn_recording_codec)
  install(TARGETS kyn_recording_codec LIBRARY DESTINATION ${KYN_INSTALL_PRIVATE_LIBDIR} COMPONENT application)
endif()
set(_kyn_marker ${CMAKE_BINARY_DIR}/kyn-install-marker)
file(WRITE ${_kyn_marker} "${KYN_VERSION}\n")
install(FILES ${_kyn_marker} DESTINATION . RENAME .kyn-install COMPONENT archive)

string(REGEX REPLACE "^v" "" _kyn_package_version "${KYN_VERSION}")
if(_kyn_package_version STREQUAL "")
  set(_kyn_package_version "${PROJECT_VERSION}")
endif()
set(_kyn_maintainer "KYN developers <dev@kyn-agent.example>")

# Debian wants both in every package's documentation folder; the changelog compressed
# without a time stamp, so that the same sources give the same package.
string(TIMESTAMP _kyn_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${CMAKE_BINARY_DIR}/kyn-doc/changelog
  "kyn (${_kyn_package_version}) unstable; urgency=medium\n\n"
  "  * Release ${_kyn_package_version}.\n\n"
  " -- ${_kyn_maintainer}  ${_kyn_changelog_date}\n")
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/kyn-doc/changelog RESULT_VARIABLE _kyn_gzip)
if(NOT _kyn_gzip EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${CMAKE_BINARY_DIR}/kyn-doc/changelog")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/cmake/deb/copyright ${CMAKE_BINARY_DIR}/kyn-doc/changelog.gz
  DESTINATION share/doc/kyn COMPONENT application)

set(CPACK_GENERATOR TGZ DEB)
set(CPACK_PACKAGE_NAME kyn)
set(CPACK_PACKAGE_VERSION "${_kyn_package_version}")
set(CPACK_PACKAGE_FILE_NAME "kyn_${_kyn_package_version}_linux-amd64")
set(CPACK_PACKAGE_CONTACT "${_kyn_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop agent workbench")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The synopsis is the summary above; lines of at most 80 characters.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "kyn-gui is a desktop front end to a local agent runtime, kyn-core, which
it starts as a child process: workspaces, chat sessions, approvals, models,
skills, plugins, an embedded browser, terminals, screen recording and
automations. kyn-team runs a planner, an implementer and a tester on one
task by driving kyn-core.
.
kyn-core itself is not part of this package.")
# The libraries the programs link, found by dpkg-shlibdeps; the opener kyn-gui calls for
# links, folders and files, and the face of its Chinese interface texts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-noto-cjk")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/kyn_cpack_generator.cmake)
include(CPack)
