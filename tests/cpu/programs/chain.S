@ A loop of blocks that end in direct branches (which Unicorn chains from
@ one translated block to the next once they have run), then a mark. An interrupt costs
@ its entry, its handler and its return, wherever it lands, and nothing more.
.syntax unified
.thumb

.equ PROBE, 0x40001000
.equ NVIC_ISER, 0xE000E100

.section .text
vectors:
  .word 0x20014000
  .word reset
  .fill 14, 4, 0
  .word irq0

.thumb_func
reset:
  ldr r7, =PROBE
  ldr r0, =NVIC_ISER
  movs r1, #1
  str r1, [r0]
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

.thumb_func
irq0:
  ldr r0, [r7, #0x10]       @ the probe drops the interrupt line
  bx lr

.ltorg
