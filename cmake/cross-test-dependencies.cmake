# The test-only libraries of a cross build, for the target: GoogleTest built
# from Debian's sources (package googletest) with the cross compiler, and
# OpenSSL's static libcrypto, the tests' oracle, from the target's
# libssl-dev, which cmake/target-openssl.sh fetches into the build unless
# ACCTOKEN_TARGET_OPENSSL names a folder where it is unpacked already.
set(BUILD_GMOCK OFF CACHE BOOL "GoogleTest alone: the tests use no mocks")
set(INSTALL_GTEST OFF CACHE BOOL "GoogleTest is built for the tests only")
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its warnings are not ours to turn into errors. It names its targets
# GTest::gtest and GTest::gtest_main itself, as find_package does.
set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)

string(REPLACE "aarch64" "arm64" debian_arch ${CMAKE_SYSTEM_PROCESSOR})
set(ACCTOKEN_TARGET_OPENSSL ""
    CACHE PATH "Root of the target's libssl-dev, unpacked (fetched into the build when empty)")
set(openssl_root ${ACCTOKEN_TARGET_OPENSSL})
if(NOT openssl_root)
  set(openssl_root ${CMAKE_BINARY_DIR}/target-openssl/root)
  if(NOT EXISTS ${openssl_root}/usr/include/openssl/md5.h)
    message(STATUS "Fetching libssl-dev:${debian_arch} for the tests")
    execute_process(
      COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/target-openssl.sh ${debian_arch}
              ${CMAKE_BINARY_DIR}/target-openssl COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()
add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(
  OpenSSL::Crypto
  PROPERTIES IMPORTED_LOCATION ${openssl_root}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libcrypto.a
             # opensslconf.h lies under the triple, which the compiler does not search.
             INTERFACE_INCLUDE_DIRECTORIES
             "${openssl_root}/usr/include;${openssl_root}/usr/include/${CMAKE_LIBRARY_ARCHITECTURE}"
             INTERFACE_LINK_LIBRARIES "dl;pthread")
