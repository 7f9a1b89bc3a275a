# 64-bit Arm, little-endian, without the x86-64 vector compress. Needs
# g++-aarch64-linux-gnu; tests need qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ACCTOKEN_TARGET_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
