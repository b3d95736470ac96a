#!/usr/bin/env python3
"""The instrument in a real host: Ardour 7 headless (Debian's `ardour` package), its dummy backend, a
Lua script driving `luasession` and `ardour7-export`.

For each plug-in format (VST3 and VST) the test writes a session with one MIDI track: a Lua DSP note
source playing fixed notes, then the instrument, whose saved state names a preset made here (a looped
sine sample beside it). With the VST3 plug-in it checks that an export started right after the session
loads has the preset's sound from its first note, that the notes sound at their pitch, that two exports
are identical, that a move of the Main Volume parameter is heard, and that the state the instrument
saves loads back to the same audio. Ardour never tells a VST plug-in that it exports offline (it answers
the process level with 0): the VST plug-in's export right after load must have sound from its second
note on (the plug-in tells a fast render by its pace), and its first note is reported. Last,
one host process loads and unloads each plug-in 50 times without a crash (Ardour's own memory grows with
every instantiation, also of its own instruments, so the memory check is corvalinthrop_plugin_cycles's).

Ardour's headless tools never scan for plug-ins: they read the cache that `ardour-vst3-scanner` and
`ardour-vst-scanner` write, and a cache file counts only while it is at least a second newer than the
plug-in binary, so the copies are scanned after they are installed. Everything (the plug-in copies,
Ardour's and the instrument's settings, caches and logs) lives in a private home folder.

Ardour 7.3 headless corrupts its own heap now and then (about one run in six, also with none of our
code loaded; the backtraces lie in its export and session teardown). Every Ardour run is therefore made
under gdb when it is installed: a run that dies from a signal is run again, and fails the test only when
the instrument's code is on the crashing thread's stack. The audio is checked on the runs that finish.

Exit status 77 (skipped) when Ardour 7 is not installed.
"""

import argparse
import base64
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

ARDOUR_LIB = "/usr/lib/ardour7"
ARDOUR_TOOLS = os.path.join(ARDOUR_LIB, "utils")
SKIPPED = 77

RATE = 48000
SESSION_SECONDS = 2.75
TONE_HZ = 440.0
TONE_ROOT = 69
# Notes of the note source: start and length in seconds, note number, velocity.
NOTES = [(0.25, 0.5, 69, 100), (1.0, 0.5, 76, 100), (1.75, 0.5, 64, 100)]
ATTEMPTS = 8
RUN_TIMEOUT = 120

NOTE_SOURCE = """ardour {
	["type"]    = "dsp",
	name        = "Corvalinthrop Test Notes",
	category    = "Utility",
	license     = "MIT",
	author      = "Corvalinthrop tests",
	description = [[Plays fixed notes at fixed positions of the transport.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

local notes = { %(notes)s }

function dsp_run (_, _, n_samples)
	local count = 1
	for _, event in pairs (midiin) do
		midiout[count] = event
		count = count + 1
	end
	if not Session:transport_rolling () then return end
	local rate = Session:nominal_sample_rate ()
	local pos = Session:transport_sample ()
	for _, n in ipairs (notes) do
		local on = math.floor (n[1] * rate)
		local off = math.floor ((n[1] + n[2]) * rate)
		if on >= pos and on < pos + n_samples then
			midiout[count] = { time = on - pos + 1, data = { 0x90, n[3], n[4] } }
			count = count + 1
		end
		if off >= pos and off < pos + n_samples then
			midiout[count] = { time = off - pos + 1, data = { 0x80, n[3], 0 } }
			count = count + 1
		end
	end
end
"""

PLUGIN_TYPES = {"VST3": "ARDOUR.PluginType.VST3", "VST": "ARDOUR.PluginType.LXVST"}


class TestFailure(Exception):
    pass


#==================================================================================================
# Fixtures made here: the preset, its samples and the state that names it.

