#!/bin/sh
# Installs what is missing, builds, and starts OrvCore on the demonstration configuration that
# the build writes (build/bin/mockdemo.orv: BasicLib_T blocks on the signals of the simulation
# driver MockIo_T), in a working directory of its own (run/) with its own settings store.
# Messages go to the console; Ctrl-C stops the runtime in order.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sh scripts/setup.sh
sh scripts/build.sh build
mkdir -p run/settings
cp build/bin/mockdemo.orv run/exec.orv
cd run
export ORV_SETTINGS_DIR="$root/run/settings"
# -M: console output (0x40000000) with errors, warnings and start-up progress of every area.
exec "$root/build/bin/OrvCore" -M403333F3 "$root/run/exec.orv"
