#!/usr/bin/env bash
# The Debian package installed and removed for real (root with dpkg only, as in
# CI): the programs and manual pages arrive under /usr and run from there, the
# package's version is the programs' own, and dpkg -r takes every file away.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" != 0 ] || ! command -v dpkg >/dev/null; then
  echo "note: not root or no dpkg; the package install check is skipped"
  exit 0
fi
if dpkg -s ambl >/dev/null 2>&1; then
  echo "check_deb: a package ambl is installed already; leaving it alone" >&2
  exit 1
fi
fail() { echo "check_deb: $*" >&2; exit 1; }

make package JOBS="${JOBS:-4}" >/dev/null
deb=$(ls build/release/ambl_*.deb)
version=$(dpkg-deb -f "$deb" Version)

dpkg -i "$deb" >/dev/null
trap 'dpkg -r ambl >/dev/null 2>&1 || true' EXIT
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
  # ambrel's page is ambl's, reached through its .so line.
  for page in ambl ambrel ambpatch; do
    [[ "$(man -w "$page")" == /usr/share/man/man1/amb*.1 ]] || fail "man does not find $page"
    [ "$(MANWIDTH=80 man "$page" 2>&1 >/dev/null)" = "" ] || fail "man $page warns"
  done
fi

dpkg -r ambl >/dev/null
trap - EXIT
while IFS= read -r file; do
  [ -d "$file" ] || [ ! -e "$file" ] || fail "$file is left after dpkg -r"
done <<<"$files"
echo "check_deb: $deb installs, runs and removes cleanly"
