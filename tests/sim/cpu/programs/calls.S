@ A thousand calls of a function that returns with `pop {pc}`, interrupted
@ every now and then: every call returns once, every count is stored once.
.include "common.inc"

start_program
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
