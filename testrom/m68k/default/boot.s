| The default 68020 program, built and translated when no ROM set is given:
| it uses the board the way the game does (reset routine at 0x110D0, level-4
| vertical-blank handler that acknowledges at 0x700004, an EEPROM byte at
| 0x460000, a coroutine filling 0x4A4A2..0x4AB92 entered through a task slot,
| the upload of our DSP program into DSP RAM at start-up, then the DSP and
| the sound MCU switched on and one sound command sent). It also has what the
| game's own profile checks, so one profile translates both: the fill
| routine at 0x1000, an RTE at 0x90CE, the coroutine's 318 instructions with
| 83 calls and 19 returns ending in a call of 0x8002, the coprocessor branch
| word at 0x2446A and code at the profile's seeds.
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
text0:                                  | 0x1000: fills 4 KiB from 0x89E000 (not called)
fill_89e000:
        movea.l #0x89E000,%a0
        move.l  #0x200020,%d0
        move.w  #0xFF,%d7
        bra.s   2f
task_run:                               | 0x1012: once a frame, resume the coroutine
        movea.l (0xE0000C).l,%a3
        bra.w   task_run_2
        .org    0x1022 - 0x1000, 0xFF
2:      move.l  %d0,(%a0)+
        move.l  %d0,(%a0)+
        move.l  %d0,(%a0)+
        move.l  %d0,(%a0)+
        dbf     %d7,2b
        rts
task_run_2:
        cmpa.l  #0,%a3
        bne.w   1f
        movea.l #crate_first,%a3
1:      jsr     (%a3)
        move.l  %a3,(0xE0000C).l
        addq.w  #1,(0xE00018).l
        | A call whose target is computed, which discovery cannot follow: one
        | of four counters by the frame count (a build without our symbols
        | learns the targets from its runs).
        move.l  (0xE00000).l,%d1
        andi.l  #3,%d1
        lsl.l   #3,%d1
        addi.l  #hidden_0,%d1
        movea.l %d1,%a0
        jsr     (%a0)
        rts
crate_idle:                             | the coroutine's end: nothing more to do
        rts
hidden_0:                               | four counters, 8 bytes apart
        addq.l  #1,(0xE00080).l
        rts
hidden_1:
        addq.l  #1,(0xE00084).l
        rts
hidden_2:
        addq.l  #1,(0xE00088).l
        rts
hidden_3:
        addq.l  #1,(0xE0008C).l
        rts

        .org    0x8002 - 0x1000, 0xFF
crate_helper:                           | 0x8002: the coroutine's callee
        addq.l  #1,(0xE0001C).l
        rts

        .org    0x90C0 - 0x1000, 0xFF
        .globl  irq_vblank, irq_other
irq_vblank:
        move.b  #0,(0x700004).l         | acknowledge source 0
        addq.l  #1,(0xE00000).l         | frames seen by the guest
        rte                             | 0x90CE
irq_other:
        rte

        .org    0x110D0 - 0x1000, 0xFF
        .globl  reset, _start
reset:
_start:
        move.w  #0x2700,%sr
        moveq   #0,%d0
        movec   %d0,%vbr
        movec   %d0,%cacr
        move.b  (0x460000).l,%d1        | boot count in the EEPROM
        addq.b  #1,%d1
        move.b  %d1,(0x460000).l
        move.b  #4,(0x700000).l         | vertical blank at level 4
        clr.l   (0xE00000).l
        clr.l   (0xE00008).l
        clr.l   (0xE0000C).l
        .include "dsp_upload.inc"
        move.b  #1,(0x70001C).l         | DSP on with its interrupts: takes the upload
        move.b  #1,(0x700016).l         | sound MCU out of reset
        | Mailbox command byte (MCU $BC00, seen here byte-swapped): the sound
        | program keys voice 0 once it finds it and clears it again.
        move.b  #1,(0xA0BC01).l
        move.w  #0x2000,%sr
        | Mixer levels at full (0xFF each turns the fade off), a dark blue
        | background, every palette's pens a ramp per colour plane, and text tile
        | 0 (the whole text layer) all pen 15, see-through. With interrupts on,
        | since the fill lasts some frames.
        move.b  #0xFF,(0x824000).l
        move.b  #0xFF,(0x824001).l
        move.b  #0xFF,(0x824002).l
        move.b  #0x10,(0x824008).l
        move.b  #0x18,(0x824009).l
        move.b  #0x40,(0x82400A).l
        lea     (0x828000).l,%a0
        moveq   #0,%d1
3:      move.b  %d1,%d0
        lsl.b   #3,%d0
        add.b   #0x40,%d0
        move.l  %d1,%d2                 | plane (0x8000 bytes each): 0 red, 1 green, 2 blue
        lsr.l   #8,%d2
        lsr.l   #7,%d2
        mulu.w  #0x50,%d2
        add.b   %d2,%d0
        move.b  %d0,(%a0)+
        addq.l  #1,%d1
        cmpi.l  #0x18000,%d1
        bne.w   3b
        lea     (0x880000).l,%a0
        moveq   #31,%d1
4:      move.l  #0xFFFFFFFF,(%a0)+
        dbra    %d1,4b
