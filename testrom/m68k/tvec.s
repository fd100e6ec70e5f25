| Vectors of the test programs: stack in work RAM, reset to _start, which
| only returns; the tests call the case routines themselves.
        .include "case.inc"
        .section .vectors,"a"
        .long   0x00E3FF00
        .long   _start
        .text
CASE _start
        rts