def write_looped_tone(path, freq, seconds, amplitude):
    """A mono 16-bit WAV of whole sine periods at the session rate, looped over its second half."""
    period = RATE / freq
    frames = int(round(int(seconds * RATE / period) * period))
    data = b"".join(struct.pack("<h", int(round(amplitude * 32767 * math.sin(2 * math.pi * freq * i / RATE))))
                    for i in range(frames))
    loop_start = int(round(int(frames / 2 / period) * period))
    smpl = struct.pack("<9I", 0, 0, int(1e9 / RATE), TONE_ROOT, 0, 0, 0, 1, 0)
    smpl += struct.pack("<6I", 0, 0, loop_start, frames - 1, 0, 0)
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    body += b"smpl" + struct.pack("<I", len(smpl)) + smpl
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def make_preset(folder):
    """The preset file and its sample; returns the preset's path and its XML."""
    os.makedirs(os.path.join(folder, "Samples"), exist_ok=True)
    write_looped_tone(os.path.join(folder, "Samples", "tone.wav"), TONE_HZ, 1.5, 0.5)
    xml = ('<Corvalinthrop><groups attack="0.002" release="0.03" volume="1"><group name="Tone">'
           '<sample path="Samples/tone.wav" rootNote="%d" loNote="0" hiNote="127" loopEnabled="true"/>'
           '</group></groups></Corvalinthrop>' % TONE_ROOT)
    path = os.path.join(folder, "HostTest.zkpreset")
    with open(path, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n' + xml + "\n")
    return path, xml


def state_naming_preset(preset_path, preset_xml):
    """The instrument's host state as it saves it: the preset's tree with the bookkeeping attributes
    that name the preset file, in the binary XML form of the plug-in wrappers."""
    url = "file://" + preset_path
    attributes = ('_presetName="HostTest" _libraryUrl="%s" _libraryCanonicalUrl="%s" _sampleLibraryId="-1" '
                  '_libraryBookmark="" _tuningA69Frequency="440"' % (url, url))
    xml = preset_xml.replace("<Corvalinthrop>", "<Corvalinthrop %s>" % attributes, 1)
    text = ('<?xml version="1.0" encoding="UTF-8"?>\n' + xml).encode("utf-8") + b"\0"
    return struct.pack("<II", 0x21324356, len(text)) + text


def vst3_chunk_with_state(chunk, state):
    """A VST3 state stream as Ardour stores it (a preset-file container holding the component's
    state), with the component's state replaced."""
    if chunk[:4] != b"VST3":
        raise TestFailure("unexpected VST3 state in the session")
    class_id = chunk[8:40]
    header = b"VST3" + struct.pack("<i", 1) + class_id
    list_offset = 48 + len(state)
    chunk_list = b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", 48, len(state))
    return header + struct.pack("<q", list_offset) + state + chunk_list


def vst3_component_state(chunk):
    """The component's state inside a VST3 state stream."""
    list_offset = struct.unpack("<q", chunk[40:48])[0]
    entries = struct.unpack("<i", chunk[list_offset + 4:list_offset + 8])[0]
    for i in range(entries):
        base = list_offset + 8 + i * 20
        if chunk[base:base + 4] == b"Comp":
            offset, size = struct.unpack("<qq", chunk[base + 4:base + 20])
            return chunk[offset:offset + size]
    raise TestFailure("no component state in the VST3 state")


def xml_of_state(state):
    """The XML text inside the instrument's binary state (from its magic number on)."""
    at = state.find(struct.pack("<I", 0x21324356))
    if at < 0:
        raise TestFailure("no instrument state in the saved plug-in state")
    size = struct.unpack("<I", state[at + 4:at + 8])[0]
    return state[at + 8:at + 8 + size].rstrip(b"\0").decode("utf-8")


#==================================================================================================
# Reading the exports.

def read_float_wav(path):
    """The channels of a 32-bit float WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise TestFailure("%s is not a WAV file" % path)
    pos, channels, samples = 12, 0, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt_code, channels, _rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if fmt_code == 0xFFFE:
                fmt_code = struct.unpack("<H", body[24:26])[0]
            if fmt_code != 3 or bits != 32:
                raise TestFailure("%s is not 32-bit float" % path)
        elif tag == b"data":
            samples = struct.unpack("<%df" % (len(body) // 4), body[:len(body) // 4 * 4])
        pos += 8 + size + (size & 1)
    if samples is None or channels == 0:
        raise TestFailure("%s holds no audio" % path)
    return [samples[c::channels] for c in range(channels)]


def rms(signal, start_s, end_s):
    part = signal[int(start_s * RATE):int(end_s * RATE)]
    return math.sqrt(sum(v * v for v in part) / max(1, len(part)))


def frequency(signal, start_s, end_s):
    """The frequency of a steady tone from its rising zero crossings (interpolated)."""
    part = signal[int(start_s * RATE):int(end_s * RATE)]
    crossings = []
    for i in range(1, len(part)):
        a, b = part[i - 1], part[i]
        if a < 0.0 <= b and b != a:
            crossings.append(i - 1 + (-a) / (b - a))
    if len(crossings) < 3:
        return 0.0
    return (len(crossings) - 1) * RATE / (crossings[-1] - crossings[0])


def host_offset(a, b, largest=64):
    """The whole number of frames by which export b lies behind export a when the two hold the same
    audio but Ardour started them at different positions of its transport (seen now and then: the
    instrument receives every note at the same place of its own stream in both, while the transport
    that Ardour reports to it from its very first block, before the instrument has done anything,
    differs by 16 frames, and the export follows that transport); None when no shift within largest
    frames makes them equal sample for sample."""
    if len(a) != len(b) or any(len(x) != len(y) for x, y in zip(a, b)):
        return None
    for shift in sorted(range(-largest, largest + 1), key=abs):
        if all(x[max(0, -shift):len(x) - max(0, shift)] == y[max(0, shift):len(y) - max(0, -shift)]
               and not any(y[:max(0, shift)]) and not any(x[len(x) - max(0, shift):])
               and not any(x[:max(0, -shift)]) and not any(y[len(y) - max(0, -shift):])
               for x, y in zip(a, b)):
            return shift
    return None


def same_audio(checks, text, a, b):
    """Checks that two exports hold the same audio sample for sample, allowing only Ardour's own shift
    of the whole export (reported)."""
    shift = host_offset(a, b)
    if shift is None:
        differs = [i for i in range(min(len(a[0]), len(b[0]))) if a[0][i] != b[0][i]]
        largest = max((abs(p - q) for x, y in zip(a, b) for p, q in zip(x, y)), default=0.0)
        print("  (the exports differ from frame %s on, in %d frames, by at most %.3g; lengths %d and %d)"
              % (differs[0] if differs else "-", len(differs), largest, len(a[0]), len(b[0])), flush=True)
    elif shift != 0:
        print("  info  Ardour started one export %d frames later on its transport; the audio is the same "
              "sample for sample" % shift, flush=True)
    return checks.check(shift is not None, text)


def note_frequency(note):
    return TONE_HZ * 2.0 ** ((note - TONE_ROOT) / 12.0)


#==================================================================================================
class Ardour:
    """Runs Ardour's headless tools in a private home, each run under gdb when it is there."""

    def __init__(self, root, plugin_binaries):
        self.root = root
        self.home = os.path.join(root, "home")
        self.plugin_binaries = plugin_binaries
        self.gdb = shutil.which("gdb")
        self.env = dict(os.environ)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.update({
            # Headless: without DISPLAY the toolkit inside the plug-in tries ":0.0", which on a shared
            # machine may be somebody's X server, and when that goes away the export exits with it.
            # A display nobody serves leaves the plug-in without one.
            "DISPLAY": ":32767",
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "LD_LIBRARY_PATH": ARDOUR_LIB,
            "ARDOUR_DATA_PATH": "/usr/share/ardour7",
            "ARDOUR_CONFIG_PATH": "/etc/ardour7",
            "ARDOUR_DLL_PATH": ARDOUR_LIB,
            "VAMP_PATH": os.path.join(ARDOUR_LIB, "vamp"),
            "GTK_PATH": "/etc/ardour7:" + ARDOUR_LIB,
            "VST3_PATH": os.path.join(self.home, ".vst3"),
            "LXVST_PATH": os.path.join(self.home, ".lxvst"),
            # The instrument's store client reaches nothing but a closed port on this machine.
            "CORVALINTHROP_STORE_BASE_URL": "https://127.0.0.1:9/store",
            "CORVALINTHROP_VERSIONS_URL": "https://127.0.0.1:9/versions.json",
            "CORVALINTHROP_STORE_WEBSITE_URL": "https://127.0.0.1:9/",
            "CORVALINTHROP_PRODUCT_PAGE_URL": "https://127.0.0.1:9/product",
        })
        self.retries = 0
        self.scripts = 0
        self.runs = 0

    def run(self, what, command, cwd=None, prepare=None):
        """Runs a tool to its end; a run that dies from a signal outside the instrument's code is
        run again. Each attempt starts from what prepare (when given) makes afresh: a run that died
        may have left a half-written session behind. Returns the run's output."""
        for attempt in range(1, ATTEMPTS + 1):
            if prepare is not None:
                prepare()
            status, output, backtrace = self._run_once(command, cwd)
            self.runs += 1
            log = os.path.join(self.root, "logs", "%02d %s.txt" % (self.runs, re.sub(r"[^\w.-]+", "-", what)))
            os.makedirs(os.path.dirname(log), exist_ok=True)
            with open(log, "w", encoding="utf-8") as f:
                f.write("%s\n%s\n%s" % (" ".join(command), status, output))
            if status == "ok":
                return output
            if status == "exit":
                raise TestFailure("%s failed:\n%s" % (what, tail(output)))
            ours = [line for line in backtrace.splitlines() if any(b in line for b in self.plugin_binaries)]
            if ours:
                raise TestFailure("%s crashed inside the instrument:\n%s" % (what, backtrace))
            self.retries += 1
            print("  (%s: Ardour died on its own, %s; run again, attempt %d)" % (what, status, attempt + 1), flush=True)
        raise TestFailure("%s: Ardour died on every one of %d attempts" % (what, ATTEMPTS))

    def _run_once(self, command, cwd):
        if self.gdb:
            command = [self.gdb, "-q", "-batch", "-nx",
                       "-ex", "set pagination off", "-ex", "set print thread-events off",
                       "-ex", "set confirm off",
                       "-ex", "handle SIGPIPE nostop noprint pass",
                       "-ex", "run", "-ex", "bt 64", "--args"] + command
        try:
            result = subprocess.run(command, cwd=cwd, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired as e:
            return "hung for %d s" % RUN_TIMEOUT, (e.stdout or b"").decode("utf-8", "replace"), ""
        output = result.stdout.decode("utf-8", "replace")

        if not self.gdb:
            if result.returncode < 0:
                return "signal %d" % -result.returncode, output, ""
            return ("ok" if result.returncode == 0 else "exit"), output, ""

        signal = re.search(r"^(?:Thread \d+ \"[^\"]*\" received|Program received) signal (\w+)", output, re.M)
        if signal:
            return "signal " + signal.group(1), output, output[signal.start():]
        if re.search(r"^\[Inferior 1 \(process \d+\) exited normally\]", output, re.M):
            return "ok", output, ""
        if "Program terminated with signal" in output:
            return "killed", output, output
        return "exit", output, ""

    def lua(self, what, script_text, prepare=None):
        self.scripts += 1
        path = os.path.join(self.root, "script-%d.lua" % self.scripts)
        with open(path, "w", encoding="utf-8") as f:
            f.write(script_text)
        return self.run(what, [os.path.join(ARDOUR_LIB, "luasession"), path], cwd=self.root, prepare=prepare)

    def export(self, what, session_dir, name, out):
        """Exports a copy of the session made afresh for each attempt, so the session itself is
        never touched by an export and a retry never finds what a run that died left behind."""
        scratch = session_dir + ".exporting"

        def prepare():
            if os.path.exists(out):
                os.remove(out)
            copy_session(session_dir, scratch)

        output = self.run(what, [os.path.join(ARDOUR_TOOLS, "ardour7-export"), "-b", "float", "-o", out,
                                 scratch, name], cwd=self.root, prepare=prepare)
        if not os.path.exists(out):
            raise TestFailure("%s wrote no file:\n%s" % (what, tail(output)))
        return read_float_wav(out)


def tail(text, lines=40):
    return "\n".join(text.splitlines()[-lines:])


#==================================================================================================
def install_plugins(ardour, vst3_bundle, vst_library):
    """Copies the plug-ins into the private home and has Ardour's scanners index them there."""
    vst3_target = os.path.join(ardour.home, ".vst3", "Corvalinthrop.vst3")
    vst_target = os.path.join(ardour.home, ".lxvst", "libCorvalinthrop.so")
    shutil.copytree(vst3_bundle, vst3_target)
    os.makedirs(os.path.dirname(vst_target), exist_ok=True)
    shutil.copy2(vst_library, vst_target)
    # A cache file counts only while it is at least a second newer than the plug-in binary: the copies
    # are dated a whole minute back, so the cache files the scanners write are newer without lying ahead.
    past = int(time.time()) - 60
    for path in [vst_target] + [os.path.join(d, f) for d, _, fs in os.walk(vst3_target) for f in fs]:
        os.utime(path, (past, past))
    ardour.run("VST3 scan", [os.path.join(ARDOUR_LIB, "ardour-vst3-scanner"), "-f", vst3_target])
    ardour.run("VST scan", [os.path.join(ARDOUR_LIB, "ardour-vst-scanner"), "-f", vst_target])

    cache = os.path.join(ardour.home, ".cache", "ardour7", "vst")
    newest_binary = max(os.path.getmtime(p) for p in (vst_target,) + tuple(
        os.path.join(d, f) for d, _, fs in os.walk(vst3_target) for f in fs if f.endswith(".so")))
    caches = [os.path.join(cache, f) for f in os.listdir(cache)] if os.path.isdir(cache) else []
    for suffix in (".v3i", ".v2i"):
        found = [c for c in caches if c.endswith(suffix)]
        if not found:
            raise TestFailure("the scanner wrote no %s cache file" % suffix)
        if min(os.path.getmtime(c) for c in found) < newest_binary + 1.0:
            raise TestFailure("a plug-in cache file is not a second newer than the plug-in, so Ardour ignores it")
    scripts = os.path.join(ardour.home, ".config", "ardour7", "scripts")
    os.makedirs(scripts, exist_ok=True)
    notes = ", ".join("{ %r, %r, %d, %d }" % n for n in NOTES)
    with open(os.path.join(scripts, "corvalinthrop_test_notes.lua"), "w", encoding="utf-8") as f:
        f.write(NOTE_SOURCE % {"notes": notes})
    return [vst3_target, vst_target]


def create_session(ardour, kind, folder, state):
    """A session with the note source and the instrument on one MIDI track, the instrument's state
    replaced by the given one."""
    name = "host"
    ardour.lua("create %s session" % kind, """
local s = create_session ("%(folder)s", "%(name)s", %(rate)d)
assert (s, "no session")
local info = ARDOUR.LuaAPI.new_plugin_info ("Corvalinthrop", %(type)s)
assert (not info:isnil (), "Ardour does not know the plug-in")
local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
    ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, info, nil, nil, 1, "Synth",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
for t in tracks:iter () do
  local notes = ARDOUR.LuaAPI.new_luaproc (Session, "Corvalinthrop Test Notes")
  assert (not notes:isnil (), "no note source")
  t:to_route ():add_processor_by_index (notes, 0, nil, true)
end
Session:locations ():add_range (Temporal.timepos_t (0), Temporal.timepos_t (%(length)d))
Session:save_state ("", false, false, false, false, false)
close_session ()
""" % {"folder": folder, "name": name, "rate": RATE, "type": PLUGIN_TYPES[kind],
       "length": int(SESSION_SECONDS * RATE)},
               prepare=lambda: shutil.rmtree(folder, ignore_errors=True))

    path = os.path.join(folder, name + ".ardour")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # The range becomes the session range, which the export renders.
    text, count = re.subn(r'name="range1"( [^>]*)flags="IsRangeMarker"', r'name="session"\1flags="IsSessionRange"', text)
    if count != 1:
        raise TestFailure("no range in the new session")
    chunks = list(re.finditer(r"<chunk[^>]*>([^<]*)</chunk>", text))
    if len(chunks) != 1:
        raise TestFailure("expected one plug-in state in the session, found %d" % len(chunks))
    old = base64.b64decode(chunks[0].group(1))
    new = vst3_chunk_with_state(old, state) if kind == "VST3" else state
    text = text[:chunks[0].start(1)] + base64.b64encode(new).decode("ascii") + text[chunks[0].end(1):]
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return name


def saved_state_xml(folder, name, kind):
    with open(os.path.join(folder, name + ".ardour"), encoding="utf-8") as f:
        chunk = base64.b64decode(re.search(r"<chunk[^>]*>([^<]*)</chunk>", f.read()).group(1))
    return xml_of_state(vst3_component_state(chunk) if kind == "VST3" else chunk)


def copy_session(source, target):
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(source, target)
    return target


def session_script(folder, name, body):
    return """
local s = load_session ("%s", "%s")
assert (s, "the session did not load")
local route = Session:route_by_name ("Synth")
assert (not route:isnil (), "no track")
local synth = route:nth_plugin (1)
assert (not synth:isnil () and synth:display_name () == "Corvalinthrop", "the instrument is not in place")
%s
Session:save_state ("", false, false, false, false, false)
close_session ()
""" % (folder, name, body)


#==================================================================================================
class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, text):
        print(("  ok    " if ok else "  FAIL  ") + text, flush=True)
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        return ok


def check_format(ardour, checks, kind, root, state):
    print("%s:" % kind, flush=True)
    base = os.path.join(root, kind.lower())
    name = create_session(ardour, kind, os.path.join(base, "created"), state)

    first = ardour.export("%s export right after load" % kind, os.path.join(base, "created"), name, os.path.join(base, "first.wav"))
    left = first[0]

    if kind == "VST":
        # Ardour 7.3 answers a VST plug-in's audioMasterGetCurrentProcessLevel with 0 (not supported),
        # also while it exports: the plug-in tells the export from the pace of its blocks, which takes
        # a fraction of a second of the export, and from then on renders as offline. The export has
        # the preset's sound; how much of the first note it has depends on how fast Ardour exports.
        peak = max(abs(v) for v in left) if left else 0.0
        checks.check(peak > 0.05, "VST: the export right after load has sound (peak %.4f)" % peak)
        for start, length, note, _ in NOTES[1:]:
            checks.check(rms(left, start + 0.02, start + length) > 0.05,
                         "VST: the note at %.2f s sounds (rms %.4f)" % (start, rms(left, start + 0.02, start + length)))
        print("  info  VST: the first note has rms %.4f (Ardour does not say that it exports offline)"
              % rms(left, NOTES[0][0] + 0.02, NOTES[0][0] + NOTES[0][1]), flush=True)
        return
    checks.check(rms(left, NOTES[0][0] + 0.02, NOTES[0][0] + NOTES[0][1]) > 0.05,
                 "%s: the export right after the session loads plays the first note (rms %.4f)"
                 % (kind, rms(left, NOTES[0][0] + 0.02, NOTES[0][0] + NOTES[0][1])))
    checks.check(rms(left, 0.0, NOTES[0][0] - 0.01) < 1e-6, "%s: silence before the first note" % kind)
    for start, length, note, _ in NOTES:
        measured = frequency(left, start + 0.05, start + length - 0.05)
        expected = note_frequency(note)
        checks.check(abs(measured / expected - 1.0) < 0.003,
                     "%s: note %d sounds at %.2f Hz (expected %.2f Hz)" % (kind, note, measured, expected))

    second = ardour.export("%s second export" % kind, os.path.join(base, "created"), name, os.path.join(base, "second.wav"))
    same_audio(checks, "%s: two exports of the session are identical" % kind, first, second)

    # The Main Volume parameter (0 to 4, so 0.125 normalised is a gain of 0.5) moved in the host.
    moved = os.path.join(base, "moved")
    ardour.lua("%s parameter move" % kind, session_script(moved, name,
               "assert (ARDOUR.LuaAPI.set_processor_param (synth, 0, 0.125), 'the parameter did not move')"),
               prepare=lambda: copy_session(os.path.join(base, "created"), moved))
    quieter = ardour.export("%s export after the parameter move" % kind, moved, name, os.path.join(base, "moved.wav"))
    ratio = rms(quieter[0], 0.3, 2.2) / max(1e-9, rms(left, 0.3, 2.2))
    checks.check(abs(ratio - 0.5) < 0.01, "%s: Main Volume at half gain halves the level (ratio %.4f)" % (kind, ratio))
    saved = saved_state_xml(moved, name, kind)
    checks.check("HostTest.zkpreset" in saved and 'volume="0.5"' in saved,
                 "%s: the instrument's saved state names the preset and holds the moved volume" % kind)

    # The state the instrument saved, loaded and saved again, plays the same.
    again = os.path.join(base, "again")
    ardour.lua("%s reload and save" % kind, session_script(again, name, ""), prepare=lambda: copy_session(moved, again))
    reloaded = ardour.export("%s export of the reloaded state" % kind, again, name, os.path.join(base, "again.wav"))
    same_audio(checks, "%s: the saved state, reloaded, plays the same audio" % kind, quieter, reloaded)


def check_load_unload(ardour, checks, kind, root):
    print("%s load and unload:" % kind, flush=True)
    output = ardour.lua("%s load and unload 50 times" % kind, """
local s = create_session ("%(folder)s", "cycles", %(rate)d)
assert (s, "no session")
local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
    ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, ARDOUR.PluginInfo (), nil, nil, 1, "Cycles",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local route = Session:route_by_name ("Cycles")
local function rss ()
  local f = io.open ("/proc/self/status")
  for line in f:lines () do
    local kb = line:match ("^VmRSS:%%s+(%%d+)")
    if kb then f:close () return tonumber (kb) end
  end
end
local first = 0
for i = 1, 50 do
  local synth = ARDOUR.LuaAPI.new_plugin (Session, "Corvalinthrop", %(type)s, "")
  assert (not synth:isnil (), "no instrument")
  assert (route:add_processor_by_index (synth, 0, nil, true) == 0, "not added")
  ARDOUR.LuaAPI.usleep (20000)
  assert (route:remove_processor (synth, nil, true) == 0, "not removed")
  synth = nil
  collectgarbage ()
  ARDOUR.LuaAPI.usleep (20000)
  if i == 1 then first = rss () end
end
collectgarbage ()
ARDOUR.LuaAPI.usleep (100000)
print (string.format ("RSS-KB %%d %%d", first, rss ()))
close_session ()
""" % {"folder": os.path.join(root, kind.lower() + "-cycles"), "rate": RATE, "type": PLUGIN_TYPES[kind]},
        prepare=lambda: shutil.rmtree(os.path.join(root, kind.lower() + "-cycles"), ignore_errors=True))
    found = re.search(r"RSS-KB (\d+) (\d+)", output)
    if not checks.check(found is not None, "%s: 50 loads and unloads in one host process ran to the end" % kind):
        return
    # Ardour itself grows with every plug-in it instantiates (by about a fifth over 50 loads of its own
    # synthesizer), so the memory is only reported here; corvalinthrop_plugin_cycles checks it in a host
    # of our own.
    first, last = int(found.group(1)), int(found.group(2))
    print("  info  %s: Ardour's resident memory after the 50th unload %.1f MB, after the first %.1f MB"
          % (kind, last / 1024.0, first / 1024.0))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vst3", required=True, help="the built Corvalinthrop.vst3 bundle (or the binary inside it)")
    parser.add_argument("--vst", required=True, help="the built VST plug-in (libCorvalinthrop.so)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--keep-failed", metavar="FOLDER",
                        help="move the work folder (sessions, exports, Ardour's output) into FOLDER when a check fails")
    args = parser.parse_args()

    tools = [os.path.join(ARDOUR_LIB, "luasession"), os.path.join(ARDOUR_TOOLS, "ardour7-export"),
             os.path.join(ARDOUR_LIB, "ardour-vst3-scanner"), os.path.join(ARDOUR_LIB, "ardour-vst-scanner")]
    missing = [t for t in tools if not os.access(t, os.X_OK)]
    if missing:
        print("host test skipped: Ardour 7 is not installed here (missing %s)" % ", ".join(missing))
        return SKIPPED

    root = tempfile.mkdtemp(prefix="corvalinthrop-ardour-")
    checks = Checks()
    try:
        ardour = Ardour(root, [])
        vst3 = os.path.abspath(args.vst3)
        if not vst3.endswith(".vst3"):  # the binary inside the bundle
            vst3 = os.path.dirname(os.path.dirname(os.path.dirname(vst3)))
        ardour.plugin_binaries = install_plugins(ardour, vst3, os.path.abspath(args.vst))
        preset_path, preset_xml = make_preset(os.path.join(root, "Library", "HostTest"))
        state = state_naming_preset(preset_path, preset_xml)
        for kind in ("VST3", "VST"):
            check_format(ardour, checks, kind, root, state)
        for kind in ("VST3", "VST"):
            check_load_unload(ardour, checks, kind, root)
        if ardour.retries:
            print("Ardour died on its own %d time(s); those runs were made again" % ardour.retries)
    except TestFailure as e:
        checks.check(False, str(e))
    finally:
        if args.keep:
            print("work folder kept: " + root)
        elif checks.failed and args.keep_failed:
            os.makedirs(args.keep_failed, exist_ok=True)
            kept = os.path.join(args.keep_failed, os.path.basename(root))
            shutil.move(root, kept)
            print("work folder of the failed run kept: " + kept)
        else:
            shutil.rmtree(root, ignore_errors=True)

    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
