# What the cross toolchain files share: Debian's cross gcc and g++ for the target
# triple set before this file is included, the target's C library from its
# cross sysroot, and qemu-user to run what is built (with the sysroot's
# loader and libraries, for the test programs, which are not static).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ACCTOKEN_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ACCTOKEN_TARGET_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${ACCTOKEN_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${CMAKE_SYSTEM_PROCESSOR} -L
                                  /usr/${ACCTOKEN_TARGET_TRIPLE})
