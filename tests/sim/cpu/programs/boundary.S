@ An interrupt raised by an event in the middle of a straight run of NOPs
@ (one cycle each) is taken at the first instruction boundary at or after
@ the event: the handler reports the stacked return address.
.include "common.inc"

start_program
  str r1, [r7, #0x00]       @ the mark the test times from
nops:
  .rept 64
  nop
  .endr
  b .

report_return_address_irq0

.ltorg
.type nops, %function
