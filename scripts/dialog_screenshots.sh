#!/usr/bin/env bash
# Screenshots of the configuration and about dialogs in English and Japanese,
# for the README: the i686 DLL runs under Wine on a virtual X server (Xvfb),
# each dialog opened through the compression manager as a host opens it, and
# the dialog's rectangle is cut from the screen into
#   docs/config-en.png  docs/config-ja.png  docs/about-en.png  docs/about-ja.png
# Run on demand, not by the tests; installs Xvfb, Pillow and the Japanese font
# when they are missing (the rest comes from scripts/install_deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
missing=()
for p in xvfb python3-pil fonts-ipafont-gothic; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
fi

cmake --preset mingw-i686 >/dev/null
cmake --build --preset mingw-i686 --target orvalix orvx_dialog_shot

build=build/mingw-i686
work=$PWD/build/screenshots
wine=/usr/lib/wine/wine
[ -x "$wine" ] || wine=wine
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
unset WAYLAND_DISPLAY

xvfb_pid=
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# A virtual screen of its own: the first free display number from 90 on.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

# A fresh prefix with the codec installed and Wine's own virtual desktop,
# which draws the window frames itself (there is no window manager).
rm -rf "$work"
mkdir -p "$work"
"$wine" wineboot -i >"$work/boot.log" 2>&1 </dev/null
cp "$build/driver/orvalix.dll" "$WINEPREFIX/drive_c/windows/system32/"
# Wine's MS Sans Serif and Marlett (the caption buttons), which this Wine
# does not load from its data folder. Tahoma stays out, so that the Japanese
# run can stand a Japanese font in for it.
cp /usr/share/wine/fonts/ms_sans_serif.ttf /usr/share/wine/fonts/marlett.ttf \
  "$WINEPREFIX/drive_c/windows/Fonts/"
reg() { "$wine" reg add "$@" /f >>"$work/boot.log" 2>&1 </dev/null; }
reg 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Drivers32' /v vidc.ORVX /d orvalix.dll
reg 'HKCU\Software\Wine\Explorer' /v Desktop /d Default
reg 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600
"$wineserver" -w

mkdir -p docs
for lang in en ja; do
  locale=en_US.UTF-8
  if [ "$lang" = ja ]; then
    locale=ja_JP.UTF-8
    # A Japanese Windows draws captions and tips in a font with Japanese
    # glyphs; here the proportional IPA Gothic stands in for its UI fonts.
    for face in Tahoma "MS UI Gothic"; do
      reg 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d IPAPGothic
    done
    "$wineserver" -w
  fi
  for dialog in configure about; do
    name=${dialog/configure/config}-$lang
    rect=$work/$name.rect done=$work/$name.done
    LC_ALL=$locale "$wine" "$build/tools/dialog_shot/orvx_dialog_shot.exe" "$dialog" \
      "Z:${rect//\//\\}" "Z:${done//\//\\}" >"$work/$name.log" 2>&1 </dev/null &
    shot_pid=$!
    for _ in $(seq 300); do [ -s "$rect" ] && break; sleep 0.1; done
    [ -s "$rect" ] || { cat "$work/$name.log" >&2; echo "no $dialog dialog ($lang)" >&2; exit 1; }
    /usr/bin/python3 - "$rect" "docs/$name.png" <<'PY'
import sys
from PIL import ImageGrab
left, top, right, bottom = map(int, open(sys.argv[1]).read().split())
ImageGrab.grab(xdisplay=None).crop((left, top, right, bottom)).save(sys.argv[2], optimize=True)
PY
    touch "$done"
    wait "$shot_pid"
    echo "docs/$name.png"
  done
done
