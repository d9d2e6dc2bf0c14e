/* STM32L152RE: 512 KiB flash at 0x08000000, 80 KiB SRAM at 0x20000000.
 * Code and constants in flash, initialised data copied to SRAM at reset,
 * the main stack growing down from the top of SRAM. There is no heap.
 * Constants and data go in order of alignment, so small objects pack
 * without padding. */

MEMORY
{
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 512K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 80K
}

ENTRY(Reset_Handler)

/* Initial SP (vector table word 0) and the least room the stack must have. */
__stack_top = ORIGIN(RAM) + LENGTH(RAM);
__stack_min_size = 2K;

SECTIONS
{
  .isr_vector ORIGIN(FLASH) :
  {
    __vector_table = .;
    KEEP(*(.isr_vector))
  } > FLASH

  .text :
  {
    *(.text .text.* .gnu.linkonce.t.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata SORT_BY_ALIGNMENT(.rodata.*) .gnu.linkonce.r.*)
    . = ALIGN(4);
  } > FLASH

  /* Static constructors, run in this order by the reset handler. */
  .init_array :
  {
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > FLASH

  /* Unwind tables: stay empty, nothing is built with them. */
  .ARM.extab :
  {
    *(.ARM.extab* .gnu.linkonce.armextab.*)
  } > FLASH
  .ARM.exidx :
  {
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
  } > FLASH

  .data : ALIGN(4)
  {
    __data_start = .;
    *(.data SORT_BY_ALIGNMENT(.data.*) .gnu.linkonce.d.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss SORT_BY_ALIGNMENT(.bss.*) .gnu.linkonce.b.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  /* Heap guard: the run-time puts malloc, free, _sbrk and operator new in
   * .heap_forbidden. Unreferenced they are garbage-collected; if anything
   * calls one of them the section is kept and the link fails here. */
  .heap_forbidden (NOLOAD) :
  {
    *(.heap_forbidden .heap_forbidden.*)
  } > FLASH
  ASSERT(SIZEOF(.heap_forbidden) == 0,
         "corvane: heap use linked in (malloc/free/_sbrk/operator new); there is no heap. The map's cross reference table names the caller")

  ASSERT(__bss_end + __stack_min_size <= __stack_top,
         "corvane: static data leaves less than the minimum stack (__stack_min_size)")

  /* Static destructors: main never returns, so they never run. */
  /DISCARD/ :
  {
    *(.fini_array .fini_array.* .dtors .dtors.* .fini)
  }
}
