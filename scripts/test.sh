#!/bin/sh
# Installs what is missing, builds and runs every test: the plain build, the build with
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, and
# a short libFuzzer run of every fuzz target. The timer drift test (real time, 20 s) runs in
# the plain stage only: the sanitizers would measure themselves, not the timer.
#
# Each stage builds what it runs. The test programs run under ASan+UBSan (every test but the
# timer drift test) and, for the threaded ones, under TSan; the plain stage builds everything
# else (runtime, plug-ins, tools, servers, benchmarks, so that they keep compiling), runs the
# timer drift test and runs every benchmark program briefly (a case that errs fails it). Building the test programs a third time, without sanitizers, would be a
# third of the CI's time for no check the sanitizer stages leave out. The fuzz stage builds
# the fuzz targets. The builds carry line tables as debug information (-g1): backtraces and
# sanitizer reports keep their functions, files and lines, the code is the same as with -g,
# and the test sources compile in less time. Every target compiles its sources in batches
# (a unity build, CMakeLists.txt's ORV_UNITY_BUILD): a quarter less compile work than one
# compiler run per source (docs/performance.md, "CI on two cores").
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# stage <name>: ends the running stage (printing its wall time) and starts the next; the
# times of all stages and the total are printed again at the end, also when a stage fails.
t_start=$(date +%s)
stage_name=""
stage_t0=$t_start
stage_times=""
hms() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
stage_end() {
    if [ -n "$stage_name" ]; then
        t=$(($(date +%s) - stage_t0))
        echo "-- $stage_name: $(hms "$t")"
        stage_times="$stage_times$(printf '%-44s %s' "$stage_name" "$(hms "$t")")
"
    fi
    stage_name=""
}
stage() {
    stage_end
    stage_name=$1
    stage_t0=$(date +%s)
    echo "== $1"
}
times_summary() {
    rc=$?
    stage_end
    echo "== wall time per stage"
    printf '%s' "$stage_times"
    printf '%-44s %s\n' "total" "$(hms $(($(date +%s) - t_start)))"
    exit $rc
}
trap times_summary EXIT

stage "setup"
sh scripts/setup.sh test
jobs=${ORV_JOBS:-$(nproc)}
plain_only='^(timer_drift_tests|motion_property_seeds.*)$'

# test_programs <build dir> [ctest options...]: the programs of the tests ctest selects (a
# test program's test bears its name; the other tests check plug-ins that programs depend on).
test_programs() {
    dir=$1; shift
    targets=" $(ninja -C "$dir" -t targets all | sed -n 's/^\([A-Za-z0-9_]*\): phony$/\1/p' | tr '\n' ' ') "
    for t in $(cd "$dir" && ctest -N "$@" | sed -n 's/^ *Test *#[0-9]*: *//p'); do
        case "$targets" in
        *" $t "*) printf '%s ' "$t" ;;
        esac
    done
}

# all_but_tests <build dir>: every target of the tree except the test programs (ninja's own
# phony targets left out), and the plain-only test programs.
all_but_tests() {
    dir=$1
    tests=" $(test_programs "$dir" -E "$plain_only") "
    for t in $(ninja -C "$dir" -t targets all | sed -n 's/^\([A-Za-z0-9_]*\): phony$/\1/p'); do
        case "$t" in
        all | clean | help | test | install | install_* | list_install_components | edit_cache | \
            rebuild_cache | cmake_* | orv_gtest_pch) continue ;;
        esac
        case "$tests" in
        *" $t "*) ;;
        *) printf '%s ' "$t" ;;
        esac
    done
}

# no_rt <command...>: runs the command without the right to real-time scheduling (for root:
# CAP_SYS_NICE left out of the bounding set), so that the runtime's threads fall back to normal
# scheduling. Under a sanitizer a periodic task can run longer than its period; with SCHED_FIFO
# its thread then never gives the processor up and the test's own threads starve on a machine
# of two cores. The plain stage's timer drift test keeps the right: it measures it.
no_rt() {
    if setpriv --bounding-set=-sys_nice true 2>/dev/null; then
        setpriv --bounding-set=-sys_nice "$@"
    else
        echo "note: setpriv cannot drop CAP_SYS_NICE here: the runtime's tasks may run SCHED_FIFO" >&2
        "$@"
    fi
}

