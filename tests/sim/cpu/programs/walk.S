@ A loop whose load writes its base register back: it walks a table of
@ zeros in flash up to the first word that is not, then stores where it
@ stopped and what it found. Not a poll: each iteration reads another word.
.include "common.inc"

start_program
  ldr r0, =table
  str r0, [r7, #0x00]       @ mark: the walk starts
1:
  ldr r1, [r0], #4
  cmp r1, #0
  beq 1b
  str r0, [r7, #0x04]       @ just past the word found
  str r1, [r7, #0x08]
  b .

drop_line_irq0

.ltorg
.balign 4
table:
  .fill 3000, 4, 0
  .word 0x5A5A5A5A
