# Run by cpack after it installs the packages' files into its staging tree
# and before it archives them (CPACK_PRE_BUILD_SCRIPTS). The directories that
# the install creates on its way to each file, usr/ and usr/share/doc/ among
# them, take their mode from the umask of the cpack run, and the archive
# keeps it: under umask 077 every directory of the packages would be 0700,
# unreadable to anyone but root once installed. They are all 0755; the
# files' modes are the install rules' own.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
set(directories ${CPACK_TEMPORARY_DIRECTORY})
foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${entry} AND NOT IS_SYMLINK ${entry})
        list(APPEND directories ${entry})
    endif()
endforeach()
file(CHMOD ${directories}
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
