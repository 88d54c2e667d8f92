#!/bin/sh
# Installs what is missing, builds and starts the runtime.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sh scripts/setup.sh
sh scripts/build.sh build
exec build/bin/orvversion
