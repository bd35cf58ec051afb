#!/usr/bin/env bash
# Makes the user.DOSATTRIB fixtures of this directory with Debian's Samba
# (samba, smbclient, attr), run from a private smbd on 127.0.0.1 (needs root,
# like smbd). Version 5 records are what Samba writes after smbclient setmode;
# the older versions (1-4, with the hex text in front) are built here by the
# layout and kept only when this Samba reads the attributes we expect from
# them. Prints each value as getfattr -e hex shows it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
share="$work/share"
mkdir -p "$share" "$work"/{state,lock,cache,private,pid,ncalrpc,binddns}
sed -e "s|@WORK@|$work|g" -e "s|@PORT@|$port|g" -e "s|@SHARE@|$share|g" \
    -e "s|@USER@|$(id -un)|g" "$here/smb.conf.in" > "$work/smb.conf"
smbd --foreground --no-process-group --configfile="$work/smb.conf" >"$work/smbd.out" 2>&1 &
pid=$!
smb() { smbclient -s "$work/smb.conf" -N -p "$port" //127.0.0.1/drive -c "$1" 2>&1; }
for _ in $(seq 100); do smb 'ls' >/dev/null && break; sleep 0.1; done

keep() {  # fixture name, host path
  getfattr --absolute-names --only-values -n user.DOSATTRIB "$2" > "$here/$1.bin"
  printf '%-14s %s\n' "$1" "$(getfattr --absolute-names -e hex -n user.DOSATTRIB "$2" | sed -n 's/^user.DOSATTRIB=//p')"
}

# Version 5 as Samba writes it: setmode on a fresh file (no value before).
for modes in +h +s +r +a +rs +hs +rhs +rhsa '+h -h'; do
  name=v5_$(echo "$modes" | tr -d ' +' | tr - _)
  echo x > "$share/$name"
  for m in $modes; do smb "setmode $name $m" >/dev/null; done
  keep "$name" "$share/$name"
done
mkdir "$share/v5_dir_h"
smb 'setmode v5_dir_h +h' >/dev/null
keep v5_dir_h "$share/v5_dir_h"

# Older versions: "0x22" and its NUL, padding to even, the version twice,
# padding to four, then the fields (attributes 0x22, valid bit set where the
# version has a mask, creation time 01 02 .. 08 where it has one).
ctime=0102030405060708
zero() { printf '%0*d' $(($1 * 2)) 0; }
build() {  # version, field bytes as hex
  local hex=3078323200 ver
  ver=$(printf '%02x00' "$1")
  hex+=00$ver${ver}0000$2  # 5 bytes of text, a pad byte, the version twice, 2 pad bytes
  printf '%b' "$(echo "$hex" | sed 's/../\\x&/g')"
}
older() {  # fixture name, version, field bytes as hex
  build "$2" "$3" > "$work/value"
  echo x > "$share/$1"
  setfattr -n user.DOSATTRIB -v "0x$(od -An -v -tx1 "$work/value" | tr -d ' \n')" "$share/$1"
  if ! smb "allinfo $1" | tee "$work/allinfo" | grep -q "attributes: HA (22)"; then
    cat "$work/allinfo" >&2
    echo "Samba does not read $1 as hidden and archive" >&2
    exit 1
  fi
  keep "$1" "$share/$1"
}
older v1_text 1 "22000000$(zero 4)$(zero 8)$(zero 8)$ctime$(zero 8)"
older v2_text 2 "0000000022000000$(zero 4)$(zero 8)$(zero 8)$ctime$(zero 8)$(zero 8)00"
older v3_text 3 "0100000022000000$(zero 4)$(zero 8)$(zero 8)$ctime$(zero 8)"
older v4_text 4 "0100000022000000$(zero 8)$ctime"
