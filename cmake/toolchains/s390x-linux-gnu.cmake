# IBM Z, 64-bit and big-endian: the byte order that MD5's little-endian
# words must not depend on. Needs g++-s390x-linux-gnu; tests need qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ACCTOKEN_TARGET_TRIPLE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
