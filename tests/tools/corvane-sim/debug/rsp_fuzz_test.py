"""A broken or hostile GDB client: corvane-sim answers what it can, NAKs
what is damaged, and neither crashes nor hangs; a client that goes away
ends the run cleanly."""
import random
import socket
import subprocess
import sys
import time
import unittest

import sim_process
from sim_process import Sim

ARGS = None


def packet(payload):
    return b"$" + payload + b"#%02x" % (sum(payload) & 0xFF)


class Client:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", int(port)), timeout=30)
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def send(self, raw):
        self.s.sendall(raw)

    def read(self, n=1):
        while len(self.buf) < n:
            chunk = self.s.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def reply(self):
        """The next packet's payload (acking it), skipping acks before it."""
        while True:
            c = self.read()
            if c == b"$":
                break
        body = b""
        while True:
            c = self.read()
            if c == b"#":
                break
            body += c
        self.read(2)
        self.send(b"+")
        return body

    def ask(self, payload):
        self.send(packet(payload))
        return self.reply()


class RspFuzz(unittest.TestCase):
    def start(self, time_text="300ms"):
        sim = Sim(ARGS.sim, ["--image", ARGS.image, "--gdb", "0", "--time", time_text],
                  rb"waiting for gdb on 127\.0\.0\.1:(\d+)")
        self.addCleanup(sim.kill)
        c = Client(sim.found)
        self.addCleanup(c.s.close)
        return sim, c

    def test_damaged_and_unknown_packets(self):
        sim, c = self.start()
        # A bad checksum is NAKed, an unknown packet gets the empty reply.
        c.send(b"$g#00")
        self.assertEqual(c.read(), b"-")
        self.assertEqual(c.ask(b"qNoSuchThing"), b"")
        self.assertEqual(c.ask(b"Zq,0,0"), b"")
        for bad in [b"m", b"m20000000", b"mzz,4", b"m20000000,", b"M20000000,4:zz",
                    b"M20000000,8:00", b"X20000000,4:", b"p99", b"P0=1", b"Z0,", b"Z2,0,4",
                    b"m123456789,4", b"G00", b"vCont;x", b"qXfer:features:read:target.xml:zz",
                    b"qRcmd,zz", b"vFlashErase:0,4"]:
            self.assertTrue(c.ask(bad).startswith(b"E"), bad)
        # An overlong packet is refused whole; the session goes on.
        c.send(b"$" + b"m" * 70000 + b"#00")
        self.assertEqual(c.read(), b"-")
        self.assertEqual(c.ask(b"?"), b"S05")
        # Random bytes between packets, and random packets.
        rng = random.Random(7)
        for _ in range(300):
            noise = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 40)))
            c.send(noise.replace(b"$", b"").replace(b"\x03", b""))
            body = bytes(rng.choice(b"mMXgGpPzZqQvHT?0123456789abcdef,:;=") for _ in
                         range(rng.randrange(1, 30)))
            if body[:1] in (b"c", b"s", b"k", b"D", b"C", b"S") or body.startswith(b"vCont;") \
                    or body.startswith(b"vKill"):
                continue
            c.ask(body)
        self.assertEqual(c.ask(b"?"), b"S05")
        # Then a normal end: run to the end of the simulated time.
        self.assertEqual(c.ask(b"vCont;c"), b"W00")
        c.s.close()
        code, _, err, _ = sim.finish()
        self.assertEqual(code, 0, err)

    def test_interrupt_then_a_lost_client(self):
        sim, c = self.start("10min")
        c.send(packet(b"c"))
        self.assertEqual(c.read(), b"+")
        time.sleep(0.3)
        c.send(b"\x03")
        self.assertEqual(c.reply(), b"T02")
        # Halted: reads work, and the time stands still.
        self.assertEqual(len(c.ask(b"g")), 8 * 23)
        monitor = b"qRcmd," + b"time".hex().encode()
        first = c.ask(monitor)
        self.assertTrue(first.startswith(b"O"), first)
        self.assertEqual(c.reply(), b"OK")
        self.assertEqual(c.ask(monitor), first)
        c.reply()
        # A core reset: back at the reset vector, on the initial stack.
        c.send(packet(b"qRcmd," + b"reset".hex().encode()))
        self.assertTrue(c.reply().startswith(b"O"))
        self.assertEqual(c.reply(), b"OK")
        regs = c.ask(b"g")
        vectors = c.ask(b"m8000000,8")
        self.assertEqual(regs[13 * 8:14 * 8], vectors[:8])  # sp
        self.assertEqual(int.from_bytes(bytes.fromhex(regs[15 * 8:16 * 8].decode()), "little"),
                         int.from_bytes(bytes.fromhex(vectors[8:16].decode()), "little") & ~1)
        # The client vanishes mid-session: the run ends there, cleanly.
        c.s.close()
        code, _, err, _ = sim.finish()
        self.assertEqual(code, 0, err)
        self.assertIn("the debugger closed the connection", err)


    def test_the_end_waits_a_bounded_time_for_the_last_acknowledgement(self):
        # A client that never acknowledges the exit holds the end for at
        # most a second.
        sim, c = self.start()
        c.send(packet(b"vCont;c"))
        self.assertEqual(c.read(), b"+")
        reply = b""
        while b"$W00#" not in reply:
            reply += c.read()
        start = time.monotonic()
        try:
            sim.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.fail("corvane-sim still waits for the acknowledgement after 10 s")
        took = time.monotonic() - start
        print("ended %.3f s after its exit reply" % took)
        self.assertLess(took, 1.5)
        self.assertEqual(sim.proc.returncode, 0)

    def test_detach_lets_the_run_go_on(self):
        sim, c = self.start()
        self.assertEqual(c.ask(b"Z0,8000124,2"), b"OK")  # gone with the debugger
        self.assertEqual(c.ask(b"D"), b"OK")
        code, _, err, _ = sim.finish()
        self.assertEqual(code, 0, err)
        self.assertIn("simulated 0.300000 s", err)


if __name__ == "__main__":
    sim_process.main(sys.modules[__name__], "--sim", "--image")
