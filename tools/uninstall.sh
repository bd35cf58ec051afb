#!/bin/sh
# Removes what `make install` put under DESTDIR/PREFIX from a build tree. The
# files are listed by a staged install of the same tree, so no second list of
# them is kept by hand.
#   tools/uninstall.sh BUILD_DIR PREFIX [DESTDIR]
set -eu
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR PREFIX [DESTDIR]" >&2; exit 2; }
build=$1 prefix=$2 destdir=${3:-}
# Only a build tree that was built can say what its install put where.
[ -f "$build/cmake_install.cmake" ] && [ -f "$build/ambrel" ] || {
  echo "$0: $build holds no built programs: build the tree that installed them (make), then uninstall" >&2
  exit 1
}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$stage" && find . ! -type d) | while IFS= read -r file; do
  target=$destdir/${file#./}
  if [ -e "$target" ] || [ -L "$target" ]; then
    rm -f "$target"
    echo "-- Removed: $target"
  fi
done
