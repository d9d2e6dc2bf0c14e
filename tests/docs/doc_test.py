#!/usr/bin/python3
"""Runs what one Markdown file of the docs shows and compares what it quotes.

  tests/docs/doc_test.py ROOT DOC.md [--update]

ROOT is the repository (its build/ built: the host preset and the image).
Every fenced block of DOC is one of the kinds below; any other is an error.

  sh               commands; each must exit with status 0; output not shown
  console          a shell transcript: `$ command` lines (a line ending in
                   `\\` goes on on the next one), each followed by its output,
                   standard output and standard error as one stream; each
                   command must exit with status 0 (a doc shows a failure
                   with `; echo "exit status $?"`)
  console stays-running
                   one `$ command` left running (another terminal) once the
                   lines shown have come
  console continued
                   the rest of that command's output, once it has ended
  console needs PROGRAM
                   a console block run only where PROGRAM is installed (on
                   PATH): a command that needs what CI does not install
  typed            lines typed into the command left running (its standard
                   input), as into the terminal it runs in
  gdb              a gdb session: the `$ gdb ...` line, then `(gdb) command`
                   lines, each followed by what gdb printed; run in a
                   pseudo-terminal, fed exactly the commands shown
  text PATH        the whole content of PATH (in the repository, or written
                   by an earlier block)

The blocks run in order, in a scratch directory that holds a link to each of
ROOT's entries (so `build/host/corvane-sim` and `scenarios/faults.txt` are
there and what the commands write stays out of ROOT). Outputs are compared
byte for byte, CR LF read as LF, except for these placeholders:

  {{wall}}         a figure of the wall clock (a time, a speed, a ratio of
                   two): digits with an optional fraction; spaces before the
                   placeholder go with it (figures padded to a column)
  {{checkout}}     ROOT's path, where gdb prints a source file's
  {{address}}      a code address of the host build (0x...), which moves
                   with every change to the code or the compiler
  {{machine}}      a figure measured on this machine that another machine
                   gives differently (host instructions: the C library
                   picks its string routines by CPU); digits as for {{wall}}

and these values, which stand for one that differs from run to run:

  --gdb 3333       the server is started with --gdb 0; the port it prints
                   is shown as 3333, and put for 3333 in later commands
  /dev/pts/3       the pseudo-terminal corvane-sim --pty prints, likewise

Commands that need hardware run with stand-ins (STAND_INS, and the
programs in `standin_bin`): the virtual board's trace for the analyzer, st-flash
and openocd that only note their arguments, a picocom that shows what the
pseudo-terminal receives until it closes (as `picocom -q` shows it), a
scratch directory for the board's USB drive, and for `scripts/test` a cmake
and ctest that only note theirs (the suite does not run itself).

Besides the blocks: every relative link resolves (its #anchor too), every
repository path in `code` exists, and in docs/reference/TOOL.md the table
headed `option` lists exactly the options `build/host/TOOL --help` shows.

--update writes the outputs of the runs into DOC where they differ, keeping
the lines that match (placeholders included).
"""
import argparse
import difflib
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

TIMEOUT = 600  # seconds for one command (a benchmark on two busy cores takes minutes)
DOC_PORT = "3333"
DOC_PTY = "/dev/pts/3"
DRIVE = "/media/me/NODE_L152RE"
# (pattern in a command, replacement, why): what stands in for hardware.
STAND_INS = [
    # The analyzer on the virtual board: corvane-sim's trace of its wires,
    # sampled at the command's rate by sigrok-cli into the same session file.
    (r"sigrok-cli -d fx2lafw --config samplerate=2m --time \S+ -C \S+ -o (\S+)",
     r"build/host/corvane-sim --time 3s --vcd {scratch}/.doc-test/board.vcd --quiet 2>/dev/null"
     r" && sigrok-cli -I vcd:downsample=500 -i {scratch}/.doc-test/board.vcd -o \1",
     "the virtual board's wires for 3 s, sampled at 2 MHz, in place of the analyzer"),
    (re.escape(DRIVE), "{scratch}/.doc-test/drive/NODE_L152RE", "a directory for the board's USB drive"),
]
OWN = ".doc-test"  # the runner's own files in the scratch directory (stand-ins, the drive)
TOOLS = ("corvane-sim", "corvane-check", "corvane-compare")
# gdb's prompt, and its questions (a transcript shows the answer typed).
PROMPTS = (b"(gdb) ", b"(y or n) ", b"(y or [n]) ", b"([y] or n) ")


