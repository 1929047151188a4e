# Read by cpack for each generator it runs. The Debian package leaves out the archive's
# marker: an installation under /usr is dpkg's to update, not the updater's.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL application)
endif()
