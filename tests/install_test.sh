#!/usr/bin/env bash
# install_test.sh BUILD-DIR MODE SOURCE-DIR
# What users get from the build, each in a temporary directory of its own:
#   install       the installed files, the program, no stdio in the library
#   find_package  the example built against an installed prefix by CMake
#   pkg_config    the example built with the pkg-config flags alone, C++17 and C++20
#   header        the installed header compiled alone, C++17 and C++20, and
#                 beside a program's own global isOperator and postfixToInfix;
#                 its version macros; a clear #error under C++14
#   subdirectory  the example built with the source tree in add_subdirectory, without
#                 the program unless the parent asks for it
#   fetchcontent  the same through FetchContent
#   shared        a shared build: SONAME, only the public API exported; cpack refuses it
#   package       the two Debian packages: fields, files, program, example, hardening
#   reproducible  the packages made twice are the same, byte for byte
#   umask         the packages made under umask 022, 027 and 077 are the same, with
#                 directories of mode 0755
#   unhardened    cpack refuses a build without Debian's build flags, naming the preset
#   no_dpkg_dev   without dpkg-dev's programs a release build is configured all the same,
#                 and cpack then stops, naming dpkg-architecture
#   cross         an i386 cross build's packages: architecture and dependencies
#                 (skipped, exit status 77, without the cross compiler or the
#                 build machine's i386 libstdc++)
#   version       CHANGELOG.md's newest release is the project's version, everywhere,
#                 and configuring stops when they differ
#   lintian       lintian on the two packages made under umask 077: no error, no warning
#   manual        the manual page renders without a warning
# The environment gives PTI_VERSION (the project's version), PTI_CXX (the
# build's compiler), PTI_GENERATOR and PTI_SANITIZE (1 when the build is
# instrumented, so consumers link the sanitizers' runtime too).
set -euo pipefail
build=$1 mode=$2 source=$3
version=$PTI_VERSION
major=${version%%.*}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cxx=${PTI_CXX:-c++}
generator=${PTI_GENERATOR:-Unix Makefiles}
sanitize=()
[[ ${PTI_SANITIZE:-0} == 1 ]] && sanitize=("-fsanitize=address,undefined")
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libdir=$(cached CMAKE_INSTALL_LIBDIR)
buildType=$(cached CMAKE_BUILD_TYPE | tr '[:upper:]' '[:lower:]')

fail() {
    echo "$*"
    exit 1
}

expected=$'Enter postfix expression: \nInfix expression: ((a+b)*c)'
run_once() { # run_once PROGRAM
    local out
    out=$(printf 'ab+c*\n' | "$1")
    [[ $out == "$expected" ]] || fail "unexpected output from $1: $out"
}

exampleExpected=$'((a+b)*c)\nerror: operator \'+\' at position 4 has fewer than two operands'
run_example() { # run_example EXAMPLE
    local out
    out=$("$1") || fail "$1 failed"
    [[ $out == "$exampleExpected" ]] || fail "unexpected output from $1: $out"
}

# The example configured and built by CMake against the package in PREFIX.
cmake_example() { # cmake_example PREFIX BUILD-DIR
    cmake -S "$source/examples" -B "$2" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$1" \
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
        -DCMAKE_EXE_LINKER_FLAGS="${sanitize[*]}" >"$2.log" || { cat "$2.log"; exit 1; }
    grep -q "postfix-to-infix_DIR:PATH=$1/" "$2/CMakeCache.txt" || fail "the package was not found in $1"
    cmake --build "$2" >>"$2.log" || { cat "$2.log"; exit 1; }
    run_example "$2/example"
}

