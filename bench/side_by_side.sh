#!/bin/sh
# The whole programs side by side with the tools a user would take instead,
# in one run: squeezing and unsqueezing the corpus of bench/corpus.sh with Q
# against gzip -1 and gzip -d, extracting every member of one archive per
# method with Z against `arc x` and nomarch (the stored ones also against
# `cp -r` of the same files), F across a tree of 500 directories and 50,000
# files against find, and the rows of bench/scale.sh and bench/images.sh.
# Prints one markdown table: medians of hyperfine runs after a warm-up, the
# ratio ours/theirs, the target, and the peak resident memory of our run.
#
#   bench/side_by_side.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR is the benchmark build (build/bench): its ambrel and make_archive.
#
# WORK_DIR (default /tmp/ambl-bench) keeps the corpus, the tree and the
# archives between runs; the outputs are made anew for every timed run.
# BEFORE_PROGRAM, when set, is the same program built from an earlier commit:
# every timed run times it too, and each row says how ours compares with it.
set -eu

build=$(realpath "$1")
program="$build/ambrel"
work=${2:-/tmp/ambl-bench}
runs=${RUNS:-10}
here=$(dirname "$(realpath "$0")")
for tool in hyperfine gzip python3; do
    command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

mkdir -p "$work"
"$here/corpus.sh" "$work/corpus"
out="$work/OUT"
results="$work/results"
json=$results
. "$here/table.sh"
mkdir -p "$out" "$results"
export AMBL_DRIVES="C=$work"
keys() { printf "$2" >"$work/keys.$1"; }

# Our squeezed corpus and gzip's, made once, are the inputs of the unsqueeze rows.
keys squeeze 'W*.*\nQSC:\\OUT\\SQ\nX'
keys unsqueeze 'W*.*\nQUC:\\OUT\\USQ\nX'
if [ ! -e "$work/.squeezed_made" ]; then
    rm -rf "$work/squeezed" "$work/gzipped" "$out/SQ"
    mkdir -p "$out/SQ" "$work/gzipped"
    (cd "$work/corpus" && "$program" <"$work/keys.squeeze" >/dev/null)
    mv "$out/SQ" "$work/squeezed"
    cp "$work/corpus/"*.* "$work/gzipped/" && gzip -1 "$work/gzipped/"*
    touch "$work/.squeezed_made"
fi
# gzip's peer of the unsqueeze row: the whole corpus in one gzip -1 file.
[ -e "$work/corpus.gz" ] || gzip -1 -c "$work/corpus/"*.* >"$work/corpus.gz"

# The tree of the F row: 20 directories of 24 subdirectories each, 100 files
# in every one of the 500; 10 of the 50,000 files match.
if [ ! -e "$work/.tree_made" ]; then
    rm -rf "$work/TREE"
    make_tree "$work/TREE" 20 25 100 5000
    touch "$work/.tree_made"
fi
keys find 'FC:\\TREE\\X*.TXT\nX'

# One archive of the corpus per method, each alone in a directory: arc writes
# the stored, crunched (8) and squashed (9) ones, make_archive the packed (3),
# squeezed (4) and crunched 5-7 ones. The batch zooms, tags every member,
# mass-copies them into C:\OUT\EX and leaves.
archives="STORE:as AUTO:a SQUASH:aq M3:3 M4:4 M5:5 M6:6 M7:7"
for pair in $archives; do
    name=${pair%%:*} how=${pair#*:}
    [ -e "$work/ARC/$name/$name.ARC" ] && continue
    mkdir -p "$work/ARC/$name"
    case $how in
        a*) (cd "$work/corpus" && arc "$how" "$work/ARC/$name/$name.ARC" *.TXT *.DAT >/dev/null) ;;
        *) (cd "$work/corpus" && "$build/make_archive" "$how" "$work/ARC/$name/$name.ARC" *.TXT *.DAT) ;;
    esac
    keys "x$name" "F$name\nZW*.*\nMC:\\OUT\\EX\nZX"
done

# name ours-dir ours-keys prepare theirs
run() {
    name=$1 dir=$2 keys_name=$3 prepare=$4 theirs=$5
    ours="cd '$dir' && '$program' <'$work/keys.$keys_name' >/dev/null"
    set -- -n ours "$ours" -n theirs "$theirs"
    [ -n "$before_program" ] && set -- "$@" -n before "$(as_before "$ours")"
    hyperfine --runs "$runs" --warmup 2 --prepare "$prepare" --export-json "$results/$name.json" \
        "$@" >/dev/null
    (cd "$dir" && /usr/bin/time -f %M "$program" <"$work/keys.$keys_name" 2>"$results/$name.rss" >/dev/null)
    sh -c "$prepare"
}
# gzip reads the same files and writes one file; gzip -d writes the same bytes to one file.
run squeeze "$work/corpus" squeeze "rm -rf '$out/SQ' '$out/ONE.gz' && mkdir '$out/SQ'" \
    "gzip -1 -c '$work/corpus/'*.* >'$out/ONE.gz'"
run unsqueeze "$work/squeezed" unsqueeze "rm -rf '$out/USQ' '$out/ONE' && mkdir '$out/USQ'" \
    "gzip -d -c '$work/corpus.gz' >'$out/ONE'"
