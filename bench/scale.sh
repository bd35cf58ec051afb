#!/bin/sh
# The host layer at scale, measured side by side with the tools a user would
# take instead: start-up and X in a directory of 100,000 files (half of them
# long names) and in one of 100,000 long names against `ls -U`,
# M of 500 small files into an empty directory and into one of 20,000 files
# against `cp -r`, C of a 200 MB file against `cp`, and the peak resident
# memory of a session against `ls -l`. Prints a markdown table of ratios and targets.
#
#   bench/scale.sh PROGRAM [WORK_DIR]
#
# WORK_DIR (default /tmp/ambl-scale) is made once and kept for later runs.
# BEFORE_PROGRAM, when set, is the same program built from an earlier commit:
# every timed run times it too, and each row says how ours compares with it.
set -eu

program=$(realpath "$1")
work=${2:-/tmp/ambl-scale}
runs=${RUNS:-10}
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install -y hyperfine)" >&2; exit 1; }

# 100,000 files, half of them with names longer than 8.3 (these show as aliases).
make_files() {  # dir count
    mkdir -p "$1"
    (cd "$1" && seq -f 'F%07g.DAT' 1 $(($2 / 2)) | xargs touch &&
        seq -f 'long file name %07g.text' 1 $(($2 - $2 / 2)) | tr '\n' '\0' | xargs -0 touch)
}

if [ ! -e "$work/.made" ]; then
    rm -rf "$work"
    mkdir -p "$work"
    make_files "$work/BIG" 100000
    # Hard links: forty directories of their own without forty times the files.
    mkdir -p "$work/MANY"
    for i in $(seq 1 40); do cp -al "$work/BIG" "$work/MANY/D$i"; done
    make_files "$work/FULL" 20000
    make_files "$work/THOUSAND" 3000
    mkdir -p "$work/SRC"
    (cd "$work/SRC" && for i in $(seq 1 500); do printf 'small file %s\n' "$i" >"S$i.TXT"; done)
    head -c 200000000 /dev/urandom >"$work/HUGE.DAT"
    touch "$work/.made"
fi
# 100,000 long names, as in a directory of downloads or photos: every one shows as an alias.
if [ ! -e "$work/.long_made" ]; then
    rm -rf "$work/LONG"
    mkdir -p "$work/LONG"
    (cd "$work/LONG" && seq -f 'holiday photo number %06g.jpeg' 1 100000 | tr '\n' '\0' | xargs -0 touch)
    touch "$work/.long_made"
fi
mkdir -p "$work/OUT"

export AMBL_DRIVES="C=$work"
keys() { printf '%s' "$1" >"$work/keys.$2"; }
keys 'X' start
keys "W*.*
MC:\\OUT\\EMPTY
X" mass
keys "W*.*
MC:\\OUT\\FULL
X" massfull
# The entries there are ".", ".." and HUGE.DAT: jump to the third.
keys "J3
CC:\\OUT\\HUGE.DAT
X" copy

# Each timed command runs from its own directory with its keys on standard input.
in_dir() { echo "cd '$1' && $2"; }
# The file system writes back what the preparation made before the timed run starts.
mass_prepare="rm -rf '$work/OUT/EMPTY' '$work/OUT/SRC' && mkdir '$work/OUT/EMPTY' && sync"
full_prepare="rm -rf '$work/OUT/FULL' && cp -r '$work/FULL' '$work/OUT/FULL' && sync"
copy_prepare="rm -f '$work/OUT/HUGE.DAT' '$work/OUT/cp.dat' '$work/OUT/dd.dat'"

json="$work/results"
. "$(dirname "$(realpath "$0")")/table.sh"
mkdir -p "$json"
run_pair start "true" "$(in_dir "$work/BIG" "'$program' <'$work/keys.start' >/dev/null")" \
    "$(in_dir "$work/BIG" "ls -U >/dev/null")"
run_pair start_long "true" "$(in_dir "$work/LONG" "'$program' <'$work/keys.start' >/dev/null")" \
    "$(in_dir "$work/LONG" "ls -U >/dev/null")"
run_pair mass "$mass_prepare" "$(in_dir "$work/SRC" "'$program' <'$work/keys.mass' >/dev/null")" \
    "cp -r '$work/SRC' '$work/OUT/EMPTY/'"
run_pair massfull "$full_prepare" "$(in_dir "$work/SRC" "'$program' <'$work/keys.massfull' >/dev/null")" \
    "cp -r '$work/SRC/.' '$work/OUT/FULL/'"
