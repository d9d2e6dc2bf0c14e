"""The image under Debian's gdb-multiarch, through corvane-sim --gdb, as a
user debugs it on the board through the ST-LINK."""
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import sim_process
from sim_process import Sim

ARGS = None
TABLE = [2047, 2447, 2831, 3185, 3498, 3750, 3939, 4056, 4095, 4056, 3939, 3750, 3495, 3185,
         2831, 2447, 2047, 1647, 1263, 909, 599, 344, 155, 38, 0, 38, 155, 344, 599, 909, 1263,
         1647]


def gdb_session(commands, time="3s", extra=()):
    """Runs gdb in batch mode against a fresh corvane-sim; its output and the sim's end."""
    sim = Sim(ARGS.sim, ["--image", ARGS.image, "--gdb", "0", "--time", time] + list(extra),
              rb"waiting for gdb on 127\.0\.0\.1:(\d+)")
    script = ["set pagination off", "set confirm off",
              "target extended-remote 127.0.0.1:%s" % sim.found] + commands
    try:
        gdb = subprocess.run([ARGS.gdb, "-nx", "-batch", ARGS.image] +
                             [a for c in script for a in ("-ex", c)],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        code, out, err, events = sim.finish()
    finally:
        sim.kill()
    return gdb.stdout.decode(errors="replace"), code, out, err, events


class LiveSession:
    """gdb running a script against a fresh corvane-sim, its output read as it
    comes, for a test to act on the simulator at a point of the session."""

    def __init__(self, commands, time):
        self.sim = Sim(ARGS.sim, ["--image", ARGS.image, "--gdb", "0", "--time", time],
                       rb"waiting for gdb on 127\.0\.0\.1:(\d+)")
        script = ["set pagination off", "set confirm off",
                  "target extended-remote 127.0.0.1:%s" % self.sim.found] + commands
        self.gdb = subprocess.Popen([ARGS.gdb, "-nx", "-batch", ARGS.image] +
                                    [a for c in script for a in ("-ex", c)],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.out = b""

    def wait_for(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while text.encode() not in self.out:
            if time.monotonic() > deadline:
                raise AssertionError("gdb never printed %r: %r" % (text, self.out))
            ready, _, _ = select.select([self.gdb.stdout], [], [], 0.5)
            if ready:
                chunk = os.read(self.gdb.stdout.fileno(), 4096)
                if not chunk:
                    raise AssertionError("gdb ended before %r: %r" % (text, self.out))
                self.out += chunk

    def signal_sim(self, sig):
        """Sends `sig` to corvane-sim: its exit status and the seconds it took to end."""
        start = time.monotonic()
        self.sim.proc.send_signal(sig)
        try:
            self.sim.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            return None, time.monotonic() - start
        return self.sim.proc.returncode, time.monotonic() - start

    def finish(self):
        out, _ = self.gdb.communicate(timeout=60)
        self.out += out
        code, _, err, events = self.sim.finish()
        return self.out.decode(errors="replace"), code, err, events

    def kill(self):
        if self.gdb.poll() is None:
            self.gdb.kill()
            self.gdb.communicate()
        self.sim.kill()


def monitor_ns(text):
    return [int(n) for n in re.findall(r"simulated time \S+ s \((\d+) ns\)", text)]


class GdbSession(unittest.TestCase):
    def test_breakpoint_in_the_tick_handler(self):
        out, code, _, err, events = gdb_session([
            "break flip", "continue", "monitor time", "info registers xpsr", "x/32hu &Sine12bit",
            "ignore 1 9", "continue", "print count", "print j", "continue", "kill"])
        self.assertEqual(code, 0, err)
        self.assertIn("flip () at", out)
        # The first tick: about 100 ms after start-up.
        first = monitor_ns(out)[0]
        self.assertGreater(first, 100_000_000)
        self.assertLess(first, 101_000_000)
        # Handler mode: IPSR holds TIM5's exception number (16 + IRQ 46).
        xpsr = int(re.search(r"xpsr\s+0x([0-9a-f]+)", out).group(1), 16)
        self.assertEqual(xpsr & 0x1FF, 16 + 46)
        self.assertTrue(xpsr & (1 << 24))
        shown = [int(v) for line in re.findall(r"<_ZL9Sine12bit[^>]*>:\s+(.*)", out)
                 for v in line.split()]
        self.assertEqual(shown, TABLE)
        # `flip` has two locations (an inlined copy of its tail): each call
        # stops twice. The 11th hit is the 6th call's entry: five ticks counted.
        self.assertEqual(re.findall(r"Breakpoint 1\.\d", out)[:2], ["Breakpoint 1.1"] * 2, out)
        values = re.findall(r"^\$\d+ = (\d+)", out, re.M)
        self.assertEqual(values, ["5", "5"], out)
        # The event log's first duty change lands on the first PWM period
        # that starts after the tick the debugger saw.
        pwm = [json.loads(l) for l in events.splitlines() if b'"pwm"' in l]
        step = next(e for e in pwm if e["high_ns"] > 0)
        self.assertLess(first, step["t_ns"])
        self.assertLess(step["t_ns"] - first, step["period_ns"])
        self.assertEqual(step["high_ns"], 625 * TABLE[0] // 128 * 1000)

    def test_memory_and_registers_at_reset(self):
        out, code, _, err, _ = gdb_session([
            "info registers pc sp xpsr", "print/x *(unsigned*)0xE000ED00",
            "print/x *(unsigned*)0x40023800", "kill"])
        self.assertEqual(code, 0, err)
        # Halted at the reset vector, in thread mode, on the initial stack.
        self.assertRegex(out, r"pc\s+0x[0-9a-f]+\s+0x[0-9a-f]+ <Reset_Handler")
        self.assertRegex(out, r"sp\s+0x20014000")
        self.assertRegex(out, r"xpsr\s+0x1000000\b")
        # The core's CPUID and RCC_CR at reset (MSION, MSIRDY) through the bus.
        self.assertIn("0x412fc231", out)
        self.assertRegex(out, r"\$2 = 0x300\b")

    def test_watchpoint_stops_where_the_tick_sets_the_flag(self):
        out, code, _, err, _ = gdb_session(["watch flag", "continue", "bt 1", "kill"])
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"Old value = 0 '\\000'\s+New value = 1 '\\001'")
        # gdb steps once past the report: still in flip, after `flag = 1`.
        self.assertRegex(out, r"#0\s+flip \(\) at \S*main\.cpp:\d+")

    def test_stepping(self):
        out, code, _, err, _ = gdb_session([
            "break MCPWriteDAC", "continue", "delete", "print $pc", "stepi", "print $pc",
            "next", "info line *$pc", "info line drivers::I2cMaster::write", "kill"])
        # The drivers' sources are in the image's debug information (built with LTO).
        self.assertRegex(out, r'Line \d+ of "\S*firmware/drivers/src/i2c_master\.cpp"')
        self.assertEqual(code, 0, err)
        pcs = [int(v, 16) for v in re.findall(r"\(void \(\*\)\(void\)\) 0x([0-9a-f]+)", out)]
        self.assertEqual(len(pcs), 2, out)
        self.assertIn(pcs[1] - pcs[0], (2, 4))  # one Thumb instruction
        self.assertIn("Line ", out)

    def plain_run(self, time):
        """The console and event log of the same run without a debugger."""
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "events.jsonl")
            run = subprocess.run([ARGS.sim, "--image", ARGS.image, "--time", time,
                                  "--events", path], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=300)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(path, "rb") as f:
                return run.stdout, f.read()

    def test_a_debug_session_changes_nothing(self):
        # Breakpoints at both locations of `flip`, hit several times, steps,
        # a watchpoint hit twice, registers and memory read: the run then
        # goes on as it would have without the debugger.
        out, code, console, err, events = gdb_session([
            "break flip", "continue", "continue", "continue", "stepi", "stepi 7",
            "info registers", "x/8xw $sp", "print count", "print j", "x/16hu &Sine12bit",
            "delete", "watch flag", "continue", "continue", "delete", "continue"],
            time="1500ms")
        self.assertEqual(code, 0, err)
        self.assertEqual(len(re.findall(r"Breakpoint 1\.\d", out)), 3, out)
        self.assertEqual(len(re.findall(r"Hardware watchpoint 2: flag", out)), 3, out)
        self.assertIn("exited normally", out)
        plain_console, plain_events = self.plain_run("1500ms")
        self.assertEqual(console, plain_console)
        self.assertEqual(events, plain_events)

    def test_refused_writes_change_nothing(self):
        # Writes the models or the core refuse: gdb gets an error, stderr the
        # reason, the chip stays as it was and the run is the plain one.
        out, code, console, err, events = gdb_session([
            "set *(unsigned*)0x40023808 = 0x003C0000",  # RCC_CFGR: a reserved PLLMUL, PLL off
            "set *(unsigned*)0x40023800 = 0x01000300",  # RCC_CR: PLLON with it
            "print/x *(unsigned*)0x40023800",
            "set *(unsigned*)0x40023808 = 0",  # CFGR as it was
            "set *(unsigned*)0x40023C00 = 1",  # FLASH_ACR LATENCY with ACC64 clear
            "print/x *(unsigned*)0x40023C00",
            "set *(unsigned*)0xE000ED0C = 0x05FA0500",  # AIRCR: subpriorities
            "print/x *(unsigned*)0xE000ED0C",
            "set *(unsigned char*)0x40023800 = 1",  # a byte of a register
            "set $xpsr = 0", "set $control = 4", "print/x $xpsr", "continue"], time="1200ms")
        self.assertEqual(code, 0, err)
        self.assertIn("exited normally", out)
        self.assertEqual(out.count("Cannot access memory at address"), 4, out)
        self.assertEqual(out.count("Could not write register"), 2, out)
        self.assertRegex(out, r"\$1 = 0x300\b")  # RCC_CR as at reset
        self.assertRegex(out, r"\$2 = 0x0\b")
        self.assertRegex(out, r"\$3 = 0xfa050000\b")
        self.assertRegex(out, r"\$4 = 0x1000000\b")
        for reason in ("clock fault: PLL on with a reserved PLLMUL", "flash fault: FLASH_ACR LATENCY",
                       "interrupt subpriorities", "whole aligned word",
                       "the Thumb bit cannot be cleared", "only nPRIV and SPSEL"):
            self.assertRegex(err, r"corvane-sim: gdb: .*" + re.escape(reason), err)
        plain_console, plain_events = self.plain_run("1200ms")
        self.assertEqual(console, plain_console)
        self.assertEqual(events, plain_events)

    def test_steps_at_reset_cost_their_instructions_only(self):
        plain_console, plain_events = self.plain_run("1200ms")
        for steps in (10, 100, 1000):
            out, code, console, err, events = gdb_session(
                ["stepi %d" % steps, "continue"], time="1200ms")
            self.assertEqual(code, 0, err)
            self.assertIn("exited normally", out)
            self.assertEqual(console, plain_console, steps)
            self.assertEqual(events, plain_events, "%d steps" % steps)

    def test_continue_to_the_end_changes_nothing(self):
        out, code, console, err, events = gdb_session(["continue"], time="2500ms")
        self.assertEqual(code, 0, err)
        self.assertIn("exited normally", out)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "events.jsonl")
            run = subprocess.run([ARGS.sim, "--image", ARGS.image, "--time", "2500ms",
                                  "--events", path], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=300)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), events)
        self.assertEqual(run.stdout, console)
        self.assertIn(b"The analog input is :1650mv\r\n", console)


    def test_the_session_ends_the_same_way_every_time(self):
        # delete, then continue to the end of the run as a user would: gdb
        # is told the exit, and what it asks after it answered, every time.
        for _ in range(3):
            out, code, _, err, _ = gdb_session(
                ["break flip", "continue", "delete", "continue"], time="1200ms")
            self.assertEqual(code, 0, err)
            self.assertTrue(out.rstrip().endswith("[Inferior 1 (Remote target) exited normally]"),
                            out)
            self.assertNotIn("Remote connection closed", out)
            self.assertNotIn("reset by peer", out)

    def test_a_signal_while_the_core_runs_is_the_end_gdb_is_told(self):
        # The run ends as --time would; gdb hears that the program was
        # killed by the signal, as the process's own status (128 + signal) says.
        for sig, name in ((signal.SIGINT, "SIGINT"), (signal.SIGTERM, "SIGTERM")):
            live = LiveSession(["continue"], "100min")
            try:
                live.wait_for("Reset_Handler ()")  # attached; the continue follows
                time.sleep(1)
                code, took = live.signal_sim(sig)
                print("%s while running: ended %.3f s after it" % (name, took))
                out, _, err, events = live.finish()
            finally:
                live.kill()
            self.assertEqual(code, 128 + sig, err)
            self.assertLess(took, 1.0)
            self.assertIn("Program terminated with signal %s" % name, out)
            self.assertIn("interrupted by %s at " % name, err)
            for line in events.splitlines():
                json.loads(line)  # every line complete

    def test_a_signal_while_the_core_is_halted_ends_the_run(self):
        live = LiveSession(["break flip", "continue", "shell sleep 2", "stepi"], "10s")
        try:
            live.wait_for("Breakpoint 1.1, flip ()")
            code, took = live.signal_sim(signal.SIGTERM)
            print("SIGTERM while halted: ended %.3f s after it" % took)
            out, _, err, events = live.finish()
        finally:
            live.kill()
        self.assertEqual(code, 143, err)
        self.assertLess(took, 1.0)
        self.assertIn("interrupted by SIGTERM at 0.10", err)
        self.assertNotIn("closed the connection", err)
        # The simulator is gone: gdb's next command finds the connection closed.
        self.assertIn("Remote connection closed", out)
        self.assertTrue(events.endswith(b"\n"))

    def test_load_writes_the_flash_it_runs(self):
        # `load` erases and programs flash through the memory map, as over a
        # probe: the same image loaded again runs as before.
        out, code, console, err, _ = gdb_session(["load", "continue"], time="1200ms")
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"Transfer rate")
        self.assertEqual(console, b"The analog input is :1650mv\r\n")


if __name__ == "__main__":
    sim_process.main(sys.modules[__name__], "--sim", "--image", gdb="gdb-multiarch")
