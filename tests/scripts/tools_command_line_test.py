#!/usr/bin/env python3
"""Every command-line tool the build makes, asked for --help and given an
unknown option: help says what the tool does and its whole command line on
standard output with exit status 0; an unknown option is named as unknown on
standard error with exit status 2, and nothing is done.

Usage: tools_command_line_test.py SOURCE_DIR NAME=PATH..."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE = ""
TOOLS = {}

# name: (options its command line takes, an option that takes a value)
EXPECTED = {
    "ks-analyze": (["--range"], "--range"),
    "ks-dj-render": (["--script", "--frames", "--out", "--rate", "--block", "--deck-out"], "--frames"),
    "ks-device-render": (["--param"], "--param"),
    "ks-sound-render": (["--machine", "--sound", "--notes", "--rate", "--tempo", "--velocity",
                         "--length"], "--notes"),
    "ks-rack-render": (["--settings", "--seconds", "--clock", "--launch", "--keys", "--rate"],
                       "--settings"),
    "ks-sign-update": (["--key"], "--key"),
    "ks-radio-server": (["--listen", "--stun", "--turn", "--turn-user", "--turn-password",
                         "--ice-file", "--max-stations", "--requests-per-minute",
                         "--joins-per-minute", "--ban", "--claims-per-address", "--claims",
                         "--max-connections", "--connections-per-address", "--request-seconds",
                         "--reading-bytes"], "--listen"),
    "kestruneplayer-plughost": ([], None),
    "qr_render": ([], None),
}


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=60)


class ToolsCommandLine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def test_every_tool_is_in_the_table(self):
        self.assertEqual(sorted(TOOLS), sorted(EXPECTED))

    def test_help_says_what_the_tool_does_and_its_whole_command_line(self):
        for name, path in TOOLS.items():
            options, _ = EXPECTED[name]
            for flag in ("--help", "-h"):
                with self.subTest(tool=name, flag=flag):
                    r = run([path, flag], self.dir.name)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stderr, "")
                    paragraph = r.stdout.split("usage:")[0]
                    self.assertRegex(paragraph.strip(), r"^[A-Z][^\n]*(\n[^\n]+)*\.$",
                                     "a sentence on what it does comes first")
                    self.assertIn(f"usage: {name}", r.stdout)
                    usage = r.stdout[r.stdout.index("usage:"):].split("\n\n")[0]
                    for option in options:
                        self.assertRegex(usage, re.escape(option) + r"\b",
                                         f"{option} is in the command line")
            self.assertEqual(os.listdir(self.dir.name), [], "help writes nothing")

    def test_an_unknown_option_is_named_as_unknown(self):
        for name, path in TOOLS.items():
            for args in (["--frobnicate"], ["--frobnicate", "x", "y", "z"]):
                with self.subTest(tool=name, args=args):
                    r = run([path, *args], self.dir.name)
                    self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                    self.assertEqual(r.stdout, "")
                    self.assertIn(f'{name}: unknown option "--frobnicate"', r.stderr)
                    self.assertIn(f"usage: {name}", r.stderr)
        self.assertEqual(os.listdir(self.dir.name), [], "a refused command line writes nothing")

    def test_a_missing_value_is_named(self):
        for name, path in TOOLS.items():
            _, option = EXPECTED[name]
            if option is None:
                continue
            with self.subTest(tool=name):
                r = run([path, option], self.dir.name)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(f"{name}: missing a value after {option}", r.stderr)

    def test_the_dj_render_help_lists_every_script_statement(self):
        source = open(os.path.join(SOURCE, "src/dj/tools/ks_dj_render.cpp"), encoding="utf-8").read()
        words = set(re.findall(r'verb == "([a-z]+)"', source))
        words |= {"clock " + w for w in re.findall(r'w\[1\] == "([a-z]+)"', source)}
        self.assertGreater(len(words), 30)
        text = run([TOOLS["ks-dj-render"], "--help"], self.dir.name).stdout
        for word in sorted(words):
            with self.subTest(statement=word):
                self.assertRegex(text, r"(^|[\s|])" + re.escape(word) + r"\b")

    def test_an_unknown_sound_lists_the_sounds(self):
        r = run([TOOLS["ks-sound-render"], "--machine", "bass", "--sound", "NOPE", "--notes",
                 "60@0+1", "out.wav"], self.dir.name)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn('no sound "NOPE"', r.stderr)
        self.assertIn("its sounds are default, ", r.stderr)
        self.assertGreater(r.stderr.count(","), 10)
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, "out.wav")))


if __name__ == "__main__":
    SOURCE = sys.argv[1]
    for pair in sys.argv[2:]:
        name, _, path = pair.partition("=")
        TOOLS[name] = path
    unittest.main(argv=sys.argv[:1])
