#!/usr/bin/env bash
# The main job on the bundled sample: installs the native prerequisites,
# builds the orvx host, compresses the sample clips with every method through
# DriverProc, decompresses them, checks the round trip and prints size, ratio
# and speed per method.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh --native-only
cmake --preset release >/dev/null
cmake --build --preset release --target orvx -j "$(nproc)"
exec build/release/tools/orvx/orvx selftest "$@"
