/* Generated guest programs at the board's addresses: vectors at 0, code from
   0x1000 up to the end of the 4 MiB program ROM (room for programs of the
   game's size), work RAM at 0xE00000 (zeroed, no .data). */
ENTRY(_start)
MEMORY {
  rom (rx) : ORIGIN = 0x000000, LENGTH = 4M
  ram (rw) : ORIGIN = 0xE00000, LENGTH = 256K
}
SECTIONS {
  .vectors 0 : { KEEP(*(.vectors)) } > rom
  .text 0x1000 : { *(.text.start) *(.text .text.*) } > rom
  .rodata : { *(.rodata .rodata.*) } > rom
  .data : { *(.data .data.*) } > ram AT> rom
  ASSERT(SIZEOF(.data) == 0, "guest programs keep no initialised writable data")
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) } > ram
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu*) }
}
