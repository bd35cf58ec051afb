#!/bin/sh
# The benchmark corpus: about 40 MB in 128 files of 320,000 bytes, 96 of them
# real text (the system's C headers, concatenated in path order) and 32 binary
# (its shared libraries), so that one directory or one archive holds it all.
#
#   bench/corpus.sh DIR
#
# The files are named HDR000.TXT-HDR095.TXT and BIN000.DAT-BIN031.DAT. A
# corpus already made in DIR is kept.
set -eu
dir=$1
size=320000
[ -e "$dir/.made" ] && exit 0
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
find /usr/include -type f -name '*.h' | LC_ALL=C sort | xargs cat 2>/dev/null |
    head -c $((96 * size)) | split -b $size -d -a 3 - HDR
find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' | LC_ALL=C sort | xargs cat 2>/dev/null |
    head -c $((32 * size)) | split -b $size -d -a 3 - BIN
for f in HDR*; do mv "$f" "$f.TXT"; done
for f in BIN*; do mv "$f" "$f.DAT"; done
count=$(ls | wc -l)
[ "$count" -eq 128 ] || { echo "corpus.sh: made $count files, not 128" >&2; exit 1; }
touch .made
