"""corvane-check on input that cannot be read as a capture of the board, and
on options that would have it destroy one: each is refused at once with exit
status 2 and one line saying why, in bounded time and memory, every file
there byte for byte as it was (a --json report beside it included). Only a
readable capture can fail."""
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import check_process
from check_process import file_hashes, make_capture, to_session

ARGS = None
EARLIER = b'{"earlier": true}\n'


def rezip(src, dst, change, stored=False):
    """`src` written again to `dst` with its members as `change` leaves them."""
    with zipfile.ZipFile(src) as z:
        members = {i.filename: z.read(i.filename) for i in z.infolist()}
    change(members)
    with zipfile.ZipFile(dst, "w", zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED) as z:
        for name, data in members.items():
            z.writestr(name, data)


def metadata(edit):
    def change(m):
        m["metadata"] = edit(m["metadata"].decode()).encode()
    return change


def bad_crc(src, dst):
    rezip(src, dst, lambda m: None, stored=True)
    with zipfile.ZipFile(dst) as z:
        info = z.getinfo("logic-1-1")
    with open(dst, "r+b") as f:
        f.seek(info.header_offset + 26)
        name_len, extra_len = int.from_bytes(f.read(2), "little"), int.from_bytes(f.read(2), "little")
        at = info.header_offset + 30 + name_len + extra_len + 1000
        f.seek(at)
        byte = f.read(1)
        f.seek(at)
        f.write(bytes([byte[0] ^ 0xFF]))


