@ Exception entry and return: the frame, EXC_RETURN, IPSR, preemption by a
@ higher priority and tail-chaining into one of the same priority. Every
@ observation is a store to the test's probe at 0x40001000.
.include "common.inc"

.section .text
vectors:
  vectors irq0              @ IRQ 0, priority 0x80
  .word irq1                @ IRQ 1, priority 0x00: preempts IRQ 0
  .word irq2                @ IRQ 2, priority 0x80: waits for IRQ 0, then tail-chains

.thumb_func
reset:
  ldr r7, =PROBE
  ldr r0, =NVIC_IPR
  ldr r1, =0x00800080
  str r1, [r0]
  ldr r0, =NVIC_ISER
  movs r1, #7
  str r1, [r0]
  movs r0, #0x10
  movs r1, #0x11
  movs r2, #0x12
  movs r3, #0x13
  mov.w r12, #0x1C
  mov.w lr, #0x1E
  sub sp, #4                @ an SP that is not 8-byte aligned
  ldr r4, =NVIC_ISPR
  movs r5, #1
  str r5, [r4]              @ IRQ 0 pending
  dsb
  isb
interrupted:
  str r0, [r7, #0x20]       @ back in thread mode: the registers as they were
  str r1, [r7, #0x24]
  str r2, [r7, #0x28]
  str r3, [r7, #0x2C]
  str r12, [r7, #0x30]
  str lr, [r7, #0x34]
  mov r0, sp
  str r0, [r7, #0x38]
  b .

.thumb_func
irq0:
  str lr, [r7, #0x00]
  mrs r0, ipsr
  str r0, [r7, #0x04]
  mov r0, sp
  str r0, [r7, #0x08]
  ldr r4, =NVIC_ISPR
  movs r5, #6
  str r5, [r4]              @ IRQ 1 and IRQ 2 pending
  dsb
  isb
  movs r0, #0xA0
  str r0, [r7, #0x0C]       @ after IRQ 1
  bx lr

.thumb_func
irq1:
  str lr, [r7, #0x10]
  mrs r0, ipsr
  str r0, [r7, #0x14]
  bx lr

.thumb_func
irq2:
  str lr, [r7, #0x18]
  mrs r0, ipsr
  str r0, [r7, #0x1C]
  bx lr

.ltorg
.type interrupted, %function