main_loop:
        addq.l  #1,(0xE00004).l
        move.l  (0xE00000).l,%d0
        cmp.l   (0xE00008).l,%d0
        beq.w   main_loop
        move.l  %d0,(0xE00008).l
        jsr     (task_run).l
        bra.w   main_loop

        .org    0x2446A - 0x1000, 0xFF  | a coprocessor branch word, never reached
        .short  0xF0C5
        .long   0x6044CA - 0x2446C

        .org    0x4A4A2 - 0x1000, 0xFF
        .globl  crate_first
| The coroutine: nineteen steps, one a run of the task, each counting in its
| own long from 0xE00020 and calling 0x8002 four times, then a last stretch
| that leaves the range; after it the task only returns (entered once a run).
crate_first:                            | 0x4A4A2: the coroutine's start
        addq.l  #1,(0xE00010).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00020).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00020).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00020).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00020).l
        addq.l  #1,(0xE00020).l
        addq.l  #1,(0xE00020).l
        addq.l  #1,(0xE00020).l
        addq.l  #1,(0xE00020).l
        addi.w  #1,%d2
        movea.l #crate_step1,%a3
        rts
crate_step1:
        jsr     (crate_helper).l
        addq.l  #1,(0xE00024).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00024).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00024).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00024).l
        addq.l  #1,(0xE00024).l
        addq.l  #1,(0xE00024).l
        addq.l  #1,(0xE00024).l
        addq.l  #1,(0xE00024).l
        addq.l  #1,(0xE00024).l
        addi.w  #1,%d2
        movea.l #crate_step2,%a3
        rts
crate_step2:
        jsr     (crate_helper).l
        addq.l  #1,(0xE00028).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00028).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00028).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00028).l
        addq.l  #1,(0xE00028).l
        addq.l  #1,(0xE00028).l
        addq.l  #1,(0xE00028).l
        addq.l  #1,(0xE00028).l
        addq.l  #1,(0xE00028).l
        addi.w  #1,%d2
        movea.l #crate_step3,%a3
        rts
crate_step3:
        jsr     (crate_helper).l
        addq.l  #1,(0xE0002C).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE0002C).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE0002C).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE0002C).l
        addq.l  #1,(0xE0002C).l
        addq.l  #1,(0xE0002C).l
        addq.l  #1,(0xE0002C).l
        addq.l  #1,(0xE0002C).l
        addq.l  #1,(0xE0002C).l
        addi.w  #1,%d2
        movea.l #crate_step4,%a3
        rts
crate_step4:
        jsr     (crate_helper).l
        addq.l  #1,(0xE00030).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00030).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00030).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00030).l
        addq.l  #1,(0xE00030).l
        addq.l  #1,(0xE00030).l
        addq.l  #1,(0xE00030).l
        addq.l  #1,(0xE00030).l
        addq.l  #1,(0xE00030).l
        addi.w  #1,%d2
        movea.l #crate_step5,%a3
        rts
crate_step5:
        jsr     (crate_helper).l
        addq.l  #1,(0xE00034).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00034).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00034).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00034).l
        addq.l  #1,(0xE00034).l
        addq.l  #1,(0xE00034).l
        addq.l  #1,(0xE00034).l
        addq.l  #1,(0xE00034).l
        addq.l  #1,(0xE00034).l
        addi.w  #1,%d2
        movea.l #crate_step6,%a3
        rts
crate_step6:
        jsr     (crate_helper).l
        addq.l  #1,(0xE00038).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00038).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00038).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00038).l
        addq.l  #1,(0xE00038).l
        addq.l  #1,(0xE00038).l
        addq.l  #1,(0xE00038).l
        addq.l  #1,(0xE00038).l
        addq.l  #1,(0xE00038).l
        addi.w  #1,%d2
        movea.l #crate_step7,%a3
        rts
crate_step7:
        jsr     (crate_helper).l
        addq.l  #1,(0xE0003C).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE0003C).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE0003C).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE0003C).l
        addq.l  #1,(0xE0003C).l
        addq.l  #1,(0xE0003C).l
        addq.l  #1,(0xE0003C).l
        addq.l  #1,(0xE0003C).l
        addq.l  #1,(0xE0003C).l
        addi.w  #1,%d2
        movea.l #crate_step8,%a3
        rts
crate_step8:
        jsr     (crate_helper).l
        addq.l  #1,(0xE00040).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00040).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00040).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00040).l
        addq.l  #1,(0xE00040).l
        addq.l  #1,(0xE00040).l
        addq.l  #1,(0xE00040).l
        addq.l  #1,(0xE00040).l
        addq.l  #1,(0xE00040).l
        addi.w  #1,%d2
        movea.l #crate_step9,%a3
        rts
crate_step9:
        jsr     (crate_helper).l
        addq.l  #1,(0xE00044).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00044).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00044).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00044).l
        addq.l  #1,(0xE00044).l
        addq.l  #1,(0xE00044).l
        addq.l  #1,(0xE00044).l
        addq.l  #1,(0xE00044).l
        addq.l  #1,(0xE00044).l
        addi.w  #1,%d2
        movea.l #crate_step10,%a3
        rts
