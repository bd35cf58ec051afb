#!/bin/sh
# Builds a tree of host names that are hard for the 8.3 name model, in the
# directory given (created when missing). Tests list it and reach into it.
#
#   README.TXT  EXACTLY8.TXT  ABCDEFGH.IJK  readme.txt (case pair of README.TXT)
#   LongFileName.text  abcdefghi.txt (9 characters)  archive.tar.gz  .hidden
#   "my file.txt"  a+b.c  café.txt  日本語.doc  READONLY.TXT (mode 444)
#   HIDDEN.TXT (user.DOSATTRIB 0x22 where the file system takes it)
#   SUBDIR/INNER.TXT  SUBDIR/deep/  MixedCase/  LOCKED/ (mode 000, holds SECRET.TXT)
#   linkdir -> SUBDIR  linkfile.txt -> README.TXT  dangling -> nowhere  pipe (FIFO)
set -eu
if [ $# -ne 1 ]; then
    echo "usage: $0 DIRECTORY" >&2
    exit 2
fi
dir=$1
mkdir -p "$dir"
cd "$dir"

for name in README.TXT EXACTLY8.TXT ABCDEFGH.IJK readme.txt LongFileName.text abcdefghi.txt \
            archive.tar.gz .hidden "my file.txt" a+b.c HIDDEN.TXT; do
    printf '%s\n' "$name" > "$name"
done
printf 'caf\303\251\n' > "$(printf 'caf\303\251.txt')"
printf 'nihongo\n' > "$(printf '\346\227\245\346\234\254\350\252\236.doc')"
printf 'read only\n' > READONLY.TXT
chmod 444 READONLY.TXT
if command -v setfattr >/dev/null 2>&1; then
    setfattr -n user.DOSATTRIB -v 0x22 HIDDEN.TXT 2>/dev/null || true
fi

mkdir -p SUBDIR/deep MixedCase LOCKED
printf 'inner\n' > SUBDIR/INNER.TXT
printf 'secret\n' > LOCKED/SECRET.TXT
chmod 000 LOCKED

ln -s SUBDIR linkdir
ln -s README.TXT linkfile.txt
ln -s nowhere dangling
mkfifo pipe
