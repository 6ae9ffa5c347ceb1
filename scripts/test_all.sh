#!/usr/bin/env bash
# Installs the prerequisites, builds every target (native Release, native
# Debug with ASan/UBSan, the strip paths under ThreadSanitizer, both Windows
# DLLs) and runs every test, natively and under Wine. Exits non-zero when
# anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh

jobs=$(nproc)
for preset in release asan tsan mingw-i686 mingw-x86_64; do
  echo "=== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

# The release package (needs both DLLs): build/mingw-x86_64/orvalix-<version>-windows.zip
echo "=== package"
cmake --build --preset mingw-x86_64 --target windows_package

status=0
for preset in release asan tsan mingw-i686 mingw-x86_64; do
  echo "=== test $preset"
  ctest --preset "$preset" -j "$jobs" --timeout 600 || status=1
done
# clang build: the tests again under clang's sanitizers, and short runs of
# each fuzz target with a fixed seed (fuzz/README.md has the long runs).
echo "=== build and test fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs" --timeout 600 || status=1
exit "$status"
