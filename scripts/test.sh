#!/bin/sh
# Installs what is missing, builds and runs every test: the plain build, the build with
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, and
# a short libFuzzer run of every fuzz target. The timer drift test (real time, 20 s) runs in
# the plain stage only: the sanitizers would measure themselves, not the timer.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sh scripts/setup.sh test
jobs=${ORV_JOBS:-$(nproc)}
plain_only='^timer_drift_tests$'

echo "== plain build"
sh scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs")

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
sh scripts/build.sh build-asan -DORV_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ctest --output-on-failure -j "$jobs" -E "$plain_only")

echo "== ThreadSanitizer (threaded tests)"
cmake -S . -B build-tsan -G Ninja -DORV_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORV_BUILD_BENCH=OFF >/dev/null
# Only the test programs labelled 'threads' (each test is named after its program).
tsan_targets=$(cd build-tsan && ctest -N -L threads -E "$plain_only" | sed -n 's/^ *Test *#[0-9]*: *//p' | tr '\n' ' ')
ORV_TARGETS="$tsan_targets" sh scripts/build.sh build-tsan
(cd build-tsan && ctest --output-on-failure -j "$jobs" -L threads -E "$plain_only" --no-tests=ignore)
echo "== libFuzzer (fixed seed and run count per target, clang build)"
# Every fuzz_<name> program runs ORV_FUZZ_RUNS inputs from a fixed seed over its checked-in
# corpus (runtime/*/fuzz/corpus[_<name>], named by build-fuzz/bin/<program>.corpus), starting
# from an empty working corpus each time, so that a run repeats. Its output goes to
# build-fuzz/fuzz-logs/<program>.log; one summary line per target is printed.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DORV_BUILD_FUZZ=ON -DORV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fuzzers=$(ninja -C build-fuzz -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u | tr '\n' ' ')
ORV_TARGETS="$fuzzers" sh scripts/build.sh build-fuzz
mkdir -p build-fuzz/fuzz-logs
for f in $fuzzers; do
    corpus=$(cat "build-fuzz/bin/$f.corpus" 2>/dev/null || true)
    work="build-fuzz/fuzz-corpus/$f"
    log="build-fuzz/fuzz-logs/$f.log"
    rm -rf "$work"
    mkdir -p "$work"
    # shellcheck disable=SC2086
    if "build-fuzz/bin/$f" -seed=1 -runs="${ORV_FUZZ_RUNS:-20000}" -print_final_stats=1 \
        -artifact_prefix="build-fuzz/fuzz-logs/$f-" "$work" $corpus >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
        cov=$(sed -n 's/.*DONE *cov: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)
        echo "-- $f: ${runs:-?} runs, coverage ${cov:-?}, no fault ($log)"
    else
        echo "-- $f: FAULT, see $log; last lines:"
        tail -n 30 "$log"
        exit 1
    fi
done
echo "== all tests passed"
