"""corvane-check ended by a signal while sigrok-cli decodes for it: it ends
within a second with 128 + the signal's number, its sigrok-cli children
with it (they were started with every signal at its default and none
blocked), and no report or partial report left; killed outright, its
children end with it all the same."""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import check_process
from check_process import children_named, group_processes, make_capture

ARGS = None


def proc_status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1], 16)
    return None


class Signals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        # Long enough that sigrok-cli decodes it for a second or more.
        cls.vcd = make_capture(ARGS.sim, cls.tmp.name, "long.vcd", "4s")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def start_check(self):
        p = subprocess.Popen([ARGS.check, "long.vcd", "--json", "out.json"], cwd=self.tmp.name,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, start_new_session=True)
        # Both decoding processes running: the check is under way.
        deadline = time.monotonic() + 10
        while len(children_named(p.pid, "sigrok-cli")) < 2 and time.monotonic() < deadline:
            if p.poll() is not None:
                self.fail("corvane-check ended before decoding: %s" % p.communicate()[1])
            time.sleep(0.01)
        children = children_named(p.pid, "sigrok-cli")
        self.assertEqual(len(children), 2)
        return p, children

    def expect_gone(self, p, since):
        """No process of the checker's group left within a second of `since`."""
        while group_processes(p.pid) and time.monotonic() < since + 1:
            time.sleep(0.01)
        self.assertEqual(group_processes(p.pid), [])
        self.assertEqual(sorted(os.listdir(self.tmp.name)), ["long.vcd"])

    def test_children_start_with_default_signals(self):
        p, children = self.start_check()
        try:
            for pid in children:
                self.assertEqual(proc_status(pid, "SigBlk"), 0)
                self.assertEqual(proc_status(pid, "SigIgn") & (1 << (signal.SIGPIPE - 1)), 0)
        finally:
            os.killpg(p.pid, signal.SIGKILL)
            p.communicate()

    def test_a_signal_ends_the_check_and_its_children(self):
        for signo in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal.Signals(signo).name):
                p, _ = self.start_check()
                since = time.monotonic()
                p.send_signal(signo)
                try:
                    _, err = p.communicate(timeout=1)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.communicate()
                    self.fail("still running a second after %s" % signo)
                self.assertEqual(p.returncode, 128 + signo)
                self.assertEqual(err.decode().count("\n"), 1, err)
                self.assertIn("nothing reported", err.decode())
                self.expect_gone(p, since)

    def test_children_end_when_the_checker_is_killed(self):
        p, _ = self.start_check()
        since = time.monotonic()
        p.kill()
        p.communicate()
        self.expect_gone(p, since)


if __name__ == "__main__":
    check_process.main(sys.modules[__name__])
