#!/usr/bin/env bash
# The bunnymark: the same scenes in our engine and in the peer engine
# (LÖVE), every configuration on one virtual X display (Xvfb 1280x720x24),
# then one summary line of ratios and a table.
#
#   bench/bunnymark/run.sh [build_dir]        (default: build/)
#
# Scenes (bench/bunnymark/game and bench/bunnymark/love):
#   sprites      N 26x37 sprites falling and bouncing (made by make_sprite.py)
#   rotated      the same, each sprite turned by an angle that changes
#   scaled       the same, each sprite drawn at twice its size
#   labels       N labels whose text changes every frame, in the same font
#                at the same glyph size in both engines (label_size.py)
#   first_frame  one sprite and one label: the time from launching the
#                process to the end of presenting its first frame
# Configurations:
#   ours_auto      our engine's own renderer choice (no cvar, no
#                  SDL_RENDER_DRIVER)
#   ours_opengl    --set renderer.driver opengl (SDL's OpenGL renderer, the
#                  choice before the engine chose for itself)
#   ours_software  --set renderer.driver software
#   love_jit       LÖVE 11.4 as it starts (LuaJIT's compiler on)
# and, only when named in BUNNYMARK_CONFIGS: love_nojit; ours_dummy (the
# dummy video driver: no display at all); and for the sprites scene the
# floors measured by our own programs, script_floor, render_floor and
# floors_together.
#
# Environment:
#   BUNNYMARK_COUNTS          sprite counts (500 1000 2000 5000 8000 10000 20000)
#   BUNNYMARK_LABEL_COUNTS    label counts (250 500 1000 2000 4000)
#   BUNNYMARK_VARIANT_COUNTS  rotated and scaled sprite counts (1000 4000)
#   BUNNYMARK_ROUNDS          interleaved rounds; figures are medians (3)
#   BUNNYMARK_FRAMES          measured frames per run, after 30 warm-up (150)
#   BUNNYMARK_SCENES          scenes to run (sprites rotated scaled labels first_frame)
#   BUNNYMARK_CONFIGS         configurations of the sprites, labels and
#                             first_frame scenes (ours_auto ours_opengl
#                             ours_software love_jit)
#   BUNNYMARK_VARIANT_CONFIGS configurations of the rotated and scaled
#                             scenes (ours_auto ours_opengl)
#   BUNNYMARK_IDLE_SECONDS    seconds per idle-CPU measurement of an empty
#                             game (bench/idle_cpu.sh); 0 skips it (10)
#   BUNNYMARK_FONT            the labels' font (DejaVu Sans, fonts-dejavu-core)
#   BUNNYMARK_FONT_EM         the labels' em in pixels (20)
#   BUNNYMARK_TABLE           where the table goes (bench/bunnymark/results.md)
#
# Installs what only this bench needs (love, xvfb, libgl1-mesa-dri,
# fonts-dejavu-core) when missing. Every run is 1280x720, audio on the null
# driver, vsync off. Runs of one round go in a rotating order so slow drifts
# of the machine's load spread over all configurations.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
here="$root/bench/bunnymark"
build="$(cd "${1:-$root/build}" 2>/dev/null && pwd || echo "${1:-$root/build}")"
sprite_counts="${BUNNYMARK_COUNTS:-500 1000 2000 5000 8000 10000 20000}"
label_counts="${BUNNYMARK_LABEL_COUNTS:-250 500 1000 2000 4000}"
variant_counts="${BUNNYMARK_VARIANT_COUNTS:-1000 4000}"
rounds="${BUNNYMARK_ROUNDS:-3}"
frames="${BUNNYMARK_FRAMES:-150}"
scenes="${BUNNYMARK_SCENES:-sprites rotated scaled labels first_frame}"
idle_seconds="${BUNNYMARK_IDLE_SECONDS:-10}"
font="${BUNNYMARK_FONT:-/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf}"
font_em="${BUNNYMARK_FONT_EM:-20}"
table="${BUNNYMARK_TABLE:-$here/results.md}"
read -r -a configs <<<"${BUNNYMARK_CONFIGS:-ours_auto ours_opengl ours_software love_jit}"
read -r -a variant_configs <<<"${BUNNYMARK_VARIANT_CONFIGS:-ours_auto ours_opengl}"
# Each run names its video and render drivers itself (make exports a dummy
# video driver when there is no display).
unset SDL_VIDEODRIVER SDL_RENDER_DRIVER
# A peer-engine run slower than this per frame makes the same scene and
# configuration skip the larger counts of its round: they can only be
# slower, and would take minutes. (Ours always run: the simulation is paced
# at 60 Hz, so a run takes the same few seconds at any count.)
skip_above_ms=50

