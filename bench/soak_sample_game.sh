#!/usr/bin/env bash
# Soak test of the sample game (not run in CI): mygame/ runs headless for
# SOAK_MINUTES minutes (default 30) driven by a replay of scripted input at
# speed 1. Title, play and game-over screens cycle for the whole run, with
# keyboard, mouse and controller input. Checks and prints:
#   - resident memory (VmRSS) every 30 s; no growth over the last 20 minutes
#     (the last two thirds of a run shorter than 30 minutes);
#   - no error lines in the log and no exception report;
#   - frame pacing: game ticks per second of wall time, overall and per
#     30-second window, from a probe that appends "<tick> <time>" every 60
#     ticks to a file (the probe is added to the copy of the game only).
# Usage: bench/soak_sample_game.sh            (30 minutes)
#        SOAK_MINUTES=2 bench/soak_sample_game.sh
# Uses build/marrowlark (BUILD_DIR=... to pick another build directory).
# Exit status 0 when every check passed, 1 otherwise.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
minutes="${SOAK_MINUTES:-30}"
build_dir="${BUILD_DIR:-$root/build}"
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
interval=30
rss_tolerance_kb="${SOAK_RSS_TOLERANCE_KB:-1024}"

if [[ ! -x "$build_dir/marrowlark" ]]; then
  echo "no executable at $build_dir/marrowlark (build first)" >&2
  exit 2
fi

work="$(mktemp -d)"
pid=""
cleanup() {
  if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if [[ -z "${SOAK_KEEP:-}" ]]; then rm -rf "$work"; else echo "kept $work"; fi
}
trap cleanup EXIT

cp "$build_dir/marrowlark" "$work/"
[[ -f "$build_dir/font.ttf" ]] && cp "$build_dir/font.ttf" "$work/"
cp -r "$root/mygame" "$work/mygame"
rm -rf "$work/mygame/saves"

# The probe: wraps the game's tick and appends the game tick number and the
# wall time every 60 ticks.
cat > "$work/mygame/app/soak_probe.rb" <<'RUBY'
alias soak_probe_game_tick tick
def tick(args)
  soak_probe_game_tick(args)
  if args.state.tick_count % 60 == 0
    $nox.append_file_root("soak_ticks.txt", "#{args.state.tick_count} #{Time.now.to_f}\n")
  end
end
RUBY
printf '\nrequire "app/soak_probe.rb"\n' >> "$work/mygame/app/main.rb"

# The replay: scripted input for the whole run, generated with a fixed seed.
ticks=$((minutes * 3600 + 3600))
python3 - "$work/mygame/soak_replay.txt" "$ticks" <<'PY'
import random
import sys

path, total = sys.argv[1], int(sys.argv[2])
rng = random.Random(2026)
ENTER, SPACE, P, M = 13, 32, 112, 109
ARROWS = [1073741903, 1073741904, 1073741905, 1073741906]  # right left down up
WASD = [119, 97, 115, 100]
PAD_A, PAD_START, PAD_SELECT = 15, 13, 28
PAD_DIRECTIONS = [24, 25, 26, 27]
TWO_VALUE_CALLS = ("key_down_raw", "key_up_raw", "mouse_move")
events = []  # (tick, name, values)


def add(tick, name, *values):
    if tick < total - 60:
        events.append((tick, name, values))