# The copy runs in the directory of the file alone, as a user copying it would.
mkdir -p "$work/ONE" && ln -f "$work/HUGE.DAT" "$work/ONE/HUGE.DAT"
run_pair copy "$copy_prepare" "$(in_dir "$work/ONE" "'$program' <'$work/keys.copy' >/dev/null")" \
    "cp '$work/ONE/HUGE.DAT' '$work/OUT/cp.dat'" \
    "dd if='$work/ONE/HUGE.DAT' of='$work/OUT/dd.dat' bs=65520 2>/dev/null"

# Peak resident memory in kilobytes of a command run in a directory.
peak_kb() {  # dir keys-file-or-empty command...
    dir=$1 keys_file=$2
    shift 2
    (cd "$dir" && /usr/bin/time -f %M "$@" <"${keys_file:-/dev/null}" 2>&1 >/dev/null | tail -1)
}
many_keys="$work/keys.many"
: >"$many_keys"
for i in $(seq 1 40); do printf 'LC:\\MANY\\D%s\n' "$i" >>"$many_keys"; done
printf 'X' >>"$many_keys"

row() {  # work ours instead ratio target
    printf '| %s | %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4" "$5"
}

machine_line "$work" "medians of $runs runs"
echo
echo '| work | ours | instead | ratio | target |'
echo '|---|---|---|---|---|'
for case in "start:start-up to the first entry, then X, in 100,000 files (half long names):ls -U:at most 1.5x" \
    "start_long:start-up to the first entry, then X, in 100,000 long-named files:ls -U:at most 1.5x" \
    "mass:M of 500 small files into an empty directory:cp -r:at most 3x" \
    "massfull:M of 500 small files into a directory of 20,000 files:cp -r:at most 3x" \
    "copy:C of a 200 MB file:cp:at most 1.2x"; do
    name=${case%%:*} rest=${case#*:}
    what=${rest%%:*} rest=${rest#*:}
    tool=${rest%%:*} target=${rest#*:}
    ours=$(median "$name" 0) theirs=$(median "$name" 1)
    row "$what" "$(ours_cell "$name" 0)" "\`$tool\` $theirs ms" "$(ratio "$ours" "$theirs")" "$target"
done
# The copy engine's blocks are 65,520 bytes, the most a DOS read or write takes.
row "the same copy by \`dd\` in 65,520-byte blocks" "$(median copy 2) ms" "\`cp\` $(median copy 1) ms" \
    "$(ratio "$(median copy 2)" "$(median copy 1)")" "(what the host costs for such blocks)"
row "M into 20,000 files against M into an empty directory" "$(median massfull 0) ms" \
    "$(median mass 0) ms" "$(ratio "$(median massfull 0)" "$(median mass 0)")" "within 25%"
few=$(peak_kb "$work/THOUSAND" "$work/keys.start" "$program")
one=$(peak_kb "$work/BIG" "$work/keys.start" "$program")
ls_one=$(peak_kb "$work/BIG" "" ls -l)
long=$(peak_kb "$work/LONG" "$work/keys.start" "$program")
ls_long=$(peak_kb "$work/LONG" "" ls -l)
many=$(peak_kb "$work" "$many_keys" "$program")
# A peak of ours as a cell, with the earlier program's when there is one.
memory_cell() {  # kilobytes dir keys
    if [ -n "$before_program" ]; then
        earlier=$(peak_kb "$2" "$3" "$before_program")
        printf '%s MB (%s KB; before %s KB: %s)' "$(($1 / 1024))" "$1" "$earlier" "$(ratio "$1" "$earlier")"
    else
        printf '%s MB (%s KB)' "$(($1 / 1024))" "$1"
    fi
}
row "peak resident memory, a session in 3,000 files" "$(memory_cell "$few" "$work/THOUSAND" "$work/keys.start")" "limit 8 MB" "$(ratio "$few" 8192)" "at most 1x"
row "peak resident memory, a session in 100,000 files (half long names)" "$(memory_cell "$one" "$work/BIG" "$work/keys.start")" "\`ls -l\` $((ls_one / 1024)) MB ($ls_one KB)" "$(ratio "$one" "$ls_one")" "at most 1x"
row "peak resident memory, a session in 100,000 long-named files" "$(memory_cell "$long" "$work/LONG" "$work/keys.start")" "limit 12 MB (\`ls -l\` $((ls_long / 1024)) MB, $ls_long KB)" "$(ratio "$long" 12288)" "at most 1x"
row "peak resident memory, logging into 40 directories of 100,000 files" "$(memory_cell "$many" "$work" "$many_keys")" "one of them: $((one / 1024)) MB" "$(ratio "$many" "$one")" "at most 1.25x"