class Failure(Exception):
    pass


# --- Reading the Markdown ----------------------------------------------------

class Block:
    def __init__(self, line, info, lines):
        self.line = line  # 1-based line of the opening fence
        words = info.split()
        self.kind = words[0] if words else ""
        self.args = words[1:]
        self.lines = lines

    def where(self, doc):
        return f"{doc}:{self.line}"


def parse(text):
    """The fenced blocks and the prose lines (blocks blanked out)."""
    blocks, prose = [], []
    lines = text.split("\n")
    k = 0
    while k < len(lines):
        m = re.match(r"^(`{3,})(.*)$", lines[k])
        if not m:
            prose.append(lines[k])
            k += 1
            continue
        fence, start = m.group(1), k
        body = []
        k += 1
        while k < len(lines) and not re.match("^" + fence + "`*\\s*$", lines[k]):
            body.append(lines[k])
            k += 1
        if k == len(lines):
            raise Failure(f"line {start + 1}: a fence that is never closed")
        blocks.append(Block(start + 1, m.group(2).strip(), body))
        prose.extend([""] * (len(body) + 2))
        k += 1
    return blocks, prose


def slug(heading):
    """GitHub's anchor for a heading."""
    s = re.sub(r"[`*_]", "", heading.strip().lower())
    s = re.sub(r"[^\w\- ]", "", s)
    return s.replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as f:
        _, prose = parse(f.read())
    return {slug(m.group(1)) for line in prose for m in [re.match(r"^#+\s+(.*)$", line)] if m}


