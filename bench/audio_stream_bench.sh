#!/usr/bin/env bash
# Streamed sound files: runs build/audio_stream_bench (cost of adding a sound
# on the simulation thread, time until heard, decoded bytes held, ten streams
# served at 60 Hz and how often a queue ran dry) over tracks made here from a
# generated signal (sox, oggenc, lame; kept in build/bench-audio/ for later
# runs), then the engine itself on bench/games/music_player: resident memory
# of the game silent and playing a five-minute Ogg track, and the ticks in
# ten seconds with ten streamed tracks. Headless (OpenAL Soft's null backend
# mixes in real time). One line per figure, with its target; the last line
# is the load average, as figures depend on what else runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
tracks="$build/bench-audio"
mkdir -p "$tracks"
signal() {  # seconds output
  sox -n -r 44100 -b 16 -c 2 "$2" synth "$1" sine 100-3000 sine 2500-300 vol 0.4
}
[ -f "$tracks/five_minutes.ogg" ] || { signal 300 "$tracks/five.wav"; oggenc -Q -o "$tracks/five_minutes.ogg" "$tracks/five.wav"; rm "$tracks/five.wav"; }
[ -f "$tracks/ten_minutes.wav" ] || signal 600 "$tracks/ten_minutes.wav"
[ -f "$tracks/ten_minutes.ogg" ] || oggenc -Q -o "$tracks/ten_minutes.ogg" "$tracks/ten_minutes.wav"
[ -f "$tracks/ten_minutes.mp3" ] || lame --quiet "$tracks/ten_minutes.wav" "$tracks/ten_minutes.mp3"
[ -f "$tracks/short.wav" ] || sox -n -r 44100 -b 16 -c 1 "$tracks/short.wav" synth 0.5 sine 440 vol 0.5

"$build/audio_stream_bench" "$tracks"

work="$(mktemp -d)"
pid=""
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
cp "$build/marrowlark" "$build/font.ttf" "$work/"
run_game() {  # name tracks... ; sets rss_kb (resident memory at 8 s) and timing (ticks in 10 s, entries)
  local name="$1"; shift
  rm -rf "$work/game"
  cp -r "$root/bench/games/music_player" "$work/game"
  mkdir -p "$work/game/sounds"
  : > "$work/game/tracks.txt"
  for t in "$@"; do
    ln -f "$tracks/$t" "$work/game/sounds/$t" 2>/dev/null || cp "$tracks/$t" "$work/game/sounds/$t"
    echo "sounds/$t" >> "$work/game/tracks.txt"
  done
  (cd "$work" && SDL_VIDEODRIVER=dummy ALSOFT_DRIVERS=null exec ./marrowlark game --set log.stdout false) &
  pid=$!
  sleep 8
  rss_kb="$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")"
  wait "$pid"
  pid=""
  timing="$(cat "$work/game/timing.txt")"
  echo "rss_kb_at_8s_$name $rss_kb"
}
run_game silent
silent_kb="$rss_kb"
run_game five_minute_ogg five_minutes.ogg
echo "rss_kb_playing_five_minute_ogg_minus_silent $((rss_kb - silent_kb)) (target < 10240)"
run_game ten_streams ten_minutes.ogg ten_minutes.mp3 ten_minutes.wav five_minutes.ogg ten_minutes.ogg \
  ten_minutes.mp3 ten_minutes.wav five_minutes.ogg ten_minutes.ogg ten_minutes.mp3
read -r ticks entries <<< "$timing"
echo "engine_ten_streams_ticks_in_10s $ticks (target 600; $entries tracks playing)"
echo "load_average $(cut -d' ' -f1-3 /proc/loadavg)"
