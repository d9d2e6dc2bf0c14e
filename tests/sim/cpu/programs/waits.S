@ Flash wait states in blocks that are cut: one wait state without prefetch
@ (a wait for each 64-bit line of code and each PC-relative load), loads
@ that pipeline with the one before, peripheral reads and a loop whose head
@ is inside the block that first runs it. Each pass's end is a store.
.include "common.inc"

.equ FLASH_ACR, 0x40023C00

start_program
  ldr r0, =FLASH_ACR
  movs r1, #4               @ ACC64 first
  str r1, [r0]
  movs r1, #5               @ then LATENCY = 1, no prefetch
  str r1, [r0]
  movs r2, #0
  mov.w r3, #20
  ldr r4, =0x12345678       @ a literal load
  ldr r5, =0x9ABCDEF0       @ another, pipelined with it
  adds r2, #1
inner:                      @ reached first inside the block that starts above
  ldr r6, =0x11111111
  ldr r4, [r7, #0x20]       @ a peripheral read after a load
  add r5, r4
  subs r3, #1
  bne inner
  str r2, [r7, #0x00]       @ the mark
  movs r1, #7               @ prefetch on
  str r1, [r0]
  mov.w r3, #20
again:
  ldr r6, =0x22222222
  ldr r4, [r7, #0x20]
  ldrd r4, r5, [sp, #-8]
  str r4, [r7, #0x08]
  subs r3, #1
  bne again
  str r3, [r7, #0x00]       @ the second mark
  b .

drop_line_irq0

.ltorg