def check_links(root, doc, prose):
    problems = []
    here = os.path.dirname(doc)
    for n, line in enumerate(prose, 1):
        for m in re.finditer(r"\]\(([^)\s]+)\)", line):
            target = m.group(1)
            if re.match(r"^[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            full = os.path.normpath(os.path.join(here, path)) if path else doc
            if not os.path.exists(full):
                problems.append(f"{rel(root, doc)}:{n}: the link {target} leads nowhere")
            elif anchor and full.endswith(".md") and anchor not in anchors(full):
                problems.append(f"{rel(root, doc)}:{n}: {rel(root, full)} has no heading #{anchor}")
    return problems


def check_paths(root, doc, prose):
    """Every `code` span that names a repository path names one that exists."""
    problems = []
    tops = set(os.listdir(root)) - {".git"}
    for n, line in enumerate(prose, 1):
        for m in re.finditer(r"`([^`]+)`", line):
            for word in m.group(1).split():
                if "/" not in word or re.search(r"[<>*{}$]|\.\.\.", word):
                    continue
                word = word.rstrip(".,;:)")
                if word.split("/")[0] in tops and not os.path.exists(os.path.join(root, word)):
                    problems.append(f"{rel(root, doc)}:{n}: no such path: {word}")
    return problems


def table_after_header(prose, first_cell):
    """The first column of each table whose header's first cell is first_cell."""
    tables = []
    k = 0
    while k < len(prose):
        cells = [c.strip() for c in prose[k].strip().strip("|").split("|")]
        if prose[k].lstrip().startswith("|") and cells[0] == first_cell:
            rows = []
            k += 2
            while k < len(prose) and prose[k].lstrip().startswith("|"):
                rows.append((k + 1, prose[k].strip().strip("|").split("|")[0]))
                k += 1
            tables.append(rows)
        k += 1
    return tables


def check_options(root, doc, prose):
    name = os.path.splitext(os.path.basename(doc))[0]
    if os.path.basename(os.path.dirname(doc)) != "reference" or name not in TOOLS:
        return []
    tables = table_after_header(prose, "option")
    if len(tables) != 1:
        return [f"{rel(root, doc)}: {len(tables)} tables headed 'option', not one"]
    listed = {}
    for line, cell in tables[0]:
        for opt in re.findall(r"`(--?[a-z0-9-]+)", cell):
            listed[opt] = line
    helped = subprocess.run([os.path.join(root, "build", "host", name), "--help"],
                            stdout=subprocess.PIPE, text=True, check=True).stdout
    shown = {o for pair in re.findall(r"^\s+(?:(-\w),)?(--[a-z0-9-]+)", helped, re.M)
             for o in pair if o}
    problems = [f"{rel(root, doc)}: {name} --help shows {o}, the options table does not"
                for o in sorted(shown - set(listed))]
    problems += [f"{rel(root, doc)}:{listed[o]}: {o} is not an option of {name} --help"
                 for o in sorted(set(listed) - shown)]
    return problems


def rel(root, path):
    return os.path.relpath(path, root)


# --- Comparing ---------------------------------------------------------------

PLACEHOLDER = re.compile(r" *\{\{(wall|machine|checkout|address)\}\}")


def line_pattern(line, root):
    parts, last = [], 0
    for m in PLACEHOLDER.finditer(line):
        parts.append(re.escape(line[last:m.start()]))
        if m.group(1) in ("wall", "machine"):
            parts.append(r" *[0-9]+(?:\.[0-9]+)?")
        elif m.group(1) == "address":
            parts.append(re.escape(m.group(0)[:-len("{{address}}")]) + r"0x[0-9a-f]+")
        else:
            parts.append(re.escape(m.group(0)[:-len("{{checkout}}")] + root))
        last = m.end()
    parts.append(re.escape(line[last:]))
    return re.compile("".join(parts) + r"\Z")


def matches(expected, actual, root):
    return len(expected) == len(actual) and all(
        line_pattern(e, root).match(a) for e, a in zip(expected, actual))


def merged(expected, actual, root):
    """For --update: the doc's line where it matches, the run's where not."""
    actual_shown = [a.replace(root, "{{checkout}}") for a in actual]
    if len(expected) != len(actual):
        return actual_shown
    return [e if line_pattern(e, root).match(a) else shown
            for e, a, shown in zip(expected, actual, actual_shown)]


def lines_of(data):
    text = data.decode("utf-8", errors="replace").replace("\r\n", "\n")
    if text.endswith("\n"):
        text = text[:-1]
    return text.split("\n") if text else []


# --- Running -----------------------------------------------------------------

class Session:
    """The scratch directory and what the doc's commands have left running."""

    def __init__(self, root):
        self.root = root
        self.scratch = tempfile.mkdtemp(prefix="corvane-docs-")
        for entry in os.listdir(root):
            if entry not in (".git", OWN):
                os.symlink(os.path.join(root, entry), os.path.join(self.scratch, entry))
        own = os.path.join(self.scratch, OWN)
        os.makedirs(os.path.join(own, "drive", "NODE_L152RE"))
        self.bin = os.path.join(own, "bin")
        self.notes = os.path.join(own, "notes")
        os.makedirs(self.bin)
        for tool in ("st-flash", "openocd"):
            self._standin(os.path.join(self.bin, tool))
        self._picocom(os.path.join(self.bin, "picocom"))
        self.suite_bin = os.path.join(own, "suite-bin")
        os.makedirs(self.suite_bin)
        for tool in ("cmake", "ctest"):
            self._standin(os.path.join(self.suite_bin, tool))
        self.values = {}  # the doc's value -> the run's (port, pty)
        self.running = None  # (process, command, output so far)

    def _standin(self, path):
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\necho "$(basename "$0") $*" >>"{self.notes}"\n')
        os.chmod(path, 0o755)

    @staticmethod
    def _picocom(path):
        """picocom [-q] [-b BAUD] PORT: the port's bytes until it closes (the run's end)."""
        with open(path, "w") as f:
            f.write("#!/usr/bin/python3\n"
                    "import os, sys\n"
                    "fd = os.open(sys.argv[-1], os.O_RDONLY | os.O_NOCTTY)\n"
                    "while True:\n"
                    "    try:\n"
                    "        chunk = os.read(fd, 4096)\n"
                    "    except OSError:\n"
                    "        break\n"
                    "    if not chunk:\n"
                    "        break\n"
                    "    os.write(1, chunk)\n")
        os.chmod(path, 0o755)

    def cwd(self, command):
        """cmake and ctest in the repository itself (its presets' build trees know it), and
        corvane-compare (it names the image it finds relative to where it runs);
        the rest here."""
        if re.match(r"^(\w+=\S+\s+)*(cmake|ctest|build/host/corvane-compare)\b", command):
            return self.root
        return self.scratch

    def env(self, command):
        env = dict(os.environ, TERM="dumb", PATH=self.bin + ":" + os.environ["PATH"])
        env.pop("CORVANE_NUCLEO_DRIVE", None)
        if re.match(r"^scripts/test\b", command):
            env["PATH"] = self.suite_bin + ":" + env["PATH"]
        return env

    def prepare(self, command):
        for pattern, replacement, _ in STAND_INS:
            command = re.sub(pattern, replacement.replace("{scratch}", self.scratch), command)
        for doc_value, run_value in self.values.items():
            command = command.replace(doc_value, run_value)
        return command

    def shown(self, data):
        """The run's output with the doc's values put back."""
        text = data
        for doc_value, run_value in self.values.items():
            text = re.sub(rb"(?<![0-9])" + re.escape(run_value.encode()) + rb"(?![0-9])",
                          doc_value.encode(), text)
        return text


    def run(self, command):
        proc = subprocess.run(["bash", "-c", self.prepare(command)], cwd=self.cwd(command),
                              env=self.env(command), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        if re.match(r"^scripts/test\b", command):
            self.check_suite_notes()
        return proc.returncode, self.shown(proc.stdout)

    def check_suite_notes(self):
        with open(self.notes) as f:
            calls = [line.split()[:3] for line in f if line.split()[0] in ("cmake", "ctest")]
        os.remove(self.notes)
        want = []
        for preset in ("nucleo-l152re", "host", "host-asan"):
            want += [["cmake", "--preset", preset], ["cmake", "--build", "--preset"],
                     ["ctest", "--preset", preset]]
        if calls != want:
            raise Failure(f"scripts/test ran {calls}, not the three presets' builds and tests")

    def start(self, command, wanted_lines):
        """Starts a command that stays running; its output once it has shown enough lines."""
        if self.running:
            earlier = self.running[1]
            status, _ = self.finish()
            if status != 0:
                raise Failure(f"`{earlier}` exited with status {status}")
        cmd = self.prepare(command)
        port = re.search(r"--gdb (\d+)", cmd)
        if port:
            cmd = cmd[:port.start(1)] + "0" + cmd[port.end(1):]
        proc = subprocess.Popen(["bash", "-c", "exec " + cmd], cwd=self.scratch,
                                env=self.env(command), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = b""
        deadline = time.monotonic() + TIMEOUT
        while out.count(b"\n") < wanted_lines and time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stdout], [], [], 1)
            if ready:
                chunk = os.read(proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                out += chunk
        if port:
            m = re.search(rb"127\.0\.0\.1:(\d+)", out)
            if m:
                self.values[DOC_PORT] = m.group(1).decode()
        m = re.search(rb"(/dev/pts/\d+)", out)
        if m:
            self.values[DOC_PTY] = m.group(1).decode()
        # What came after the lines shown belongs to the rest of the output.
        cut = 0
        for _ in range(wanted_lines):
            cut = out.find(b"\n", cut) + 1
            if cut == 0:
                cut = len(out)
                break
        self.running = [proc, command, out[cut:]]
        return self.shown(out[:cut])

    def type(self, lines):
        """Types `lines` into the running command's standard input."""
        stdin = self.running[0].stdin
        stdin.write("".join(line + "\n" for line in lines).encode())
        stdin.flush()

    def finish(self):
        """The rest of the running command's output, once it has ended, and its status."""
        proc, command, early = self.running
        self.running = None
        try:
            out, _ = proc.communicate(timeout=TIMEOUT)
            out = early + out
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            raise Failure(f"`{command}` did not end within {TIMEOUT} s")
        return proc.returncode, self.shown(out)

    def gdb(self, command, inputs):
        """Runs gdb in a pseudo-terminal, fed `inputs`; the transcript as a terminal shows it."""
        argv = ["bash", "-c", "exec " + self.prepare(command)]
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.scratch)
            # Tall and wide: no paging, no wrapped lines.
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 1000, 500, 0, 0))
            os.execve("/bin/bash", argv, self.env(command))
        out = b""

        def read_to_prompt():
            nonlocal out
            start = len(out)
            deadline = time.monotonic() + TIMEOUT
            while True:
                if len(out) > start and out.endswith(PROMPTS):
                    return True
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure(f"gdb did not come back to its prompt within {TIMEOUT} s")
                ready, _, _ = select.select([fd], [], [], left)
                if not ready:
                    continue
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    return False
                if not chunk:
                    return False
                out += chunk

        try:
            alive = read_to_prompt()
            for line in inputs:
                if not alive:
                    break
                os.write(fd, line.encode() + b"\n")
                alive = read_to_prompt()
            transcript = out
            if alive:  # end the session: EOF, and yes to "Quit anyway?"
                os.write(fd, b"\x04")
                while read_to_prompt():
                    if not out.endswith(b"(gdb) "):
                        os.write(fd, b"y\n")
                    else:
                        os.write(fd, b"quit\n")
        finally:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(pid, 0)
            os.close(fd)
        if transcript.endswith(b"(gdb) "):
            transcript = transcript[:-len(b"(gdb) ")]
        return self.shown(transcript)

    def close(self):
        if self.running:
            self.running[0].kill()
            self.running[0].communicate()
        shutil.rmtree(self.scratch, ignore_errors=True)


