"""Reads a firmware image (ELF) with the GNU Arm binutils: sections with their
load and run addresses, symbols, and raw section contents."""

from __future__ import annotations

import dataclasses
import os
import re
import shutil
import subprocess
import tempfile

FLASH_BASE, FLASH_SIZE = 0x0800_0000, 512 * 1024
RAM_BASE, RAM_SIZE = 0x2000_0000, 80 * 1024


def in_flash(addr: int) -> bool:
    return FLASH_BASE <= addr < FLASH_BASE + FLASH_SIZE


def in_ram(addr: int) -> bool:
    return RAM_BASE <= addr < RAM_BASE + RAM_SIZE


@dataclasses.dataclass
class Section:
    name: str
    size: int
    vma: int
    lma: int
    flags: frozenset[str]

    @property
    def flash_bytes(self) -> int:
        """Bytes this section takes in flash (code, constants, .data's image)."""
        loaded = "ALLOC" in self.flags and "LOAD" in self.flags and "CONTENTS" in self.flags
        return self.size if loaded and in_flash(self.lma) else 0

    @property
    def ram_bytes(self) -> int:
        """Bytes of static RAM (.data and .bss)."""
        return self.size if "ALLOC" in self.flags and in_ram(self.vma) else 0


@dataclasses.dataclass
class Symbol:
    name: str
    address: int
    size: int
    kind: str


class Tools:
    """The binutils to use: from the command line, else arm-none-eabi-* on PATH."""

    def __init__(self, nm: str | None = None, objdump: str | None = None,
                 objcopy: str | None = None):
        self.nm = nm or self._find("arm-none-eabi-nm")
        self.objdump = objdump or self._find("arm-none-eabi-objdump")
        self.objcopy = objcopy or self._find("arm-none-eabi-objcopy")

    @staticmethod
    def _find(name: str) -> str:
        path = shutil.which(name)
        if path is None:
            raise SystemExit(f"{name} not found (Debian: binutils-arm-none-eabi)")
        return path


def _run(*args: str) -> str:
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


_SECTION_LINE = re.compile(
    r"^\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+\S+\s+(.*)$")


class Image:
    def __init__(self, elf: str, tools: Tools):
        if not os.path.isfile(elf):
            raise SystemExit(f"{elf}: no such image (build it first)")
        self.elf = elf
        self.tools = tools
        self.sections = self._read_sections()
        self.symbols = self._read_symbols()

    def _read_sections(self) -> list[Section]:
        sections = []
        for line in _run(self.tools.objdump, "-h", "-w", self.elf).splitlines():
            m = _SECTION_LINE.match(line)
            if m:
                flags = frozenset(f.strip() for f in m.group(5).split(","))
                sections.append(Section(m.group(1), int(m.group(2), 16), int(m.group(3), 16),
                                        int(m.group(4), 16), flags))
        return sections

    def _read_symbols(self) -> dict[str, Symbol]:
        symbols: dict[str, Symbol] = {}
        out = _run(self.tools.nm, "-S", "--defined-only", self.elf)
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 4:
                addr, size, kind, name = parts
            elif len(parts) == 3:
                addr, kind, name = parts
                size = "0"
            else:
                continue
            symbols.setdefault(name, Symbol(name, int(addr, 16), int(size, 16), kind))
        return symbols

    def section(self, name: str) -> Section | None:
        return next((s for s in self.sections if s.name == name), None)

    def contents(self, name: str) -> bytes:
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "section.bin")
            _run(self.tools.objcopy, "-O", "binary", "-j", name, self.elf, out)
            with open(out, "rb") as f:
                return f.read()

    @property
    def flash_bytes(self) -> int:
        return sum(s.flash_bytes for s in self.sections)

    @property
    def ram_bytes(self) -> int:
        return sum(s.ram_bytes for s in self.sections)

    def demangled(self, names: list[str]) -> list[str]:
        if not names:
            return []
        filt = shutil.which(os.path.join(os.path.dirname(self.tools.nm), "arm-none-eabi-c++filt"))
        filt = filt or shutil.which("arm-none-eabi-c++filt") or shutil.which("c++filt")
        if filt is None:
            return names
        return subprocess.run([filt], input="\n".join(names), check=True, capture_output=True,
                              text=True).stdout.splitlines()
