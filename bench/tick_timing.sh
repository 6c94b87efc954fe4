#!/usr/bin/env bash
# Wall time of 600 game ticks (should be 10 s: 60 ticks a second), measured
# inside the game from tick 0 to tick 600. Runs headless. One line per figure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root/build/marrowlark" "$root/build/font.ttf" "$work/"
cp -r "$root/bench/games/tick_timing" "$work/game"
(cd "$work" && SDL_VIDEODRIVER=dummy ALSOFT_DRIVERS=null ./marrowlark game --set log.stdout false)
elapsed="$(cat "$work/game/timing.txt")"
echo "ticks_600_wall_s $elapsed"
awk -v e="$elapsed" 'BEGIN { printf "ticks_600_error_percent %.3f\n", (e - 10.0) / 10.0 * 100 }'
