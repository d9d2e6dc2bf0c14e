@ Bounded polls of a register: one that the test's event sets in time, one
@ that never changes and gives up after 4096 polls. Each wait stores its
@ poll counter when it ends; marks before and after time it. Interrupts
@ report the registers they find.
.include "common.inc"

start_program
  str r0, [r7, #0x00]       @ mark: first wait
  mov.w r3, #4096
1:
  ldr r2, [r7, #0x20]       @ set by the test's event
  lsls r2, r2, #31
  bmi 2f
  subs r3, #1
  bne 1b
2:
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

@ Reports what it interrupted: the polls left and the flags.
.thumb_func
irq0:
  ldr r0, [sp, #12]         @ stacked r3
  str r0, [r7, #0x30]
  report_flags_and_pc

.ltorg
