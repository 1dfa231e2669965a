#!/bin/bash
# Builds and runs every test: the unit tests and the short end-to-end runs
# (the tests labelled "sanitizers") under ThreadSanitizer and
# AddressSanitizer, the clang build that checks which lock guards which state
# (and refuses code that breaks it), then the whole suite in the default
# build, whose summary closes the output. As root on Debian or Ubuntu it
# first installs the packages that the build and the tests need and that are
# missing; as another user it names them.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian_packages.sh
install_missing_packages "${build_packages[@]}" "${test_packages[@]}"
jobs=$(nproc)
for preset in tsan asan; do
  echo "=== $preset: unit tests and short end-to-end runs"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs"
done
echo "=== clang: the lock annotations checked, unit tests"
cmake --preset clang >/dev/null
cmake --build --preset clang -j"$jobs"
ctest --preset clang -j"$jobs"
echo "=== default: every test"
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default
