| The load program's start-up: the default program's board set-up (reset
| routine at 0x110D0, level-4 vertical-blank handler that acknowledges at
| 0x700004, the coroutine at 0x4A4A2..0x4AB92 run once a frame), the upload of
| the load DSP program, the DSP and the sound MCU switched on; then the C
| work loop of load.c, which never waits.
        .section .vectors,"a"
        .long   0x00E3FFF0              | initial stack
        .long   0x000110D0              | reset
        .rept   22
        .long   irq_other
        .endr
        .long   irq_other               | 0x60 spurious
        .long   irq_other, irq_other, irq_other   | levels 1-3
        .long   irq_vblank              | level 4
        .long   irq_other, irq_other, irq_other   | levels 5-7

        .text
text0:
        .globl  irq_vblank, irq_other, task_run
irq_vblank:
        move.b  #0,(0x700004).l         | acknowledge source 0
        addq.l  #1,(frames_seen).l
        rte
irq_other:
        rte

task_run:                               | once a frame: resume the coroutine
        movem.l %a3,-(%sp)
        movea.l (crate_pc).l,%a3
        cmpa.l  #0,%a3
        bne.w   1f
        movea.l #crate_first,%a3
1:      jsr     (%a3)
        move.l  %a3,(crate_pc).l
        addq.l  #1,(crate_runs).l
        movem.l (%sp)+,%a3
        rts

crate_helper:
        addq.l  #1,(crate_calls).l
        rts

        .org    0x110D0 - 0x1000, 0xFF
        .globl  reset, _start
reset:
_start:
        move.w  #0x2700,%sr
        moveq   #0,%d0
        movec   %d0,%vbr
        movec   %d0,%cacr
        move.b  #4,(0x700000).l         | vertical blank at level 4
        .include "dsp_upload.inc"
        move.b  #1,(0x70001C).l         | DSP on with its interrupts: takes the upload
        move.b  #1,(0x700016).l         | sound MCU out of reset
        move.w  #0x2000,%sr
        jsr     (load_main).l           | never returns
3:      bra.w   3b

        .org    0x4A4A2 - 0x1000, 0xFF
        .globl  crate_first
crate_first:                            | 0x4A4A2: the coroutine's start
        addq.l  #1,(crate_starts).l
        movea.l #crate_wait,%a3
        rts
crate_wait:                             | resume point: waits three runs
        addq.w  #1,(crate_wait_n).l
        cmpi.w  #3,(crate_wait_n).l
        blt.w   1f
        movea.l #crate_pad,%a3
1:      rts
crate_pad:
        .fill   (0x4AB92 - 0x4A4A2 - (crate_pad - crate_first)) / 2, 2, 0x4E71
        .globl  crate_last
crate_last:                             | 0x4AB92: the last instruction calls out
        jsr     (crate_helper).l
crate_after:                            | 0x4AB98: back in the main tables
        clr.w   (crate_wait_n).l
        movea.l #crate_first,%a3
        rts

        .bss
        .globl  frames_seen
        .align  4
frames_seen:    .space 4
crate_pc:       .space 4
crate_runs:     .space 4
crate_calls:    .space 4
crate_starts:   .space 4
crate_wait_n:   .space 4
