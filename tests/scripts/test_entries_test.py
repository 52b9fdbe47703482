#!/usr/bin/env python3
"""How CTest's entries are made of a test program's tests
(cmake/KsTestEntries.cmake), run through CTest on the probe program
(tests/common/entries_probe.cpp): a suite's tests are one entry that fails
when one of them fails and is skipped only when all of them are; tests a
pattern names, a suite's only test and disabled tests are entries of their
own.

Arguments: the probe program, cmake, ctest."""

import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

ENTRIES = pathlib.Path(__file__).resolve().parents[2] / "cmake" / "KsTestEntries.cmake"
PROBE, CMAKE, CTEST = sys.argv[1:4] if len(sys.argv) >= 4 else ("", "cmake", "ctest")


class ProbeMain(unittest.TestCase):
    def test_exit_codes(self):
        cases = [
            ("ProbeGroup.*", 0),  # one passes, one skips
            ("ProbeSkipped.*", 77),  # every test skipped
            ("ProbeFailing.*", 1),
            ("ProbeSingle.Long", 0),
            ("Nothing.Matches", 0),  # no test to run is not a skip
        ]
        for pattern, code in cases:
            with self.subTest(pattern=pattern):
                run = subprocess.run([PROBE, f"--gtest_filter={pattern}"], capture_output=True)
                self.assertEqual(run.returncode, code, run.stdout.decode()[-2000:])


class Entries(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        tmp = pathlib.Path(cls.tmp.name)
        driver = tmp / "driver.cmake"
        driver.write_text(
            f"include([==[{ENTRIES}]==])\n"
            f"ks_test_entries(PROGRAM [==[{PROBE}]==] OUT [==[{tmp}/entries.cmake]==]"
            f" LIST probe_TESTS DIR [==[{tmp}]==]"
            " SINGLE [==[^ProbeSingle\\.Long$]==] [==[^Unused\\.]==]"
            " PROPERTIES ENVIRONMENT KS_PROBE=1)\n")
        subprocess.run([CMAKE, "-P", str(driver)], check=True, capture_output=True)
        (tmp / "CTestTestfile.cmake").write_text(
            f'include([==[{tmp}/entries.cmake]==])\n'
            f'file(WRITE [==[{tmp}/names.txt]==] "${{probe_TESTS}}")\n')
        shown = subprocess.run([CTEST, "--show-only=json-v1"], cwd=tmp, check=True,
                               capture_output=True)
        cls.shown = {t["name"]: t for t in json.loads(shown.stdout)["tests"]}
        run = subprocess.run([CTEST, "--output-on-failure"], cwd=tmp, capture_output=True)
        cls.output = run.stdout.decode()
        cls.names = (tmp / "names.txt").read_text().split(";")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def result(self, name):
        for line in self.output.splitlines():
            if f": {name} ." in line:
                return line.rsplit("...", 1)[-1].split()[0].lstrip("*")
        self.fail(f"no result for {name} in:\n{self.output}")

    def test_names_in_order(self):
        self.assertEqual(self.names, [
            "ProbeGroup.*", "ProbeSkipped.*", "ProbeFailing.*", "ProbeSingle.Long",
            "ProbeSingle.Short", "ProbeAlone.Only", "ProbeDisabled.DISABLED_Waits",
            "ProbeDisabled.Runs", "Values/ProbeParam.*"])

    def test_results(self):
        cases = [
            ("ProbeGroup.*", "Passed"),
            ("ProbeSkipped.*", "Skipped"),
            ("ProbeFailing.*", "Failed"),
            ("ProbeSingle.Long", "Passed"),
            ("ProbeSingle.Short", "Passed"),
            ("ProbeAlone.Only", "Passed"),
            ("ProbeDisabled.Runs", "Passed"),
            ("ProbeDisabled.DISABLED_Waits", "Not"),  # "Not Run (Disabled)"
            ("Values/ProbeParam.*", "Passed"),
        ]
        for name, result in cases:
            with self.subTest(name=name):
                self.assertEqual(self.result(name), result)
        self.assertIn("fails on purpose", self.output)

    def test_an_entry_runs_just_its_tests(self):
        def filter_of(name):
            return next(a for a in self.shown[name]["command"] if a.startswith("--gtest_filter="))
        self.assertEqual(filter_of("ProbeGroup.*"), "--gtest_filter=ProbeGroup.Passes:ProbeGroup.Skips")
        self.assertEqual(filter_of("Values/ProbeParam.*"),
                         "--gtest_filter=Values/ProbeParam.Takes/0:Values/ProbeParam.Takes/1")
        self.assertEqual(filter_of("ProbeSingle.Short"), "--gtest_filter=ProbeSingle.Short")

    def test_properties(self):
        props = {p["name"]: p["value"] for p in self.shown["ProbeGroup.*"]["properties"]}
        self.assertEqual(props["ENVIRONMENT"], ["KS_PROBE=1"])
        self.assertEqual(props["SKIP_RETURN_CODE"], 77)
        self.assertEqual(props["WORKING_DIRECTORY"], self.tmp.name)
        disabled = {p["name"]: p["value"]
                    for p in self.shown["ProbeDisabled.DISABLED_Waits"]["properties"]}
        self.assertTrue(disabled["DISABLED"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
