# Run by cpack on each package it made, before it copies them out
# (CPACK_POST_BUILD_SCRIPTS). A .deb is an ar archive of debian-binary,
# control.tar.gz and data.tar.gz, and each member's header holds the mode of
# the file that cpack wrote and archived, which follows the umask of the run.
# Every member's mode is set to 0644, the mode dpkg-deb gives them, so that
# the same build gives the same bytes under any umask.
#
# An ar archive is "!<arch>\n", then per member a header of 60 bytes (name
# 16, date 12, owner 6, group 6, mode 8 in octal, size 10 in decimal, "`\n")
# and the member's bytes, padded to an even count.
find_program(PTI_DD dd REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    set(modeFile ${package}.mode)
    file(WRITE ${modeFile} "100644  ")
    file(READ ${package} magic LIMIT 8)
    if(NOT magic STREQUAL "!<arch>\n")
        message(FATAL_ERROR "${package} is not an ar archive")
    endif()
    file(SIZE ${package} packageSize)
    set(offset 8)
    while(offset LESS packageSize)
        file(READ ${package} header OFFSET ${offset} LIMIT 60)
        string(SUBSTRING "${header}" 58 2 headerEnd)
        string(SUBSTRING "${header}" 48 10 memberSize)
        string(STRIP "${memberSize}" memberSize)
        if(NOT headerEnd STREQUAL "`\n" OR NOT memberSize MATCHES "^[0-9]+$")
            message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
        endif()
        math(EXPR modeOffset "${offset} + 40")
        execute_process(COMMAND ${PTI_DD} if=${modeFile} of=${package} bs=1 seek=${modeOffset} conv=notrunc
            status=none COMMAND_ERROR_IS_FATAL ANY)
        math(EXPR offset "${offset} + 60 + ${memberSize} + ${memberSize} % 2")
    endwhile()
    file(REMOVE ${modeFile})
endforeach()
