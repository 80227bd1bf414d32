#!/usr/bin/env bash
# Renders the icon's drawing (desktop/icons/example.quendor.Morvenal.svg)
# into the sizes the desktop and Windows look for.  The results are kept in
# the repository, so a build needs neither tool; run this after changing the
# drawing.  Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
set -euo pipefail
cd "$(dirname "$0")/.."
svg=desktop/icons/example.quendor.Morvenal.svg
ico=()
for size in 16 24 32 48 64 128 256; do
    out=desktop/icons/hicolor/${size}x${size}/apps/example.quendor.Morvenal.png
    mkdir -p "$(dirname "$out")"
    rsvg-convert -w "$size" -h "$size" "$svg" -o "$out"
    case $size in 16|24|32|48|64) ico+=("$out") ;; esac
done
# The largest kept as PNG inside the .ico, as Windows reads it since Vista.
icotool -c -o windows/Morvenal.ico "${ico[@]}" -r desktop/icons/hicolor/256x256/apps/example.quendor.Morvenal.png
echo "rendered: desktop/icons/hicolor/*/apps/example.quendor.Morvenal.png, windows/Morvenal.ico"
