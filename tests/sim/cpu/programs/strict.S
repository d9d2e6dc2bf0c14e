@ The core as strict as the chip: one case each, the test patching its
@ number into `which`. Cases that run store what they see to the probe;
@ the others fault at `here_N`.
.include "common.inc"

.equ SRAM_BIT_BAND, 0x22000000
.equ PROBE_BIT_BAND, 0x42000000 + (PROBE - 0x40000000) * 32

.section .text
vectors:
  vectors irq0
  .fill 31, 4, 0
which:
  .word 0

.thumb_func
reset:
  probe_and_irq0
  ldr r0, =which
  ldr r0, [r0]
  tbb [pc, r0]
table:
  .byte (case0 - table) / 2, (case1 - table) / 2, (case2 - table) / 2, (case3 - table) / 2
  .byte (case4 - table) / 2, (case5 - table) / 2, (case6 - table) / 2, (case7 - table) / 2
  .byte (case8 - table) / 2, (case9 - table) / 2, (case10 - table) / 2, (case11 - table) / 2

case0:                      @ WFE: an event from SEV at once, then sleep until IRQ 0
  sev
  wfe
  str r0, [r7, #0x20]       @ mark: past the first WFE
  wfe
  str r0, [r7, #0x24]       @ mark: woken (after IRQ 0's handler)
  b .
case1:                      @ YIELD: a hint, a NOP on the M3
  yield
  yield.w
  str r0, [r7, #0x20]
  b .
case2:                      @ LDRD from an address that is not word aligned
  ldr r1, =0x20000102
here_2:
  ldrd r2, r3, [r1]
  b .
case3:                      @ STRD to one (with an offset that unaligns it)
  ldr r1, =0x20000102
here_3:
  strd r2, r3, [r1, #4]
  b .
case4:                      @ LDM from one
  ldr r1, =0x20000106
here_4:
  ldm r1, {r2, r3}
  b .
case5:                      @ STM to one
  ldr r1, =0x2000010A
here_5:
  stmdb r1!, {r2, r3}
  b .
case6:                      @ thread mode on the process stack, interrupted
  ldr r0, =0x20002000
  msr psp, r0
  movs r0, #2
  msr control, r0           @ SPSEL: SP is PSP from here
  isb
  movs r0, #0x66
  push {r0}
  ldr r4, =NVIC_ISPR
  movs r5, #1
  str r5, [r4]              @ IRQ 0 pending
  dsb
  isb
back_6:
  pop {r1}
  str r1, [r7, #0x20]       @ what was pushed
  mov r0, sp
  str r0, [r7, #0x24]       @ the process stack, as before the interrupt
  mrs r0, control
  str r0, [r7, #0x28]
  b .
case7:                      @ a handler that clears the stacked Thumb bit
  ldr r4, =NVIC_ISPR
  movs r5, #1
  str r5, [r4]
  dsb
  isb
  b .
case8:                      @ unprivileged thread mode writes NVIC_ISER
  movs r0, #1
  msr control, r0           @ nPRIV
  isb
  ldr r0, =NVIC_ISER
  movs r1, #2
here_8:
  str r1, [r0]
  b .
case9:                      @ bit-banding: SRAM and a peripheral register
  ldr r0, =0x20000200
  movs r1, #0
  str r1, [r0]
  ldr r2, =SRAM_BIT_BAND + 0x200 * 32 + 5 * 4
  movs r1, #1
  str r1, [r2]              @ sets bit 5 of the word at 0x20000200
  ldr r1, [r0]
  str r1, [r7, #0x20]
  ldr r1, [r2]              @ reads it back through the alias
  str r1, [r7, #0x24]
  ldr r2, =PROBE_BIT_BAND + 0x30 * 32 + 3 * 4
  movs r1, #1
  str r1, [r2]              @ sets bit 3 of the probe's register 0x30: a read, then a write
  ldr r2, =PROBE_BIT_BAND + 0x34 * 32 + 8 * 4
  ldr r1, [r2]              @ bit 8 of the probe's register 0x34
  str r1, [r7, #0x28]
  b .
case10:                     @ unprogrammed flash
  ldr r0, =0x08070000
  ldr r1, [r0]
  str r1, [r7, #0x20]
  b .

case11:                     @ FAULTMASK set by a handler ends with it
  ldr r4, =NVIC_ISPR
  movs r5, #1
  str r5, [r4]              @ IRQ 0 pending: its handler sets FAULTMASK
  dsb
  isb
  mrs r0, faultmask
  str r0, [r7, #0x20]
  b .                       @ IRQ 0 is taken again at 1 ms

.thumb_func
irq0:
  ldr r0, =which
  ldr r0, [r0]
  cmp r0, #6
  beq on_process_stack
  cmp r0, #7
  beq clear_thumb
  cmp r0, #11
  bne drop_line
  movs r0, #1
  msr faultmask, r0
drop_line:
  ldr r0, [r7, #0x10]       @ the probe drops the interrupt line
  str r0, [r7, #0x2C]
  bx lr
on_process_stack:
  str lr, [r7, #0x00]       @ EXC_RETURN
  mov r0, sp
  str r0, [r7, #0x04]       @ the handler's stack: main
  mrs r0, psp
  str r0, [r7, #0x08]       @ the frame on the process stack
  ldr r1, [r0, #24]
  str r1, [r7, #0x0C]       @ its stacked PC
  mrs r0, control
  str r0, [r7, #0x10 + 0x20]
  bx lr
clear_thumb:
  ldr r0, [sp, #28]
  bic r0, r0, #0x01000000
  str r0, [sp, #28]
  bx lr

.ltorg
.type here_2, %function
.type here_3, %function
.type here_4, %function
.type here_5, %function
.type here_8, %function
.type back_6, %function
.type which, %object
.size which, 4
