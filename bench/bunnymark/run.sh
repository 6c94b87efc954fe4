#!/usr/bin/env bash
# The bunnymark: the same sprite scene in our engine and in the peer engine
# (LÖVE), plus the two floors measured by our own programs, then one summary
# line of ratios and a table.
#
#   bench/bunnymark/run.sh [build_dir]        (default: build/)
#
# Environment:
#   BUNNYMARK_COUNTS   sprite counts (default "500 1000 2000 5000 8000 10000 20000")
#   BUNNYMARK_ROUNDS   interleaved rounds; figures are medians over them (3)
#   BUNNYMARK_TABLE    where the table goes (default bench/bunnymark/results.md)
#   BUNNYMARK_CONFIGS  the configurations to run (default: all of them)
#
# Installs what only this bench needs (love, xvfb, xauth, libgl1-mesa-dri)
# when missing. Every run draws a 26x37 sprite (made by make_sprite.py) N
# times at 1280x720, 30 warm-up frames then 300 measured, audio off, vsync
# off. Runs of one round go in a rotating order so slow drifts of the
# machine's load spread over all configurations.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
here="$root/bench/bunnymark"
build="$(cd "${1:-$root/build}" 2>/dev/null && pwd || echo "${1:-$root/build}")"
counts="${BUNNYMARK_COUNTS:-500 1000 2000 5000 8000 10000 20000}"
rounds="${BUNNYMARK_ROUNDS:-3}"
table="${BUNNYMARK_TABLE:-$here/results.md}"
xvfb=(xvfb-run -a -s "-screen 0 1280x720x24")
# Each run names its video and render drivers itself (make exports a dummy
# video driver when there is no display).
unset SDL_VIDEODRIVER SDL_RENDER_DRIVER
# A peer-engine run slower than this per frame makes the same
# configuration skip the larger counts of its round: they can only be
# slower, and at 300 frames they would take minutes. (Ours always run: the
# simulation is paced at 60 Hz, so a run takes about 6 s at any count, and
# its figures feed the ratios.)
skip_above_ms=50

need=()
command -v love >/dev/null || need+=(love)
command -v xvfb-run >/dev/null || need+=(xvfb)
command -v xauth >/dev/null || need+=(xauth)
dpkg -s libgl1-mesa-dri >/dev/null 2>&1 || need+=(libgl1-mesa-dri)
if [ ${#need[@]} -gt 0 ]; then
  echo "bunnymark: installing ${need[*]}" >&2
  apt-get update >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}" >/dev/null
fi

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target marrowlark bunny_script_floor_bench bunny_render_floor_bench \
  >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$here/make_sprite.py" "$work/bunny.png"
mkdir -p "$work/engine"
cp "$build/marrowlark" "$build/font.ttf" "$work/engine/"
cp -r "$here/game" "$work/engine/game"
mkdir -p "$work/engine/game/sprites"
cp "$work/bunny.png" "$work/engine/game/sprites/bunny.png"
results="$work/results.tsv"
: >"$results"

# ours VARIANT DRIVER N -> "sim_frame=.. sim_tick=.. sim_draw=.. render=.. interpret=.. present=.. wall_s=.."
ours() {
  local variant="$1" driver="$2" count="$3" log="$work/ours.log"
  local -a launch=(env ALSOFT_DRIVERS=null)
  case "$driver" in
    dummy) launch+=(SDL_VIDEODRIVER=dummy) ;;
    xvfb) launch+=("${xvfb[@]}") ;;
    xvfb_software) launch+=(SDL_RENDER_DRIVER=software "${xvfb[@]}") ;;
  esac
  rm -f "$work/engine/game/bunnymark_result.txt"
  (cd "$work/engine" && timeout 600 "${launch[@]}" ./marrowlark game \
    --set bunnymark.count "$count" --set bunnymark.variant "$variant" \
    --set renderer.vsync false --set renderer.background_sleep 0 \
    --set log.stdout_color false >"$log" 2>&1) || true
  python3 - "$log" "$work/engine/game/bunnymark_result.txt" <<'PY'
import re, sys
text = open(sys.argv[1], errors="replace").read()
sim = re.search(r"Simulation stats: median of \d+ frames: frame ([\d.]+) ms, tick ([\d.]+) ms, "
                r"draw ([\d.]+) ms", text)
ren = re.search(r"Render stats: median of \d+ iterations: iteration ([\d.]+) ms, "
                r"interpret ([\d.]+) ms, present ([\d.]+) ms", text)
if not sim or not ren:
    print("failed=1")
    sys.exit()
