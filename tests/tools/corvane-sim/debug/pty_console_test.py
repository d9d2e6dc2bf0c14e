"""The console on a pseudo-terminal, read as a terminal program reads the
ST-LINK's virtual COM port: with Debian's python3-serial at 9600 8N1."""
import subprocess
import sys
import time
import unittest

import serial

import sim_process
from sim_process import Sim

ARGS = None
LINE = b"The analog input is :1650mv\r\n"


class PtyConsole(unittest.TestCase):
    def run_with_pty(self, extra):
        start = time.monotonic()
        sim = Sim(ARGS.sim, ["--pty", "--speed", "10", "--time", "5s"] + extra,
                  rb"the console is on (\S+)")
        self.addCleanup(sim.kill)
        port = serial.Serial(sim.found, baudrate=9600, bytesize=serial.EIGHTBITS,
                             parity=serial.PARITY_NONE, stopbits=serial.STOPBITS_ONE, timeout=5)
        received = b""
        while received.count(b"\n") < 4:
            try:
                chunk = port.read(port.in_waiting or 1)
            except serial.SerialException:  # the simulator closed the terminal: its end
                break
            if not chunk:
                break
            received += chunk
        port.close()
        code, out, err, _ = sim.finish()
        return code, out, err, received, time.monotonic() - start

    def test_report_lines_on_the_pty_and_stdout(self):
        code, out, err, received, wall = self.run_with_pty([])
        self.assertEqual(code, 0, err)
        self.assertEqual(received, LINE * 4)
        self.assertEqual(out, LINE * 4)
        # Paced at ten times real time: 5 s simulated take at least 0.5 s.
        self.assertGreaterEqual(wall, 0.5)
        # And the same bytes as unpaced, without the pty.
        plain = subprocess.run([ARGS.sim, "--time", "5s"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(plain.stdout, out)

    def test_quiet_keeps_stdout_empty(self):
        code, out, err, received, _ = self.run_with_pty(["--quiet"])
        self.assertEqual(code, 0, err)
        self.assertEqual(received, LINE * 4)
        self.assertEqual(out, b"")


if __name__ == "__main__":
    sim_process.main(sys.modules[__name__], "--sim")
