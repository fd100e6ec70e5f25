| Control-flow scenarios: polls, calls and returns through the shadow stack,
| computed jumps, interrupts, traps and the broken-invariant exits.
        .include "case.inc"
        .text

CASE fl_dbf                 | d7+1 rounds of one instruction and the dbf
1:      addq.l  #1,%d1
        dbf     %d7,1b
        rts
CASE fl_forward
        bra.s   1f
        moveq   #1,%d0
1:      moveq   #2,%d0
        rts
CASE fl_back_once           | one backward branch, then out
        moveq   #0,%d0
1:      addq.l  #1,%d0
        cmp.l   #2,%d0
        bne.s   1b
        rts

CASE fl_bra_self            | a loop without end: only the board can stop it
1:      bra.s   1b

CASE fl_dbf_self            | a loop whose branch goes to itself
1:      dbf     %d1,1b
        rts

CASE fl_nest                | bsr / jsr / rts, matched all the way
        moveq   #0,%d0
        bsr     fl_nest_b
        addq.l  #1,%d0
        rts
CASE fl_nest_b
        jsr     fl_nest_c
        addq.l  #2,%d0
        rts
CASE fl_nest_c
        addq.l  #4,%d0
        rts

CASE fl_unwind              | P -> Q -> U; U drops its own return address
        clr.l   (0xE00010).l
        bsr     fl_unwind_q
        move.l  #0x50, (0xE00014).l
        rts
CASE fl_unwind_q
        bsr     fl_unwind_u
        move.l  #0x51, (0xE00010).l     | skipped: U returns past Q
        rts
CASE fl_unwind_u
        addq.l  #4,%a7
        rts

CASE fl_pea_rts             | a return to a pushed address is a jump
        pea     (1f,%pc)
        rts
1:      moveq   #7,%d0
        rts

CASE fl_jsr_mem             | the target is read before the push
        pea     fl_target9
        jsr     ([%a7])
        addq.l  #4,%a7
        rts
CASE fl_target9
        moveq   #9,%d0
        rts

CASE fl_jmp_a0              | computed jump to another routine's entry
        jmp     (%a0)

CASE fl_table               | a jump table inside one routine
        and.w   #3,%d0
        add.w   %d0,%d0
        move.w  (2f,%pc,%d0.w),%d0
        jmp     (2f,%pc,%d0.w)
2:      .short  3f-2b, 4f-2b, 5f-2b, 6f-2b
3:      moveq   #10,%d1
        rts
4:      moveq   #11,%d1
        rts
5:      moveq   #12,%d1
        rts
6:      moveq   #13,%d1
        rts

CASE fl_spin                | counts until d0 reaches d1, polling each round
        moveq   #0,%d0
1:      addq.l  #1,%d0
        cmp.l   %d1,%d0
        bne.s   1b
        rts

CASE fl_irq_count           | interrupt handler: counts, changes the status, rte
        addq.l  #1,(0xE00020).l
        move.w  #0x0000,%sr
        moveq   #-1,%d6
        rte
CASE fl_irq_callee          | handler whose rte sits in a called routine
        addq.l  #1,(0xE00024).l
        bsr     fl_irq_rte
        move.l  #0xBAD, (0xE00028).l
        rte
CASE fl_irq_rte
        rte

CASE fl_fell                | runs into data after an invalid word
        nop
        .short  0xFFFF
        .short  0xFFFF
CASE fl_call_fell
        bsr     fl_fell
        rts
CASE fl_recurse
        bsr     fl_recurse
        rts
CASE fl_rte_noirq
        rte
CASE fl_two_traps
        trap    #1
        trapv
        moveq   #5,%d0
        rts
CASE fl_mid_jump            | a jump into the middle of an instruction
        move.l  #0x12345678,%d0
        rts
CASE fl_div0
        divu.w  %d1,%d0
        divs.l  %d1,%d0
        rts
CASE fl_handler_rts         | a handler that returns with rts: exits 6
        rts