try:
    wall = open(sys.argv[2]).read().split()[3]
except (OSError, IndexError):
    wall = "nan"
print("sim_frame=%s sim_tick=%s sim_draw=%s render=%s interpret=%s present=%s wall_s=%s"
      % (sim.group(1), sim.group(2), sim.group(3), ren.group(1), ren.group(2), ren.group(3), wall))
PY
}

# peer JIT N -> "full=.. update=.. draw=.."
peer() {
  local jit="$1" count="$2" out="$work/love.txt"
  rm -f "$out"
  (cd "$work" && timeout 900 env BUNNYMARK_COUNT="$count" BUNNYMARK_JIT="$jit" \
    BUNNYMARK_SPRITE="$work/bunny.png" BUNNYMARK_OUT="$out" "${xvfb[@]}" love "$here/love" \
    >"$work/love.log" 2>&1) || true
  if [ -s "$out" ]; then
    awk '{ printf "full=%s update=%s draw=%s\n", $4, $6, $8 }' "$out"
  else
    echo "failed=1"
  fi
}

script_floor() {
  "$build/bunny_script_floor_bench" "$2" "$1" "$here/game/app/main.rb" |
    awk '/_p50_ms/ { printf "sim_frame=%s\n", $2 }'
}

render_floor() {
  SDL_VIDEODRIVER=dummy "$build/bunny_render_floor_bench" "$1" "$work/bunny.png" |
    awk '/^render_floor_p50_ms/ { printf "render=%s\n", $2 }'
}

# Both floors at the same time, as our two threads run: what the machine's
# cores give two busy threads at once.
floors_together() {
  "$build/bunny_script_floor_bench" "$1" state "$here/game/app/main.rb" >"$work/script_floor.txt" &
  local script_pid=$!
  SDL_VIDEODRIVER=dummy "$build/bunny_render_floor_bench" "$1" "$work/bunny.png" >"$work/render_floor.txt"
  wait "$script_pid"
  awk '/_p50_ms/ { printf "sim_frame=%s ", $2 }' "$work/script_floor.txt"
  awk '/^render_floor_p50_ms/ { printf "render=%s\n", $2 }' "$work/render_floor.txt"
}

run_config() {
  local config="$1" count="$2"
  case "$config" in
    ours_state_dummy) ours state dummy "$count" ;;
    ours_new_hash_dummy) ours new_hash dummy "$count" ;;
    ours_state_xvfb) ours state xvfb "$count" ;;
    ours_new_hash_xvfb) ours new_hash xvfb "$count" ;;
    ours_state_xvfb_software) ours state xvfb_software "$count" ;;
    love_jit) peer on "$count" ;;
    love_nojit) peer off "$count" ;;
    script_floor_state) script_floor state "$count" ;;
    script_floor_new_hash) script_floor new_hash "$count" ;;
    render_floor) render_floor "$count" ;;
    floors_together) floors_together "$count" ;;
  esac
}

configs=(ours_state_dummy love_jit script_floor_state ours_new_hash_dummy render_floor
         ours_state_xvfb love_nojit script_floor_new_hash ours_new_hash_xvfb
         ours_state_xvfb_software floors_together)
if [ -n "${BUNNYMARK_CONFIGS:-}" ]; then
  read -r -a configs <<<"$BUNNYMARK_CONFIGS"
fi
echo "bunnymark: load before: $(uptime)" >&2
for round in $(seq 1 "$rounds"); do
  # Rotate the order each round.
  shift_by=$(( (round - 1) * 3 % ${#configs[@]} ))
  ordered=("${configs[@]:shift_by}" "${configs[@]:0:shift_by}")
  declare -A slow=()
  for count in $counts; do
    for config in "${ordered[@]}"; do
      if [ -n "${slow[$config]:-}" ]; then
        echo -e "$config\t$count\t$round\tskipped=1" >>"$results"
        continue
      fi
      figures="$(run_config "$config" "$count")"
      echo -e "$config\t$count\t$round\t$figures" >>"$results"
      echo "bunnymark: round $round N=$count $config: $figures" >&2
      frame="$(echo "$figures" | tr ' ' '\n' | awk -F= '$1 == "full" { print $2 + 0 }')"
      if [ -n "$frame" ] && awk -v f="$frame" -v limit="$skip_above_ms" 'BEGIN { exit !(f > limit) }'; then
        slow[$config]=1
      fi
    done
  done
  unset slow
done
echo "bunnymark: load after: $(uptime)" >&2
cp "$results" "${table%.md}.tsv"
python3 "$here/summarise.py" "$results" "$table"
