"""Steps applied while the run goes: typed on --control in a paced run, given
to gdb's `monitor` while the core is halted, and replayed from
--record-steps. Times are decided by the simulated time the run shows (its
console on the pseudo-terminal, the event log), never by sleeping."""
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import unittest

import serial

import sim_process
from sim_process import Sim

ARGS = None


def reports(text):
    return [int(v) for v in re.findall(r"The analog input is :(\d+)mv", text)]


def kinds(events, kind):
    return [json.loads(l) for l in events.splitlines() if b'"kind":"%s"' % kind.encode() in l]


class LiveSteps(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="corvane-live-")
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def replay(self, scenario, extra=()):
        run = subprocess.run([ARGS.sim, "--time", "3.5s", "--scenario", scenario] + list(extra),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout

    def test_a_step_typed_on_standard_input_changes_the_next_reports(self):
        record = self.path("steps.txt")
        sim = Sim(ARGS.sim, ["--speed", "2", "--control", "-", "--pty", "--quiet", "--time",
                             "3.5s", "--record-steps", record],
                  rb"the console is on (\S+)", stdin=subprocess.PIPE)
        self.addCleanup(sim.kill)
        port = serial.Serial(sim.found, baudrate=9600, timeout=10)
        console = port.read_until(b"\n")  # the report at 1.1 s
        self.assertEqual(console, b"The analog input is :1650mv\r\n")
        sim.proc.stdin.write(b"a0 2.0\nexpect no line for 1s\na0 9\n")
        sim.proc.stdin.flush()
        while True:
            try:
                chunk = port.read(port.in_waiting or 1)
            except serial.SerialException:  # the run ended: its terminal closed
                break
            if not chunk:
                break
            console += chunk
        port.close()
        code, _, err, events = sim.finish()
        self.assertEqual(code, 0, err)
        self.assertEqual(reports(console.decode()), [1650, 2000, 2000], err)
        # Applied at the time it was read, between the first report and the second.
        lines, steps = kinds(events, "console"), kinds(events, "step")
        self.assertEqual([(s["text"], s["from"]) for s in steps], [("a0 2.0", "control")])
        self.assertGreater(steps[0]["t_ns"], lines[0]["end_ns"])
        self.assertLess(steps[0]["t_ns"], lines[1]["t_ns"])
        self.assertIn("corvane-sim: at %.9f s: a0 2.0\n" % (steps[0]["t_ns"] / 1e9), err)
        self.assertIn("corvane-sim: --control: line 2: expect steps go in a scenario file "
                      "(--scenario): ignored\n", err)
        self.assertRegex(err, r"--control: line 3: expected volts .* got '9': ignored\n")
        # The recorded steps replay the run.
        self.assertEqual(self.replay(record), console)

    def test_writers_of_a_fifo_come_and_go(self):
        fifo = self.path("steps")
        os.mkfifo(fifo)
        # A writer opens the FIFO (once the simulator has), writes and goes.
        first = self.writer(fifo, b"dac unplug\n")
        sim = Sim(ARGS.sim, ["--speed", "4", "--control", fifo, "--time", "2s", "--quiet"],
                  rb"(corvane-sim: at \S+ s: dac unplug\n)", stdin=subprocess.DEVNULL)
        self.addCleanup(sim.kill)
        first.join()
        self.writer(fifo, b"dac plug\r\n").join()  # another one, after the first has gone
        code, _, err, events = sim.finish()
        self.assertEqual(code, 0, err)
        steps = kinds(events, "step")
        self.assertEqual([s["text"] for s in steps], ["dac unplug", "dac plug"], err)
        self.assertLessEqual(steps[0]["t_ns"], steps[1]["t_ns"])

    @staticmethod
    def writer(path, data):
        def write():
            with open(path, "wb") as f:
                f.write(data)
        thread = threading.Thread(target=write, daemon=True)
        thread.start()
        return thread

    def test_without_input_the_run_gives_the_bytes_of_one_without_control(self):
        # An open pipe that never carries a line, and one that ends at once.
        outs = []
        for control, stdin in (("-", subprocess.PIPE), ("-", subprocess.DEVNULL), (None, None)):
            events = self.path("events-%d.jsonl" % len(outs))
            summary = self.path("summary-%d.json" % len(outs))
            args = [ARGS.sim, "--time", "2.5s", "--events", events, "--summary-json", summary]
            if control:
                args += ["--speed", "50", "--control", control]
            proc = subprocess.Popen(args, stdin=stdin, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            out, err = proc.communicate(timeout=120)
            self.assertEqual(proc.returncode, 0, err)
            with open(events, "rb") as e, open(summary, "rb") as s:
                outs.append((out, e.read(), s.read()))
        self.assertEqual(outs[0], outs[2])
        self.assertEqual(outs[1], outs[2])

    def test_monitor_applies_a_step_where_the_core_is_halted(self):
        record = self.path("steps.txt")
        sim = Sim(ARGS.sim, ["--image", ARGS.image, "--gdb", "0", "--time", "3.5s",
                             "--record-steps", record],
                  rb"waiting for gdb on 127\.0\.0\.1:(\d+)")
        self.addCleanup(sim.kill)
        # The 15th tick, about 1.5 s in: each call of flip stops twice.
        script = ["set pagination off", "target extended-remote 127.0.0.1:%s" % sim.found,
                  "break flip", "ignore 1 29", "continue", "delete", "monitor time",
                  "monitor a0 2.0", "monitor dac", "monitor help", "continue"]
        gdb = subprocess.run([ARGS.gdb, "-nx", "-batch", ARGS.image] +
                             [a for c in script for a in ("-ex", c)],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        code, console, err, events = sim.finish()
        out = gdb.stdout.decode(errors="replace")
        self.assertEqual(code, 0, err + out)
        halted = int(re.search(r"simulated time \S+ s \((\d+) ns\)", out).group(1))
        self.assertGreater(halted, 1_400_000_000)
        self.assertLess(halted, 1_600_000_000)
        self.assertIn("at %d.%09d s: a0 2.0 (the board has it when the core runs on)"
                      % divmod(halted, 1_000_000_000), out)
        self.assertIn("not applied: expected plug or unplug after 'dac', got the end of the "
                      "line (try: monitor help)", out)
        self.assertRegex(out, r"monitor STEP .*\n  a0 V .*\n(  .*\n)*  irq hold for D ")
        self.assertEqual(reports(console.decode()), [1650, 2000, 2000])
        self.assertEqual([(s["t_ns"], s["text"], s["from"]) for s in kinds(events, "step")],
                         [(halted, "a0 2.0", "monitor")])
        # The host build replays it: the same reports.
        self.assertEqual(reports(self.replay(record).decode()), [1650, 2000, 2000])


if __name__ == "__main__":
    sim_process.main(sys.modules[__name__], "--sim", "--image", gdb="gdb-multiarch")
