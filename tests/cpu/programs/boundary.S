@ An interrupt raised by an event in the middle of a straight run of NOPs
@ (one cycle each) is taken at the first instruction boundary at or after
@ the event: the handler reports the stacked return address.
.include "common.inc"

.section .text
vectors:
  vectors irq0

.thumb_func
reset:
  probe_and_irq0
  str r1, [r7, #0x00]       @ the mark the test times from
nops:
  .rept 64
  nop
  .endr
  b .

.thumb_func
irq0:
  ldr r0, [sp, #24]         @ the stacked PC
  str r0, [r7, #0x04]
  ldr r0, [r7, #0x10]       @ the probe drops the interrupt line
  bx lr

.ltorg
.type nops, %function