need=()
command -v love >/dev/null || need+=(love)
command -v Xvfb >/dev/null || need+=(xvfb)
dpkg -s libgl1-mesa-dri >/dev/null 2>&1 || need+=(libgl1-mesa-dri)
[ -e "$font" ] || need+=(fonts-dejavu-core)
if [ ${#need[@]} -gt 0 ]; then
  echo "bunnymark: installing ${need[*]}" >&2
  apt-get update >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}" >/dev/null
fi

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target marrowlark bunny_script_floor_bench bunny_render_floor_bench \
  >/dev/null

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
python3 "$here/make_sprite.py" "$work/bunny.png"
mkdir -p "$work/engine"
cp "$build/marrowlark" "$build/font.ttf" "$build/console-logo.png" "$work/engine/"
cp -r "$here/game" "$work/engine/game"
mkdir -p "$work/engine/game/sprites" "$work/engine/game/fonts"
cp "$work/bunny.png" "$work/engine/game/sprites/bunny.png"
cp "$font" "$work/engine/game/fonts/label.ttf"
size_px="$(python3 "$here/label_size.py" "$font" "$font_em")"
results="$work/results.tsv"
: >"$results"

# One X server for every run of both engines.
exec 3< <(exec Xvfb -displayfd 1 -screen 0 1280x720x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r -t 20 display <&3 || { echo "bunnymark: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

# launch.py FILE COMMAND...: writes the launch time to FILE
# (CLOCK_MONOTONIC_RAW in seconds: the clock SDL's performance counter
# reads, which our engine logs with its first frame and the peer's script
# reads after its first present), then becomes COMMAND.
cat >"$work/launch.py" <<'PY'
import os, sys, time
with open(sys.argv[1], "w") as f:
    f.write("%.6f\n" % time.clock_gettime(time.CLOCK_MONOTONIC_RAW))
os.execvp(sys.argv[2], sys.argv[2:])
PY

# ours SCENE DRIVER N -> "sim_frame=.. sim_tick=.. sim_draw=.. render=.. interpret=.. present=..
#                         wall_s=.. first_frame=.. first_frame_boot=.."
ours() {
  local scene="$1" driver="$2" count="$3" log="$work/ours.log"
  local -a environment=(ALSOFT_DRIVERS=null) settings=()
  case "$driver" in
    dummy) environment+=(SDL_VIDEODRIVER=dummy) ;;
    auto) environment+=(SDL_VIDEODRIVER=x11) ;;
    *) environment+=(SDL_VIDEODRIVER=x11) settings+=(--set renderer.driver "$driver") ;;
  esac
  rm -f "$work/engine/game/bunnymark_result.txt" "$work/launched.txt"
  (cd "$work/engine" && timeout 600 env "${environment[@]}" \
    python3 "$work/launch.py" "$work/launched.txt" ./marrowlark game \
    --set bunnymark.scene "$scene" --set bunnymark.count "$count" --set bunnymark.frames "$frames" \
    --set bunnymark.font fonts/label.ttf --set bunnymark.size_px "$size_px" \
    --set renderer.vsync false --set renderer.background_sleep 0 "${settings[@]}" \
    --set log.stdout_color false >"$log" 2>&1) || true
  python3 - "$log" "$work/engine/game/bunnymark_result.txt" "$work/launched.txt" "$scene" <<'PY'
import re, sys
text = open(sys.argv[1], errors="replace").read()
figures = []
first = re.search(r"First frame presented ([\d.]+) ms after start \(performance counter ([\d.]+) s\)", text)
try:
    launched = float(open(sys.argv[3]).read())
except (OSError, ValueError):
    launched = None
if first and launched is not None:
    figures.append("first_frame=%.1f first_frame_boot=%s" % ((float(first.group(2)) - launched) * 1000,
                                                             first.group(1)))
sim = re.search(r"Simulation stats: median of \d+ frames: frame ([\d.]+) ms, tick ([\d.]+) ms, "
                r"draw ([\d.]+) ms", text)
ren = re.search(r"Render stats: median of \d+ iterations: iteration ([\d.]+) ms, "
                r"interpret ([\d.]+) ms, present ([\d.]+) ms", text)
if sim and ren:
    try:
        wall = open(sys.argv[2]).read().split()[3]
    except (OSError, IndexError):
        wall = "nan"
    figures.append("sim_frame=%s sim_tick=%s sim_draw=%s render=%s interpret=%s present=%s wall_s=%s"
                   % (sim.group(1), sim.group(2), sim.group(3), ren.group(1), ren.group(2),
                      ren.group(3), wall))
elif sim:
    # The render thread finished no iteration while the simulation measured
    # its frames: far over budget, with no figure to show.
    figures.append("sim_frame=%s render_starved=1" % sim.group(1))
elif sys.argv[4] != "first_frame" or not figures:
    figures.append("failed=1")
    sys.stderr.write("bunnymark: no timing statistics in our engine's log; its end:\n"
                     + "".join(text.splitlines(True)[-8:]))
print(" ".join(figures))
PY
}