# The example compiled and linked with the flags of the pkg-config file in
# DIR, the standard given first, as a Makefile gives its own flags: C++17
# for the example, and C++20 for a program that needs it, which the flags
# must leave as it is.
pkg_config_example() { # pkg_config_example PKG-CONFIG-DIR COMPILER OUTPUT [PKG-CONFIG-OPTION]
    local flags
    flags=$(PKG_CONFIG_PATH=$1 PKG_CONFIG_LIBDIR=$1 pkg-config ${4:+"$4"} --cflags --libs postfix-to-infix)
    # shellcheck disable=SC2086 # the flags are words
    "$2" -std=c++17 "$source/examples/example.cpp" $flags "${sanitize[@]}" -o "$3"
    run_example "$3"
    cat >"$3-20.cpp" <<'END'
#include <postfix_to_infix.hpp>

#include <span>
#include <string>

static_assert(__cplusplus >= 202002L, "compiled as C++20");

int main()
{
    const char text[] = "ab+";
    const std::span<const char> word(text, 3);
    return pti::postfixToInfix(std::string(word.begin(), word.end())) == "(a+b)" ? 0 : 1;
}
END
    # shellcheck disable=SC2086
    "$2" -std=c++20 "$3-20.cpp" $flags "${sanitize[@]}" -o "$3-20" || fail "C++20 with the pkg-config flags fails"
    "$3-20" || fail "$3-20 failed"
}

# The compilers that build consumers: both when the library is plain; the
# build's own when it is instrumented, whose runtime only that one links.
compilers=(g++ clang++)
[[ ${#sanitize[@]} -eq 0 ]] || compilers=("$cxx")

# Fails when the library references a function that writes or reads a stream
# or ends the process: the conversion reports through exceptions alone.
no_stdio() { # no_stdio LIBRARY
    local found
    found=$(nm -u -C "$1" | sed -E 's/^ *[A-Za-z] //; s/@.*//' | grep -E \
        -e '^_*(v?[fs]?n?printf|puts|fputs|putchar|fputc|putc|fwrite|fflush|perror|fopen|fdopen|fclose)(_chk)?$' \
        -e '^_*(fread|fgets|getchar|fgetc|getc|v?[fs]?scanf|read|write|writev|abort|exit|_Exit)(_chk)?$' \
        -e '^(stdin|stdout|stderr)$' -e 'std::(cin|cout|cerr|clog|wcin|wcout|wcerr|wclog)' \
        -e 'basic_(ostream|istream|iostream|ios)|ios_base' | sort -u) || true
    [[ -z $found ]] || fail "$1 references streams or stdio: $found"
}

install_into() { # install_into PREFIX [BUILD-DIR]
    cmake --install "${2:-$build}" --prefix "$1" >/dev/null
}

# The files a prefix holds, against those expected, for a build of that type
# that made those library files.
check_files() { # check_files ROOT BUILD-TYPE LIBRARY-FILES...
    local root=$1 type=$2
    shift 2
    {
        printf '%s\n' bin/postfix-to-infix share/man/man1/postfix-to-infix.1.gz include/postfix_to_infix{,_version}.hpp
        printf "$libdir/%s\n" "$@" pkgconfig/postfix-to-infix.pc \
            cmake/postfix-to-infix/postfix-to-infix-{config,config-version,targets,targets-"$type"}.cmake
        printf 'share/doc/%s/changelog.gz\nshare/doc/%s/copyright\n' postfix-to-infix{,} \
            libpostfix-to-infix-dev{,}
    } | sort >"$work/expected-files"
    (cd "$root" && find . ! -type d | sed 's|^\./||' | sort) >"$work/files"
    diff "$work/expected-files" "$work/files" || fail "unexpected files under $root"
}

# Builds the two Debian packages into DIR ($work/out).
make_packages() { # make_packages [DIR]
    local out=${1:-$work/out}
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$work/cpack.log" 2>&1) ||
        { cat "$work/cpack.log"; exit 1; }
    program=$(echo "$out"/postfix-to-infix_*.deb)
    dev=$(echo "$out"/libpostfix-to-infix-dev_*.deb)
    [[ -f $program && -f $dev ]] || fail "expected the two packages, got: $(ls "$out")"
    ! grep 'will have no dependencies' "$work/cpack.log" || fail "cpack says a package has no dependencies"
}

# Runs cpack on the build at BUILD, which it must refuse before it installs
# anything, with a message that holds MESSAGE; WHY names the build in the
# test's own messages.
expect_cpack_refusal() { # expect_cpack_refusal BUILD MESSAGE WHY
    if (cd "$work" && cpack -G DEB --config "$1/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1; then
        fail "cpack made packages of a build $3: $(ls "$work/out")"
    fi
    tr -s ' \n' ' ' <"$work/cpack.log" | grep -qF "$2" || { cat "$work/cpack.log"; fail "cpack's refusal lacks: $2"; }
    [[ ! -e $work/out/_CPack_Packages ]] || fail "cpack installed the build before refusing it"
}

case $mode in
install)
    install_into "$work/prefix"
    check_files "$work/prefix" "$buildType" libpostfix-to-infix.a
    run_once "$work/prefix/bin/postfix-to-infix"
    gzip -t "$work/prefix/share/man/man1/postfix-to-infix.1.gz"
    no_stdio "$work/prefix/$libdir/libpostfix-to-infix.a"
    # The pkg-config file finds its prefix from its own place, except under
    # /usr, which it names, so that its directories are the system's own.
    pcDir=$work/prefix/$libdir/pkgconfig
    includedir=$(PKG_CONFIG_PATH=$pcDir PKG_CONFIG_LIBDIR=$pcDir pkg-config --variable=includedir postfix-to-infix)
    [[ $includedir == "$pcDir/../../../include" ]] || fail "the pkg-config include directory is $includedir"
    DESTDIR=$work/staging cmake --install "$build" --prefix /usr >/dev/null
    pcDir=$work/staging/usr/$libdir/pkgconfig
    includedir=$(PKG_CONFIG_PATH=$pcDir PKG_CONFIG_LIBDIR=$pcDir pkg-config --variable=includedir postfix-to-infix)
    [[ $includedir == /usr/include ]] || fail "installed under /usr, the pkg-config include directory is $includedir"
    ;;
find_package)
    install_into "$work/prefix"
    cmake_example "$work/prefix" "$work/example"
    ;;
pkg_config)
    install_into "$work/prefix"
    for compiler in "${compilers[@]}"; do
        pkg_config_example "$work/prefix/$libdir/pkgconfig" "$compiler" "$work/example-${compiler##*/}"
    done
    ;;
header)
    install_into "$work/prefix"
    echo '#include <postfix_to_infix.hpp>' >"$work/header.cpp"
    # A program with global functions of the library's names, as a parser of
    # its own may have, that calls both its own and the library's.
    cat >"$work/own-names.cpp" <<'END'
