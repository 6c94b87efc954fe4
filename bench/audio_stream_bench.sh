#!/usr/bin/env bash
# Streamed sound files: runs build/audio_stream_bench (cost of adding a sound
# on the simulation thread, time until heard, decoded bytes held, ten streams
# served at 60 Hz) over tracks made here from a generated signal (sox, oggenc,
# lame; kept in build/bench-audio/ for later runs), then the engine itself on
# bench/games/music_player: resident memory of the game silent and playing a
# five-minute Ogg track, and the tick rate with ten streamed tracks. Headless
# (OpenAL Soft's null backend mixes in real time). One line per figure.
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
run_game() {  # name tracks... ; prints the resident memory (kB) at 8 s and the timing line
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
  local rss
  rss="$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")"
  wait "$pid"
  pid=""
  echo "rss_kb_at_8s_$name $rss"
  echo "ticks_120_to_720_wall_s_and_entries_$name $(cat "$work/game/timing.txt")"
}
run_game silent
run_game five_minute_ogg five_minutes.ogg
run_game ten_streams ten_minutes.ogg ten_minutes.mp3 ten_minutes.wav five_minutes.ogg ten_minutes.ogg \
  ten_minutes.mp3 ten_minutes.wav five_minutes.ogg ten_minutes.ogg ten_minutes.mp3
