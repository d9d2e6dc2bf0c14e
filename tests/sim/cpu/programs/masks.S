@ CPSID i masks a pending interrupt and CPSIE i lets it be taken at once;
@ an unprivileged CPSIE i does nothing (the interrupt stays masked), and
@ unprivileged code reads PRIMASK as 0. Every observation is a store to
@ the probe.
.include "common.inc"

start_program
  movs r6, #0
  cpsid i
  ldr r4, =NVIC_ISPR
  movs r5, #1
  str r5, [r4]              @ IRQ 0 pending, masked
  dsb
  isb
  movs r0, #1
  str r0, [r7, #0x00]       @ still masked
  cpsie i                   @ taken after this
  movs r0, #2
  str r0, [r7, #0x00]
  cpsid i
  str r5, [r4]              @ pending again, masked
  dsb
  isb
  movs r0, #1
  msr control, r0           @ thread mode unprivileged (nPRIV)
  isb
  cpsie i                   @ (a NOP on the chip, unprivileged)
  mrs r0, primask
  str r0, [r7, #0x08]
  movs r0, #3
  str r0, [r7, #0x00]
  b .

.thumb_func
irq0:
  adds r6, #1
  str r6, [r7, #0x04]       @ entries so far
  bx lr

.ltorg
