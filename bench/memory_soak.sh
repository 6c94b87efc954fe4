#!/usr/bin/env bash
# Resident memory of the engine running an empty game, sampled every 30 s
# for 5 minutes (override with SOAK_SECONDS). Flat figures mean no growth.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${SOAK_SECONDS:-300}"
work="$(mktemp -d)"
cp "$root/build/marrowlark" "$root/build/font.ttf" "$work/"
cp -r "$root/bench/games/empty_tick" "$work/game"
cd "$work"
SDL_VIDEODRIVER=dummy ALSOFT_DRIVERS=null ./marrowlark game --set log.stdout false &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
sleep 5
for ((t = 5; t <= seconds; t += 30)); do
  rss=$(awk '/VmRSS/ { print $2 }' /proc/$pid/status)
  echo "rss_kb_at_${t}s $rss"
  sleep 30
done