#include <postfix_to_infix.hpp>

#include <string>

static bool isOperator(char c) { return c == '^'; }
std::string postfixToInfix(std::string text) { return "[" + text + "]"; }

int main()
{
    const bool operators = isOperator('^') && pti::isOperator('+');
    using pti::postfixToInfix;
    return operators && postfixToInfix(std::string("ab+")) == "(a+b)" && ::postfixToInfix("x") == "[x]" ? 0 : 1;
}
END
    # The version macros, from the project's version, tell 2.x and later,
    # whose names are in pti::, from 1.x, which defines none of them.
    IFS=. read -r wantMajor wantMinor wantPatch <<<"$version"
    cat >"$work/version.cpp" <<END
#include <postfix_to_infix.hpp>

#include <string>

static_assert(PTI_VERSION_MAJOR == $wantMajor && PTI_VERSION_MINOR == $wantMinor && PTI_VERSION_PATCH == $wantPatch,
              "the version macros are the project's version");
static_assert(PTI_VERSION == PTI_VERSION_MAJOR * 10000 + PTI_VERSION_MINOR * 100 + PTI_VERSION_PATCH,
              "PTI_VERSION is one number");
#if defined(PTI_VERSION_MAJOR) && PTI_VERSION_MAJOR >= 2
std::string convert(std::string text) { return pti::postfixToInfix(std::move(text)); }
#else
std::string convert(std::string text) { return ::postfixToInfix(std::move(text)); }
#endif
END
    for compiler in g++ clang++; do
        for standard in c++17 c++20; do
            for file in header own-names version; do
                "$compiler" -std=$standard -Wall -Wextra -Wconversion -Wshadow -Wpedantic -Werror \
                    -I"$work/prefix/include" -c "$work/$file.cpp" -o "$work/$file.o" ||
                    fail "$file.cpp does not compile with $compiler -std=$standard"
            done
        done
        # Under C++14 the header stops at once with a message of its own.
        if "$compiler" -std=c++14 -I"$work/prefix/include" -c "$work/header.cpp" -o "$work/header14.o" \
            2>"$work/c++14.log"; then
            fail "the header compiles with $compiler -std=c++14"
        fi
        grep -q 'error: .*postfix_to_infix.hpp needs C++17 or later' "$work/c++14.log" ||
            fail "under C++14, $compiler says: $(cat "$work/c++14.log")"
        [[ $(grep -c 'error:' "$work/c++14.log") -eq 1 ]] ||
            fail "under C++14, $compiler gives more than the header's own error: $(cat "$work/c++14.log")"
    done
    ;;
