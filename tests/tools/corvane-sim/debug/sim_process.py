"""corvane-sim as a process for the debugging tests: started with --gdb or
--pty, the port or the pseudo-terminal's path read off its stderr."""
import os
import re
import select
import subprocess
import tempfile
import time


class Sim:
    def __init__(self, sim, args, wait_for, stdin=None):
        self.dir = tempfile.TemporaryDirectory(prefix="corvane-debug-")
        self.events = os.path.join(self.dir.name, "events.jsonl")
        self.proc = subprocess.Popen([sim] + args + ["--events", self.events], stdin=stdin,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.err = b""
        try:
            self.found = self._read_until(wait_for)
        except AssertionError:
            self.kill()
            raise

    def _read_until(self, pattern, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            m = re.search(pattern, self.err)
            if m:
                return m.group(1).decode()
            ready, _, _ = select.select([self.proc.stderr], [], [], 0.5)
            if ready:
                chunk = os.read(self.proc.stderr.fileno(), 4096)
                if not chunk:
                    break
                self.err += chunk
        raise AssertionError("corvane-sim never printed %r; stderr: %r" % (pattern, self.err))

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()
        self.dir.cleanup()

    def finish(self, timeout=120):
        out, err = self.proc.communicate(timeout=timeout)
        self.err += err
        with open(self.events, "rb") as f:
            events = f.read()
        self.dir.cleanup()
        return self.proc.returncode, out, self.err.decode(errors="replace"), events


def main(module, *required, **defaults):
    """Runs the tests of `module` with the paths its CTest command gives: the
    options in `required` (e.g. "--sim") and those in `defaults` (gdb=...),
    put in module.ARGS; the rest of the command line goes to unittest."""
    import argparse
    import sys
    import unittest
    p = argparse.ArgumentParser()
    for option in required:
        p.add_argument(option, required=True)
    for name, value in defaults.items():
        p.add_argument("--" + name.replace("_", "-"), default=value)
    module.ARGS, rest = p.parse_known_args()
    unittest.main(module=module, argv=[sys.argv[0]] + rest)
