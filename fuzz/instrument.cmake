# Included before any target is defined when PTI_BUILD_FUZZERS is on. As
# OSS-Fuzz builds a project, every target carries libFuzzer's coverage and the
# sanitizers, so that the fuzzers see and check the code they test, not only
# their harness; only the fuzz executables link libFuzzer itself.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all")
check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
]] PTI_CAN_LINK_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT PTI_CAN_LINK_LIBFUZZER)
    message(FATAL_ERROR "PTI_BUILD_FUZZERS: ${CMAKE_CXX_COMPILER} cannot build and link a fuzz target with "
        "-fsanitize=fuzzer,address,undefined. Use clang with libFuzzer's runtime (on Debian: clang and "
        "libclang-rt-<version>-dev), e.g. `cmake --preset fuzz`, in a fresh build directory.")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
