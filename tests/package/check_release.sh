#!/usr/bin/env bash
# The release side, through the Makefile as a user runs it: make install and
# make uninstall under a DESTDIR, then (as root with dpkg, as in CI) the Debian
# package installed and removed for real: the programs and manual pages
# arrive under /usr and run from there, the package's version is the
# programs' own, and dpkg -r takes every file away.
set -euo pipefail
cd "$(dirname "$0")/../.."
fail() { echo "check_release: $*" >&2; exit 1; }
export JOBS="${JOBS:-4}"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
make install DESTDIR="$stage" PREFIX=/usr >/dev/null
for program in ambl ambrel ambpatch; do
  [ -x "$stage/usr/bin/$program" ] || fail "make install put no $program in the staging directory"
done
make uninstall DESTDIR="$stage" PREFIX=/usr >/dev/null
left=$(find "$stage" ! -type d)
[ -z "$left" ] || fail "make uninstall left $left"
echo "check_release: make install and make uninstall stage and remove cleanly"

if [ "$(id -u)" != 0 ] || ! command -v dpkg >/dev/null; then
  echo "note: not root or no dpkg; the package install check is skipped"
  exit 0
fi
if dpkg -s ambl >/dev/null 2>&1; then
  fail "a package ambl is installed already; leaving it alone"
fi
make package >/dev/null 2>&1
deb=$(ls build/release/ambl_*.deb)
version=$(dpkg-deb -f "$deb" Version)

dpkg -i "$deb" >/dev/null
trap 'rm -rf "$stage"; dpkg -r ambl >/dev/null 2>&1 || true' EXIT
files=$(dpkg -L ambl)
for program in ambl ambrel ambpatch; do
  grep -qx "/usr/bin/$program" <<<"$files" || fail "/usr/bin/$program is not in the package"
  grep -qx "/usr/share/man/man1/$program.1" <<<"$files" || fail "$program.1 is not in the package"
done
# Run from elsewhere: nothing the programs need lies in the source tree.
cd /
for program in ambl ambrel; do
  [ "$("/usr/bin/$program" --version)" = "$program 3 Version $version  04/21/87" ] ||
    fail "$program --version does not give the package's version $version"
done
/usr/bin/ambpatch /usr/bin/ambrel | grep -qx 'view_lines=24' || fail "ambpatch cannot read the installed ambrel"
if command -v man >/dev/null; then
  # ambrel's page is ambl's, installed as a link to it.
  for page in ambl ambrel ambpatch; do
    [[ "$(man -w "$page")" == /usr/share/man/man1/amb*.1 ]] || fail "man does not find $page"
    [ "$(MANWIDTH=80 man "$page" 2>&1 >/dev/null)" = "" ] || fail "man $page warns"
  done
fi

dpkg -r ambl >/dev/null
trap 'rm -rf "$stage"' EXIT
while IFS= read -r file; do
  [ -d "$file" ] || [ ! -e "$file" ] || fail "$file is left after dpkg -r"
done <<<"$files"
echo "check_release: $deb installs, runs and removes cleanly"