tick = 90
next_start = 90
while tick < total:
    if tick >= next_start:
        # Start (or leave the game-over screen) with one of the three devices.
        device = rng.randrange(3)
        if device == 0:
            key = rng.choice([ENTER, SPACE])
            add(tick, "key_down_raw", key, 0)
            add(tick + 3, "key_up_raw", key, 0)
        elif device == 1:
            add(tick, "mouse_move", rng.randrange(1280), rng.randrange(720))
            add(tick + 1, "mouse_button_pressed", 1)
            add(tick + 4, "mouse_button_up", 1)
        else:
            add(tick, "key_down_player_one", PAD_A)
            add(tick + 3, "key_up_player_one", PAD_A)
        next_start = tick + rng.randrange(240, 900)
        tick += 10
        continue
    kind = rng.randrange(10)
    length = rng.randrange(15, 70)
    if kind < 4:  # keyboard: arrows or WASD, sometimes two at once
        keys = [rng.choice(rng.choice([ARROWS, WASD]))]
        if rng.randrange(3) == 0:
            keys.append(rng.choice(ARROWS))
        for key in keys:
            add(tick, "key_down_raw", key, 0)
        for key in keys:
            add(tick + length, "key_up_raw", key, 0)
    elif kind < 6:  # controller d-pad: down, held every tick, up
        button = rng.choice(PAD_DIRECTIONS)
        add(tick, "key_down_player_one", button)
        for t in range(tick + 1, tick + length):
            add(t, "key_held_player_one", button)
        add(tick + length, "key_up_player_one", button)
    elif kind < 8:  # controller stick
        add(tick, "left_analog_x_player_1", rng.randrange(-32000, 32000))
        add(tick, "left_analog_y_player_1", rng.randrange(-32000, 32000))
        add(tick + length, "left_analog_x_player_1", 0)
        add(tick + length, "left_analog_y_player_1", 0)
    elif kind == 8:  # mouse: hold the button and drag
        x, y = rng.randrange(1280), rng.randrange(720)
        add(tick, "mouse_move", x, y)
        add(tick + 1, "mouse_button_pressed", 1)
        for step in range(2, length, 6):
            x = min(1279, max(0, x + rng.randrange(-60, 61)))
            y = min(719, max(0, y + rng.randrange(-60, 61)))
            add(tick + step, "mouse_move", x, y)
        add(tick + length, "mouse_button_up", 1)
    else:  # pause and resume, or music off and on again
        key = rng.choice([P, M])
        add(tick, "key_down_raw", key, 0)
        add(tick + 2, "key_up_raw", key, 0)
        add(tick + length, "key_down_raw", key, 0)
        add(tick + length + 2, "key_up_raw", key, 0)
    tick += length + rng.randrange(5, 40)

events.sort(key=lambda e: e[0])
with open(path, "w") as f:
    f.write("replay_version 2.0\nstopped_at %d\nseed 4242\nrecorded_at soak script\n" % total)
    for order, (tick, name, values) in enumerate(events, 1):
        values = list(values)
        if len(values) == 1:
            values += [0]
        count = 2 if name in TWO_VALUE_CALLS else 1
        f.write("[:%s, %s, %d, %d, %d]\n" % (name, ", ".join(str(v) for v in values), count, order, tick))
PY

# A free port for the development server, so a second engine on this
# machine does not make it fail to listen.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

cd "$work"
start_wall=$(date +%s)
SDL_VIDEODRIVER=dummy ALSOFT_DRIVERS=null ./marrowlark mygame --replay soak_replay.txt --speed 1 \
  --set log.stdout false --set devserver.port "$port" > stdout.txt 2> stderr.txt &
pid=$!

echo "soak_minutes $minutes"
echo "replay_entries $(($(wc -l < mygame/soak_replay.txt) - 4))"
: > rss.txt
end_wall=$((start_wall + minutes * 60))
next=$((start_wall + interval))
while :; do
  now=$(date +%s)
  if ((now < next)); then sleep $((next - now)); fi
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "engine_exited_early yes"
    break
  fi
  elapsed=$(($(date +%s) - start_wall))
  rss=$(awk '/VmRSS/ { print $2 }' "/proc/$pid/status")
  load=$(cut -d' ' -f1 /proc/loadavg)
  echo "$elapsed $rss" >> rss.txt
  echo "rss_kb_at_${elapsed}s $rss load_1min $load"
  next=$((next + interval))
  ((next <= end_wall)) || break
done

alive=yes
kill -0 "$pid" 2>/dev/null || alive=no
status=-1
if [[ "$alive" == yes ]]; then
  kill -TERM "$pid"
  set +e
  wait "$pid"
  status=$?
  set -e
fi
pid=""

python3 - "$minutes" "$rss_tolerance_kb" "$alive" "$status" "$start_wall" <<'PY'
import os
import sys

minutes, tolerance, alive, status = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
run_start = float(sys.argv[5])  # wall time the engine was started; times below are relative to it
failures = []