# peer SCENE JIT N -> "full=.. update=.. draw=.." or "first_frame=.."
peer() {
  local scene="$1" jit="$2" count="$3" out="$work/love.txt"
  rm -f "$out" "$work/launched.txt"
  (cd "$work" && timeout 900 env ALSOFT_DRIVERS=null BUNNYMARK_SCENE="$scene" BUNNYMARK_COUNT="$count" \
    BUNNYMARK_FRAMES="$frames" BUNNYMARK_JIT="$jit" BUNNYMARK_SPRITE="$work/bunny.png" \
    BUNNYMARK_FONT="$font" BUNNYMARK_FONT_SIZE="$font_em" BUNNYMARK_OUT="$out" \
    python3 "$work/launch.py" "$work/launched.txt" love "$here/love" \
    >"$work/love.log" 2>&1) || true
  if [ ! -s "$out" ]; then
    echo "failed=1"
  elif [ "$scene" = first_frame ]; then
    awk -v launched="$(cat "$work/launched.txt")" \
      '$1 == "first_frame_clock_s" { printf "first_frame=%.1f\n", ($2 - launched) * 1000 }' "$out"
  else
    awk '{ printf "full=%s update=%s draw=%s\n", $4, $6, $8 }' "$out"
  fi
}

script_floor() {
  "$build/bunny_script_floor_bench" "$1" state "$here/game/app/main.rb" |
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

# run_config SCENE CONFIG N: the figures, or nothing when the configuration
# does not apply to the scene.
run_config() {
  local scene="$1" config="$2" count="$3"
  case "$config" in
    ours_auto) ours "$scene" auto "$count" ;;
    ours_opengl) ours "$scene" opengl "$count" ;;
    ours_software) ours "$scene" software "$count" ;;
    ours_dummy) ours "$scene" dummy "$count" ;;
    love_jit) peer "$scene" on "$count" ;;
    love_nojit) peer "$scene" off "$count" ;;
    script_floor | render_floor | floors_together)
      if [ "$scene" = sprites ]; then "$config" "$count"; fi ;;
    *) echo "bunnymark: unknown configuration $config" >&2 ;;
  esac
}

scene_counts() {
  case "$1" in
    sprites) echo "$sprite_counts" ;;
    rotated | scaled) echo "$variant_counts" ;;
    labels) echo "$label_counts" ;;
    first_frame) echo 1 ;;
  esac
}

echo "bunnymark: display $DISPLAY, label size_px $size_px for em $font_em, $frames frames per run" >&2
echo "bunnymark: load before: $(uptime)" >&2
for round in $(seq 1 "$rounds"); do
  for scene in $scenes; do
    if [ "$scene" = rotated ] || [ "$scene" = scaled ]; then
      list=("${variant_configs[@]}")
    else
      list=("${configs[@]}")
    fi
    # Rotate the order each round.
    shift_by=$(( (round - 1) % ${#list[@]} ))
    ordered=("${list[@]:shift_by}" "${list[@]:0:shift_by}")
    declare -A slow=()
    for count in $(scene_counts "$scene"); do
      for config in "${ordered[@]}"; do
        if [ -n "${slow[$config]:-}" ]; then
          echo -e "$scene\t$config\t$count\t$round\tskipped=1" >>"$results"
          continue
        fi
        figures="$(run_config "$scene" "$config" "$count")"
        [ -n "$figures" ] || continue
        echo -e "$scene\t$config\t$count\t$round\t$figures" >>"$results"
        echo "bunnymark: round $round $scene N=$count $config: $figures" >&2
        frame="$(echo "$figures" | tr ' ' '\n' | awk -F= '$1 == "full" { print $2 + 0 }')"
        if [ -n "$frame" ] && awk -v f="$frame" -v limit="$skip_above_ms" 'BEGIN { exit !(f > limit) }'; then
          slow[$config]=1
        fi
      done
    done
    unset slow
  done
done
echo "bunnymark: load after: $(uptime)" >&2

if [ "$idle_seconds" -gt 0 ]; then
  IDLE_SECONDS="$idle_seconds" "$root/bench/idle_cpu.sh" "$build" | while read -r name value; do
    echo -e "idle\t${name#idle_cpu_percent_}\t0\t1\tidle_cpu=$value" >>"$results"
    echo "bunnymark: $name $value" >&2
  done
fi

cp "$results" "${table%.md}.tsv"
python3 "$here/summarise.py" "$results" "$table"
