# Cross build for 64-bit Arm (aarch64), little-endian without SSE2: the portable bodies
# of the block primitives as a port to another instruction set meets them, with
# Debian's g++-aarch64-linux-gnu and qemu-aarch64. .ci/cross uses it.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
