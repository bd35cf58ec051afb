#!/usr/bin/env bash
# Checks that every #include under src/ points along an arrow of
# tools/floors.txt (a folder includes itself and the folders its line names),
# that no include climbs out with "../", that a folder's *_internal.h headers
# stay inside it, and that only dos/ includes the host's system headers. Names
# each tolerated arrow the code still takes.
# Usage: tools/check_includes.sh [SOURCE_DIR]; exits 1 on any wrong include.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

declare -A allowed tolerated taken
while read -r kind folder seen; do
  case $kind in
    floor) allowed[$folder]=" $folder $seen " ;;
    tolerated) tolerated[$folder]+=" $seen " ;;
  esac
done < <(sed -nE -e 's/^tolerated ([a-z_]+):(.*)$/tolerated \1 \2/p' \
  -e 's/^([a-z_]+):(.*)$/floor \1 \2/p' tools/floors.txt)

host_headers='^(unistd|fcntl|dirent|termios|pwd|grp|poll|pty|utime|utmp|signal|spawn|sys/.*)\.h$'
status=0
for dir in src/*/; do
  folder=$(basename "$dir")
  if [ -z "${allowed[$folder]:-}" ]; then
    echo "src/$folder/: no line in tools/floors.txt"
    status=1
    continue
  fi
  while IFS=: read -r file line text; do
    name=$(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/p' <<<"$text")
    [ -n "$name" ] || continue
    if [[ $name == ../* || $name == */../* ]]; then
      echo "$file:$line: includes $name: name the folder from src/, not a relative path"
      status=1
    elif [[ $name == */* && -d src/${name%%/*} ]]; then
      target=${name%%/*}
      if [[ $target != "$folder" && $name == *_internal.h ]]; then
        echo "$file:$line: includes $name: an _internal.h header is private to $target/"
        status=1
      elif [[ ${allowed[$folder]} == *" $target "* ]]; then
        :
      elif [[ ${tolerated[$folder]:-} == *" $target "* ]]; then
        echo "note: $file:$line: $folder/ includes $target/ (tolerated in tools/floors.txt)"
        taken[$folder/$target]=1
      else
        echo "$file:$line: $folder/ may not include $name (tools/floors.txt)"
        status=1
      fi
    elif [[ $text == *'<'* && $name =~ $host_headers && $folder != dos ]]; then
      echo "$file:$line: includes <$name>: only dos/ talks to the host"
      status=1
    fi
  done < <(grep -Hn '^[[:space:]]*#[[:space:]]*include' "$dir"*.cpp "$dir"*.h 2>/dev/null || true)
done
for folder in "${!tolerated[@]}"; do
  for target in ${tolerated[$folder]}; do
    [ -n "${taken[$folder/$target]:-}" ] ||
      echo "note: nothing in $folder/ includes $target/ any more: drop its tolerated line from tools/floors.txt"
  done
done
exit $status