CASE fl_ping                | d0 rounds of two routines jumping to each other
        subq.l  #1,%d0
        beq.s   1f
        jmp     fl_pong
1:      rts
CASE fl_pong
        jmp     (%a1)
CASE fl_cping               | the same, leaving each other by computed jumps only; D3 tells them apart
        moveq   #0,%d3
        subq.l  #1,%d0
        beq.s   1f
        jmp     (%a2)
1:      rts
CASE fl_cpong
        moveq   #1,%d3
        jmp     (%a1)

| A coroutine served by its own table (profile "side"): entered at its first
| instruction or at the resume point it leaves in A3; its calls all go
| through the runtime's indirect call; the last one returns outside it.
        .section .side,"ax"
        .globl  side_first, side_resume, side_last
side_first:                             | 0x30000
        lea     (side_resume,%pc),%a3
        addq.l  #1,(0xE00030).l
        rts
side_resume:                            | 0x30010 (the pc-relative lea takes a long displacement)
        jsr     (fl_target9).l
        addq.l  #1,(0xE00034).l
side_last:                              | 0x3001C
        jsr     (fl_nest_c).l
CASE side_after                         | 0x30022: main code again
        moveq   #11,%d0
        rts
        .text

        .text
CASE fl_code_table          | jsr into a table of two-instruction routines, 8 bytes apart
        jsr     (2f,%pc,%d0.w*8)
        rts
        .align  2
2:      moveq   #20,%d1
        bra.w   3f
        nop
        moveq   #21,%d1
        bra.w   3f
        nop
        moveq   #22,%d1
        bra.w   3f
        nop
3:      rts

        .text
CASE fl_depth               | d0 nested calls of itself, then returns all the way
        subq.l  #1,%d0
        beq.s   1f
        bsr.w   fl_depth
1:      rts

        .text
CASE fl_hole                | its span covers fl_hole_inner, a routine of its own
        bra.w   2f
CASE fl_hole_inner
        moveq   #33,%d0
        rts
2:      pea     (fl_hole_inner).l
        rts                 | into the hole: the switch's default hands it on

        .text
CASE fl_irq_snap            | handler: keeps the interrupted D0 and ends fl_spin's loop
        move.l  %d0,(0xE00030).l
        move.l  %d0,%d1
        addq.l  #1,%d1
        rte
CASE fl_dev_store           | a run of register work, then one store through A5
        moveq   #-1,%d2
        addq.l  #4,%a3
        move.l  %d2,(%a5)
        moveq   #0,%d2
        rts
CASE fl_dev_load            | the same run of register work, then one load through A5
        moveq   #-1,%d2
        addq.l  #4,%a3
        move.l  (%a5),%d4
        moveq   #0,%d2
        rts
CASE fl_wb                  | registers changed on every way into a store through A5
        moveq   #3,%d1
1:      move.l  %d1,(%a5)       | stores 0-3: D3 counts the rounds (changed on the way back only)
        addq.l  #1,%d3
        dbf     %d1,1b
        tst.l   %d0
        beq.s   2f
        moveq   #5,%d4
        bra.s   3f
2:      nop
3:      move.l  %d0,(%a5)       | store 4: D4 changed on the branch into the merge only
        bsr.w   fl_wb_sub
        addq.l  #1,%d5
        move.l  %d0,(%a5)       | store 5: D5 from the callee, then changed here
        divu.w  #10,%d7
        move.l  %d0,(%a5)       | store 6: D7 written by the divide
        mulu.l  %d7,%d6
        move.l  %d0,(%a5)       | store 7: D6 written by the multiply
        bfins   %d1,%d2{8:8}
        move.l  %d0,(%a5)       | store 8: D2 written by the field insert
        moveq   #9,%d4
        and.w   #1,%d3
        add.w   %d3,%d3
        move.w  (4f,%pc,%d3.w),%d3
        jmp     (4f,%pc,%d3.w)
4:      .short  5f-4b, 5f-4b
5:      move.l  %d0,(%a5)       | store 9: D4 and D3 from before the jump inside the routine
        rts
