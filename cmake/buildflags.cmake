# The flags Debian builds its packages with, from dpkg-buildflags with every
# hardening feature on: the stack protector, _FORTIFY_SOURCE, format checks,
# full RELRO and BIND_NOW (PIE is the compiler's default there). They go
# before the build type's own flags, so that Release keeps its -O3. The
# packages have no debugging-symbols package to carry what -g adds, so it is
# left out. DEB_BUILD_MAINT_OPTIONS and dpkg-buildflags' other variables in
# the environment still apply.
find_program(PTI_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
    set(maintainerOptions "$ENV{DEB_BUILD_MAINT_OPTIONS}")
else()
    set(maintainerOptions hardening=+all)
endif()
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=${maintainerOptions}
            ${PTI_DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE debian${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
string(REGEX REPLACE "(^| )-g( |$)" " " debianCXXFLAGS "${debianCXXFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${debianCPPFLAGS} ${debianCXXFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${debianLDFLAGS}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${debianLDFLAGS}")
message(STATUS "Debian's build flags: ${debianCPPFLAGS} ${debianCXXFLAGS} ${debianLDFLAGS}")
