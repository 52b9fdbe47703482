#!/usr/bin/env python3
"""scripts/setup.sh against stand-ins for dpkg-query, apt-get, systemctl and
sudo: what it installs and which services it switches off, on a new
machine, beside JACK 2 and PipeWire, and where the packages were there
before."""

import os
import pathlib
import subprocess
import tempfile
import unittest

SETUP = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "setup.sh"

# Installed unless named in KS_STUB_ABSENT; the packages of other set-ups
# only when named in KS_STUB_PRESENT.
DPKG_QUERY = """#!/bin/bash
p="${@: -1}"
case " $KS_STUB_PRESENT " in *" $p "*) echo "install ok installed"; exit 0 ;; esac
case "$p" in libjack-jackd2-0|libjack-jackd2-dev|jackd2|pipewire-pulse) exit 0 ;; esac
case " $KS_STUB_ABSENT " in *" $p "*) exit 0 ;; esac
echo "install ok installed"
"""
RECORD = """#!/bin/bash
echo "$(basename "$0") $*" >> "$KS_STUB_CALLS"
"""
SUDO = """#!/bin/bash
exec "$@"
"""


class SetUp(unittest.TestCase):
    def run_setup(self, absent=(), present=()):
        with tempfile.TemporaryDirectory() as d:
            stubs = pathlib.Path(d)
            for name, text in (("dpkg-query", DPKG_QUERY), ("apt-get", RECORD),
                               ("systemctl", RECORD), ("sudo", SUDO)):
                (stubs / name).write_text(text)
                (stubs / name).chmod(0o755)
            calls = stubs / "calls"
            env = dict(os.environ, PATH=f"{stubs}:{os.environ['PATH']}",
                       KS_STUB_ABSENT=" ".join(absent), KS_STUB_PRESENT=" ".join(present),
                       KS_STUB_CALLS=str(calls))
            done = subprocess.run(["bash", str(SETUP)], env=env, capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            return calls.read_text().splitlines() if calls.exists() else []

    @staticmethod
    def installed(calls):
        for call in calls:
            if call.startswith("apt-get install"):
                return [w for w in call.split()[2:] if not w.startswith("-")]
        return []

    def test_a_new_machine_gets_jack_1_and_the_services_switched_off(self):
        calls = self.run_setup(absent=("jackd1", "coturn", "fluidsynth", "pulseaudio", "ffmpeg"))
        self.assertEqual(sorted(self.installed(calls)),
                         ["coturn", "ffmpeg", "fluidsynth", "jackd1", "pulseaudio"])
        self.assertIn("systemctl disable --now coturn.service", calls)
        self.assertIn("systemctl --global disable fluidsynth.service", calls)
        # Without PipeWire, PulseAudio is the sound server and stays on.
        self.assertFalse([c for c in calls if "pulseaudio.service" in c])

    def test_a_machine_with_jack_2_keeps_it(self):
        calls = self.run_setup(absent=("jackd1",), present=("libjack-jackd2-0",))
        installed = self.installed(calls)
        self.assertNotIn("jackd1", installed)
        self.assertEqual(sorted(installed), ["jackd2", "libjack-jackd2-dev"])

    def test_beside_pipewire_pulseaudio_is_switched_off(self):
        calls = self.run_setup(absent=("pulseaudio",), present=("pipewire-pulse",))
        self.assertIn("systemctl --global disable pulseaudio.service pulseaudio.socket", calls)

    def test_services_of_packages_there_before_are_left_alone(self):
        calls = self.run_setup(absent=("ffmpeg",), present=("pipewire-pulse",))
        self.assertEqual(self.installed(calls), ["ffmpeg"])
        self.assertFalse([c for c in calls if c.startswith("systemctl")])

    def test_nothing_missing_runs_nothing(self):
        self.assertEqual(self.run_setup(), [])


if __name__ == "__main__":
    unittest.main()
