#!/usr/bin/env python3
"""Writes the seeds of the host-state fuzz target into the folder given: each preset seed wrapped as a
host hands back the state it saved (the framework's binary wrapper: a magic number, the text's length,
the text and a NUL), once as it is and once with the bookkeeping the processor adds to a host's state.

Usage: make-state-seeds.py preset-seed-folder output-folder
"""

import os
import struct
import sys


def wrapped(text):
    return struct.pack("<II", 0x21324356, len(text)) + text + b"\0"


def with_bookkeeping(text):
    end = text.index(b">")
    if text[end - 1:end] == b"/":
        end -= 1
    attributes = (b' _presetName="Fuzz" _libraryUrl="" _libraryCanonicalUrl="" _sampleLibraryId="0"'
                  b' _libraryBookmark="" _tuningSclFile="five.scl" _tuningKbmFile="map.kbm" _tuningA69Frequency="432"')
    return text[:end] + attributes + text[end:]


def main():
    presets, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for name in sorted(os.listdir(presets)):
        with open(os.path.join(presets, name), "rb") as f:
            text = f.read()
        stem = os.path.splitext(name)[0]
        for suffix, state in (("", text), ("-bookkeeping", with_bookkeeping(text))):
            with open(os.path.join(out, stem + suffix + ".state"), "wb") as f:
                f.write(wrapped(state))


if __name__ == "__main__":
    main()
