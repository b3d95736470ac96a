#!/usr/bin/env python3
"""The layering check on small source trees made for each case: a tree that keeps to the layers
passes; every kind of include against them fails, naming the file and the include."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")

# A tree that keeps to the layers: downward includes, includes inside a folder and its subfolders,
# an include relative to the file's own folder, and headers that are not ours.
GOOD_TREE = {
    "foundation/Base.h": "#pragma once\n#include <juce_core/juce_core.h>\n",
    "platform/Files.h": '#include "foundation/Base.h"\n',
    "modulation/Mod.h": '#include "foundation/Base.h"\n#include "platform/Files.h"\n',
    "library/Lib.h": '#include "foundation/Base.h"\n',
    "effects/Fx.h": '#include "modulation/Mod.h"\n#include "library/Lib.h"\n',
    "store/Store.cpp": '#include "library/Lib.h"\n#include "store/Store.h"\n',
    "store/Store.h": "#pragma once\n",
    "engine/ZKMPESampler.h": '#include "effects/Fx.h"\n#include "store/Store.h"\n#include "ZKMPESamplerVoice.h"\n'
                             '#include "engine/ZKInstrument.h"\n',
    "engine/ZKMPESamplerVoice.h": "#pragma once\n",
    "engine/ZKInstrument.h": '#include "engine/ZKWaveCache.h"\n#include "ZKGroup.h"\n',
    "engine/ZKGroup.h": "#pragma once\n",
    "engine/ZKWaveCache.h": '#include "engine/ZKSpanInterpolator.h"\n',
    "engine/ZKSpanInterpolator.h": "#pragma once\n",
    "processor/Proc.h": '#include "engine/ZKMPESampler.h"\n#  include "processor/import/Import.h"\n',
    "processor/import/Import.h": '#include "processor/Proc.h"\n#include "../Proc.h"\n#include "missing/NotOurs.h"\n',
    "ui/widgets/Knob.h": '#include "processor/Proc.h"\n',
    "ui/performance/Keys.h": '#include "ui/widgets/Knob.h"\n',
    "ui/shell/Shell.h": '#include "ui/performance/Keys.h"\n',
    "ui/browser/Browser.h": '#include "ui/shell/Shell.h"\n',
    "editors/Editor.h": '#include "ui/shell/Shell.h"\n// #include "app/Wiring.h" is only a comment\n',
    "app/Wiring.cpp": '#include "editors/Editor.h"\n#include "ui/browser/Browser.h"\n',
}


def run_checker(tree):
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "src")
        for path, text in tree.items():
            full = os.path.join(src, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        result = subprocess.run([sys.executable, CHECKER, src], capture_output=True, text=True)
        return result.returncode, result.stdout


class CheckLayersTest(unittest.TestCase):
    def assertEachFailsWithOneLine(self, cases):
        """Each (file added to or replaced in the good tree, its text, the start of the one line
        expected) fails the check with that line alone."""
        for path, text, expected in cases:
            with self.subTest(path=path):
                tree = dict(GOOD_TREE)
                tree[path] = text
                code, out = run_checker(tree)
                self.assertEqual(code, 1)
                lines = out.splitlines()
                self.assertEqual(len(lines), 1, out)
                self.assertTrue(lines[0].startswith(expected), out)

    def test_a_tree_that_keeps_to_the_layers_passes(self):
        code, out = run_checker(GOOD_TREE)
        self.assertEqual(out, "")
        self.assertEqual(code, 0)

    def test_each_include_against_the_layers_fails_naming_the_file_and_the_include(self):
        cases = [
            # (file added to the good tree, its text, the line expected to be reported)
            ("modulation/Bad.cpp", '#include "foundation/Base.h"\n#include "engine/ZKMPESampler.h"\n',
             'src/modulation/Bad.cpp:2: includes "engine/ZKMPESampler.h"'),
            ("effects/Bad.cpp", '#include "store/Store.h"\n', 'src/effects/Bad.cpp:1: includes "store/Store.h"'),
            ("ui/browser/Bad.h", '#include "editors/Editor.h"\n', 'src/ui/browser/Bad.h:1: includes "editors/Editor.h"'),
            ("library/Bad.cpp", '#include "../processor/Proc.h"\n', 'src/library/Bad.cpp:1: includes "../processor/Proc.h"'),
            ("processor/import/Bad.cpp", '#include "ui/widgets/Knob.h"\n',
             'src/processor/import/Bad.cpp:1: includes "ui/widgets/Knob.h"'),
            ("foundation/Bad.h", '#include "app/Wiring.cpp"\n', 'src/foundation/Bad.h:1: includes "app/Wiring.cpp"'),
            ("misc/Stray.cpp", '#include "foundation/Base.h"\n', "src/misc/Stray.cpp: the folder is in no layer"),
        ]
        self.assertEachFailsWithOneLine(cases)

    def test_inside_the_engine_each_include_of_a_higher_room_fails_naming_both_rooms(self):
        cases = [
            # (engine file added to or replaced in the good tree, its text, the line expected to be reported)
            ("engine/ZKWaveCache.cpp", '#include "engine/ZKSpanInterpolator.h"\n#include "engine/ZKInstrument.h"\n',
             'src/engine/ZKWaveCache.cpp:2: includes "engine/ZKInstrument.h": the engine\'s model (room 3) is above '
             'its files (room 2)'),
            ("engine/ZKSpanInterpolator.cpp", '#include "ZKMPESamplerVoice.h"\n',
             'src/engine/ZKSpanInterpolator.cpp:1: includes "ZKMPESamplerVoice.h": the engine\'s voices (room 5) is '
             'above its hot loops (room 1)'),
            ("engine/ZKInstrument.cpp", '#include "engine/ZKMPESampler.h"\n',
             'src/engine/ZKInstrument.cpp:1: includes "engine/ZKMPESampler.h": the engine\'s voices (room 5)'),
            ("engine/ZKStray.cpp", '#include "engine/ZKWaveCache.h"\n',
             "src/engine/ZKStray.cpp: the file is in no room of the engine"),
            # An include the list lets look up, once it is gone, is to be taken off the list.
            ("engine/ZKWavePlayer.h", "#pragma once\n",
             'src/engine/ZKWavePlayer.h: no longer includes "engine/ZKMPESampler.h"'),
        ]
        self.assertEachFailsWithOneLine(cases)

    def test_an_upward_include_the_list_names_passes_only_from_its_own_file(self):
        tree = dict(GOOD_TREE)
        tree["engine/ZKWavePlayer.h"] = '#include "engine/ZKMPESampler.h"\n'
        self.assertEqual(run_checker(tree), (0, ""))

        tree["engine/ZKWavePlayer.cpp"] = '#include "engine/ZKWavePlayer.h"\n#include "engine/ZKMPESampler.h"\n'
        code, out = run_checker(tree)
        self.assertEqual(code, 1)
        self.assertTrue(out.startswith('src/engine/ZKWavePlayer.cpp:2: includes "engine/ZKMPESampler.h"'), out)


if __name__ == "__main__":
    unittest.main()
