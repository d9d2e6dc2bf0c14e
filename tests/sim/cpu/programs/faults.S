@ One fault each: the test patches the case number into `which` before
@ flashing. Each case faults at the instruction labelled `here_N`.
.include "common.inc"

.section .text
vectors:
  vectors irq0              @ IRQ 0: for the cases that fault in a handler
  .word 0x08000400          @ IRQ 1: a vector with the Thumb bit clear
  .fill 30, 4, 0
which:
  .word 0

.thumb_func
reset:
  ldr r0, =which
  ldr r0, [r0]
  ldr r6, =0x12345679
  mov lr, r6                @ an LR the report must show
  tbb [pc, r0]
table:
  .byte (case0 - table) / 2, (case1 - table) / 2, (case2 - table) / 2, (case3 - table) / 2
  .byte (case4 - table) / 2, (case5 - table) / 2, (case6 - table) / 2, (case7 - table) / 2
  .byte (case8 - table) / 2, (case9 - table) / 2, (case10 - table) / 2, (case11 - table) / 2
  .byte (case12 - table) / 2, 0

case0:                      @ an undefined instruction
here_0:
  udf #0
case1:                      @ a write where nothing is mapped
  ldr r1, =0x60000000
here_1:
  str r0, [r1]
case2:                      @ a read of a peripheral address with no peripheral
  ldr r1, =0x40001400
here_2:
  ldr r0, [r1]
case3:                      @ the stack runs below SRAM
  ldr r1, =0x20000040
  mov sp, r1
here_3:
  push {r0-r7}
  b here_3
case4:                      @ exception entry with no room for the frame
  ldr r1, =0x20000010
  mov sp, r1
  bl pend_irq0
here_4:
  b here_4
case5:                      @ EXC_RETURN in thread mode
  ldr r1, =0xFFFFFFF9
here_5:
  bx r1
case6:                      @ EXC_RETURN to a handler with only one exception active
  bl pend_irq0
  b .
case7:                      @ a vector with the Thumb bit clear
  ldr r0, =NVIC_ISER
  movs r1, #2
  str r1, [r0]
  ldr r0, =NVIC_ISPR
  str r1, [r0]
  dsb
  isb
here_7:
  b here_7
case8:                      @ a write to flash
  ldr r1, =0x08000100
here_8:
  str r0, [r1]
case9:                      @ an undefined instruction in a handler
  bl pend_irq0
  b .
case10:                     @ a handler that never returns
  bl pend_irq0
  b .
case11:                     @ a supervisor call
here_11:
  svc #0
case12:                     @ a branch that clears the Thumb bit
  ldr r1, =0x08000300
here_12:
  bx r1

.thumb_func
pend_irq0:
  ldr r2, =NVIC_ISER
  movs r3, #1
  str r3, [r2]
  ldr r2, =NVIC_ISPR
  str r3, [r2]
  dsb
  isb
  bx lr

.thumb_func
irq0:
  ldr r0, =which
  ldr r0, [r0]
  cmp r0, #9
  beq here_9
  cmp r0, #10
  beq here_10
  ldr r1, =0xFFFFFFF1
here_6:
  bx r1
here_9:
  udf #1
here_10:
  b here_10

.ltorg
.type here_0, %function
.type here_1, %function
.type here_2, %function
.type here_3, %function
.type here_5, %function
.type here_6, %function
.type here_8, %function
.type here_9, %function
.type here_10, %function
.type here_11, %function
.type here_12, %function
.type which, %object
.size which, 4