subdirectory | fetchcontent)
    cmake -S "$source/tests/consumer" -B "$work/consumer" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
        -DPTI_SOURCE_DIR="$source" -DPTI_WAY="$mode" -DPTI_EXPECTED_VERSION="$version" \
        >"$work/log" || { cat "$work/log"; exit 1; }
    cmake --build "$work/consumer" >>"$work/log" || { cat "$work/log"; exit 1; }
    run_example "$work/consumer/example/example"
    [[ $("$work/consumer/version") == "$version ((a+b)*c)" ]] || fail "the version macros' program says: $("$work/consumer/version")"
    # The example compiles with the parent's flags alone: the library's
    # warnings stay its own, and its C++ standard does not climb.
    command=$(grep '"command":.*examples/example\.cpp' "$work/consumer/compile_commands.json")
    [[ $command != *-W* ]] || fail "the library's warning flags reach its users: $command"
    [[ $command == *-std=c++17* ]] || fail "the parent's C++ standard was not used: $command"
    # With no build type from the parent, the library's own sources build
    # optimised as in Release, and the parent's stay as the parent has them.
    [[ $command != *-O* ]] || fail "the library's optimisation reaches its users: $command"
    command=$(grep '"command":.*src/conversion/in_place\.cpp' "$work/consumer/compile_commands.json")
    [[ $command == *' -O3 '* && $command == *' -DNDEBUG '* ]] ||
        fail "with no build type from the parent, the library builds without optimisation: $command"
    # A parent's build type, or optimisation flags of its own, are its choice.
    for choice in -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1; do
        cmake -S "$source/tests/consumer" -B "$work/chosen" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
            -DPTI_SOURCE_DIR="$source" -DPTI_WAY="$mode" -DPTI_EXPECTED_VERSION="$version" "$choice" \
            >"$work/log" || { cat "$work/log"; exit 1; }
        command=$(grep '"command":.*src/conversion/in_place\.cpp' "$work/chosen/compile_commands.json")
        [[ $command != *-O3* ]] || fail "with $choice from the parent, the library builds with -O3: $command"
        rm -rf "$work/chosen"
    done
    # Installing the parent installs none of the library's files.
    cmake --install "$work/consumer" --prefix "$work/prefix" >/dev/null
    [[ ! -e $work/prefix ]] || fail "the library installed into its parent's prefix: $(find "$work/prefix")"
    # A parent that asks for the program gets it too.
    cmake -S "$source/tests/consumer" -B "$work/with-program" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
        -DPTI_SOURCE_DIR="$source" -DPTI_WAY="$mode" -DPTI_EXPECTED_VERSION="$version" -DPTI_BUILD_PROGRAM=ON \
        >"$work/log" || { cat "$work/log"; exit 1; }
    cmake --build "$work/with-program" >>"$work/log" || { cat "$work/log"; exit 1; }
    run_once "$(cat "$work/with-program/program-path")"
    ;;
shared)
    cmake -S "$source" -B "$work/build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=ON >"$work/log" || { cat "$work/log"; exit 1; }
    cmake --build "$work/build" >>"$work/log" || { cat "$work/log"; exit 1; }
    install_into "$work/prefix" "$work/build"
    check_files "$work/prefix" release libpostfix-to-infix.so{,."$major",."$version"}
    library=$work/prefix/$libdir/libpostfix-to-infix.so.$version
    soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
    [[ $soname == libpostfix-to-infix.so.$major ]] || fail "SONAME is '$soname'"
    # Exported: the four functions, under the library's symbol version, and nothing else.
    exported=$(nm -D --defined-only -C "$library" | awk '$2 != "A"' | sed -E 's/^[0-9a-f]+ [A-Za-z] //')
    echo "$exported"
    expectedExports='^pti::postfixToInfix\(std::(__cxx11::)?basic_string<char[^()]*\)@@POSTFIX_TO_INFIX_'"$major"'$
