# Read by cpack before it makes the packages.

# The packages hold the static library; a shared one would need a runtime
# package of its own, named after its SONAME.
if(CPACK_PTI_SHARED)
    message(FATAL_ERROR "postfix-to-infix: the Debian packages are made from a static build, and this one "
        "has BUILD_SHARED_LIBS on; make them from a build of the package preset (cmake --preset package)")
endif()

# The same sources give the same packages: their files and archive members
# bear the date of the newest release in CHANGELOG.md, unless the caller
# names a date.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_PTI_SOURCE_DATE_EPOCH})
endif()
