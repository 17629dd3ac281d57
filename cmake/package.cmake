# `cpack -G DEB` makes one Debian package per install component, from a
# static build. The program's Depends come from dpkg-shlibdeps, and it is
# stripped in the package only. The version is the project's; the changelog,
# the manual page's date and the files' dates come from CHANGELOG.md.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program dev)
set(CPACK_PACKAGE_NAME postfix-to-infix)
set(CPACK_PACKAGE_VENDOR "postfix-to-infix developers")
set(CPACK_PACKAGE_CONTACT ${PTI_MAINTAINER})
# Each package's summary is the first line of its own description; a common
# one would be put before both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The packages' architecture is the target's, which for a cross build is not
# the machine's that cpack would name: Debian's name for the compiler's
# target triplet. Only dpkg-architecture (dpkg-dev) knows it; without it the
# build is configured all the same, and cpack-project.cmake stops the
# packaging.
find_program(PTI_DPKG_ARCHITECTURE dpkg-architecture)
if(PTI_DPKG_ARCHITECTURE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_ARG1} -dumpmachine
        OUTPUT_VARIABLE targetTriplet OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${PTI_DPKG_ARCHITECTURE} -t ${targetTriplet} -q DEB_HOST_ARCH
        OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
        COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${PTI_DPKG_ARCHITECTURE} -q DEB_BUILD_ARCH
        OUTPUT_VARIABLE buildArchitecture OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE STREQUAL buildArchitecture)
        # A cross build: cpack-project.cmake finds the program's Depends itself.
        set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS OFF)
        set(CPACK_PTI_CROSS_PROGRAM ${PROJECT_BINARY_DIR}/postfix-to-infix)
    endif()
endif()
set(CPACK_PTI_ARCHITECTURE_KNOWN ${PTI_DPKG_ARCHITECTURE})
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-project.cmake)
set(CPACK_PTI_SHARED ${BUILD_SHARED_LIBS})
set(CPACK_PTI_DEBIAN_BUILDFLAGS ${PTI_DEBIAN_BUILDFLAGS})
# The same bytes under any umask: the staging tree's directories, and the
# archive members' modes.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack-staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack-archive.cmake)
pti_epoch_seconds(${PTI_RELEASE_DATE} CPACK_PTI_SOURCE_DATE_EPOCH)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME postfix-to-infix)
# CPack has no setting for Multi-Arch; the field follows Section in the
# control file. The program may satisfy a dependency of a package of another
# architecture: what it does is the same on all.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION "utils\nMulti-Arch: foreign")
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "convert a postfix expression into fully parenthesised infix
postfix-to-infix asks for one arithmetic expression in postfix notation,
such as ab+c*, and prints it in infix notation with every operator
application in its own pair of parentheses, ((a+b)*c). Each byte is
one token; + - * / are the operators. It runs in linear time at any length.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libpostfix-to-infix-dev)
# The files of the package are the same on every architecture but those in
# its architecture's own library directory.
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION "libdevel\nMulti-Arch: same")
# The static library is built for the libstdc++ that the compiler used,
# whose headers the header includes: GCC's of the version in its path, the
# same for a cross compiler (gcc-cross/), whose package of the target's
# architecture the development package then names.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_ARG1} -print-file-name=libstdc++.so
    OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
if(libstdcxx MATCHES "/gcc(-cross)?/[^/]+/([0-9]+)/libstdc\\+\\+\\.so$")
    set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libstdc++-${CMAKE_MATCH_2}-dev")
endif()
set(CPACK_DEBIAN_DEV_DESCRIPTION "C++ library converting postfix expressions into infix
The conversion behind postfix-to-infix, for C++17 and later programs: the
header postfix_to_infix.hpp and a static library built for libstdc++, with
a CMake package (find_package(postfix-to-infix), target
postfix-to-infix::conversion) and a pkg-config module (postfix-to-infix).
pti::postfixToInfix turns ab+c* into ((a+b)*c), or throws
std::invalid_argument naming the first operator that lacks operands.")

include(CPack)
