@ Code in SRAM, changed as it runs: `movs r0, #imm; bx lr` is copied to
@ SRAM and called, its immediate is then stored over (a halfword store)
@ and it is called again, ten times; each call's result goes to the probe
@ (offset 0). Before the copy, SRAM is written by words, halfwords and bytes
@ and read back (offset 4: what was read).
.include "common.inc"

.equ CODE, 0x20000100

.section .text
vectors:
  vectors 0

.thumb_func
reset:
  ldr r7, =PROBE
  ldr r1, =0x20000200
  ldr r0, =0x11223344
  str r0, [r1]
  movs r0, #0x55
  strb r0, [r1, #1]
  movw r0, #0x6677
  strh r0, [r1, #2]
  ldr r0, [r1]
  str r0, [r7, #0x04]       @ 0x66775544
  ldr r1, =CODE
  ldr r0, =0x47702000       @ movs r0, #0; bx lr
  str r0, [r1]
  movs r4, #0
1:
  ldr r1, =CODE + 1
  blx r1
  str r0, [r7, #0x00]
  adds r4, #1
  movw r0, #0x2000          @ movs r0, #imm: the opcode with the next immediate
  orrs r0, r4
  ldr r1, =CODE
  strh r0, [r1]
  cmp r4, #10
  bne 1b
  b .

.ltorg
