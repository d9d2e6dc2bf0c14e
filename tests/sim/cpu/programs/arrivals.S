@ Two interrupts of different priorities: IRQ 0 (0x80) pended by the code
@ through NVIC_ISPR, IRQ 1 (0x00) pended by the test's timer while IRQ 0's
@ entry stacks its frame or its return unstacks it. Each handler's first
@ instruction is a store to the probe.
.include "common.inc"

.section .text
vectors:
  vectors irq0
  .word irq1

.thumb_func
reset:
  ldr r7, =PROBE
  ldr r0, =NVIC_IPR
  movs r1, #0x80            @ IRQ 0 at 0x80, IRQ 1 at 0x00
  str r1, [r0]
  ldr r0, =NVIC_ISER
  movs r1, #3
  str r1, [r0]
  ldr r0, =NVIC_ISPR
  movs r1, #1
  str r1, [r0]              @ IRQ 0 pending: taken at the end of this block
  dsb
  isb
  str lr, [r7, #0x20]       @ back in thread mode
  mov r0, sp
  str r0, [r7, #0x24]
  b .

.thumb_func
irq0:
  str lr, [r7, #0x00]
  mov r0, sp
  str r0, [r7, #0x04]
  bx lr

.thumb_func
irq1:
  str lr, [r7, #0x10]
  mov r0, sp
  str r0, [r7, #0x14]
  bx lr

.ltorg