stage "plain build (all but the test programs)"
cmake -S . -B build -G Ninja "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
ORV_TARGETS=$(all_but_tests build) sh scripts/build.sh build
stage "plain tests (timer drift)"
(cd build && ctest --output-on-failure -j "$jobs" -R "$plain_only")
stage "bench smoke runs (every case a few iterations)"
# After the drift test, which measures real time. A case that reports an error fails its run.
(cd build && ctest --output-on-failure -j "$jobs" -L bench_smoke)

stage "ASan+UBSan build (clang)"
# clang compiles the unoptimised sanitizer build in about half gcc's time; gcc keeps the plain
# build (runtime, plug-ins, tools) and the TSan build of the threaded tests.
cmake -S . -B build-asan -G Ninja -DORV_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
ORV_TARGETS=$(test_programs build-asan -E "$plain_only") sh scripts/build.sh build-asan
stage "ASan+UBSan tests"
(cd build-asan && no_rt ctest --output-on-failure -j "$jobs" -E "$plain_only")

stage "TSan build (threaded tests)"
# -O1: a quarter to a third less compile time than -O2; ThreadSanitizer instruments the same
# way at either level (-O1 folds away fewer memory accesses, so it checks no fewer).
cmake -S . -B build-tsan -G Ninja -DORV_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DORV_BUILD_BENCH=OFF >/dev/null
# Only the test programs labelled 'threads'.
ORV_TARGETS=$(test_programs build-tsan -L threads -E "$plain_only") sh scripts/build.sh build-tsan
stage "TSan tests"
(cd build-tsan && no_rt ctest --output-on-failure -j "$jobs" -L threads -E "$plain_only" --no-tests=ignore)

stage "libFuzzer build (clang)"
# Every fuzz_<name> program runs ORV_FUZZ_RUNS inputs from a fixed seed over its checked-in
# corpus (runtime/*/fuzz/corpus[_<name>], named by build-fuzz/bin/<program>.corpus), starting
# from an empty working corpus each time, so that a run repeats. Its output goes to
# build-fuzz/fuzz-logs/<program>.log; one summary line per target is printed, in name order.
# The targets run side by side, ORV_JOBS at a time, each in a shared-memory namespace and a
# settings directory of its own. Leaks are faults too: LeakSanitizer checks every input whose
# allocations and frees do not match, and the whole run at its end (a leak ends the run with
# the leak's stacks in the log).
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DORV_BUILD_FUZZ=ON -DORV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
fuzzers=$(ninja -C build-fuzz -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u | tr '\n' ' ')
ORV_TARGETS="$fuzzers" sh scripts/build.sh build-fuzz
stage "libFuzzer runs (fixed seed and run count per target)"
rm -rf build-fuzz/fuzz-logs build-fuzz/fuzz-corpus build-fuzz/fuzz-home
mkdir -p build-fuzz/fuzz-logs
# shellcheck disable=SC2016
printf '%s\n' $fuzzers | xargs -P "$jobs" -I '{}' sh -c '
    f=$1 runs=$2
    corpus=$(cat "build-fuzz/bin/$f.corpus" 2>/dev/null || true)
    work="build-fuzz/fuzz-corpus/$f"
    mkdir -p "$work" "build-fuzz/fuzz-home/$f"
    # shellcheck disable=SC2086
    ORV_SHM_PREFIX="${f}_ci_" ORV_SETTINGS_DIR="$PWD/build-fuzz/fuzz-home/$f" \
        ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 \
        "build-fuzz/bin/$f" -seed=1 -runs="$runs" -detect_leaks=1 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/fuzz-logs/$f-" "$work" $corpus \
        >"build-fuzz/fuzz-logs/$f.log" 2>&1
    echo $? >"build-fuzz/fuzz-logs/$f.status"' sh '{}' "${ORV_FUZZ_RUNS:-20000}"
for f in $fuzzers; do
    log="build-fuzz/fuzz-logs/$f.log"
    if [ "$(cat "build-fuzz/fuzz-logs/$f.status" 2>/dev/null)" = 0 ]; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
        cov=$(sed -n 's/.*DONE *cov: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)
        echo "-- $f: ${runs:-?} runs, coverage ${cov:-?}, no fault, no leak ($log)"
    else
        echo "-- $f: FAULT, see $log; last lines:"
        tail -n 30 "$log"
        exit 1
    fi
done
stage_end
echo "== all tests passed"
