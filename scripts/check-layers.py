#!/usr/bin/env python3
"""Checks the direction of the engine's includes.

The engine is layered  app -> script -> {render, audio, io} -> core -> platform:
a file may include headers of its own folder and of the folders below it,
never above it, and render, audio and io never include one another. Only
script/ may include the interpreter's headers (mruby.h, mruby/..., mrbconf.h).

Usage:
  check-layers.py [SOURCE_ROOT]   lists every include that breaks the rules;
                                  exit status 1 when there is one
  check-layers.py --self-test     runs the checker over small planted trees
                                  and exits 1 when a verdict is wrong

The build enforces the direction too (each folder is a library that only
sees the headers of the layers it links); this check also covers the
interpreter's headers, which live in a system folder every library sees.
"""
import os
import re
import sys
import tempfile

# Rank of each layer; a folder may include folders of lower rank, and its own.
RANKS = {'platform': 0, 'core': 1, 'io': 2, 'audio': 2, 'render': 2, 'script': 3, 'app': 4}
SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.MULTILINE)


def is_interpreter_header(name):
    base = name.split('/')[0]
    return base == 'mruby' or base.startswith('mruby.') or base.startswith('mrbconf')


def included_layer(root, including_file, delimiter, name):
    """The layer folder an include names, or None when it is none of them."""
    if delimiter == '"' and name.startswith('.'):
        # A relative path: resolve it against the including file's folder.
        target = os.path.normpath(os.path.join(os.path.dirname(including_file), name))
        relative = os.path.relpath(target, root)
        top = relative.split(os.sep)[0]
        return top if top in RANKS else None
    top = name.split('/')[0]
    if '/' in name and top in RANKS:
        return top
    return None


def violations(root):
    found = []
    for layer in RANKS:
        folder = os.path.join(root, layer)
        for directory, _, files in os.walk(folder):
            for file_name in sorted(files):
                if not file_name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, file_name)
                shown = os.path.relpath(path, root)
                with open(path, errors='replace') as source:
                    text = source.read()
                for match in INCLUDE.finditer(text):
                    delimiter, name = match.group(1), match.group(2)
                    line = text.count('\n', 0, match.start()) + 1
                    if is_interpreter_header(name) and layer != 'script':
                        found.append(f'{shown}:{line}: includes the interpreter header <{name}> '
                                     f'outside script/')
                        continue
                    target = included_layer(root, path, delimiter, name)
                    if target is None or target == layer:
                        continue
                    if RANKS[target] >= RANKS[layer]:
                        way = 'upward' if RANKS[target] > RANKS[layer] else 'sideways'
                        found.append(f'{shown}:{line}: includes "{name}" ({way}: {layer} may not use '
                                     f'{target})')
    return found


# Planted trees: (file, contents, expected number of violations).
SELF_TEST_CASES = [
    ('core/good.cpp', '#include "core/log.h"\n#include "platform/files.h"\n#include <SDL.h>\n', 0),
    ('render/good.cpp', '#include "render/x.h"\n#include "core/y.h"\n#include "same_folder.h"\n', 0),
    ('script/good.cpp', '#include <mruby.h>\n#include <mruby/string.h>\n#include "render/x.h"\n'
                        '#include "audio/y.h"\n#include "io/z.h"\n', 0),
    ('app/good.cpp', '#include "script/a.h"\n#include "render/b.h"\n#include "core/c.h"\n', 0),
    ('core/commented.cpp', '// #include "script/engine_context.h"\n', 0),
    ('core/upward.cpp', '#include "script/engine_context.h"\n', 1),
    ('core/upward_render.h', '#include "render/render_state.h"\n', 1),
    ('render/sideways.cpp', '#include "audio/audio_sources.h"\n', 1),
    ('io/sideways.cpp', '#  include "render/texture_cache.h"\n', 1),
    ('script/upward.cpp', '#include "app/main_loop.h"\n', 1),
    ('platform/upward.cpp', '#include "core/log.h"\n', 1),
    ('render/interpreter.h', '#include <mruby.h>\n', 1),
    ('audio/interpreter.cpp', '#include <mruby/array.h>\n#include <mrbconf.h>\n', 2),
    ('app/interpreter.cpp', '#include <mruby.h>\n', 1),
    ('render/relative.cpp', '#include "../script/record_values.h"\n', 1),
    ('render/deeper/nested.cpp', '#include "script/x.h"\n', 1),
]


def self_test():
    failures = 0
    for file_name, contents, expected in SELF_TEST_CASES:
        with tempfile.TemporaryDirectory(prefix='layer check ') as root:
            path = os.path.join(root, file_name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as planted:
                planted.write(contents)
            found = violations(root)
            if len(found) != expected:
                failures += 1
                print(f'FAIL {file_name}: expected {expected} violation(s), found {len(found)}: {found}')
    print(f'{len(SELF_TEST_CASES) - failures} of {len(SELF_TEST_CASES)} planted trees judged right')
    return 1 if failures else 0


def main(arguments):
    if arguments[:1] == ['--self-test']:
        return self_test()
    root = arguments[0] if arguments else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    found = violations(root)
    for line in found:
        print(line)
    print(f'{len(found)} include(s) against the layer direction', file=sys.stderr)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