def cut_short(src, dst):
    with open(src, "rb") as f:
        data = f.read()
    with open(dst, "wb") as f:
        f.write(data[:len(data) // 2])


def patched(src, dst, name, local=None, central=None):
    """`src` written again to `dst` with a 32-bit field of `name`'s local
    header and of its central directory entry set: each (offset, value)."""
    with open(src, "rb") as f:
        d = bytearray(f.read())
    with zipfile.ZipFile(src) as z:
        header = z.getinfo(name).header_offset
    if local:
        struct.pack_into("<I", d, header + local[0], local[1])
    if central:
        entry = d.find(b"PK\x01\x02")
        while (struct.unpack_from("<H", d, entry + 28)[0] != len(name)
               or d[entry + 46:entry + 46 + len(name)] != name.encode()):
            entry = d.find(b"PK\x01\x02", entry + 4)
        struct.pack_into("<I", d, entry + central[0], central[1])
    with open(dst, "wb") as f:
        f.write(d)


def vcd_text(src, edit):
    with open(src, "rb") as f:
        return edit(f.read())


def header_of(v):
    end = v.index(b"$enddefinitions $end\n") + len(b"$enddefinitions $end\n")
    return v[:end]


def all_x(v):
    head = header_of(v)
    body = b"\n".join(b"x" + line[1:] if line[:1] in (b"0", b"1") else line
                      for line in v[len(head):].split(b"\n"))
    return head + body


class HostileInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.vcd = make_capture(ARGS.sim, cls.tmp.name, "good.vcd", "0.5s")
        cls.sr = to_session(cls.vcd, os.path.join(cls.tmp.name, "good.sr"))
        with zipfile.ZipFile(cls.sr) as z:
            cls.sr_samples = z.getinfo("logic-1-1").file_size
        # Two report lines, for what TX looks like.
        cls.lines_sr = to_session(make_capture(ARGS.sim, cls.tmp.name, "lines.vcd", "2.5s"),
                                  os.path.join(cls.tmp.name, "lines.sr"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_check(self, directory, args, timeout=20):
        start = time.monotonic()
        p = subprocess.Popen([ARGS.check] + args, cwd=directory, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            self.fail("corvane-check %s still ran after %d s" % (args, timeout))
        return p.returncode, out.decode(errors="replace"), err.decode(errors="replace"), \
            time.monotonic() - start

    def case_dir(self, name):
        d = os.path.join(self.tmp.name, name)
        os.mkdir(d)
        return d

    def expect_refused(self, d, args, says, seconds=10):
        """Refused with one line saying `says`, the directory as it was."""
        with open(os.path.join(d, "report.json"), "wb") as f:
            f.write(EARLIER)
        if "--json" not in args:
            args = args + ["--json", "report.json"]
        before = file_hashes(d)
        code, out, err, took = self.run_check(d, args)
        self.assertEqual(code, 2, err + out)
        self.assertEqual(out, "")
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith("corvane-check: "), err)
        self.assertIn(says, err)
        self.assertLess(len(err), 400, err)
        self.assertLess(took, seconds)
        self.assertEqual(file_hashes(d), before)
        # Bounded memory: no child of this test (the checker and its
        # sigrok-cli among them) has held more than 300 MB.
        self.assertLess(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, 300 << 10)

    def test_a_good_capture_is_read(self):
        for name in ("good.vcd", "good.sr"):
            with self.subTest(name):
                code, out, err, _ = self.run_check(self.tmp.name, [name])
                self.assertEqual(code, 0, out + err)

    def test_damaged_sessions(self):
        rows = [
            ("a bad CRC", lambda dst: bad_crc(self.sr, dst),
             "logic-1-1 is damaged (its CRC does not match)"),
            ("cut short", lambda dst: cut_short(self.sr, dst), "t.sr: not a sigrok session that "
             "can be read: no zip directory at its end"),
            # Read no further than the 1000 bytes both headers claim.
            ("logic-1-1 inflating past its size",
             lambda dst: patched(self.sr, dst, "logic-1-1", local=(22, 1000), central=(24, 1000)),
             "logic-1-1 holds more than its zip header says"),
            ("logic-1-1 inflating short of its size",
             lambda dst: patched(self.sr, dst, "logic-1-1", local=(22, self.sr_samples + 1000),
                                 central=(24, self.sr_samples + 1000)),
             "logic-1-1 holds less than its zip header says"),
            ("a local header's CRC not the directory's",
             lambda dst: patched(self.sr, dst, "logic-1-1", local=(14, 0x12345678)),
             "its zip directory is damaged"),
            ("no logic-1-1", lambda dst: rezip(self.sr, dst, lambda m: m.pop("logic-1-1")),
             "logic-1-1, which it does not hold"),
            ("an empty logic-1-1",
             lambda dst: rezip(self.sr, dst, lambda m: m.update({"logic-1-1": b""})),
             "logic-1-1 is empty"),
            ("no unitsize",
             lambda dst: rezip(self.sr, dst, metadata(lambda t: t.replace("unitsize=1\n", ""))),
             "no unitsize"),
            ("unitsize=3",
             lambda dst: rezip(self.sr, dst,
                               metadata(lambda t: t.replace("unitsize=1", "unitsize=3"))),
             "not whole samples of 3 bytes"),
            ("capturefile elsewhere",
             lambda dst: rezip(self.sr, dst, metadata(
                 lambda t: t.replace("capturefile=logic-1", "capturefile=elsewhere"))),
             "elsewhere-1, which it does not hold"),
            ("samplerate=-1 MHz",
             lambda dst: rezip(self.sr, dst, metadata(
                 lambda t: t.replace("samplerate=1 MHz", "samplerate=-1 MHz"))),
             "samplerate=-1 MHz is not a sample rate"),
        ]
        for n, (name, make, says) in enumerate(rows):
            with self.subTest(name):
                d = self.case_dir("sr%d" % n)
                make(os.path.join(d, "t.sr"))
                self.expect_refused(d, ["t.sr"], says)

    def test_damaged_vcds(self):
        rows = [
            ("header only", header_of, "no values after its header"),
            ("all x", all_x, "never 0 or 1"),
            ("$timescale 1 fs",
             lambda v: v.replace(b"$timescale 1 ns $end", b"$timescale 1 fs $end", 1),
             "lasts 0.500 us"),
            ("$timescale 0 ns",
             lambda v: v.replace(b"$timescale 1 ns $end", b"$timescale 0 ns $end", 1),
             "$timescale 0 ns: a VCD's time unit is"),
            ("$timescale 1 s", lambda v: v.replace(b"$timescale 1 ns $end", b"$timescale 1 s $end", 1),
             "past an hour"),
            ("a timestamp past 64 bits", lambda v: v + b"#99999999999999999999999\n1!\n",
             "#99999999999999999999999"),
            ("time going backwards", lambda v: v + b"#1000\n0!\n", "time goes backwards"),
        ]
        for n, (name, edit, says) in enumerate(rows):
            with self.subTest(name):
                d = self.case_dir("vcd%d" % n)
                with open(os.path.join(d, "t.vcd"), "wb") as f:
                    f.write(vcd_text(self.vcd, edit))
                self.expect_refused(d, ["t.vcd"], says)

    def test_a_vcd_followed_by_nul_bytes_is_refused_at_the_first(self):
        d = self.case_dir("nul")
        path = os.path.join(d, "t.vcd")
        shutil.copy(self.vcd, path)
        size = os.path.getsize(path)
        os.truncate(path, size + (256 << 20))  # read as zeros
        self.expect_refused(d, ["t.vcd"], "a NUL byte at offset %d" % size, seconds=5)

    def test_options_files_and_channels_that_are_no_capture(self):
        d = self.case_dir("options")
        shutil.copy(self.sr, os.path.join(d, "-dash.sr"))
        shutil.copy(self.vcd, os.path.join(d, "t.vcd"))
        os.symlink("t.vcd", os.path.join(d, "link.vcd"))
        os.mkfifo(os.path.join(d, "pipe.vcd"))
        rows = [
            (["t.vcd", "--clock-ppm", "nan"], "--clock-ppm"),
            (["-dash.sr"], "unknown option '-dash.sr' (a capture whose name begins with '-'"),
            (["pipe.vcd"], "not a regular file"),
            (["t.vcd", "--json", "t.vcd"], "--json: t.vcd is read by the run"),
            (["t.vcd", "--json", "./t.vcd"], "is read by the run"),
            (["t.vcd", "--json", "link.vcd"], "is read by the run"),
            (["link.vcd", "--json", "t.vcd"], "is read by the run"),
        ]
        for args, says in rows:
            with self.subTest(" ".join(args)):
                self.expect_refused(d, args, says, seconds=5)
        # Channels given the wrong way round: named as the likely cause.
        shutil.copy(self.lines_sr, os.path.join(d, "lines.sr"))
        for args, says in [
            (["--scl", "i2c1_sda", "--sda", "i2c1_scl"],
             "the channel given as SCL (i2c1_sda) changes less often than the one given as SDA"),
            (["--tx", "d12_pwm", "--d12", "usart2_tx"],
             "the channel given as TX (d12_pwm) looks like D12's PWM (50 Hz); the channel given "
             "as D12 (usart2_tx) looks like the console's TX"),
            (["--tx", "i2c1_scl"], "the channel given as TX (i2c1_scl) looks like an I2C line"),
            (["--d12", "i2c1_sda"], "the channel given as D12 (i2c1_sda) looks like an I2C line"),
        ]:
            with self.subTest(" ".join(args)):
                self.expect_refused(d, ["lines.sr"] + args, "channels given the wrong way round? "
                                    + says)
        # Given after --, the name is the capture's.
        code, out, err, _ = self.run_check(d, ["--", "-dash.sr"])
        self.assertEqual(code, 0, out + err)


if __name__ == "__main__":
    check_process.main(sys.modules[__name__])
