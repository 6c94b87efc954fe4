#!/usr/bin/env bash
# Installs every Debian package the engine, its build and its tests need.
# Idempotent: packages already present are skipped, and nothing runs apt when
# all of them are installed. This is the only install step of the project.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config
  # engine libraries
  libsdl2-dev libmruby-dev mruby libphysfs-dev libcjson-dev libopenal-dev
  libstb-dev libcurl4-openssl-dev libexpat1-dev libmpg123-dev
  # tests
  libgtest-dev fonts-dejavu-core sox libsox-fmt-mp3 lame vorbis-tools curl
  # HTTP client tests: servers on 127.0.0.1 and a self-signed certificate
  python3 openssl ca-certificates
  # input tests: a virtual X server and a tool that sends it keys and clicks
  xvfb xauth xdotool
  # development server pages: a headless browser driven over its DevTools protocol
  chromium
  # audio tests: real sound files and reference decoders for streamed music
  sound-theme-freedesktop mpg123
  # font fuzzing: real TrueType fonts to mutate
  fonts-freefont-ttf fonts-noto-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
