#!/usr/bin/env bash
# Installs what building and testing Orvalix needs on Debian 12.
# Usage: scripts/install_deps.sh [--native-only]
set -euo pipefail

native_only=0
[ "${1:-}" = "--native-only" ] && native_only=1

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

native=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
        libzstd-dev liblz4-dev python3 python3-pil)
# The orvx tests check its files with readers and encoders from Debian; the
# manual page is made by help2man.
native+=(gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good vpx-tools help2man)
# The GStreamer plugin: its development files, and gst-play-1.0 and
# gst-discoverer-1.0 for its tests.
native+=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base-apps)
# The fuzz preset: clang, its runtime (libFuzzer) and the symbolizer.
native+=(clang libclang-rt-14-dev llvm)
windows=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686
         binutils-mingw-w64-x86-64 wine wine32:i386 wine64
         fonts-ipafont-gothic)  # Japanese glyphs for the dialog tests under Wine
# GoogleTest's sources: the Windows builds compile it for the tests they run under Wine.
windows+=(googletest)

packages=("${native[@]}")
if [ "$native_only" -eq 0 ]; then
  packages+=("${windows[@]}")
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get update -q
  # Wine recommends ALSA's extra plugins, which bring a general-purpose
  # multimedia codec library; nothing here needs them (a trailing "-" keeps
  # a package out).
  keep_out=()
  [ "$native_only" -eq 0 ] && keep_out=(libasound2-plugins- libasound2-plugins:i386-)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}" "${keep_out[@]}"
fi