def commands_of(lines, prompt):
    """[(command, [output lines])] of a transcript."""
    steps = []
    k = 0
    while k < len(lines):
        line = lines[k]
        if not line.startswith(prompt):
            if not steps:
                raise Failure(f"the transcript starts with output, not a command: {line!r}")
            steps[-1][1].append(line)
            k += 1
            continue
        command = line[len(prompt):]
        while command.endswith("\\") and k + 1 < len(lines):
            k += 1
            command += "\n" + lines[k]
        steps.append((command, []))
        k += 1
    return steps


def differ(where, expected, actual, root):
    # Lines that match their placeholders are shown as the doc has them.
    if len(expected) == len(actual):
        actual = [e if line_pattern(e, root).match(a) else a for e, a in zip(expected, actual)]
    diff = "\n".join(difflib.unified_diff(expected, actual, "the doc", "the run", lineterm=""))
    return f"{where}: the output differs from the run's\n{diff}"


def run_block(session, block, doc_where, problems):
    """Runs one block; the lines it should hold for --update (None: unchanged)."""
    root = session.root
    if block.kind == "sh":
        script = "\n".join(block.lines)
        for command in re.split(r"(?<!\\)\n", script):
            if not command.strip() or command.lstrip().startswith("#"):
                continue
            status, out = session.run(command)
            if status != 0:
                problems.append(f"{doc_where}: `{command}` exited with status {status}:\n"
                                + out.decode(errors="replace")[-3000:])
        return None
    if block.kind == "console":
        if block.args[:1] == ["needs"]:
            if len(block.args) != 2:
                raise Failure(f"{doc_where}: a `console needs` block names the one program it needs")
            if shutil.which(block.args[1]) is None:
                return None
        steps = commands_of(block.lines, "$ ") if "continued" not in block.args else []
        new_lines = []
        if "stays-running" in block.args:
            if len(steps) != 1:
                raise Failure(f"{doc_where}: a stays-running block holds one command")
            command, expected = steps[0]
            actual = lines_of(session.start(command, max(1, len(expected))))
            if not matches(expected, actual, root):
                problems.append(differ(doc_where, expected, actual, root))
            return ["$ " + command] + merged(expected, actual, root)
        if "continued" in block.args:
            if not session.running:
                raise Failure(f"{doc_where}: nothing was left running to continue")
            command = session.running[1]
            status, out = session.finish()
            actual = lines_of(out)
            if not matches(block.lines, actual, root):
                problems.append(differ(doc_where, block.lines, actual, root))
            if status != 0:
                problems.append(f"{doc_where}: `{command}` exited with status {status}")
            return merged(block.lines, actual, root)
        for command, expected in steps:
            status, out = session.run(command)
            actual = lines_of(out)
            if status != 0:
                problems.append(f"{doc_where}: `{command}` exited with status {status}")
            if not matches(expected, actual, root):
                problems.append(differ(doc_where, expected, actual, root))
            new_lines += ["$ " + command] + merged(expected, actual, root)
        return new_lines
    if block.kind == "gdb":
        if not block.lines or not block.lines[0].startswith("$ "):
            raise Failure(f"{doc_where}: a gdb block starts with its `$ gdb ...` line")
        inputs = [line[len("(gdb) "):] for line in block.lines[1:] if line.startswith("(gdb) ")]
        actual = lines_of(session.gdb(block.lines[0][2:], inputs))
        expected = block.lines[1:]
        if not matches(expected, actual, root):
            problems.append(differ(doc_where, expected, actual, root))
        return [block.lines[0]] + merged(expected, actual, root)
    if block.kind == "typed":
        if not session.running:
            raise Failure(f"{doc_where}: nothing was left running to type into")
        session.type(block.lines)
        return None
    if block.kind == "text":
        if len(block.args) != 1:
            raise Failure(f"{doc_where}: a text block names the one file it shows")
        path = os.path.join(session.scratch, block.args[0])
        if not os.path.isfile(path):
            problems.append(f"{doc_where}: no such file: {block.args[0]}")
            return None
        with open(path, "rb") as f:
            actual = lines_of(f.read())
        if actual != block.lines:
            problems.append(differ(doc_where, block.lines, actual, root))
        return actual
    raise Failure(f"{doc_where}: a block of kind '{block.kind}': the docs test knows sh, "
                  "console, gdb, typed and text")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root")
    parser.add_argument("doc")
    parser.add_argument("--update", action="store_true",
                        help="write the runs' outputs into the doc where they differ")
    args = parser.parse_args()
    root = os.path.realpath(args.root)
    doc = os.path.realpath(args.doc)
    name = rel(root, doc)
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    try:
        blocks, prose = parse(text)
    except Failure as e:
        print(f"{name}: {e}")
        return 1
    problems = check_links(root, doc, prose) + check_paths(root, doc, prose)
    problems += check_options(root, doc, prose)
    session = Session(root)
    updates = []
    try:
        for block in blocks:
            where = block.where(name)
            started = time.monotonic()
            new = run_block(session, block, where, problems)
            print(f"{where}: {block.kind} {' '.join(block.args)} ({time.monotonic() - started:.1f} s)")
            if new is not None and new != block.lines:
                updates.append((block, new))
        if session.running:
            status, _ = session.finish()
            if status != 0:
                problems.append(f"{name}: the command left running exited with status {status}")
    except (Failure, subprocess.TimeoutExpired) as e:
        problems.append(f"{name}: {e}")
    finally:
        session.close()
    if args.update and updates:
        lines = text.split("\n")
        for block, new in sorted(updates, key=lambda u: -u[0].line):
            lines[block.line:block.line + len(block.lines)] = new
        with open(doc + ".partial", "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        os.replace(doc + ".partial", doc)
        print(f"{name}: {len(updates)} blocks updated")
    for p in problems:
        print(p)
    print(f"{name}: {len(blocks)} blocks, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
