# Read by cpack before it makes each package. libacctoken1's Depends, as
# dpkg-shlibdeps finds them for the built library.
if(CPACK_GENERATOR STREQUAL "DEB" AND DEFINED ACCTOKEN_SHARED_LIBRARY)
  set(folder ${CPACK_PACKAGE_DIRECTORY}/_shlibdeps)
  file(MAKE_DIRECTORY ${folder}/debian)
  file(WRITE ${folder}/debian/control "")
  execute_process(
    COMMAND dpkg-shlibdeps -O ${ACCTOKEN_SHARED_LIBRARY}
    WORKING_DIRECTORY ${folder}
    OUTPUT_VARIABLE substitutions
    RESULT_VARIABLE failed
    ERROR_VARIABLE errors)
  if(failed OR NOT substitutions MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps failed for ${ACCTOKEN_SHARED_LIBRARY}: ${errors}")
  endif()
  set(CPACK_DEBIAN_SHARED_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
  file(REMOVE_RECURSE ${folder})
endif()
