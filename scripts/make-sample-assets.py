#!/usr/bin/env python3
"""Draws the sprites and synthesises the sounds of the sample game in mygame/.

Everything is generated from code with the Python standard library (zlib,
struct, wave, math, random) so the assets carry the repository's own licence
and can be changed by editing this file. The looping music is encoded to Ogg
Vorbis with `oggenc` (Debian package vorbis-tools) when it is installed;
otherwise it is written as a WAV file.

Usage: scripts/make-sample-assets.py [GAME_DIR]   (default: mygame)
The output is deterministic: running it twice gives the same files.
"""
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import wave
import zlib

# ---------------------------------------------------------------------------
# Images
# ---------------------------------------------------------------------------


class Image:
    """An RGBA canvas with y growing downward (as PNG rows are stored)."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [[(0, 0, 0, 0)] * width for _ in range(height)]

    def set(self, x, y, rgba):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = rgba

    def get(self, x, y):
        if 0 <= x < self.width and 0 <= y < self.height:
            return self.pixels[y][x]
        return (0, 0, 0, 0)

    def blend(self, x, y, rgba):
        """Draws rgba over the pixel with alpha compositing."""
        if not (0 <= x < self.width and 0 <= y < self.height):
            return
        r, g, b, a = rgba
        dr, dg, db, da = self.pixels[y][x]
        sa = a / 255.0
        da_f = da / 255.0
        out_a = sa + da_f * (1 - sa)
        if out_a <= 0:
            self.pixels[y][x] = (0, 0, 0, 0)
            return

        def mix(s, d):
            return int(round((s * sa + d * da_f * (1 - sa)) / out_a))

        self.pixels[y][x] = (mix(r, dr), mix(g, dg), mix(b, db), int(round(out_a * 255)))

    def ellipse(self, cx, cy, rx, ry, rgba):
        for y in range(int(cy - ry) - 1, int(cy + ry) + 2):
            for x in range(int(cx - rx) - 1, int(cx + rx) + 2):
                dx = (x + 0.5 - cx) / rx
                dy = (y + 0.5 - cy) / ry
                if dx * dx + dy * dy <= 1.0:
                    self.set(x, y, rgba)

    def polygon(self, points, rgba):
        """Fills a polygon (even-odd rule, pixel centres)."""
        ys = [p[1] for p in points]
        for y in range(int(min(ys)), int(max(ys)) + 1):
            py = y + 0.5
            crossings = []
            for i in range(len(points)):
                x1, y1 = points[i]
                x2, y2 = points[(i + 1) % len(points)]
                if (y1 <= py < y2) or (y2 <= py < y1):
                    crossings.append(x1 + (py - y1) * (x2 - x1) / (y2 - y1))
            crossings.sort()
            for i in range(0, len(crossings) - 1, 2):
                for x in range(int(math.ceil(crossings[i] - 0.5)), int(math.floor(crossings[i + 1] - 0.5)) + 1):
                    self.set(x, y, rgba)

    def outline(self, rgba):
        """Puts rgba on every transparent pixel that touches an opaque one."""
        opaque = [[self.pixels[y][x][3] > 128 for x in range(self.width)] for y in range(self.height)]
        for y in range(self.height):
            for x in range(self.width):
                if opaque[y][x]:
                    continue
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                    nx, ny = x + dx, y + dy
                    if 0 <= nx < self.width and 0 <= ny < self.height and opaque[ny][nx]:
                        self.set(x, y, rgba)
                        break

    def paste(self, other, ox, oy):
        for y in range(other.height):
            for x in range(other.width):
                pixel = other.pixels[y][x]
                if pixel[3]:
                    self.blend(ox + x, oy + y, pixel)

    def scaled(self, factor):
        out = Image(self.width * factor, self.height * factor)
        for y in range(out.height):
            for x in range(out.width):
                out.pixels[y][x] = self.pixels[y // factor][x // factor]
        return out

    def png_bytes(self):
        raw = bytearray()
        for row in self.pixels:
            raw.append(0)  # filter type 0: none
            for pixel in row:
                raw.extend(pixel)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))

    def save(self, path):
        with open(path, "wb") as f:
            f.write(self.png_bytes())


OUTLINE = (28, 20, 34, 255)


def lark_frame(wing):
    """One 32x24 frame of the lark facing right. wing: -1 up, 0 level, 1 down."""
    img = Image(32, 24)
    brown = (150, 104, 62, 255)
    light = (222, 186, 130, 255)
    dark = (98, 64, 40, 255)
    # Tail feathers.
    img.polygon([(2, 11), (10, 12), (10, 16), (3, 17)], dark)
    # Body and belly.
    img.ellipse(15, 14, 9, 5.5, brown)
    img.ellipse(16.5, 16, 6.5, 3.2, light)
    # Head with the lark's crest.
    img.ellipse(23.5, 10, 4.5, 4, brown)
    img.polygon([(20, 7), (22, 2), (24, 6.5)], dark)
    # Beak and eye.
    img.polygon([(27.5, 9.5), (31, 10.5), (27.5, 11.8)], (236, 176, 70, 255))
    img.set(25, 9, (20, 14, 20, 255))
    img.set(24, 12, (240, 140, 120, 255))
    # Speckles on the back.
    for x, y in ((11, 12), (14, 11), (17, 12), (12, 14)):
        img.set(x, y, dark)
    # The wing.
    if wing < 0:
        img.polygon([(10, 12), (19, 12), (13, 1), (9, 2)], dark)
        img.polygon([(11, 11), (17, 11), (13, 3)], brown)
    elif wing == 0:
        img.polygon([(8, 11), (20, 12), (15, 15), (6, 13)], dark)
        img.polygon([(10, 12), (18, 12), (14, 14)], brown)
    else:
        img.polygon([(10, 13), (19, 13), (14, 23), (9, 21)], dark)
        img.polygon([(11, 14), (17, 14), (13, 20)], brown)
    img.outline(OUTLINE)
    return img


def make_lark_sheet():
    sheet = Image(32 * 4, 24)
    for i, wing in enumerate((-1, 0, 1, 0)):
        sheet.paste(lark_frame(wing), 32 * i, 0)
    return sheet


def make_seed_sheet():
    """Four 16x16 frames of a glowing seed whose halo pulses."""
    sheet = Image(16 * 4, 16)
    for i, glow in enumerate((5.0, 6.0, 7.0, 6.0)):
        frame = Image(16, 16)
        for y in range(16):
            for x in range(16):
                d = math.hypot(x + 0.5 - 8, y + 0.5 - 8)
                if d < glow + 1:
                    a = max(0.0, 1.0 - d / (glow + 1)) * 150
                    frame.blend(x, y, (255, 230, 120, int(a)))
        frame.ellipse(8, 8, 2.6, 3.6, (250, 196, 60, 255))
        frame.ellipse(7.3, 6.8, 1.0, 1.4, (255, 248, 210, 255))
        sheet.paste(frame, 16 * i, 0)
    return sheet


def make_burr():
    """A 32x32 thorny seed head; the game spins it with `angle`."""
    img = Image(32, 32)
    spikes = 10
    points = []
    for i in range(spikes * 2):
        angle = math.pi * 2 * i / (spikes * 2)
        radius = 15.5 if i % 2 == 0 else 9.5
        points.append((16 + math.cos(angle) * radius, 16 + math.sin(angle) * radius))
    img.polygon(points, (120, 60, 140, 255))
    img.ellipse(16, 16, 8.5, 8.5, (150, 84, 170, 255))
    img.ellipse(14, 14, 3, 3, (196, 140, 210, 255))
    for x, y in ((19, 18), (12, 19), (18, 11)):
        img.set(x, y, (80, 36, 96, 255))
    img.outline(OUTLINE)
    return img


def make_heart():
    img = Image(16, 14)
    img.ellipse(4.5, 4.5, 4, 4, (230, 60, 80, 255))
    img.ellipse(11.5, 4.5, 4, 4, (230, 60, 80, 255))
    img.polygon([(0.6, 5.5), (15.4, 5.5), (8, 13.5)], (230, 60, 80, 255))
    img.ellipse(4, 3.5, 1.4, 1.2, (255, 190, 200, 255))
    return img


def make_moon():
    img = Image(64, 64)
    for y in range(64):
        for x in range(64):
            d = math.hypot(x + 0.5 - 32, y + 0.5 - 32)
            if 28 < d < 32:
                img.blend(x, y, (255, 250, 220, int((32 - d) / 4 * 60)))
    img.ellipse(32, 32, 26, 26, (244, 238, 212, 255))
    for cx, cy, r in ((24, 22, 5), (40, 36, 7), (30, 44, 4), (44, 20, 3)):
        img.ellipse(cx, cy, r, r, (220, 212, 186, 255))
    return img


def make_cloud():
    img = Image(64, 24)
    for cx, cy, rx, ry in ((18, 15, 14, 8), (34, 11, 15, 10), (48, 15, 13, 8), (32, 17, 26, 6)):
        for y in range(24):
            for x in range(64):
                dx = (x + 0.5 - cx) / rx
                dy = (y + 0.5 - cy) / ry
                d = dx * dx + dy * dy
                if d <= 1.0:
                    img.blend(x, y, (236, 232, 255, int(90 * (1 - d) + 40)))
    return img


def make_sparkle_sheet():
    """Four 8x8 frames of a star that shrinks (pickup particles)."""
    sheet = Image(32, 8)
    for i, size in enumerate((3.5, 2.8, 2.0, 1.2)):
        for y in range(8):
            for x in range(8):
                dx, dy = abs(x + 0.5 - 4), abs(y + 0.5 - 4)
                if min(dx, dy) < 0.6 and max(dx, dy) <= size:
                    sheet.set(8 * i + x, y, (255, 250, 200, 255))
    return sheet


# ---------------------------------------------------------------------------
# Sounds
# ---------------------------------------------------------------------------

RATE = 22050


def write_wav(path, samples, rate=RATE):
    """Writes mono 16-bit samples (floats in -1..1)."""
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32000)) for s in samples))


def square(phase, duty=0.5):
    return 1.0 if (phase % 1.0) < duty else -1.0


def triangle(phase):
    p = phase % 1.0
    return 4 * p - 1 if p < 0.5 else 3 - 4 * p


def envelope(i, total, attack=0.005, release=0.4):
    t = i / RATE
    length = total / RATE
    a = min(1.0, t / attack) if attack > 0 else 1.0
    r = min(1.0, (length - t) / (length * release)) if release > 0 else 1.0
    return max(0.0, a * r)


def tone_sequence(notes, wave_fn, volume):
    """notes: list of (frequency, seconds)."""
    out = []
    for frequency, seconds in notes:
        count = int(seconds * RATE)
        phase = 0.0
        for i in range(count):
            out.append(wave_fn(phase) * envelope(i, count, release=0.3) * volume)
            phase += frequency / RATE
    return out


def make_pickup():
    return tone_sequence([(988, 0.05), (1319, 0.09)], lambda p: square(p, 0.25), 0.35)


def make_hit():
    rng = random.Random(7)
    count = int(0.35 * RATE)
    out = []
    phase = 0.0
    noise = 0.0
    for i in range(count):
        t = i / count
        frequency = 220 * (1 - t) + 60
        phase += frequency / RATE
        if i % 4 == 0:
            noise = rng.uniform(-1, 1)
        out.append((square(phase) * 0.5 + noise * 0.5) * (1 - t) ** 1.5 * 0.45)
    return out


def make_start():
    notes = [(523, 0.07), (659, 0.07), (784, 0.07), (1047, 0.16)]
    return tone_sequence(notes, lambda p: square(p, 0.5), 0.3)


def make_gameover():
    notes = [(523, 0.16), (440, 0.16), (349, 0.16), (262, 0.4)]
    return tone_sequence(notes, triangle, 0.5)


def note(name):
    """'A4' style note name to a frequency."""
    names = {"C": -9, "D": -7, "E": -5, "F": -4, "G": -2, "A": 0, "B": 2}
    semitone = names[name[0]] + (int(name[-1]) - 4) * 12
    if "#" in name:
        semitone += 1
    return 440.0 * 2 ** (semitone / 12.0)


def make_music():
    """A 12.8-second loop: triangle bass, square lead, noise hi-hat, 150 bpm."""
    beat = 0.4  # seconds per beat
    eighth = beat / 2
    chords = ["A2", "F2", "C3", "G2"]  # one bar each, twice
    melody = [
        "E5", "-", "A4", "C5", "E5", "D5", "C5", "-",
        "F5", "-", "E5", "C5", "A4", "-", "C5", "-",
        "G5", "-", "E5", "G5", "C5", "-", "E5", "D5",
        "D5", "-", "B4", "G4", "B4", "-", "D5", "-",
        "E5", "D5", "C5", "A4", "E5", "-", "A5", "-",
        "F5", "E5", "C5", "A4", "F4", "-", "A4", "-",
        "G4", "C5", "E5", "G5", "E5", "-", "C5", "-",
        "D5", "-", "G4", "-", "B4", "-", "-", "-",
    ]
    total = int(len(melody) * eighth * RATE)
    out = [0.0] * total
    # Lead.
    for step, name in enumerate(melody):
        if name == "-":
            continue
        start = int(step * eighth * RATE)
        length = int(eighth * RATE * 0.9)
        frequency = note(name)
        for i in range(length):
            env = min(1.0, i / 80.0) * (1 - i / length) ** 0.6
            out[start + i] += square(i * frequency / RATE, 0.25) * 0.11 * env
    # Bass: eighth notes on the chord root, octave jump on the off beats.
    for bar in range(8):
        root = note(chords[bar % 4])
        for step in range(8):
            frequency = root * (2 if step % 2 else 1)
            start = int((bar * 8 + step) * eighth * RATE)
            length = int(eighth * RATE * 0.85)
            for i in range(length):
                env = min(1.0, i / 60.0) * (1 - i / length)
                out[start + i] += triangle(i * frequency / RATE) * 0.28 * env
    # Hi-hat on every off beat.
    rng = random.Random(3)
    for step in range(len(melody)):
        if step % 2 == 0:
            continue
        start = int(step * eighth * RATE)
        for i in range(int(0.03 * RATE)):
            out[start + i] += rng.uniform(-1, 1) * 0.06 * (1 - i / (0.03 * RATE))
    return out


# ---------------------------------------------------------------------------


def main():
    game_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "mygame")
    sprites = os.path.join(game_dir, "sprites")
    sounds = os.path.join(game_dir, "sounds")
    metadata = os.path.join(game_dir, "metadata")
    for d in (sprites, sounds, metadata):
        os.makedirs(d, exist_ok=True)

    make_lark_sheet().save(os.path.join(sprites, "lark.png"))
    make_seed_sheet().save(os.path.join(sprites, "seed.png"))
    make_burr().save(os.path.join(sprites, "burr.png"))
    make_heart().save(os.path.join(sprites, "heart.png"))
    make_moon().save(os.path.join(sprites, "moon.png"))
    make_cloud().save(os.path.join(sprites, "cloud.png"))
    make_sparkle_sheet().save(os.path.join(sprites, "sparkle.png"))
    icon = Image(64, 64)
    icon.paste(lark_frame(-1).scaled(2), 0, 8)
    icon.save(os.path.join(metadata, "icon.png"))

    write_wav(os.path.join(sounds, "pickup.wav"), make_pickup())
    write_wav(os.path.join(sounds, "hit.wav"), make_hit())
    write_wav(os.path.join(sounds, "start.wav"), make_start())
    write_wav(os.path.join(sounds, "gameover.wav"), make_gameover())

    music = make_music()
    ogg_path = os.path.join(sounds, "music.ogg")
    if shutil.which("oggenc"):
        with tempfile.TemporaryDirectory() as tmp:
            wav_path = os.path.join(tmp, "music.wav")
            write_wav(wav_path, music)
            # A fixed serial number keeps the output the same from run to run.
            subprocess.run(["oggenc", "--quiet", "-q", "0", "--serial", "1", "-o", ogg_path, wav_path],
                           check=True)
    else:
        sys.stderr.write("oggenc not found (install vorbis-tools); writing sounds/music.wav instead\n")
        write_wav(os.path.join(sounds, "music.wav"), music)

    total = 0
    for d in (sprites, sounds):
        for name in sorted(os.listdir(d)):
            total += os.path.getsize(os.path.join(d, name))
    print("assets written to %s (%d bytes in sprites/ and sounds/)" % (game_dir, total))


if __name__ == "__main__":
    main()
