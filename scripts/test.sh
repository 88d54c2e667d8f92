#!/bin/sh
# Installs what is missing, builds and runs every test: the plain build, the build with
# AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded tests under ThreadSanitizer.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sh scripts/setup.sh
jobs=${ORV_JOBS:-$(nproc)}

echo "== plain build"
sh scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs")

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
sh scripts/build.sh build-asan -DORV_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ctest --output-on-failure -j "$jobs")

echo "== ThreadSanitizer (threaded tests)"
cmake -S . -B build-tsan -G Ninja -DORV_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORV_BUILD_BENCH=OFF >/dev/null
# Only the test programs labelled 'threads' (each test is named after its program).
tsan_targets=$(cd build-tsan && ctest -N -L threads | sed -n 's/^ *Test *#[0-9]*: *//p' | tr '\n' ' ')
ORV_TARGETS="$tsan_targets" sh scripts/build.sh build-tsan
(cd build-tsan && ctest --output-on-failure -j "$jobs" -L threads --no-tests=ignore)
echo "== libFuzzer (fixed seed and run count per target, clang build)"
# Every fuzz_<name> program runs ORV_FUZZ_RUNS inputs from a fixed seed (repeatable) over its checked-in corpus
# runtime/*/fuzz/corpus[_<name>] (found from the program's source folder).
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DORV_BUILD_FUZZ=ON -DORV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fuzzers=$(ninja -C build-fuzz -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u | tr '\n' ' ')
ORV_TARGETS="$fuzzers" sh scripts/build.sh build-fuzz
for f in $fuzzers; do
    corpus=$(cat "build-fuzz/bin/$f.corpus" 2>/dev/null || true)
    mkdir -p "build-fuzz/fuzz-corpus/$f"
    echo "-- $f"
    "build-fuzz/bin/$f" -seed=1 -runs="${ORV_FUZZ_RUNS:-20000}" -print_final_stats=1 \
        "build-fuzz/fuzz-corpus/$f" $corpus
done
echo "== all tests passed"