^pti::postfixToInfix(\[abi:cxx11\])?\(std::basic_string_view<char[^()]*>\)@@POSTFIX_TO_INFIX_'"$major"'$
^pti::postfixToInfix\(std::basic_string_view<char[^()]*>, std::function<bool \(std::basic_string_view<char[^()]*>\)> const&, unsigned long\)@@POSTFIX_TO_INFIX_'"$major"'$
^pti::postfixToInfix\(std::basic_string_view<char[^()]*>, std::function<bool \(std::basic_string_view<char[^()]*>\)> const&, pti::Options const&\)@@POSTFIX_TO_INFIX_'"$major"'$'
    [[ $(wc -l <<<"$exported") -eq 4 ]] || fail "the shared library exports more than the public API"
    while read -r pattern; do
        grep -qE "$pattern" <<<"$exported" || fail "the shared library does not export $pattern"
    done <<<"$expectedExports"
    no_stdio "$library"
    run_once "$work/prefix/bin/postfix-to-infix"
    sanitize=()
    cmake_example "$work/prefix" "$work/example"
    libraries=$(ldd "$work/example/example")
    [[ $libraries == *"libpostfix-to-infix.so.$major => $work/prefix/"* ]] ||
        fail "the example does not use the installed shared library"
    # The packages hold the static library alone: cpack refuses a shared build.
    if (cd "$work" && cpack -G DEB --config "$work/build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1; then
        fail "cpack made packages of a shared build: $(ls "$work/out")"
    fi
    grep 'the Debian packages are made from a static build' "$work/cpack.log" ||
        { cat "$work/cpack.log"; fail "cpack did not say why it refused the shared build"; }
    ;;
package)
    make_packages
    for deb in "$program" "$dev"; do
        dpkg-deb -f "$deb" Package Version Maintainer Section Multi-Arch Depends Description | tee "$work/fields"
        grep -qx "Version: $version" "$work/fields" || fail "$deb is not of version $version"
        grep -qE '^Maintainer: .+ <.+@.+>$' "$work/fields"
    done
    fields=$(dpkg-deb -f "$program" Package Section Multi-Arch Description)
    diff - <(sed -n 1,4p <<<"$fields") <<<$'Package: postfix-to-infix\nSection: utils\nMulti-Arch: foreign\nDescription: convert a postfix expression into fully parenthesised infix'
    # Made here for this machine: its architecture, in the fields and the names.
    architecture=$(dpkg-architecture -q DEB_HOST_ARCH)
    for deb in "$program" "$dev"; do
        [[ $(dpkg-deb -f "$deb" Architecture) == "$architecture" && $deb == *_"$architecture".deb ]] ||
            fail "$deb is not labelled $architecture"
    done
    depends=$(dpkg-deb -f "$program" Depends)
    [[ $depends == *'libc6 (>= '* ]] || fail "Depends not computed: $depends"
    # The development package needs the C++ standard library that its
    # library was built for, and nothing the program needs at run time.
    depends=$(dpkg-deb -f "$dev" Depends)
    [[ $depends =~ ^libstdc\+\+-[0-9]+-dev$ ]] || fail "the development package depends on '$depends'"
    fields=$(dpkg-deb -f "$dev" Package Section Multi-Arch Description)
    diff - <(sed -n 1,4p <<<"$fields") <<<$'Package: libpostfix-to-infix-dev\nSection: libdevel\nMulti-Arch: same\nDescription: C++ library converting postfix expressions into infix'
    # The two packages together hold what an install does, each its own part.
    dpkg-deb -x "$program" "$work/root"
    dpkg-deb -x "$dev" "$work/root"
    check_files "$work/root/usr" "$buildType" libpostfix-to-infix.a
    for deb in "$program" "$dev"; do
        dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '/$' >"$work/list"
        doc=usr/share/doc/$(dpkg-deb -f "$deb" Package)
        for file in copyright changelog.gz; do
            grep -qx "./$doc/$file" "$work/list" || fail "$deb lacks $doc/$file"
        done
    done
    ! dpkg-deb -c "$program" | grep -E 'include/|\.a$|\.pc$|cmake/' || fail "the program's package holds development files"
    ! dpkg-deb -c "$dev" | grep -E 'bin/|man1/' || fail "the development package holds the program"
    run_once "$work/root/usr/bin/postfix-to-infix"
    cmake_example "$work/root/usr" "$work/example"
    # The package's pkg-config file names its prefix, /usr, so that the
    # include directory is the system's own, which pkg-config leaves out; an
    # unpacked package is used by giving its place as the prefix.
    pcDir=$work/root/usr/$libdir/pkgconfig
    includedir=$(PKG_CONFIG_PATH=$pcDir PKG_CONFIG_LIBDIR=$pcDir pkg-config --variable=includedir postfix-to-infix)
    [[ $includedir == /usr/include ]] || fail "the package's pkg-config include directory is $includedir"
    cflags=$(PKG_CONFIG_PATH=$pcDir PKG_CONFIG_LIBDIR=$pcDir pkg-config --cflags postfix-to-infix)
    [[ -z $cflags ]] || fail "the package's pkg-config file gives --cflags $cflags"
    pkg_config_example "$pcDir" "$cxx" "$work/example-pkg-config" --define-variable=prefix="$work/root/usr"
    # Stripped in the package, not in the build tree.
    packaged=$work/root/usr/bin/postfix-to-infix
    sections=$(readelf -S -W "$packaged")
    [[ $sections != *.symtab* ]] || fail "the packaged program is not stripped"
    sections=$(readelf -S -W "$build/postfix-to-infix")
    [[ $sections == *.symtab* ]] || fail "the built program lost its symbols"
    # Built with Debian's flags (the package and test presets): position-
    # independent, bound at load time, its relocations read-only after, and
    # the stack protector in its functions.
    if [[ $(cached PTI_DEBIAN_BUILDFLAGS) == ON ]]; then
        header=$(readelf -h -W "$packaged")
        dynamic=$(readelf -d -W "$packaged")
        segments=$(readelf -l -W "$packaged")
        symbols=$(readelf --dyn-syms -W "$packaged")
        [[ $header =~ Type:[[:space:]]+DYN ]] || fail "the packaged program is not position-independent"
        [[ $dynamic =~ \(FLAGS_1\)[[:space:]]+Flags:.*PIE ]] || fail "the packaged program is not marked PIE: $dynamic"
        [[ $dynamic =~ \(FLAGS\)[[:space:]]+BIND_NOW ]] || fail "the packaged program is not linked with BIND_NOW: $dynamic"
        [[ $segments == *GNU_RELRO* ]] || fail "the packaged program has no GNU_RELRO segment"
        [[ $symbols == *__stack_chk_fail* ]] || fail "the packaged program has no stack protector"
    fi
    ;;
