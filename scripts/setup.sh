#!/bin/sh
# setup.sh [run|test]: installs the Debian 12 packages that are missing.
#   run  - what configuring, building and running need (the configure step also looks for the
#          libraries and the Python interpreter the test programs use, so they are here too)
#   test - that, plus the compilers, benchmark library and peers the tests use (default)
set -eu
BUILD_PKGS="cmake ninja-build g++ pkg-config python3 libgtest-dev libssl-dev libgmp-dev libmodbus-dev"
TEST_PKGS="clang libclang-rt-14-dev libgmock-dev libbenchmark-dev openssl socat mbpoll liborocos-kdl-dev libgsl-dev python3-numpy python3-scipy liblua5.4-dev"
case "${1:-test}" in
    run) PKGS="$BUILD_PKGS" ;;
    test) PKGS="$BUILD_PKGS $TEST_PKGS" ;;
    *) echo "usage: setup.sh [run|test]" >&2; exit 2 ;;
esac
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi
