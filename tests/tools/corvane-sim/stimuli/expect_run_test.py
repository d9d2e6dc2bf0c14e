"""Scenarios that test: expect steps judged on both firmwares, their exit
status and messages, and their JUnit XML read with Debian's
python3-junitparser as a CI reads it."""
import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest

from junitparser import Failure, JUnitXml, Skipped

ARGS = None
# What the default board shows, with A0 moved to 2.0 V at 1.5 s.
HOLDS = """\
# expectations that hold on both firmwares
at 0s    expect no line for 1s
at 1s    expect line "The analog input is :1650mv" within 200ms   # the report at 1.1 s
at 1.5s  a0 2.0
at 2.1s  expect line matching "^The analog input is :2000mv$" within 200ms
at 2.5s  expect dac rate 3000 to 3400 over 500ms
at 2.5s  expect dac code 2047 within 20ms
at 2.5s  expect d12 high 9995us within 1.4s
"""
WRONG_LINE = 5  # the line of the step that WRONG gets wrong
WRONG = HOLDS.replace(":2000mv$", ":2100mv$")


class ExpectRuns(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="corvane-expect-")
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def scenario(self, text, name="s.txt"):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)

    def run_sim(self, args, image=False):
        firmware = ["--image", ARGS.image] if image else []
        return subprocess.run([ARGS.sim, "--quiet"] + firmware + args, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120, text=True)

    def test_expectations_that_hold_pass_on_both_firmwares(self):
        s = self.scenario(HOLDS)
        for image in (False, True):
            junit, summary = self.path("j.xml"), self.path("s.json")
            run = self.run_sim(["--time", "4s", "--scenario", s, "--junit", junit,
                                "--summary-json", summary], image)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn("  expectations 6 passed, 0 failed\n", run.stderr)
            xml = JUnitXml.fromfile(junit)
            suites = list(xml)
            self.assertEqual(len(suites), 1)
            suite = suites[0]
            self.assertEqual((suite.tests, suite.failures, suite.errors, suite.skipped),
                             (6, 0, 0, 0))
            self.assertTrue(suite.name.startswith(s + " on "), suite.name)
            self.assertEqual(suite.time, 4.0)
            cases = list(suite)
            self.assertEqual([c.name.split(": ", 1)[0] for c in cases],
                             ["%s:%d" % (s, n) for n in (2, 3, 5, 6, 7, 8)])
            self.assertEqual(cases[1].name, s + ':3: at 1s expect line "The analog input is '
                             ':1650mv" within 200ms')
            self.assertEqual([c.time for c in cases], [1.0, 0.2, 0.2, 0.5, 0.02, 1.4])
            self.assertTrue(all(c.is_passed for c in cases))
            with open(summary) as f:
                e = json.load(f)["expectations"]
            self.assertEqual((e["passed"], e["failed"], e["not_judged"]), (6, 0, 0))
            self.assertEqual(e["steps"][0], {"line": 2, "step": "at 0s expect no line for 1s",
                                             "at_ns": 0, "end_ns": 1_000_000_000,
                                             "verdict": "passed", "seen": None})

    def test_a_wrong_expectation_fails_naming_its_line_and_what_was_seen(self):
        s = self.scenario(WRONG)
        for image in (False, True):
            junit = self.path("j.xml")
            run = self.run_sim(["--time", "4s", "--scenario", s, "--junit", junit], image)
            self.assertEqual(run.returncode, 1, run.stderr)
            failures = [l for l in run.stderr.splitlines() if l.startswith("corvane-sim: " + s)]
            self.assertEqual(len(failures), 1, run.stderr)
            self.assertRegex(failures[0], r"^corvane-sim: %s:%d: at 2\.1s expect line matching "
                             r"\"\^The analog input is :2100mv\$\" within 200ms: no line in the "
                             r"window matched: the first was \"The analog input is :2000mv\" "
                             r"at 2\.20\d+ s$" % (s, WRONG_LINE))
            self.assertIn("  expectations 5 passed, 1 failed\n", run.stderr)
            suite = list(JUnitXml.fromfile(junit))[0]
            self.assertEqual((suite.tests, suite.failures), (6, 1))
            results = {c.name.split(": ", 1)[0]: c.result for c in suite}
            failed = results["%s:%d" % (s, WRONG_LINE)]
            self.assertEqual(len(failed), 1)
            self.assertIsInstance(failed[0], Failure)
            self.assertEqual(failed[0].message, failures[0][len("corvane-sim: "):])

    def test_windows_the_run_never_reaches_are_not_judged(self):
        # The image faults at once: its exit status stays the fault's.
        s = self.scenario("at 0s expect no line for 1ms\nat 1s expect no line for 1s\n")
        junit = self.path("j.xml")
        run = subprocess.run([ARGS.sim, "--image", ARGS.fault_image, "--time", "2s",
                              "--scenario", s, "--junit", junit], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=120, text=True)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("corvane-sim: firmware fault at ", run.stderr)
        self.assertIn("corvane-sim: expectations 1 passed, 0 failed, 1 not judged", run.stderr)
        suite = list(JUnitXml.fromfile(junit))[0]
        self.assertEqual((suite.tests, suite.failures, suite.skipped), (2, 0, 1))
        skipped = list(suite)[1].result
        self.assertIsInstance(skipped[0], Skipped)
        self.assertIn("not judged: the window ends at 2.000000000 s; the firmware faulted at",
                      skipped[0].message)

    def test_a_signal_keeps_its_status_and_leaves_the_open_windows_not_judged(self):
        s = self.scenario("at 0s expect no line for 1ms\nat 3s expect no line for 1s\n")
        junit = self.path("j.xml")
        proc = subprocess.Popen([ARGS.sim, "--speed", "1", "--pty", "--quiet", "--time", "5s",
                                 "--scenario", s, "--junit", junit],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Once it says where the console is, it has caught the signals.
        self.assertIn("the console is on", proc.stderr.readline())
        proc.send_signal(signal.SIGTERM)
        _, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 143, err)
        self.assertIn("  expectations 1 passed, 0 failed, 1 not judged", err)
        suite = list(JUnitXml.fromfile(junit))[0]
        self.assertEqual((suite.tests, suite.failures, suite.skipped), (2, 0, 1))
        self.assertIn("; interrupted by SIGTERM at ", list(suite)[1].result[0].message)

    def test_bad_or_late_expect_steps_are_refused_before_any_output_is_touched(self):
        outputs = {"--junit": "j.xml", "--summary-json": "s.json", "--events": "e.jsonl"}
        for name in outputs.values():
            with open(self.path(name), "wb") as f:
                f.write(b"an earlier run's\n")
        cases = [
            ('at 1s expect line "The analog input is :1650mv within 1s\n',
             "s.txt:1: the quoted text after 'line' is never closed"),
            ("at 1s a0 2.0\nat 2s expect dac code 5000 within 1ms\n",
             "s.txt:2: expected a code from 0 to 4095 after 'code', got '5000'"),
            ('at 1s expect line matching "[" within 1s\n',
             "s.txt:1: the regular expression '[' is not valid: "),
            ("at 0s a0 2.0\nat 2.5s expect no line for 600ms\n",
             "s.txt:2: the window ends at 3.1 s, after the end of the run at 3 s: it could "
             "never be judged"),
        ]
        for text, said in cases:
            s = self.scenario(text)
            args = ["--time", "3s", "--scenario", s]
            for option, name in outputs.items():
                args += [option, self.path(name)]
            run = self.run_sim(args)
            self.assertEqual(run.returncode, 2, text)
            self.assertTrue(run.stderr.startswith("corvane-sim: " + self.dir.name + "/" + said),
                            run.stderr)
            self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
            self.assertEqual(sorted(os.listdir(self.dir.name)),
                             sorted(list(outputs.values()) + ["s.txt"]))
            for name in outputs.values():
                with open(self.path(name), "rb") as f:
                    self.assertEqual(f.read(), b"an earlier run's\n", name)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--sim", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--fault-image", required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