CASE fl_wb_sub
        moveq   #0x77,%d5
        rts

CASE fl_live                | registers and flags across calls, as the caller reads them
        moveq   #1,%d2
        moveq   #2,%d3
        moveq   #-1,%d5
        .globl  data_fl_live_mid
data_fl_live_mid:               | entered here through the switch, with D2, D3, D5 set
        move.l  #0x30,%d4
        bsr.w   fl_live_a       | D2 := 0x55, D6 := 0x66, D5 + 1 leaves X = C = 1
        addx.l  %d3,%d2         | the callee's D2 and X, the caller's D3: D2 = 0x58
        move.l  %d4,%d7         | the caller's D4, which the callee leaves: D7 = 0x30
        moveq   #7,%d4          | written again before it is read
        add.l   %d4,%d6         | the callee's D6: 0x6D
        bsr.w   fl_live_b
        scs     %d1             | the callee's C: D1 = 0xFF
        bsr.w   fl_live_c       | returns past fl_live_c, from fl_live_u
        move.l  %d0,%d3         | fl_live_u's D0: D3 = 6
        bsr.w   fl_live_r       | returns past the moveq
        moveq   #0x11,%d4
        or.l    %d4,%d7         | D4 still 7: D7 = 0x37
        rts
CASE fl_live_a
        move.l  #0x55,%d2
        move.l  #0x66,%d6
        addq.l  #1,%d5
        rts
CASE fl_live_b
        moveq   #1,%d0
        cmp.l   %d6,%d0         | 1 - 0x6D: C = 1
        rts
CASE fl_live_c
        moveq   #3,%d0
        bsr.w   fl_live_u
        moveq   #0x44,%d0       | skipped
        rts
CASE fl_live_u
        addq.l  #4,%a7          | drops its own return address
        add.l   %d0,%d0
        rts
CASE fl_live_r
        addq.l  #2,(%a7)
        rts

CASE fl_live_merge          | D4, N and Z changed on one way into a merge, by the callee on the other
        tst.l   %d0
        beq.s   1f
        moveq   #-9,%d4
        bra.s   2f
1:      bsr.w   fl_live_x       | after TST: Z = 1 in the caller, 0 from the callee
2:      movem.l %d0,(%a5)       | a store that leaves the flags
        rts
CASE fl_live_x
        move.l  #0x99,%d4
        moveq   #1,%d1
        rts

CASE fl_slot_jump           | a computed jump to A0
        jmp     (%a0)
CASE fl_slot_a
        moveq   #5,%d0
        rts
        . = fl_slot_a + 0x800
        .globl  data_fl_slot_far
data_fl_slot_far:               | no instruction here; its lookups share fl_slot_a's remembered slot
        .long   0

CASE fl_ret_branch          | a branch straight to the return: D0 zero returns at once
        tst.l   %d0
        beq.s   1f
        moveq   #7,%d1
1:      rts

CASE fl_rts_mid             | returns into the middle of its own second instruction
        lea     (fl_rts_mid).l,%a0
        move.l  #0x12345678,%d0
        addq.l  #8,%a0
        move.l  %a0,-(%a7)
        rts

        .text
CASE fl_rec_drop            | d0 - 1 calls of itself from one call site; the deepest returns past d1 of them
        subq.l  #1,%d0
        beq.s   1f
        bsr.w   fl_rec_drop
        move.l  %d0,(%a5)       | once for each frame left after the drop
        rts
1:      lea     (0,%a7,%d1.l*4),%a7     | drops d1 return slots: the rts pops an older one
        rts

CASE fl_abandon             | its callee gives up its return slot, polls, and jumps back here
        bsr.w   fl_abandon_u
        .globl  data_fl_abandon_back
data_fl_abandon_back:
        rts
CASE fl_abandon_u
1:      subq.l  #1,%d1          | polls with its frame live
        bne.s   1b
        addq.l  #4,%a7          | drops its own return address
2:      subq.l  #1,%d2          | polls with its frame given up
        bne.s   2b
        jmp     (data_fl_abandon_back).l
