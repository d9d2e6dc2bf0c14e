@ The bounded poll of polls.S's first wait, copied to SRAM and called there:
@ it stores its poll counter when it ends; marks before and after time it.
@ Interrupts report the registers they find.
.include "common.inc"

.equ CODE, 0x20000100

start_program
  ldr r0, =poll
  ldr r1, =CODE
  ldr r2, =poll_end
copy:
  ldr r3, [r0], #4
  str r3, [r1], #4
  cmp r0, r2
  blo copy
  str r0, [r7, #0x00]       @ mark: the wait
  ldr r1, =CODE + 1
  blx r1
  str r3, [r7, #0x04]       @ the polls left
  str r0, [r7, #0x10]       @ mark: the end
  b .

@ Copied to SRAM: position-independent, word-aligned.
.align 2
poll:
  bounded_poll
  bx lr
.align 2
poll_end:

report_polls_left_irq0

.ltorg