reproducible)
    # The same build gives the same packages, byte for byte, a second apart.
    make_packages "$work/first"
    first=("$program" "$dev")
    sleep 1.1
    make_packages "$work/second"
    cmp "${first[0]}" "$program" && cmp "${first[1]}" "$dev" || fail "the packages differ from one run of cpack to the next"
    ;;
version)
    # One version: CHANGELOG.md's newest release is the project's version,
    # and the installed manual page, pkg-config file and Debian changelog
    # carry it (the packages' own is checked with them).
    newest=$(sed -n -E 's/^## ([^ ]+) \(([0-9]{4}-[0-9]{2}-[0-9]{2})\)$/\1 \2/p' "$source/CHANGELOG.md")
    read -r changelogVersion date <<<"$newest"
    [[ $changelogVersion == "$version" ]] ||
        fail "CHANGELOG.md's newest release is '$changelogVersion', the project's version (project(VERSION)) $version"
    install_into "$work/prefix"
    title=$(gzip -dc "$work/prefix/share/man/man1/postfix-to-infix.1.gz" | sed -n 1p)
    [[ $title == ".TH POSTFIX-TO-INFIX 1 $date \"postfix-to-infix $version\" \"User Commands\"" ]] ||
        fail "the manual page's title is $title"
    pcVersion=$(PKG_CONFIG_PATH=$work/prefix/$libdir/pkgconfig pkg-config --modversion postfix-to-infix)
    [[ $pcVersion == "$version" ]] || fail "the pkg-config file's version is $pcVersion"
    entry=$(gzip -dc "$work/prefix/share/doc/postfix-to-infix/changelog.gz" | sed -n 1p)
    [[ $entry == "postfix-to-infix ($version) unstable; urgency=medium" ]] || fail "the Debian changelog begins: $entry"
    # A project(VERSION) that CHANGELOG.md does not have stops the configure.
    mkdir "$work/source"
    cp -r "$source"/{CMakeLists.txt,CHANGELOG.md,LICENSE,cmake,doc,include,src} "$work/source/"
    sed -i -E "s/^( +VERSION )$version\$/\1$major.99.0/" "$work/source/CMakeLists.txt"
    grep -q "VERSION $major.99.0" "$work/source/CMakeLists.txt" || fail "project(VERSION) not found in CMakeLists.txt"
    if cmake -S "$work/source" -B "$work/source/build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
        >"$work/log" 2>&1; then
        fail "a project version of $major.99.0 configures with CHANGELOG.md at $version"
    fi
    grep -q "the newest release in CHANGELOG.md is $version" "$work/log" ||
        { cat "$work/log"; fail "the configure did not say why it stopped"; }
    ;;
