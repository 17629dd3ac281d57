# What `cmake --install` puts where, by component: `program` (the program and
# its manual page) and `dev` (header, static library, CMake package,
# pkg-config file). The Debian packages are these two components.

# Debian wants documentation compressed with gzip -9n (no name, no time stamp,
# so the same input gives the same bytes).
find_program(PTI_GZIP gzip REQUIRED)
function(pti_gzip source compressed)
    get_filename_component(plain ${compressed} NAME_WLE)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${compressed}
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
        COMMAND ${PTI_GZIP} -9nf ${plain}
        DEPENDS ${source}
        VERBATIM)
endfunction()
set(PTI_MAINTAINER "postfix-to-infix developers <maintainers@postfix-to-infix.invalid>")
include(${CMAKE_CURRENT_LIST_DIR}/debian-changelog.cmake)
# The manual page carries the project's version and the newest release's date.
pti_newest_release(${PROJECT_SOURCE_DIR}/CHANGELOG.md PTI_RELEASE_VERSION PTI_RELEASE_DATE)
# One version: a project(VERSION) ahead of CHANGELOG.md would give packages
# whose changelog and manual page speak of the release before.
if(NOT PTI_RELEASE_VERSION STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "postfix-to-infix: the project's version (project(VERSION) in CMakeLists.txt) is "
        "${PROJECT_VERSION}, and the newest release in CHANGELOG.md is ${PTI_RELEASE_VERSION}; add a section "
        "'## ${PROJECT_VERSION} (YYYY-MM-DD)' at the top of CHANGELOG.md, or set the version back")
endif()
configure_file(${PROJECT_SOURCE_DIR}/doc/postfix-to-infix.1.in doc/postfix-to-infix.1 @ONLY)
pti_gzip(${CMAKE_CURRENT_BINARY_DIR}/doc/postfix-to-infix.1 postfix-to-infix.1.gz)
pti_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
    ${PROJECT_NAME} ${PTI_MAINTAINER})
pti_gzip(${CMAKE_CURRENT_BINARY_DIR}/debian/changelog changelog.gz)

# LICENSE in Debian's machine-readable copyright format: the holder from its
# copyright line; the permission text after it indented by one space, each
# empty line written as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licenseLines)
set(copyrightHolder "")
set(licenseText "")
foreach(line IN LISTS licenseLines)
    if(line MATCHES "^Copyright \\(c\\) (.+)$")
        set(copyrightHolder ${CMAKE_MATCH_1})
    elseif(copyrightHolder STREQUAL "")
    elseif(line STREQUAL "")
        if(NOT licenseText STREQUAL "")
            string(APPEND licenseText "\n .")
        endif()
    else()
        string(APPEND licenseText "\n ${line}")
    endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

add_custom_target(pti_documents ALL DEPENDS
    ${CMAKE_CURRENT_BINARY_DIR}/postfix-to-infix.1.gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)

if(TARGET postfix-to-infix)
    install(TARGETS postfix-to-infix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/postfix-to-infix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT program)
endif()

install(TARGETS pti_conversion EXPORT postfix-to-infix-targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT program NAMELINK_COMPONENT dev)
install(FILES include/postfix_to_infix.hpp ${CMAKE_CURRENT_BINARY_DIR}/include/postfix_to_infix_version.hpp
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

set(packageDir ${CMAKE_INSTALL_LIBDIR}/cmake/postfix-to-infix)
install(EXPORT postfix-to-infix-targets NAMESPACE postfix-to-infix:: DESTINATION ${packageDir} COMPONENT dev)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(postfix-to-infix-config-version.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/postfix-to-infix-config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/postfix-to-infix-config-version.cmake
    DESTINATION ${packageDir} COMPONENT dev)

# The pkg-config file finds the prefix from its own place, so the same file
# serves any --prefix, DESTDIR or unpacked package.
set(pkgconfigDir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pcPrefix /prefix/${pkgconfigDir} /prefix)
string(REGEX REPLACE "/$" "" pcPrefix ${pcPrefix})
set(pcPrefix "\${pcfiledir}/${pcPrefix}")
foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
        set(pc${dir} ${CMAKE_INSTALL_${dir}})
    else()
        set(pc${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/postfix-to-infix.pc.in postfix-to-infix.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/postfix-to-infix.pc DESTINATION ${pkgconfigDir} COMPONENT dev)
# Found from its own place, the prefix comes out of pkg-config unresolved,
# as -I/usr/lib/<triplet>/pkgconfig/../../../include: not the system
# directory, so not left out of --cflags as that is. Installed under the
# prefix /usr, with or without DESTDIR, as the packages are, the file names
# it instead.
if(NOT IS_ABSOLUTE ${pkgconfigDir})
    install(CODE "set(ptiPcFile \"${pkgconfigDir}/postfix-to-infix.pc\")" COMPONENT dev)
    install(CODE [[
        if(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
            set(ptiPcFile "$ENV{DESTDIR}/usr/${ptiPcFile}")
            file(READ ${ptiPcFile} pc)
            string(REGEX REPLACE "(^|\n)prefix=[^\n]*" "\\1prefix=/usr" pc "${pc}")
            file(WRITE ${ptiPcFile} "${pc}")
        endif()
    ]] COMPONENT dev)
endif()

# Each package carries the copyright and the changelog in its own directory.
set(components program dev)
set(packages postfix-to-infix libpostfix-to-infix-dev)
foreach(component package IN ZIP_LISTS components packages)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()
