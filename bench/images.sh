#!/bin/sh
# Disk images as drives, measured side by side with the tools a user would
# take instead: M of 500 small files from a host directory into a 32 MB FAT16
# image against one mcopy call, C of a 20 MB file into that image against cp
# to a host file, F across an image of 5,000 files in 200 directories against
# `mdir -/ -b`, and the peak resident memory of F with a 32 GB FAT32 image
# mapped. Every image written to is copied fresh from its template before
# each timed run. Prints a markdown table of ratios and targets.
#
#   bench/images.sh PROGRAM [WORK_DIR]
#
# WORK_DIR (default /tmp/ambl-images) keeps the templates between runs.
set -eu

program=$(realpath "$1")
work=${2:-/tmp/ambl-images}
runs=${RUNS:-10}
PATH=$PATH:/usr/sbin:/sbin  # mkfs.fat, for a user whose PATH leaves them out
for tool in hyperfine mcopy mdir mmd mkfs.fat python3 /usr/bin/time; do
    command -v $tool >/dev/null || { echo "$tool is needed (bench/install_tools.sh)" >&2; exit 1; }
done
. "$(dirname "$(realpath "$0")")/table.sh"
# mtools as a user runs it on an image file: no configuration, no geometry check.
export MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1

if [ ! -e "$work/.made" ]; then
    rm -rf "$work"
    mkdir -p "$work/SRC" "$work/ONE"
    (cd "$work/SRC" && for i in $(seq 1 500); do printf 'small file %s\n' "$i" >"S$i.TXT"; done)
    head -c 20000000 /dev/urandom >"$work/ONE/BIG20.DAT"
    # The 32 MB FAT16 image the M and C rows write into (2 KB clusters), with
    # an empty directory for M.
    mkfs.fat -F 16 -C "$work/FAT16.IMG" 32768 >/dev/null
    mmd -i "$work/FAT16.IMG" ::/DEST
    # The tree of the F row: 10 directories of 19 subdirectories each, 25
    # files in every one of the 200; 10 of the 5,000 files match X*.TXT.
    make_tree "$work/TREE" 10 20 25 500
    mkfs.fat -F 16 -C "$work/TREE.IMG" 32768 >/dev/null
    mcopy -s -i "$work/TREE.IMG" "$work/TREE/"* ::/
    # 32 GB of FAT32, sparse on the host, holding the same tree.
    truncate -s 32G "$work/HUGE32.IMG"
    mkfs.fat -F 32 "$work/HUGE32.IMG" >/dev/null
    mcopy -s -i "$work/HUGE32.IMG" "$work/TREE/"* ::/
    touch "$work/.made"
fi

keys() { printf '%s' "$1" >"$work/keys.$2"; }
keys "W*.*
MA:\\DEST
X" mass
# The entries there are ".", ".." and BIG20.DAT: jump to the third.
keys "J3
CA:\\BIG20.DAT
X" copy
keys "FA:\\X*.TXT
X" find
# Start-up and X alone, where F starts: what every run costs before its work.
keys "X" start
# The same M into an empty host directory: what the program's own work per file costs.
keys "W*.*
MC:\\HOSTOUT
X" hostmass

# ours: the program with image on A:, run in dir with the keys on standard input.
ours() {  # image dir keys
    echo "cd '$2' && AMBL_DRIVES='C=$work,A=$1' '$program' <'$work/keys.$3' >/dev/null"
}
# The copy the timed run writes into, fresh from its template and on the disk
# before the run starts; and the host file cp writes.
fresh="cp '$work/FAT16.IMG' '$work/OUT.IMG' && rm -rf '$work/cp.dat' '$work/HOSTOUT' && mkdir '$work/HOSTOUT' && sync"
json="$work/results"
mkdir -p "$json"
run_pair mass "$fresh" "$(ours "$work/OUT.IMG" "$work/SRC" mass)" "mcopy -i '$work/OUT.IMG' '$work/SRC/'* ::/DEST/" \
    "$(ours "$work/OUT.IMG" "$work/SRC" hostmass)"
# The program puts what a command wrote on the disk before it reports it done;
# cp does not: the third command is cp with that flush (sync -d: fdatasync).
run_pair copy "$fresh" "$(ours "$work/OUT.IMG" "$work/ONE" copy)" "cp '$work/ONE/BIG20.DAT' '$work/cp.dat'" \
    "cp '$work/ONE/BIG20.DAT' '$work/cp.dat' && sync -d '$work/cp.dat'"
