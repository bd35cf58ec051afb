# What the side-by-side scripts share, sourced by them: hyperfine runs and the
# medians out of their JSON results in $json, ratios, the line naming the
# machine, and the trees of the F rows.

median() {  # name command-index
    python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]; print('%.1f' % (r['median']*1000))" "$json/$1.json" "$2"
}

# With BEFORE_PROGRAM set (the same program built from an earlier commit),
# every timed run times it too, as the command named "before", and a row's own
# cell says how the program compares with it.
before_program=${BEFORE_PROGRAM:+$(realpath "$BEFORE_PROGRAM")}

# The command for the earlier program: a command of ours with its path swapped.
as_before() {  # command
    printf '%s' "$1" | sed "s|'$program'|'$before_program'|g"
}

# A median of ours as a table cell, with the earlier program's when it ran:
# "120.0 ms (before 130.0 ms: 0.92x)".
ours_cell() {  # name ours-index
    now=$(median "$1" "$2")
    if [ -n "$before_program" ]; then
        earlier=$(python3 -c "import json,sys; r=[x for x in json.load(open(sys.argv[1]))['results'] if x['command']=='before'][0]; print('%.1f' % (r['median']*1000))" "$json/$1.json")
        printf '%s ms (before %s ms: %s)' "$now" "$earlier" "$(ratio "$now" "$earlier")"
    else
        printf '%s ms' "$now"
    fi
}

ratio() { python3 -c "import sys; print('%.2fx' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }

# One hyperfine run of ours beside theirs (and any more commands), $runs
# times each after 2 warm-ups, its results in $json/NAME.json.
run_pair() {  # name prepare ours theirs [more commands]
    name=$1 prepare=$2 ours=$3 theirs=$4
    shift 4
    if [ -n "$before_program" ]; then set -- "$@" -n before "$(as_before "$ours")"; fi
    hyperfine --runs "$runs" --warmup 2 --prepare "$prepare" --export-json "$json/$name.json" \
        -n ours "$ours" -n theirs "$theirs" "$@" >/dev/null
}

machine_line() {  # work-dir what-was-measured
    echo "Machine: $(nproc) CPUs ($(sed -n "s/^model name[^:]*: //p" /proc/cpuinfo | head -1)), $(uname -r), $(df -T "$1" | awk 'NR==2 {print $2}') at $1; $2"
}

# A tree of `top` directories D000.. holding `sub` - 1 subdirectories S01..
# each, `files` empty files in every one; every `every`th file is a match
# XMATCH00.TXT.., the others F00000.DAT...
make_tree() {  # root top sub files every
    python3 - "$@" <<'PY'
import os, sys
root, top, sub, files, every = sys.argv[1], *map(int, sys.argv[2:])
n = 0
for i in range(top):
    for j in range(sub):
        d = os.path.join(root, 'D%03d' % i, *([] if j == 0 else ['S%02d' % j]))
        os.makedirs(d, exist_ok=True)
        for k in range(files):
            name = 'XMATCH%02d.TXT' % (n // every) if n % every == 0 else 'F%05d.DAT' % n
            open(os.path.join(d, name), 'w').close()
            n += 1
PY
}