run find "$work" find "true" "find '$work/TREE' -name 'X*.TXT' >/dev/null"
# name: ours, arc x and nomarch, each into an empty directory; for the stored
# members also cp -r of the files they were made from.
run_archive() {
    archive="$work/ARC/$1/$1.ARC"
    ours="cd '$work/ARC/$1' && '$program' <'$work/keys.x$1' >/dev/null"
    set -- "$1" -n ours "$ours" -n arc "cd '$out/ARCX' && arc x '$archive' >/dev/null" \
        -n nomarch "cd '$out/NOMARCH' && nomarch '$archive' >/dev/null"
    [ "$1" = STORE ] && set -- "$@" -n "cp -r" "cp -r '$work/corpus' '$out/CPR'"
    [ -n "$before_program" ] && set -- "$@" -n before "$(as_before "$ours")"
    name=$1
    shift
    # nomarch knows no method 7 and fails there: its time is not compared.
    hyperfine --runs "$runs" --warmup 2 -i --export-json "$results/x$name.json" \
        --prepare "rm -rf '$out/EX' '$out/ARCX' '$out/NOMARCH' '$out/CPR' && mkdir '$out/EX' '$out/ARCX' '$out/NOMARCH'" \
        "$@" >/dev/null
    set -- "$name"
    rm -rf "$out/EX" && mkdir "$out/EX"
    (cd "$work/ARC/$1" && /usr/bin/time -f %M "$program" <"$work/keys.x$1" 2>"$results/x$1.rss" >"$results/x$1.out")
    # Members ours did not write as they were: CRC failures.
    bad=0
    for f in "$work/corpus/"*.*; do cmp -s "$f" "$out/EX/${f##*/}" || bad=$((bad + 1)); done
    echo "$bad" >"$results/x$1.bad"
}
for pair in $archives; do run_archive "${pair%%:*}"; done

row() {  # name work tool target
    ours=$(median "$1" 0) theirs=$(median "$1" 1)
    rss=$(tail -1 "$results/$1.rss")
    printf '| %s | %s | %s %s ms | %s | %s | %s KB |\n' "$2" "$(ours_cell "$1" 0)" "$3" "$theirs" \
        "$(ratio "$ours" "$theirs")" "$4" "$rss"
}

machine_line "$work" "medians of $runs runs after 2 warm-ups"
echo
echo '| work | ours | instead | ratio | target | our peak memory |'
echo '|---|---|---|---|---|---|'
# The faster of arc x and nomarch (which has no method 7); how many members
# came out other than they went in.
archive_row() {  # name what target
    ours=$(median "x$1" 0) arc=$(median "x$1" 1) nomarch=$(median "x$1" 2)
    best=$(python3 -c "import sys; print(min(float(a) for a in sys.argv[1:]))" "$arc" "$nomarch")
    [ "$1" = M7 ] && best=$arc
    bad=$(cat "$results/x$1.bad")
    note=""
    [ "$bad" != 0 ] && note=" ($bad of 128 members wrong)"
    shown_nomarch="\`nomarch\` $nomarch ms"
    [ "$1" = M7 ] && shown_nomarch="\`nomarch\` knows no method 7"
    printf '| Z, tag all, M: extract %s%s | %s | `arc x` %s ms, %s | %s | at most %s | %s KB |\n' \
        "$2" "$note" "$(ours_cell "x$1" 0)" "$arc" "$shown_nomarch" "$(ratio "$ours" "$best")" "$3" \
        "$(tail -1 "$results/x$1.rss")"
}
archive_row STORE "stored (arc as)" 0.33x
# The stored members against copying the files they were made from.
cp_r=$(median xSTORE 3)
printf '| Z, tag all, M: stored members against `cp -r` of the same 128 files | %s | `cp -r` %s ms | %s | at most 1.3x | %s KB |\n' \
    "$(ours_cell xSTORE 0)" "$cp_r" "$(ratio "$(median xSTORE 0)" "$cp_r")" "$(tail -1 "$results/xSTORE.rss")"
archive_row M3 "packed (3)" 0.33x
archive_row M4 "squeezed (4)" 0.33x
archive_row M5 "crunched (5)" 0.33x
archive_row M6 "crunched (6)" 0.33x
archive_row M7 "crunched (7)" 0.33x
# arc a takes the best method for each member: say which it took.
methods=$(arc v "$work/ARC/AUTO/AUTO.ARC" | awk 'NR > 2 && $3 ~ /^[A-Z][a-z]+ed$/ {print $3}' |
    sort | uniq -c | awk '{printf "%s%s %s", sep, $1, $2; sep=", "}')
archive_row AUTO "Crunched (8; arc a: $methods)" 0.2x
archive_row SQUASH "squashed (9; arc aq)" 0.2x
row squeeze "Q S of the 40 MB corpus (128 files)" '`gzip -1` of the same files into one file' "at most 0.25x"
row unsqueeze "Q U of the squeezed corpus" '`gzip -d` of the same bytes into one file' "at most 0.4x"
row find "F across 500 directories, 50,000 files" '`find -name`' "at most 1.5x"
# The host-scale rows, measured again in this run; their memory is in their rows.
if [ -x "$here/scale.sh" ]; then
    "$here/scale.sh" "$program" "$work/scale" | sed -n 's/^\(| [^w-].*|\)$/\1 |/p'
fi
# The disk-image rows, with their memory in their own column.
if [ -x "$here/images.sh" ]; then
    "$here/images.sh" "$program" "$work/images" | sed -n 's/^\(| [^w-].*|\)$/\1/p'
fi
