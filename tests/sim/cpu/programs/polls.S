@ Bounded polls of a register: one that the test's event sets in time, one
@ that never changes and gives up after 4096 polls. Each wait stores its
@ poll counter when it ends; marks before and after time it. Interrupts
@ report the registers they find.
.include "common.inc"

start_program
  str r0, [r7, #0x00]       @ mark: first wait
  bounded_poll
  str r3, [r7, #0x04]       @ the polls left
  str r0, [r7, #0x08]       @ mark: second wait
  mov.w r3, #4096
3:
  ldr r2, [r7, #0x24]       @ never set
  ands r2, r2, #0x10
  bne 4f
  subs r3, #1
  bne 3b
4:
  str r3, [r7, #0x0C]
  str r0, [r7, #0x10]       @ mark: the end
  b .

report_polls_left_irq0

.ltorg
