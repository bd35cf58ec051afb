#!/bin/sh
# Makes GAMES.ARC, the archive of the README's guide screens, with the Debian
# arc tool: four members whose text and dates are fixed here, so the archive
# comes out the same on every run. Run from this directory; needs arc.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
{
  echo "GAMES - three small games for the evening"
  echo
  for game in CHESS.BAS MAZE.BAS; do echo "  $game"; done
  echo
  echo "Run them with BASICA. Have fun."
} > READ.ME
i=1
while [ $i -le 60 ]; do
  echo "$((i * 10)) PRINT \"MOVE $i\": GOSUB 1000"
  i=$((i + 1))
done > CHESS.BAS
i=1
while [ $i -le 40 ]; do
  echo "$((i * 10)) REM MAZE ROW $i: ####....####....####....####....####"
  i=$((i + 1))
done > MAZE.BAS
# Too short to shrink: stored as it is.
printf 'HI 1200 SAM\n' > SCORES.DAT
TZ=UTC touch -d '1987-04-21 09:15' READ.ME
TZ=UTC touch -d '1987-04-20 18:42' SCORES.DAT
TZ=UTC touch -d '1987-03-05 14:07' CHESS.BAS
TZ=UTC touch -d '1986-12-24 20:30' MAZE.BAS
TZ=UTC arc a GAMES.ARC READ.ME CHESS.BAS MAZE.BAS SCORES.DAT >/dev/null
cd - >/dev/null
cp "$work/GAMES.ARC" GAMES.ARC
