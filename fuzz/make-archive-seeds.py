#!/usr/bin/env python3
"""Writes the seed archives of the archive-extraction fuzz target into the folder given.

Small valid archives (stored and deflated entries, folders, a back-slash name, nested folders) and the
hostile cases the extraction must refuse: an entry name that is not valid UTF-8, one holding a NUL,
one that climbs out with "..", an absolute name, a drive name and a symbolic-link entry; and the
archives that lie about their sizes: an entry stating 4,000,000,000 bytes in a few kilobytes, and
entries stating 1 kB that inflate to far more. Names are written byte for byte, so no archiver's
clean-up gets in the way.
"""

import os
import struct
import sys
import zlib


def archive(entries):
    """entries: (name bytes, data bytes, compress, unix mode or None[, stated unpacked size])"""
    out = bytearray()
    directory = bytearray()
    for entry in entries:
        name, data, compress, mode = entry[:4]
        offset = len(out)
        crc = zlib.crc32(data) & 0xFFFFFFFF
        if compress:
            packer = zlib.compressobj(6, zlib.DEFLATED, -15)
            body = packer.compress(data) + packer.flush()
            method = 8
        else:
            body = data
            method = 0
        stated = entry[4] if len(entry) > 4 else len(data)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x5A21, crc, len(body), stated, len(name), 0)
        out += name + body
        made_by = 0x0314 if mode is not None else 20
        external = (mode << 16) if mode is not None else 0
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, 20, 0, method, 0, 0x5A21, crc,
                                 len(body), stated, len(name), 0, 0, 0, 0, external, offset)
        directory += name
    start = len(out)
    out += directory
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory), start, 0)
    return bytes(out)


SEEDS = {
    "library.zip": [(b"Lib/", b"", False, None),
                    (b"Lib/ZKLibraryInfo.xml", b'<?xml version="1.0"?>\n<CorvalinthropLibraryInfo name="Lib"/>\n', True, None),
                    (b"Lib/Piano.zkpreset", b"<Corvalinthrop/>", True, None),
                    (b"Lib/Samples/a.txt", b"0123456789" * 20, False, None)],
    "backslash.zip": [(b"Lib\\Samples\\b.txt", b"b", False, None)],
    "dots.zip": [(b"./Lib/./c.txt", b"c", False, None), (b"Lib//d.txt", b"d", True, None)],
    "invalid-utf8.zip": [(b"a/.\xd2\xd0../evil.txt", b"x", False, None)],
    "nul.zip": [(b"Lib/ok.txt", b"ok", False, None), (b"a\x00../../evil.txt", b"x", False, None)],
    "climb.zip": [(b"Lib/../../evil.txt", b"x", False, None)],
    "absolute.zip": [(b"/tmp/corvalinthrop-evil.txt", b"x", False, None)],
    "drive.zip": [(b"C:\\evil.txt", b"x", False, None)],
    "link.zip": [(b"Lib/escape", b"/tmp", False, 0o120777), (b"Lib/escape/evil.txt", b"x", False, None)],
    "states-4gb.zip": [(b"Lib/a.txt", b"a", False, None), (b"Lib/big.wav", bytes(1 << 20), True, None, 4000000000)],
    "states-1kb-inflates-1mb.zip": [(b"Lib/a.txt", b"a", False, None), (b"Lib/bomb.wav", bytes(1 << 20), True, None, 1024)],
    "states-1kb-stored-4kb.zip": [(b"Lib/b.wav", b"b" * 4096, False, None, 1024)],
    "states-less-than-it-holds-nested.zip": [(b"Lib/Deep/Er/c.wav", b"\x7f" * 3000, True, None, 10),
                                              (b"Lib/d.wav", b"d", False, None)],
    "many-entries.zip": [(b"Lib/%04d.txt" % i, b"", False, None) for i in range(120)],
}


def main():
    target = sys.argv[1]
    os.makedirs(target, exist_ok=True)
    for name, entries in SEEDS.items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(archive(entries))


if __name__ == "__main__":
    main()
