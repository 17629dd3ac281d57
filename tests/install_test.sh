#!/usr/bin/env bash
# install_test.sh BUILD-DIR install|package|manual SOURCE-DIR
# Installs the program into a temporary prefix, or builds the Debian package
# and unpacks it, and runs the program found there once; or checks that the
# manual page renders without a single warning.
set -euo pipefail
build=$1 mode=$2 source=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expected=$'Enter postfix expression: \nInfix expression: ((a+b)*c)'
run_once() { # run_once PROGRAM
    local out
    out=$(printf 'ab+c*\n' | "$1")
    [[ $out == "$expected" ]] || { echo "unexpected output from $1: $out"; exit 1; }
}

case $mode in
install)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    test -f "$work/prefix/share/man/man1/postfix-to-infix.1"
    run_once "$work/prefix/bin/postfix-to-infix"
    ;;
package)
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null)
    deb=$(ls "$work"/out/*.deb)
    dpkg-deb -f "$deb" Package Version Maintainer Section Description | tee "$work/fields"
    grep -qx 'Package: postfix-to-infix' "$work/fields"
    grep -qE '^Version: [0-9]+\.[0-9]+\.[0-9]+$' "$work/fields"
    grep -qE '^Maintainer: .+ <.+@.+>$' "$work/fields"
    grep -qE '^Description: convert a postfix expression' "$work/fields"
    dpkg-deb -x "$deb" "$work/root"
    test -f "$work/root/usr/share/man/man1/postfix-to-infix.1"
    run_once "$work/root/usr/bin/postfix-to-infix"
    ;;
manual)
    warnings=$(groff -man -ww -z "$source/doc/postfix-to-infix.1" 2>&1)
    [[ -z $warnings ]] || { echo "$warnings"; exit 1; }
    ;;
esac
echo "$mode: ok"
