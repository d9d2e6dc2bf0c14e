@ A loop of blocks that end in direct branches (which Unicorn chains from
@ one translated block to the next once they have run), then a mark. An interrupt costs
@ its entry, its handler and its return, wherever it lands, and nothing more.
.include "common.inc"

start_program
  movs r1, #0
  movs r2, #0
  mov.w r0, #100
loop:
  adds r1, #1
  bne 1f                    @ always taken
  nop                       @ never run
1:
  adds r2, #1
  bne 2f                    @ always taken
  nop
2:
  subs r0, #1
  bne loop
  str r0, [r7, #0x00]       @ the mark: the chain is done
  b .

drop_line_irq0

.ltorg