crate_step10:
        jsr     (crate_helper).l
        addq.l  #1,(0xE00048).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00048).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00048).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00048).l
        addq.l  #1,(0xE00048).l
        addq.l  #1,(0xE00048).l
        addq.l  #1,(0xE00048).l
        addq.l  #1,(0xE00048).l
        addq.l  #1,(0xE00048).l
        addi.w  #1,%d2
        movea.l #crate_step11,%a3
        rts
crate_step11:
        jsr     (crate_helper).l
        addq.l  #1,(0xE0004C).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE0004C).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE0004C).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE0004C).l
        addq.l  #1,(0xE0004C).l
        addq.l  #1,(0xE0004C).l
        addq.l  #1,(0xE0004C).l
        addq.l  #1,(0xE0004C).l
        addq.l  #1,(0xE0004C).l
        addi.w  #1,%d2
        movea.l #crate_step12,%a3
        rts
crate_step12:
        jsr     (crate_helper).l
        addq.l  #1,(0xE00050).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00050).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00050).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00050).l
        addq.l  #1,(0xE00050).l
        addq.l  #1,(0xE00050).l
        addq.l  #1,(0xE00050).l
        addq.l  #1,(0xE00050).l
        addq.l  #1,(0xE00050).l
        addi.w  #1,%d2
        movea.l #crate_step13,%a3
        rts
crate_step13:
        jsr     (crate_helper).l
        addq.l  #1,(0xE00054).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00054).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00054).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00054).l
        addq.l  #1,(0xE00054).l
        addq.l  #1,(0xE00054).l
        addq.l  #1,(0xE00054).l
        addq.l  #1,(0xE00054).l
        addq.l  #1,(0xE00054).l
        addi.w  #1,%d2
        movea.l #crate_step14,%a3
        rts
crate_step14:
        jsr     (crate_helper).l
        addq.l  #1,(0xE00058).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00058).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00058).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00058).l
        addq.l  #1,(0xE00058).l
        addq.l  #1,(0xE00058).l
        addq.l  #1,(0xE00058).l
        addq.l  #1,(0xE00058).l
        addq.l  #1,(0xE00058).l
        addi.w  #1,%d2
        movea.l #crate_step15,%a3
        rts
crate_step15:
        jsr     (crate_helper).l
        addq.l  #1,(0xE0005C).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE0005C).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE0005C).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE0005C).l
        addq.l  #1,(0xE0005C).l
        addq.l  #1,(0xE0005C).l
        addq.l  #1,(0xE0005C).l
        addq.l  #1,(0xE0005C).l
        addq.l  #1,(0xE0005C).l
        addi.w  #1,%d2
        movea.l #crate_step16,%a3
        rts
crate_step16:
        jsr     (crate_helper).l
        addq.l  #1,(0xE00060).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00060).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00060).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00060).l
        addq.l  #1,(0xE00060).l
        addq.l  #1,(0xE00060).l
        addq.l  #1,(0xE00060).l
        addq.l  #1,(0xE00060).l
        addq.l  #1,(0xE00060).l
        addi.w  #1,%d2
        movea.l #crate_step17,%a3
        rts
crate_step17:
        jsr     (crate_helper).l
        addq.l  #1,(0xE00064).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00064).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00064).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00064).l
        addq.l  #1,(0xE00064).l
        addq.l  #1,(0xE00064).l
        addq.l  #1,(0xE00064).l
        addq.l  #1,(0xE00064).l
        addq.l  #1,(0xE00064).l
        addi.w  #1,%d2
        movea.l #crate_step18,%a3
        rts
crate_step18:
        jsr     (crate_helper).l
        addq.l  #1,(0xE00068).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00068).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00068).l
        jsr     (crate_helper).l
        addq.l  #1,(0xE00068).l
        addq.l  #1,(0xE00068).l
        addq.l  #1,(0xE00068).l
        addq.l  #1,(0xE00068).l
        addq.l  #1,(0xE00068).l
        addq.l  #1,(0xE00068).l
        addi.w  #1,%d2
        movea.l #crate_tail,%a3
        rts
crate_tail:
        jsr     (crate_helper).l
        addi.w  #1,%d2
        jsr     (crate_helper).l
        addi.w  #1,%d2
        jsr     (crate_helper).l
        addi.w  #1,%d2
        jsr     (crate_helper).l
        addi.w  #1,%d2
        jsr     (crate_helper).l
        addi.w  #1,%d2
        jsr     (crate_helper).l
        addi.w  #1,%d2
        addq.l  #1,(0xE00070).l
        .globl  crate_last
crate_last:                             | 0x4AB92: the last instruction calls out
        jsr     (crate_helper).l
crate_after:                            | 0x4AB98: back in the main tables
        movea.l #crate_idle,%a3
        rts

| Code where the game's profile seeds discovery; nothing calls it.
        .org    0xD0310 - 0x1000, 0xFF
        rts
        .org    0x100010 - 0x1000, 0xFF
        rts
        .org    0x180000 - 0x1000, 0xFF
        rts
        .org    0x186EB4 - 0x1000, 0xFF
        rts
