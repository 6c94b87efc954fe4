#!/usr/bin/env bash
# CPU an idle game costs: the empty-tick game runs for IDLE_SECONDS (default
# 20) with the dummy video driver and, when Xvfb is installed, on a virtual
# X display with the engine's default renderer choice and with OpenGL forced
# (Mesa's software rasteriser without a GPU). Prints the share of one core
# the process used, from its own CPU times in /proc. One line per figure.
#
#   bench/idle_cpu.sh [build_dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
seconds="${IDLE_SECONDS:-20}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$build/marrowlark" "$build/font.ttf" "$work/"
cp -r "$root/bench/games/empty_tick" "$work/game"
ticks="$(getconf CLK_TCK)"

# Runs the engine with the given environment and extra arguments for
# $seconds after a 2-second warm-up; prints the share of one core.
measure() {
  (cd "$work" && exec env "$@" ALSOFT_DRIVERS=null ./marrowlark game --set log.stdout false \
     ${EXTRA_ARGS:-}) >/dev/null 2>&1 &
  local pid=$!
  sleep 2
  local before after
  before="$(awk '{ print $14 + $15 }' "/proc/$pid/stat")"
  sleep "$seconds"
  after="$(awk '{ print $14 + $15 }' "/proc/$pid/stat")"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk -v b="$before" -v a="$after" -v t="$ticks" -v s="$seconds" \
    'BEGIN { printf "%.1f\n", (a - b) / t / s * 100 }'
}

echo "idle_cpu_percent_dummy $(measure SDL_VIDEODRIVER=dummy)"
if command -v Xvfb >/dev/null; then
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x720x24 -nolisten tcp 2>/dev/null)
  xvfb_pid=$!
  read -r -t 10 display <&3 || display=""
  trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
  if [ -n "$display" ]; then
    for driver in auto opengl; do
      value="$(EXTRA_ARGS="--set renderer.driver $driver" measure SDL_VIDEODRIVER=x11 DISPLAY=":$display")"
      echo "idle_cpu_percent_xvfb_$driver $value"
    done
  fi
fi
