# Read by cpack before it makes the packages.

# The packages' architecture is Debian's name for the compiler's target,
# which only dpkg-architecture gives. A machine without dpkg-dev configures
# the build all the same, without it; the packages are refused here.
if(NOT CPACK_PTI_ARCHITECTURE_KNOWN)
    message(FATAL_ERROR "postfix-to-infix: the Debian packages need dpkg-architecture (package dpkg-dev), "
        "which was not found when the build was configured; install dpkg-dev and configure the build again")
endif()

# The packages hold the static library; a shared one would need a runtime
# package of its own, named after its SONAME.
if(CPACK_PTI_SHARED)
    message(FATAL_ERROR "postfix-to-infix: the Debian packages are made from a static build, and this one "
        "has BUILD_SHARED_LIBS on; make them from a build of the package preset (cmake --preset package)")
endif()
# They are hardened as Debian's own are, which only a build with Debian's
# build flags gives; a plain release build would make packages of the same
# names and version without the stack protector or BIND_NOW.
if(NOT CPACK_PTI_DEBIAN_BUILDFLAGS)
    message(FATAL_ERROR "postfix-to-infix: the Debian packages are made from a build with Debian's build "
        "flags, and this one has PTI_DEBIAN_BUILDFLAGS off; make them from a build of the package preset "
        "(cmake --preset package && cmake --build --preset package, then cpack in build/package)")
endif()

# The same sources give the same packages: their files and archive members
# bear the date of the newest release in CHANGELOG.md, unless the caller
# names a date.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_PTI_SOURCE_DATE_EPOCH})
endif()

# A cross build's program: dpkg-shlibdeps finds the libraries it links
# among the build machine's biarch packages (lib32stdc++6, libc6-i386 for an
# i386 program on amd64) unless the target architecture's own are installed.
# Those are built from the same sources at the same versions, so their names
# are mapped to the target's packages (libstdc++6, libc6), whose versions
# they keep.
if(CPACK_PTI_CROSS_PROGRAM)
    find_program(PTI_DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
    set(shlibdepsDir ${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps)
    file(MAKE_DIRECTORY ${shlibdepsDir}/debian)
    file(TOUCH ${shlibdepsDir}/debian/control)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
            ${PTI_DPKG_SHLIBDEPS} -O ${CPACK_PTI_CROSS_PROGRAM}
        WORKING_DIRECTORY ${shlibdepsDir}
        OUTPUT_VARIABLE substitution OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
        COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${shlibdepsDir})
    string(REGEX REPLACE "^shlibs:Depends=" "" depends "${substitution}")
    string(REGEX REPLACE "(^|, )lib(32|64|x32)([a-z])" "\\1lib\\3" depends "${depends}")
    string(REGEX REPLACE "(^|, )libc6-(i386|amd64|x32)( |,|$)" "\\1libc6\\3" depends "${depends}")
    if(NOT depends MATCHES "libc6 \\(>= ")
        message(FATAL_ERROR "postfix-to-infix: no Depends found for the cross-built program: '${substitution}'")
    endif()
    set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "${depends}")
endif()
