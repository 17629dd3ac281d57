# Cross build for IBM Z (s390x), big-endian: the target on which the conversion's
# big-endian branches are built and run, with Debian's g++-s390x-linux-gnu and
# qemu-s390x. .ci/cross uses it.
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
