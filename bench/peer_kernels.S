@ The three kernels bench/cpu-peer runs on QEMU and on the emulated core:
@ one of them, KERNEL (1, 2 or 3), REPEAT times, then the end: semihosting's
@ SYS_EXIT (BKPT 0xAB), which QEMU takes as the program's exit and the
@ emulated core as a fault that ends the run. Assembled with --defsym
@ KERNEL=k --defsym REPEAT=n and linked at 0 (QEMU's flash) or 0x08000000
@ (the STM32's): the code does not depend on where it is.
@
@ Guest instructions each repetition runs (the bench counts from these):
@   1 table CRC-32 of a 256-byte buffer: 2 + 256 x 7 + 2 = 1796
@   2 a bounded poll of CPUID (0xE000ED00, in the System Control Space both
@     cores have) for a value it never has: 5 per poll, 256 polls a
@     repetition, 2 + 256 x 5 + 2 = 1284
@   3 SRAM stores, four a loop: 2 + 64 x 6 + 2 = 388
@ The set-up before the repetitions (the CRC table, the buffer) is the same
@ whatever REPEAT is: the bench takes the difference of two counts.
.syntax unified
.thumb

.equ SRAM, 0x20000000
.equ TABLE, SRAM              @ 256 words
.equ BUFFER, SRAM + 0x400     @ 256 bytes
.equ STORES, SRAM + 0x800
.equ CPUID, 0xE000ED00

.section .text
vectors:
  .word SRAM + 0x4000
  .word reset
  .fill 14, 4, 0

.thumb_func
reset:
  bl setup
  ldr r6, =REPEAT
  cbz r6, done
.if KERNEL == 1
  ldr r2, =TABLE
  mvn r0, #0
1:
  ldr r1, =BUFFER
  mov r4, #256
2:
  ldrb r3, [r1], #1
  eors r3, r0
  uxtb r3, r3
  ldr r3, [r2, r3, lsl #2]
  eor r0, r3, r0, lsr #8
  subs r4, #1
  bne 2b
  subs r6, #1
  bne 1b
.elseif KERNEL == 2
  ldr r0, =CPUID
  mov r2, #0
1:
  mov r3, #256
  nop
2:
  ldr r1, [r0]
  cmp r1, r2
  beq done
  subs r3, #1
  bne 2b
  subs r6, #1
  bne 1b
.else
  ldr r0, =STORES
  mov r1, #0x55
1:
  mov r3, #64
  nop
2:
  str r1, [r0]
  str r1, [r0, #4]
  str r1, [r0, #8]
  str r1, [r0, #12]
  subs r3, #1
  bne 2b
  subs r6, #1
  bne 1b
.endif
done:
  mov r0, #0x18               @ SYS_EXIT
  ldr r1, =0x20026            @ ADP_Stopped_ApplicationExit
  bkpt 0xab
  b .

@ The CRC-32 table (reflected, 0xEDB88320) in SRAM, and a buffer of 0..255.
.thumb_func
setup:
  ldr r0, =TABLE
  ldr r5, =0xEDB88320
  mov r1, #0
1:
  mov r2, r1
  mov r3, #8
2:
  lsrs r2, r2, #1
  it cs
  eorcs r2, r5
  subs r3, #1
  bne 2b
  str r2, [r0, r1, lsl #2]
  adds r1, #1
  cmp r1, #256
  bne 1b
  ldr r0, =BUFFER
  mov r1, #0
3:
  strb r1, [r0, r1]
  adds r1, #1
  cmp r1, #256
  bne 3b
  bx lr

.ltorg