umask)
    # The umask of the cpack run changes neither the directories' modes nor
    # the archive members': the same bytes under each.
    for mask in 027 077 022; do
        umask $mask
        make_packages "$work/$mask"
    done
    for deb in "$program" "$dev"; do
        name=${deb##*/}
        for mask in 027 077; do
            cmp "$deb" "$work/$mask/$name" || fail "$name differs between umask 022 and $mask"
        done
        modes=$(dpkg-deb -c "$work/077/$name" | awk '/^d/ { print $1 }' | sort -u)
        [[ $modes == drwxr-xr-x ]] || fail "$name made under umask 077 has directories of modes: $modes"
        members=$(ar tv "$work/077/$name" | awk '{ print $1 }' | sort -u)
        [[ $members == rw-r--r-- ]] || fail "$name made under umask 077 has members of modes: $members"
    done
    ;;
unhardened)
    # A build without Debian's build flags would make packages without
    # their hardening: cpack refuses it, before it builds or installs, and
    # names the preset to use. The test presets' own builds have the flags:
    # then a plain release build is configured for it.
    plain=$build
    if [[ $(cached PTI_DEBIAN_BUILDFLAGS) == ON ]]; then
        plain=$work/plain
        cmake -S "$source" -B "$plain" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
            >"$work/log" || { cat "$work/log"; exit 1; }
    fi
    expect_cpack_refusal "$plain" "make them from a build of the package preset (cmake --preset package" \
        "without Debian's build flags"
    ;;
no_dpkg_dev)
    # The programs on PATH but dpkg-dev's (dpkg-architecture, dpkg-buildflags,
    # dpkg-shlibdeps, ...), as on a machine without that package; CMake's own
    # list of system directories, which holds /usr/bin, is left out.
    mkdir "$work/bin"
    hidden=" $(dpkg -L dpkg-dev | sed -n 's|^/usr/bin/||p' | tr '\n' ' ') "
    [[ $hidden == *' dpkg-architecture '* ]] || fail "dpkg-dev has no dpkg-architecture: $hidden"
    IFS=: read -ra dirs <<<"$PATH"
    for dir in "${dirs[@]}"; do
        for file in "$dir"/*; do
            name=${file##*/}
            [[ -x $file && ! -e $work/bin/$name && $hidden != *" $name "* ]] && ln -s "$file" "$work/bin/$name"
        done
    done
    PATH=$work/bin cmake -S "$source" -B "$work/plain" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF >"$work/log" 2>&1 || { cat "$work/log"; fail "configuring without dpkg-dev fails"; }
    grep -qx 'PTI_DPKG_ARCHITECTURE:FILEPATH=PTI_DPKG_ARCHITECTURE-NOTFOUND' "$work/plain/CMakeCache.txt" ||
        fail "dpkg-architecture was found: $(grep PTI_DPKG_ARCHITECTURE: "$work/plain/CMakeCache.txt")"
    expect_cpack_refusal "$work/plain" "the Debian packages need dpkg-architecture (package dpkg-dev)" \
        "configured without dpkg-architecture"
    ;;
