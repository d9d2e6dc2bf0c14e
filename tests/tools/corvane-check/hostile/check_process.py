"""corvane-check and corvane-sim as the hostile-input and signal tests run
them: a good capture of the board made once, the files of a directory
hashed before and after, the processes of a process group listed from
/proc."""
import argparse
import hashlib
import os
import subprocess
import sys
import unittest


def make_capture(sim, directory, name, seconds, image=None):
    """corvane-sim's trace of a run of `seconds` in `directory`."""
    path = os.path.join(directory, name)
    args = [sim, "--time", seconds, "--quiet", "--vcd", path]
    if image:
        args += ["--image", image]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


def to_session(vcd, sr, downsample=1000):
    subprocess.run(["sigrok-cli", "-I", "vcd:downsample=%d" % downsample, "-i", vcd, "-o", sr],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return sr


def file_hashes(directory):
    """Every file of `directory` (links as their target's name) and its bytes' hash."""
    out = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if os.path.islink(path):
            out[name] = "-> " + os.readlink(path)
        elif os.path.isfile(path):
            h = hashlib.sha256()
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
            out[name] = h.hexdigest()
        else:
            out[name] = "not a file"
    return out


def processes():
    """(pid, comm, state, ppid, pgrp) of every process, from /proc."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # pid (comm) state ppid pgrp ...: comm may hold spaces and parentheses.
        fields = stat[stat.rindex(")") + 2:].split()
        yield int(entry), stat[stat.index("(") + 1:stat.rindex(")")], fields[0], int(fields[1]), \
            int(fields[2])


def group_processes(pgid):
    """The pids of the live processes (not zombies) in process group `pgid`."""
    return [pid for pid, _, state, _, pgrp in processes() if pgrp == pgid and state != "Z"]


def children_named(ppid, comm):
    return [pid for pid, name, _, parent, _ in processes() if name == comm and parent == ppid]


def main(test_module):
    """Runs `test_module`'s tests with its ARGS (--check, --sim) from the command line."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True)
    parser.add_argument("--sim", required=True)
    test_module.ARGS, rest = parser.parse_known_args()
    unittest.main(module=test_module, argv=[sys.argv[0]] + rest)
