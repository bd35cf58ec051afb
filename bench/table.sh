# What the side-by-side scripts share, sourced by them: hyperfine runs and the
# medians out of their JSON results in $json, ratios, the line naming the
# machine, and the trees of the F rows.

median() {  # name command-index
    python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]; print('%.1f' % (r['median']*1000))" "$json/$1.json" "$2"
}

ratio() { python3 -c "import sys; print('%.2fx' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }

# One hyperfine run of ours beside theirs (and any more commands), $runs
# times each after 2 warm-ups, its results in $json/NAME.json.
run_pair() {  # name prepare ours theirs [more commands]
    name=$1 prepare=$2 ours=$3 theirs=$4
    shift 4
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
