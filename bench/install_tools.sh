#!/bin/sh
# What make bench runs: hyperfine, the ARC tools, gzip, GNU time, mtools and
# dosfstools (for the disk-image rows) and the benchmark library, installed
# with apt-get when missing (as root, or with sudo).
set -eu
missing=""
for pair in hyperfine:hyperfine arc:arc nomarch:nomarch gzip:gzip /usr/bin/time:time \
    mcopy:mtools /usr/sbin/mkfs.fat:dosfstools; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || missing="$missing ${pair#*:}"
done
[ -e /usr/include/benchmark/benchmark.h ] || missing="$missing libbenchmark-dev"
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" = 0 ]; then
    apt-get update -qq && apt-get install -y -qq $missing
else
    sudo apt-get update -qq && sudo apt-get install -y -qq $missing
fi
