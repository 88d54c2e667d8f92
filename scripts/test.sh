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
sh scripts/build.sh build-tsan -DORV_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build-tsan && ctest --output-on-failure -j "$jobs" -L threads --no-tests=ignore)
echo "== libFuzzer (fixed 20 s per target, clang build)"
if command -v clang++ >/dev/null 2>&1; then
  sh scripts/build.sh build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DORV_BUILD_FUZZ=ON -DORV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  mkdir -p build-fuzz/fuzz-corpus/stream
  build-fuzz/bin/fuzz_stream -max_total_time=20 -print_final_stats=1 \
    build-fuzz/fuzz-corpus/stream runtime/streams/fuzz/corpus
else
  echo "clang++ not found: fuzz run skipped"
fi
echo "== all tests passed"
