#!/usr/bin/env bash
# Packages a game as one file: the engine executable with a zip of the game
# appended. The engine mounts its own executable as an archive at start, so
# the result runs from any folder with nothing beside it, as a production
# build (writes go to the per-user data directory, the development server
# stays off, logging uses the production defaults).
#
#   scripts/package-game.sh GAME_DIR [BUILD_DIR] [OUT_DIR]
#
# GAME_DIR   the game folder (app/main.rb, metadata/game_metadata.txt, ...)
# BUILD_DIR  where the built engine lives (default: build); its font.ttf
#            (the fallback font) and console-logo.png are packed with the game
# OUT_DIR    where the packaged executable goes (default: dist)
#
# The output is OUT_DIR/<gameid>, gameid read from the game's metadata.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "usage: $0 GAME_DIR [BUILD_DIR] [OUT_DIR]" >&2
  exit 2
fi
game_dir=${1%/}
build_dir=${2:-build}
out_dir=${3:-dist}
engine="$build_dir/marrowlark"
font="$build_dir/font.ttf"
logo="$build_dir/console-logo.png"
metadata="$game_dir/metadata/game_metadata.txt"

[ -f "$game_dir/app/main.rb" ] || { echo "$game_dir/app/main.rb not found: not a game folder" >&2; exit 1; }
[ -f "$metadata" ] || { echo "$metadata not found: the game id comes from it" >&2; exit 1; }
[ -x "$engine" ] || { echo "$engine not found: build the engine first (make build)" >&2; exit 1; }
[ -f "$font" ] || { echo "$font not found: build the engine first (make build)" >&2; exit 1; }
[ -f "$logo" ] || { echo "$logo not found: build the engine first (make build)" >&2; exit 1; }

mkdir -p "$out_dir"
python3 - "$game_dir" "$engine" "$font" "$logo" "$out_dir" <<'PY'
import os, re, shutil, stat, sys, tempfile, time, zipfile

game_dir, engine, font, logo, out_dir = sys.argv[1:6]

# The game id, read the way the engine reads metadata: NAME=VALUE lines,
# keys compared without case, "#" and ";" lines are comments.
game_id = None
with open(os.path.join(game_dir, "metadata", "game_metadata.txt"), encoding="utf-8") as f:
    for line in f.read().splitlines():
        line = line.strip()
        if not line or line[0] in "#;" or "=" not in line:
            continue
        key, value = line.split("=", 1)
        if key.strip().lower() == "gameid":
            game_id = value.strip()
if not game_id:
    sys.exit("metadata/game_metadata.txt has no gameid")
if not re.fullmatch(r"[A-Za-z0-9._-]+", game_id) or game_id in (".", ".."):
    sys.exit(f"gameid '{game_id}' cannot be a file name (letters, digits, '.', '_' and '-' only)")

# What a development run leaves in the game folder is not part of the game.
SKIPPED_DIRS = {"logs", "tmp", "mailbox-processed", ".git"}
SKIPPED_FILES = {"user_cvars.txt", "user_controller_mappings.txt"}
MARKER = "metadata/MARROWLARK_PRODUCTION_BUILD"

entries = []
for root, dirs, files in os.walk(game_dir):
    rel_root = os.path.relpath(root, game_dir)
    dirs[:] = sorted(d for d in dirs
                     if not (rel_root == "." and d in SKIPPED_DIRS) and not d.startswith("."))
    for name in sorted(files):
        if name.startswith("."):
            continue
        rel = os.path.normpath(os.path.join(rel_root, name)).replace(os.sep, "/")
        if rel in SKIPPED_FILES or rel == MARKER:
            continue
        entries.append((rel, os.path.join(root, name)))

names = {rel for rel, _ in entries}
output = os.path.join(out_dir, game_id)
fd, staging = tempfile.mkstemp(prefix=f".{game_id}.", dir=out_dir)
os.close(fd)
try:
    shutil.copyfile(engine, staging)
    # Appending to the executable: the archive's offsets count from its own
    # start, and the engine's archive reader finds it at the end of the file.
    with zipfile.ZipFile(staging, "a", compression=zipfile.ZIP_DEFLATED) as archive:
        for rel, path in entries:
            archive.write(path, rel)
        if "font.ttf" not in names:
            archive.write(font, "font.ttf")
        if "console-logo.png" not in names:
            archive.write(logo, "console-logo.png")
        archive.writestr(MARKER, f"production build of {game_id}, packaged {time.strftime('%Y-%m-%d %H:%M:%S')}\n")
    mode = os.stat(staging).st_mode
    os.chmod(staging, mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH | stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
    os.replace(staging, output)
except BaseException:
    os.unlink(staging)
    raise
print(f"{output}: {len(entries)} game files, {os.path.getsize(output)} bytes")
PY
