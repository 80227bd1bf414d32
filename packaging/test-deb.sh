#!/usr/bin/env bash
# Builds the Debian package as a packager would, then checks it as a user
# gets it: its files, lintian, the desktop entry and metainfo validated, an
# install with apt, Morvenal started by a user who is not root (inside
# tests/with-test-devices, so it never touches the machine's own ports),
# the man pages, morvenal-check's verdicts on two captures, the README's
# examples with the installed programs, and a removal
# that leaves nothing behind.  Needs root; it
# installs the package on this machine and removes it again.
#   packaging/test-deb.sh BUILD_FOLDER
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
# 77: skipped, as ctest is told.
[ "${MORVENAL_MACHINE_TESTS:-}" = 1 ] || {
    echo "SKIP: it installs the package on this machine: set MORVENAL_MACHINE_TESTS=1 (CI does)"; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root to install the package"; exit 77; }
for tool in desktop-file-validate appstreamcli file man; do
    command -v "$tool" >/dev/null || fail "$tool is missing (./dev test installs it)"
done

deb=$("$src/packaging/build-deb.sh" "$build" | tail -1)
[ -f "$deb" ] || fail "no package: $deb"
case $(basename "$deb") in morvenal_*_amd64.deb) ;; *) fail "package named $(basename "$deb")" ;; esac

# --- what is in it ---------------------------------------------------------
files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort)
for want in /usr/bin/Morvenal /usr/bin/Morvenal.manifest /usr/bin/morvenal-sim /usr/bin/morvenal-check \
    /usr/share/applications/example.quendor.Morvenal.desktop \
    /usr/share/metainfo/example.quendor.Morvenal.metainfo.xml \
    /usr/share/icons/hicolor/scalable/apps/example.quendor.Morvenal.svg \
    /usr/share/icons/hicolor/48x48/apps/example.quendor.Morvenal.png \
    /usr/share/man/man1/Morvenal.1.gz /usr/share/man/man1/morvenal-sim.1.gz /usr/share/man/man1/morvenal-check.1.gz \
    /usr/share/doc/morvenal/copyright /usr/share/doc/morvenal/README.Debian /usr/share/doc/morvenal/changelog.gz \
    /usr/share/lintian/overrides/morvenal; do
    grep -qxF "$want" <<<"$files" || fail "the package lacks $want"
done
# What the program uses, by the field it belongs in.
depends=$(dpkg-deb -f "$deb" Depends)
for want in libqt6widgets6 libqt6gui6 libqt6core6 libc6 fonts-dejavu-core fonts-dejavu-extra; do
    grep -qE "(^|, )$want( |,|$)" <<<"$depends" || fail "Depends lacks $want: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
for want in qt6-translations-l10n; do
    grep -qE "(^|, )$want( |,|$)" <<<"$recommends" || fail "Recommends lacks $want: $recommends"
done
binary=$(mktemp)
for program in Morvenal morvenal-sim morvenal-check; do
    dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/bin/$program" >"$binary"
    file "$binary" | grep -q 'not stripped' && fail "$program is not stripped"
done
rm -f "$binary"

# --- lintian and the desktop files -------------------------------------------
if command -v lintian >/dev/null; then
    said=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian: $said"
    grep -q '^[EW]:' <<<"$said" && fail "lintian: $said"
else
    echo "lintian is not installed: the package is not checked by it"
fi
desktop-file-validate "$src/desktop/example.quendor.Morvenal.desktop" || fail "the desktop entry is not valid"
appstreamcli validate --no-net "$build/generated/example.quendor.Morvenal.metainfo.xml" >/dev/null \
    || fail "the metainfo is not valid"

# --- install, start as a user, man, remove ------------------------------------
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >/dev/null || fail "apt install"
trap 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -q morvenal >/dev/null 2>&1 || true' EXIT
[ -x /usr/bin/Morvenal ] || fail "not installed"
man -P cat Morvenal 2>/dev/null | grep -q 'bench monitor' || fail "man Morvenal"
man -P cat morvenal-check 2>/dev/null | grep -qE 'judge +the +azimuth +device' || fail "man morvenal-check"
# morvenal-check as a test rig's user runs it, on a capture of two clean
# codegrams and on one with a wrong tag: its verdicts by exit status.
capture=$(mktemp -d)
chmod 755 "$capture"
header='# Morvenal capture, begun 2026-12-15T18:44:20.123+00:00, port COM5, connected'
printf '%s\n0.4\t00 01 02 \n2.0\t04 01 02 \n' "$header" >"$capture/clean.txt"
printf '%s\n0.4\t00 01 02 \n2.0\t04 04 02 \n' "$header" >"$capture/bad.txt"
chmod 644 "$capture"/*.txt
as_user() { setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent "$@"; }
as_user /usr/bin/morvenal-check --replay "$capture/clean.txt" >/dev/null || fail "morvenal-check failed a clean capture"
set +e
as_user /usr/bin/morvenal-check --replay "$capture/bad.txt" >/dev/null
code=$?
set -e
[ "$code" = 1 ] || fail "morvenal-check ended with $code on a capture with a wrong tag, not 1"
rm -rf "$capture"
# The README's examples with the package's programs on PATH, as an
# installed copy's user runs them (no build folder of theirs put first).
"$src/tests/readme_examples" "$src" /nonexistent || fail "the README's examples with the installed programs"
# The program, as nobody, on a display of its own, with no port at all: it
# must start, find its manifest in place, and stay up until told to end.
display=$(( 90 + RANDOM % 100 ))
Xvfb ":$display" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
out=$(mktemp)
"$src/tests/with-test-devices" -- setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env DISPLAY=":$display" HOME=/nonexistent /usr/bin/Morvenal >"$out" 2>&1 &
program=$!
sleep 4
kill -0 "$program" 2>/dev/null || { kill "$xvfb"; fail "Morvenal did not stay up: $(cat "$out")"; }
kill -TERM "$program"; wait "$program" || true
kill "$xvfb" 2>/dev/null || true
grep -q 'Cannot create file' "$out" && fail "it tried to write its manifest: $(cat "$out")"
rm -f "$out"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -q morvenal >/dev/null || fail "apt remove"
trap - EXIT
left=$(dpkg -L morvenal 2>/dev/null | while read -r f; do [ -f "$f" ] && echo "$f"; done || true)
[ -z "$left" ] || fail "left behind: $left"
for f in /usr/bin/Morvenal /usr/bin/Morvenal.manifest /usr/bin/morvenal-sim /usr/bin/morvenal-check; do
    [ ! -e "$f" ] || fail "left behind: $f"
done
echo "the package builds, passes lintian, installs, starts for a user, and goes cleanly"
