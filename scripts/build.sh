#!/bin/sh
# build.sh <dir> [cmake options...]: configures and builds one build tree with Ninja.
# ORV_TARGETS, when set, names the targets to build (default: all).
set -eu
dir=$1; shift
cmake -S "$(dirname "$0")/.." -B "$dir" -G Ninja "$@" >/dev/null
if [ -n "${ORV_TARGETS:-}" ]; then
    # shellcheck disable=SC2086
    cmake --build "$dir" --parallel "${ORV_JOBS:-$(nproc)}" --target $ORV_TARGETS
else
    cmake --build "$dir" --parallel "${ORV_JOBS:-$(nproc)}"
fi
