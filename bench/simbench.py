"""What the simulator's benchmarks share: the build they measure, wall
times taken in turn, and host instructions counted by callgrind."""
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIM = os.path.join(ROOT, "build/host/corvane-sim")
IMAGE = os.path.join(ROOT, "build/nucleo-l152re/corvane.elf")


def prepare(packages, image=False):
    """Installs what is missing of `packages` (names or $VARIABLES of
    scripts/packages.sh) and builds corvane-sim (and the image)."""
    subprocess.run(["bash", "-c", ". scripts/packages.sh && scripts/install-deps.sh " + packages],
                   check=True, stdout=sys.stderr, cwd=ROOT)
    builds = [("host", "corvane-sim")] + ([("nucleo-l152re", "corvane")] if image else [])
    for preset, target in builds:
        if not os.path.exists(os.path.join(ROOT, "build", preset, "CMakeCache.txt")):
            subprocess.run(["cmake", "--preset", preset], check=True, stdout=subprocess.DEVNULL,
                           cwd=ROOT)
        subprocess.run(["cmake", "--build", "--preset", preset, "--target", target, "-j",
                        str(os.cpu_count())], check=True, stdout=subprocess.DEVNULL, cwd=ROOT)


def wall(command, statuses=(0,)):
    """Wall seconds of one run of `command`, from its start to its exit (an
    exit status not in `statuses` is an error)."""
    start = time.perf_counter()
    status = subprocess.run(command, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    seconds = time.perf_counter() - start
    if status not in statuses:
        sys.exit(f"{' '.join(command)}: exit status {status}")
    return seconds


def best(runs, commands, statuses=(0,)):
    """The best wall time of each command, the commands taken in turn so that
    a spell of load on a shared machine falls on all of them alike."""
    times = [[] for _ in commands]
    for _ in range(runs):
        for k, command in enumerate(commands):
            times[k].append(wall(command, statuses))
    return [min(t) for t in times]


def counted(command):
    """Host instructions of `command` under callgrind, and the DAC frames
    its run summary gives."""
    with tempfile.TemporaryDirectory() as tmp:
        err = subprocess.run(["valgrind", "--tool=callgrind",
                              "--callgrind-out-file=" + os.path.join(tmp, "out")] + command,
                             check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True).stderr
    refs = int(re.search(r"refs:\s+([\d,]+)", err).group(1).replace(",", ""))
    frames = int(re.search(r"DAC frames\s+(\d+)", err).group(1))
    return refs, frames


def per_frame(options, short, long):
    """Host instructions per DAC frame and per simulated second of corvane-sim
    with `options`, start-up left out: the difference of a run of `short`
    and one of `long` simulated seconds; and the short run's instructions."""
    short_refs, short_frames = counted([SIM, "--time", f"{short}s", *options])
    long_refs, long_frames = counted([SIM, "--time", f"{long}s", *options])
    return ((long_refs - short_refs) / (long_frames - short_frames),
            (long_refs - short_refs) / (long - short), short_refs)