run_pair find "true" "$(ours "$work/TREE.IMG" "$work" find)" "mdir -/ -b -i '$work/TREE.IMG' :: >/dev/null" \
    "$(ours "$work/TREE.IMG" "$work" start)"
run_pair find32 "true" "$(ours "$work/HUGE32.IMG" "$work" find)" "mdir -/ -b -i '$work/HUGE32.IMG' :: >/dev/null"

# Peak resident memory in kilobytes of one of our runs, on a fresh copy where it writes.
peak_kb() {  # image dir keys
    sh -c "$fresh"
    (cd "$2" && AMBL_DRIVES="C=$work,A=$1" /usr/bin/time -f %M "$program" <"$work/keys.$3" 2>&1 >/dev/null | tail -1)
}
# What the copies wrote is checked: fsck.fat finds nothing wrong and the file reads back.
check() {  # what command
    sh -c "$2" >/dev/null 2>&1 || echo "note: $1 is wrong after the run (\`$2\`)" >&2
}
row() {  # work ours instead ratio target memory
    printf '| %s | %s | %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4" "$5" "$6"
}

mass_kb=$(peak_kb "$work/OUT.IMG" "$work/SRC" mass)
check "M into the image" "fsck.fat -n '$work/OUT.IMG' && mtype -i '$work/OUT.IMG' ::/DEST/S500.TXT | grep -qx 'small file 500'"
copy_kb=$(peak_kb "$work/OUT.IMG" "$work/ONE" copy)
check "C into the image" "fsck.fat -n '$work/OUT.IMG' && mtype -i '$work/OUT.IMG' ::/BIG20.DAT | cmp -s - '$work/ONE/BIG20.DAT'"
find_kb=$(peak_kb "$work/TREE.IMG" "$work" find)
huge_kb=$(peak_kb "$work/HUGE32.IMG" "$work" find)
# And M into the big image, whose first write counts its free clusters through the FAT cache.
cp --sparse=always "$work/HUGE32.IMG" "$work/OUT32.IMG"
mmd -i "$work/OUT32.IMG" ::/DEST
huge_mass_kb=$(peak_kb "$work/OUT32.IMG" "$work/SRC" mass)
rm -f "$work/OUT32.IMG"
mdir_kb=$( (/usr/bin/time -f %M mdir -/ -b -i "$work/HUGE32.IMG" :: 2>&1 >/dev/null) | tail -1)

machine_line "$work" "medians of $runs runs after 2 warm-ups"
echo
echo '| work | ours | instead | ratio | target | our peak memory |'
echo '|---|---|---|---|---|---|'
# A command of a run (0: ours; 2: the third) against the run's second, the tool.
timed_row() {  # name command-index work tool target memory
    ours=$(median "$1" "$2") theirs=$(median "$1" 1)
    row "$3" "$ours ms" "$4 $theirs ms" "$(ratio "$ours" "$theirs")" "$5" "$6"
}
timed_row mass 0 "M of 500 small files into a 32 MB FAT16 image" '`mcopy`' "at most 1x" "$mass_kb KB"
timed_row copy 0 "C of a 20 MB file into a 32 MB FAT16 image" '`cp` to a host file' "at most 1.5x" "$copy_kb KB"
timed_row find 0 "F across an image of 5,000 files in 200 directories" '`mdir -/ -b`' "at most 0.5x" "$find_kb KB"
timed_row find32 0 "the same F and tree in a 32 GB FAT32 image" '`mdir -/ -b`' "(no target)" "$huge_kb KB"
timed_row mass 2 "the same M into an empty host directory" '`mcopy`' "(what the program costs per file)" ""
timed_row find 2 "start-up and X alone, with the image of the F row mapped" '`mdir -/ -b`' \
    "(what every run costs before its work)" ""
timed_row copy 2 'the same C by `cp`, then `sync -d` of the copy' '`cp`' "(what the flush at the end costs)" ""
row "peak resident memory, F with a 32 GB FAT32 image mapped" "$((huge_kb / 1024)) MB ($huge_kb KB)" \
    "limit 16 MB (\`mdir -/ -b\` $mdir_kb KB)" "$(ratio "$huge_kb" 16384)" "at most 1x" "$huge_kb KB"
row "peak resident memory, M of the 500 files into the 32 GB FAT32 image" "$((huge_mass_kb / 1024)) MB ($huge_mass_kb KB)" \
    "limit 16 MB" "$(ratio "$huge_mass_kb" 16384)" "at most 1x" "$huge_mass_kb KB"
