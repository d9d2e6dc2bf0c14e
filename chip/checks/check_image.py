#!/usr/bin/env python3
"""Checks on the firmware image for the NUCLEO-L152RE.

  vectors  vector table at 0x08000000: initial SP = top of SRAM, reset handler,
           TIM5_IRQHandler at IRQ 46 (not 45), device handlers in place
  runtime  none of the heap, the C library's stdio, the unwinder or the
           static-destructor registry is linked
  budget   flash and static RAM within the budget
"""

from __future__ import annotations

import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from elf_image import FLASH_BASE, RAM_BASE, RAM_SIZE, Image, Tools  # noqa: E402

CORE_EXCEPTIONS = 15
DEVICE_IRQS = 57
RESERVED_CORE = (7, 8, 9, 10, 13)  # exception numbers with no handler
# Device interrupts the drivers use: IRQ number and handler name.
DEVICE_HANDLERS = {
    18: "ADC1_IRQHandler",
    29: "TIM3_IRQHandler",
    31: "I2C1_EV_IRQHandler",
    32: "I2C1_ER_IRQHandler",
    38: "USART2_IRQHandler",
    46: "TIM5_IRQHandler",
}
# Handlers the firmware needs linked in (not left on Default_Handler).
REQUIRED_HANDLERS = ("TIM5_IRQHandler",)

FORBIDDEN = {
    "the heap": ["malloc", "free", "calloc", "realloc", "memalign", "_malloc_r", "_free_r",
                 "_calloc_r", "_realloc_r", "_sbrk", "_sbrk_r", "_Znwj", "_Znaj", "_ZdlPv",
                 "__malloc_av_", "__malloc_sbrk_base"],
    "the C library's stdio": ["_vfprintf_r", "_svfprintf_r", "_vfiprintf_r", "_printf_i",
                              "_printf_r", "__sinit", "_puts_r", "_fputs_r", "_putchar_r",
                              "__sfvwrite_r", "__swsetup_r", "_impure_ptr"],
    "exception unwinding": ["__aeabi_unwind_cpp_pr0", "__aeabi_unwind_cpp_pr1",
                            "__gxx_personality_v0", "_Unwind_Resume", "__cxa_begin_catch"],
    "the static-destructor registry": ["__register_exitproc", "__call_exitprocs",
                                       "__libc_fini_array", "__atexit"],
}


class Checks:
    def __init__(self, image: Image):
        self.image = image
        self.failures: list[str] = []

    def expect(self, ok: bool, what: str) -> None:
        print(("ok    " if ok else "FAIL  ") + what)
        if not ok:
            self.failures.append(what)

    def address(self, name: str) -> int | None:
        sym = self.image.symbols.get(name)
        return None if sym is None else sym.address

    def vectors(self) -> None:
        words = 1 + CORE_EXCEPTIONS + DEVICE_IRQS
        sec = self.image.section(".isr_vector")
        self.expect(sec is not None and sec.vma == FLASH_BASE,
                    f".isr_vector at 0x{FLASH_BASE:08x}")
        self.expect(sec is not None and sec.size == 4 * words,
                    f"vector table has {words} words (16 + {DEVICE_IRQS})")
        if sec is None:
            return
        table = struct.unpack(f"<{sec.size // 4}I", self.image.contents(".isr_vector"))
        if len(table) < words:
            return

        top = RAM_BASE + RAM_SIZE
        self.expect(table[0] == top, f"word 0 (initial SP) = 0x{table[0]:08x}, top of SRAM "
                                     f"0x{top:08x}")
        reset = self.address("Reset_Handler")
        self.expect(reset is not None and table[1] == reset | 1,
                    f"word 1 = Reset_Handler (Thumb): 0x{table[1]:08x}")
        default = self.address("Default_Handler")
        self.expect(default is not None, "Default_Handler is linked")

        core = range(2, 1 + CORE_EXCEPTIONS)
        bad = [n for n in core
               if (table[n] != 0 if n in RESERVED_CORE else table[n] & 1 != 1 or table[n] == 1)]
        self.expect(not bad, "words 2..15: Thumb handlers, 0 in the reserved words 7..10 and 13"
                    + (f" (wrong: {bad})" if bad else ""))

        for irq in range(DEVICE_IRQS):
            word = table[16 + irq]
            name = DEVICE_HANDLERS.get(irq)
            if name is None:
                if word != (default or 0) | 1:
                    self.expect(False, f"IRQ {irq} (word {16 + irq}) on Default_Handler")
                continue
            addr = self.address(name)
            self.expect(addr is not None and word == addr | 1,
                        f"IRQ {irq} (word {16 + irq}) = {name}: 0x{word:08x}")
        self.expect(all(table[16 + irq] == (default or 0) | 1
                        for irq in range(DEVICE_IRQS) if irq not in DEVICE_HANDLERS),
                    "the other device IRQs are on Default_Handler")

        tim5 = self.address("TIM5_IRQHandler")
        self.expect(tim5 is not None and table[16 + 45] != tim5 | 1,
                    "word 16+45 is not TIM5_IRQHandler")
        for name in REQUIRED_HANDLERS:
            addr = self.address(name)
            self.expect(addr is not None and addr != default,
                        f"{name} is the driver's, not the weak Default_Handler alias")

    def runtime(self) -> None:
        for what, names in FORBIDDEN.items():
            linked = [n for n in names if n in self.image.symbols]
            self.expect(not linked, f"nothing of {what} linked" +
                        (f": {', '.join(self.image.demangled(linked))}" if linked else ""))
        heap_guard = self.image.section(".heap_forbidden")
        self.expect(heap_guard is None or heap_guard.size == 0, ".heap_forbidden is empty")
        for name in ("printf", "_write"):
            self.expect(name in self.image.symbols, f"{name} is linked")

    def budget(self, flash_budget: int, ram_budget: int) -> None:
        flash, ram = self.image.flash_bytes, self.image.ram_bytes
        self.expect(flash <= flash_budget, f"flash {flash} <= {flash_budget} bytes")
        self.expect(ram <= ram_budget, f"static RAM (.data + .bss) {ram} <= {ram_budget} bytes")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("check", choices=["vectors", "runtime", "budget", "all"])
    parser.add_argument("elf")
    parser.add_argument("--flash-budget", type=int, default=6144)
    parser.add_argument("--ram-budget", type=int, default=512)
    parser.add_argument("--nm")
    parser.add_argument("--objdump")
    parser.add_argument("--objcopy")
    args = parser.parse_args()

    checks = Checks(Image(args.elf, Tools(args.nm, args.objdump, args.objcopy)))
    if args.check in ("vectors", "all"):
        checks.vectors()
    if args.check in ("runtime", "all"):
        checks.runtime()
    if args.check in ("budget", "all"):
        checks.budget(args.flash_budget, args.ram_budget)
    if checks.failures:
        print(f"{len(checks.failures)} check(s) failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