# Memory: compare the start and the end of the window after warm-up (the
# median of three samples at each end, so one noisy sample does not decide).
samples = [tuple(map(int, line.split())) for line in open("rss.txt") if line.strip()]
window_start = (minutes - 20) * 60 if minutes > 20 else minutes * 60 // 3
window = [s for s in samples if s[0] >= window_start]
if len(window) >= 2:
    def median(values):
        return sorted(values)[len(values) // 2]
    head = median([s[1] for s in window[:3]])
    tail = median([s[1] for s in window[-3:]])
    growth = tail - head
    n = len(window)
    mean_t = sum(s[0] for s in window) / n
    mean_r = sum(s[1] for s in window) / n
    var = sum((s[0] - mean_t) ** 2 for s in window)
    slope = sum((s[0] - mean_t) * (s[1] - mean_r) for s in window) / var * 60 if var else 0.0
    print("rss_window_from_s %d" % window_start)
    print("rss_window_first_kb %d" % head)
    print("rss_window_last_kb %d" % tail)
    print("rss_window_min_kb %d" % min(s[1] for s in window))
    print("rss_window_max_kb %d" % max(s[1] for s in window))
    print("rss_window_growth_kb %d" % growth)
    print("rss_window_slope_kb_per_min %.1f" % slope)
    if growth > tolerance:
        failures.append("memory grew %d kB after warm-up (tolerance %d kB)" % (growth, tolerance))
else:
    failures.append("too few memory samples")

# Log: error-level lines ("! ") and the script layer's error markup.
log_path = "logs/mygame.log"
lines = open(log_path, encoding="utf-8", errors="replace").read().splitlines() if os.path.exists(log_path) else []
errors = [l for l in lines if l.startswith("! ") or "* ERROR" in l or "* EXCEPTION" in l]
warnings = [l for l in lines if l.startswith("# ")]
print("log_lines %d" % len(lines))
print("log_error_lines %d" % len(errors))
print("log_warning_lines %d" % len(warnings))
for l in errors[:10]:
    print("  error: " + l)
for l in warnings[:10]:
    print("  warning: " + l)
runs = sum(1 for l in lines if "Run over:" in l)
starts = sum(1 for l in lines if "Run started" in l)
print("runs_started %d" % starts)
print("runs_finished %d" % runs)
if errors:
    failures.append("%d error lines in the log" % len(errors))
if os.path.exists("logs/exceptions/mygame/current.txt"):
    failures.append("an exception report was written")
if starts == 0:
    failures.append("the scripted input never started a run")

# Frame pacing from the probe.
points = []
if os.path.exists("soak_ticks.txt"):
    for line in open("soak_ticks.txt"):
        parts = line.split()
        if len(parts) == 2:
            points.append((int(parts[0]), float(parts[1])))
# A replay start resets the game and its tick counter: keep the last run
# of increasing ticks.
tail_start = 0
for i in range(1, len(points)):
    if points[i][0] <= points[i - 1][0]:
        tail_start = i
points = points[tail_start:]
# Warm-up: loading and the replay's parse delay the first ticks, and the
# fixed-deadline pacing then catches up; measure from 5 s on.
points = [p for p in points if points and p[1] >= points[0][1] + 5]
if len(points) >= 2:
    total_ticks = points[-1][0] - points[0][0]
    total_time = points[-1][1] - points[0][1]
    overall = total_ticks / total_time
    window_rates = []
    j = 0
    for i in range(len(points)):
        while j < len(points) and points[j][1] - points[i][1] < 30:
            j += 1
        if j >= len(points):
            break
        window_rates.append(((points[j][0] - points[i][0]) / (points[j][1] - points[i][1]),
                             points[i][1] - run_start))
    gaps = [points[i + 1][1] - points[i][1] for i in range(len(points) - 1)]
    print("ticks_measured %d" % total_ticks)
    print("ticks_per_second_overall %.3f" % overall)
    if window_rates:
        slowest, fastest = min(window_rates), max(window_rates)
        print("ticks_per_second_30s_min %.3f (window from %.0f s)" % slowest)
        print("ticks_per_second_30s_max %.3f (window from %.0f s)" % fastest)
        window_rates = [rate for rate, _ in window_rates]
    worst = max(range(len(gaps)), key=lambda i: gaps[i])
    print("seconds_per_60_ticks_max %.3f (at %.0f s)" % (gaps[worst], points[worst][1] - run_start))
    if abs(overall - 60) > 0.5:
        failures.append("overall tick rate %.3f is not 60" % overall)
    if window_rates and (min(window_rates) < 58 or max(window_rates) > 62):
        failures.append("a 30 s window ran outside 58..62 ticks per second")
else:
    failures.append("no tick probe data")

print("engine_alive_at_end %s" % alive)
print("engine_exit_status %d" % status)
if alive != "yes":
    failures.append("the engine stopped before the end")
elif status != 0:
    failures.append("exit status %d after SIGTERM" % status)

for f in failures:
    print("FAIL " + f)
print("soak_result %s" % ("PASS" if not failures else "FAIL"))
sys.exit(1 if failures else 0)
PY
