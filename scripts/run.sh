#!/bin/sh
# Installs what building and running need, builds only what running needs (the runtime
# library, OrvCore, OrvInit, the block library, the simulation driver and the demonstration
# configurations) into build/, and starts OrvCore on the demonstration configuration
# (build/bin/mockdemo.orv: BasicLib_T blocks on the signals of the simulation driver MockIo_T),
# in a working directory of its own (run/) with its own settings store (run/settings).
# Messages go to the console; Ctrl-C stops the runtime in order.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sh scripts/setup.sh run
echo "Building the runtime into build/ (the first build takes a few minutes; later ones only rebuild what changed)"
ORV_TARGETS="ORV_WCE_T OrvCore OrvInit BasicLib_T MockIo_T demo_config mock_demo_config" \
    sh scripts/build.sh build -DORV_BUILD_BENCH=OFF
mkdir -p run/settings
cp build/bin/mockdemo.orv run/exec.orv
cd run
export ORV_SETTINGS_DIR="$root/run/settings"
echo "Starting OrvCore on run/exec.orv; it prints \"ORV runtime running\" once the configuration runs"
# -M: console output (0x40000000) with errors, warnings and start-up progress of every area.
exec "$root/build/bin/OrvCore" -M403333F3 "$root/run/exec.orv"
