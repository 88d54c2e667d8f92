#!/bin/sh
# make_corpus.sh <orvmktestcfg>: writes the seed corpus of fuzz_config into ./corpus (run from this
# folder; the files are checked in). A seed is one ring-size selector byte, then a file.
set -eu
mk=$1
tmp=$(mktemp -d)
"$mk" "$tmp/demo.orv" >/dev/null
"$mk" -bare "$tmp/bare.orv" >/dev/null
seed() { printf "$1" > "corpus/$2"; cat "$3" >> "corpus/$2"; }
mkdir -p corpus
seed '\004' demo_ring10240 "$tmp/demo.orv"
seed '\001' demo_ring32 "$tmp/demo.orv"
seed '\002' bare_ring64 "$tmp/bare.orv"
seed '\000' bare_ring17 "$tmp/bare.orv"
rm -rf "$tmp"