cross)
    # An i386 build on another machine, with the cross compiler of Debian's
    # g++-i686-linux-gnu: labelled i386, with the dependencies of an i386
    # system (not the build machine's lib32 ones) and the cross compiler's
    # libstdc++.
    crossCompiler=i686-linux-gnu-g++
    if ! command -v $crossCompiler >/dev/null; then
        echo "cross: skipped: no $crossCompiler (Debian's g++-i686-linux-gnu) on this machine"
        exit 77
    fi
    [[ $(dpkg-architecture -q DEB_BUILD_ARCH) != i386 ]] || { echo "cross: skipped: the machine is i386"; exit 77; }
    # dpkg-shlibdeps finds the libraries the program links only among the
    # build machine's i386 ones (lib32stdc++6, libc6-i386, lib32gcc-s1).
    if [[ ! -e /usr/lib32/libstdc++.so.6 ]]; then
        echo "cross: skipped: no /usr/lib32/libstdc++.so.6 (Debian's lib32stdc++6) on this machine"
        exit 77
    fi
    cmake -S "$source" -B "$work/cross" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DPTI_DEBIAN_BUILDFLAGS=ON \
        -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=i686 -DCMAKE_CXX_COMPILER=$crossCompiler \
        >"$work/log" || { cat "$work/log"; exit 1; }
    grep -qx 'CMAKE_INSTALL_LIBDIR:PATH=lib/i386-linux-gnu' "$work/cross/CMakeCache.txt" ||
        fail "the cross build's library directory is $(grep CMAKE_INSTALL_LIBDIR: "$work/cross/CMakeCache.txt")"
    cmake --build "$work/cross" --target postfix-to-infix pti_conversion pti_documents >>"$work/log" ||
        { cat "$work/log"; exit 1; }
    build=$work/cross make_packages
    for deb in "$program" "$dev"; do
        dpkg-deb -f "$deb" Package Architecture Depends
        [[ $(dpkg-deb -f "$deb" Architecture) == i386 && $deb == *_i386.deb ]] || fail "$deb is not labelled i386"
    done
    depends=$(dpkg-deb -f "$program" Depends)
    [[ $depends == *'libc6 (>= '* && $depends == *'libstdc++6 (>= '* ]] ||
        fail "the cross-built program depends on '$depends'"
    [[ $depends != *lib32* && $depends != *-i386* ]] || fail "the cross-built program depends on '$depends'"
    crossVersion=$($crossCompiler -dumpversion)
    [[ $(dpkg-deb -f "$dev" Depends) == "libstdc++-${crossVersion%%.*}-dev" ]] ||
        fail "the cross-built development package depends on '$(dpkg-deb -f "$dev" Depends)'"
    # Taken out whole first: od stops after two bytes, and tar, writing to it
    # through a pipe, would end by SIGPIPE once the program outgrows the pipe.
    dpkg-deb --fsys-tarfile "$program" | tar -xO ./usr/bin/postfix-to-infix >"$work/cross-program"
    file=$(od -An -tx1 -j18 -N2 "$work/cross-program" | tr -d ' ')
    [[ $file == 0300 ]] || fail "the cross-built program is not for i386 (e_machine $file)"
    ;;
lintian)
    # Under the strictest umask, which lintian's checks of the directories'
    # modes would show.
    umask 077
    make_packages
    lintian "$program" "$dev" 2>&1 | tee "$work/lintian"
    ! grep -qE '^[EW]: ' "$work/lintian" || fail "lintian reports errors or warnings"
    ;;
manual)
    warnings=$(groff -man -ww -z "$build/doc/postfix-to-infix.1" 2>&1)
    [[ -z $warnings ]] || fail "$warnings"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
echo "$mode: ok"
