@ A thousand calls of a function that returns with `pop {pc}`, interrupted
@ every now and then: every call returns once, every count is stored once.
.syntax unified
.thumb

.equ PROBE, 0x40001000
.equ NVIC_ISER, 0xE000E100

.section .text
vectors:
  .word 0x20014000
  .word reset
  .fill 14, 4, 0
  .word irq0

.thumb_func
reset:
  ldr r7, =PROBE
  ldr r0, =NVIC_ISER
  movs r1, #1
  str r1, [r0]
  movs r4, #0
1:
  bl count
  cmp r4, #1000
  bne 1b
  mov r0, sp
  str r0, [r7, #0x08]       @ the stack as it started
  b .

.thumb_func
count:
  str r4, [r7, #0x00]
  adds r4, #1
  push {lr}
  pop {pc}

.thumb_func
irq0:
  ldr r0, [r7, #0x10]       @ the probe counts interrupts and drops the line
  bx lr

.ltorg
