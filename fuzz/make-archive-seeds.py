#!/usr/bin/env python3
"""Writes the seed archives of the archive-extraction fuzz target into the folder given.

Small valid archives (stored and deflated entries, folders, a back-slash name, nested folders) and the
hostile cases the extraction must refuse: an entry name that is not valid UTF-8, one holding a NUL,
one that climbs out with "..", an absolute name, a drive name and a symbolic-link entry. Names are
written byte for byte, so no archiver's clean-up gets in the way.
"""

import os
import struct
import sys
import zlib


def archive(entries):
    """entries: (name bytes, data bytes, compress, unix mode or None)"""
    out = bytearray()
    directory = bytearray()
    for name, data, compress, mode in entries:
        offset = len(out)
        crc = zlib.crc32(data) & 0xFFFFFFFF
        if compress:
            packer = zlib.compressobj(6, zlib.DEFLATED, -15)
            body = packer.compress(data) + packer.flush()
            method = 8
        else:
            body = data
            method = 0
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x5A21, crc, len(body), len(data), len(name), 0)
        out += name + body
        made_by = 0x0314 if mode is not None else 20
        external = (mode << 16) if mode is not None else 0
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, 20, 0, method, 0, 0x5A21, crc,
                                 len(body), len(data), len(name), 0, 0, 0, 0, external, offset)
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
}


def main():
    target = sys.argv[1]
    os.makedirs(target, exist_ok=True)
    for name, entries in SEEDS.items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(archive(entries))


if __name__ == "__main__":
    main()
