#!/usr/bin/env python3
"""Checks the form the deliverables ship in, as a user installs them.

    check_deliverables.py windows STANDALONE_EXE VST3_BUNDLE VST_DLL ARCH_FOLDER VERSION
    check_deliverables.py vst3-bundle VST3_BUNDLE ARCH_FOLDER

windows: every file is a PE without a symbol table or debug sections, with a version block that
names the product and VERSION (as its fixed file version and as text), as the system's file
properties show it; the standalone program holds an icon (a group of sizes from 16 to 256 pixels,
each a PNG or a bitmap the size its entry names) and an application manifest that asks for long
paths, per-monitor DPI awareness and names the Windows versions it supports; the VST's licence lies
beside it. Prints each file's size and version.

vst3-bundle: the bundle's architecture folder holds nothing but the binary, and the licence lies in
Contents/Resources.
"""

import os
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


class PE:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError(path + " is not a PE file")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError(path + " has no PE header")
        (self.machine, count, _, self.symbol_table, self.symbol_count, optional_size, _) = \
            struct.unpack_from("<HHIIIHH", d, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", d, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.resource_rva, self.resource_size = struct.unpack_from("<II", d, directories + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(count):
            name, vsize, rva, raw_size, raw = struct.unpack_from("<8sIIII", d, table + 40 * i)
            self.sections.append((self.section_name(name.rstrip(b"\0").decode("latin-1")), rva, max(vsize, raw_size), raw))

    def section_name(self, name):
        """A name longer than eight characters ("/4") stands in the string table after the symbols; a
        file without symbols keeps that table for such names alone (the 32-bit .eh_frame)."""
        if not (name.startswith("/") and name[1:].isdigit() and self.symbol_table):
            return name
        start = self.symbol_table + 18 * self.symbol_count + int(name[1:])
        end = self.data.find(b"\0", start)
        return self.data[start:end].decode("latin-1") if 0 <= start < end else name

    def offset(self, rva):
        for _, start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("address %#x lies in no section" % rva)

    def resources(self):
        """{type: {id: bytes}}, the first language of each."""
        found = {}
        if not self.resource_rva:
            return found
        base = self.offset(self.resource_rva)
        d = self.data

        def entries(at):
            named, numbered = struct.unpack_from("<HH", d, base + at + 12)
            for i in range(named + numbered):
                key, target = struct.unpack_from("<II", d, base + at + 16 + 8 * i)
                yield (None if key & 0x80000000 else key), target

        for kind, to_names in entries(0):
            if kind is None or not to_names & 0x80000000:
                continue
            for name, to_languages in entries(to_names & 0x7FFFFFFF):
                target = to_languages
                while target & 0x80000000:
                    target = next(entries(target & 0x7FFFFFFF))[1]
                rva, size = struct.unpack_from("<II", d, base + target)
                start = self.offset(rva)
                found.setdefault(kind, {})[name] = d[start:start + size]
        return found


def check_stripped(path, pe):
    if pe.symbol_count:
        fail("%s keeps its symbol table (%d symbols)" % (path, pe.symbol_count))
    debug = [name for name, *_ in pe.sections if name.startswith("/") or name.startswith(".debug")]
    if debug:
        fail("%s keeps debug sections %s" % (path, debug))


def version_block(data):
    """The fixed file version (four numbers) and the strings of a VS_VERSIONINFO block."""
    def nodes(at, end):
        # Each node: its length, its value's length (in characters for text), its type (1: text),
        # its key in UTF-16 ending in a zero, then its value and its children, each at a multiple of 4.
        while at + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", data, at)
            if length == 0:
                return
            key_end = at + 6
            while data[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = data[at + 6:key_end].decode("utf-16-le")
            value_at = (key_end + 2 + 3) & ~3
            value_end = value_at + (2 * value_length if kind == 1 else value_length)
            yield key, data[value_at:value_end], (value_end + 3) & ~3, at + length
            at = (at + length + 3) & ~3

    root = next(nodes(0, len(data)), None)
    if root is None or root[0] != "VS_VERSION_INFO" or len(root[1]) < 52:
        return None, {}
    signature, _, file_ms, file_ls = struct.unpack_from("<4I", root[1])
    if signature != 0xFEEF04BD:
        return None, {}
    strings = {}
    for key, _, children, end in nodes(root[2], root[3]):
        if key == "StringFileInfo":
            for _, _, table_children, table_end in nodes(children, end):
                for name, value, _, _ in nodes(table_children, table_end):
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    return (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF), strings


def check_version(path, resources, version):
    blocks = resources.get(RT_VERSION, {})
    if not blocks:
        fail("%s has no version block" % path)
        return
    fixed, strings = version_block(next(iter(blocks.values())))
    wanted = tuple(int(n) for n in version.split(".")) + (0,)
    if fixed != wanted:
        fail("%s: the version block's file version is %s, not %s" % (path, fixed, wanted))
    for name, value in (("ProductName", "Corvalinthrop"), ("FileVersion", version), ("ProductVersion", version)):
        if strings.get(name) != value:
            fail("%s: the version block's %s is %r, not %r" % (path, name, strings.get(name), value))
    print("%s: version %s, %s" % (os.path.basename(path), ".".join(map(str, fixed or ())), strings.get("FileDescription", "")))


def check_icon(resources):
    groups = resources.get(RT_GROUP_ICON, {})
    icons = resources.get(RT_ICON, {})
    if len(groups) != 1:
        fail("the standalone program holds %d icon groups, not one" % len(groups))
        return
    group = next(iter(groups.values()))
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    sizes = set()
    for i in range(count):
        width, height, _, _, _, bits, length, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        width, height = width or 256, height or 256
        image = icons.get(icon_id)
        if image is None or len(image) != length:
            fail("icon %dx%d: its image is missing or of another length" % (width, height))
            continue
        if image[:8] == b"\x89PNG\r\n\x1a\n":
            w, h = struct.unpack_from(">II", image, 16)
        else:
            w, h = struct.unpack_from("<ii", image, 4)
            h //= 2
        if (w, h) != (width, height) or bits != 32:
            fail("icon entry %dx%d holds a %dx%d image of %d bits" % (width, height, w, h, bits))
        sizes.add(width)
    for wanted in (16, 24, 32, 48, 256):
        if wanted not in sizes:
            fail("the icon has no %dx%d image (has %s)" % (wanted, wanted, sorted(sizes)))
    print("icon sizes: %s" % sorted(sizes))


def check_manifest(resources):
    manifests = resources.get(RT_MANIFEST, {})
    if 1 not in manifests:
        fail("the standalone program has no application manifest (resource 1 of type 24)")
        return
    text = manifests[1].decode("utf-8")
    wanted = {
        "long paths": "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
        "per-monitor DPI awareness (v2)": ">PerMonitorV2",
        "per-monitor DPI awareness (older systems)": ">true/pm</dpiAware>",
        "Windows 10 and 11": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
        "Windows 8.1": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
        "Windows 8": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
        "Windows 7": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
        "no elevation": "level=\"asInvoker\"",
    }
    for what, needle in wanted.items():
        if needle not in text:
            fail("the manifest does not name %s (%s)" % (what, needle))
    print("manifest: %d bytes" % len(text))


def check_bundle(bundle, arch_folder):
    bundle = os.path.normpath(bundle)
    binaries = os.path.join(bundle, "Contents", arch_folder)
    held = sorted(os.listdir(binaries)) if os.path.isdir(binaries) else []
    expected = [os.path.basename(bundle.rstrip("/")) if arch_folder.endswith("-win") else
                os.path.splitext(os.path.basename(bundle.rstrip("/")))[0] + ".so"]
    if held != expected:
        fail("Contents/%s holds %s, not only the binary %s" % (arch_folder, held, expected))
    if not os.path.isfile(os.path.join(bundle, "Contents", "Resources", "WorkSans-OFL.txt")):
        fail("the bundle has no Contents/Resources/WorkSans-OFL.txt")


def main(argv):
    if len(argv) == 7 and argv[1] == "windows":
        exe, bundle, dll, arch_folder, version = argv[2:]
        bundle = os.path.normpath(bundle)
        binary = os.path.join(bundle, "Contents", arch_folder, os.path.basename(bundle.rstrip("/")))
        for path in (exe, binary, dll):
            pe = PE(path)
            check_stripped(path, pe)
            print("%s: %d bytes" % (os.path.basename(path), os.path.getsize(path)))
            check_version(path, pe.resources(), version)
        resources = PE(exe).resources()
        check_icon(resources)
        check_manifest(resources)
        check_bundle(bundle, arch_folder)
        if not os.path.isfile(os.path.join(os.path.dirname(dll), "WorkSans-OFL.txt")):
            fail("the VST's licence does not lie beside it")
    elif len(argv) == 4 and argv[1] == "vst3-bundle":
        check_bundle(argv[2], argv[3])
    else:
        print(__doc__)
        return 2
    print("%d failed" % len(failures) if failures else "the deliverables are as they ship")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
