@ An unbounded poll in one block: its read and its branch back in the same
@ block. Marks before and after time it; interrupts report what they find.
.include "common.inc"

start_program
  str r0, [r7, #0x00]       @ mark: the wait
1:
  ldr r2, [r7, #0x20]       @ set by the test's event
  lsls r2, r2, #31
  bpl 1b
  str r0, [r7, #0x10]       @ mark: the end
  b .

.thumb_func
irq0:
  report_flags_and_pc

.ltorg
