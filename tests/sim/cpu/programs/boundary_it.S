@ As boundary.S, with an IT block whose instructions are all skipped among
@ the NOPs: the instruction count Unicorn keeps passes over them, and an
@ interrupt after them must still be taken at its instruction boundary.
.include "common.inc"

start_program
  str r1, [r7, #0x00]       @ the mark the test times from
nops:
  .rept 6
  nop
  .endr
  cmp r0, r0                @ Z: the block below is skipped
  itttt ne
  nopne
  nopne
  nopne
  nopne
  .rept 52
  nop
  .endr
  b .

report_return_address_irq0

.ltorg
.type nops, %function
