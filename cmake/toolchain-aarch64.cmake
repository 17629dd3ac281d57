# Cross build for 64-bit Arm (aarch64), little-endian without SSE2: the portable bodies
# of the block primitives as a port to another instruction set meets them.
# Debian's cross compiler g++-aarch64-linux-gnu builds; qemu-user's qemu-aarch64 runs
# what the build runs (gtest's test discovery, ctest), with the target's
# libraries from /usr/aarch64-linux-gnu. .ci/cross uses it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc) # for GoogleTest, built from its sources
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
# Libraries and headers for the target only, programs of the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
