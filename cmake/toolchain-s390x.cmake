# Cross build for IBM Z (s390x), big-endian: the target on which the conversion's
# big-endian branches are built and run.
# Debian's cross compiler g++-s390x-linux-gnu builds; qemu-user's qemu-s390x runs
# what the build runs (gtest's test discovery, ctest), with the target's
# libraries from /usr/s390x-linux-gnu. .ci/cross uses it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc) # for GoogleTest, built from its sources
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/s390x-linux-gnu)
# Libraries and headers for the target only, programs of the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
