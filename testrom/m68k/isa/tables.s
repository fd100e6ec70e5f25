| Table dispatches in the forms a compiler rarely emits, one routine each:
| d0 = case 0-3 in, d1 = the case's value (base + case) out. The case code
| is reached only through the table, so the translator must read it.
        .include "case.inc"
        .text

CASE tb_an_index            | offset loaded into an address register (movea.w)
        lea     (2f,%pc),%a4
        add.l   %d0,%d0
        movea.w (0,%a4,%d0.l),%a0
        jmp     (2,%pc,%a0.w)
2:      .short  3f-2b, 4f-2b, 5f-2b, 6f-2b
3:      moveq   #40,%d1
        rts
4:      moveq   #41,%d1
        rts
5:      moveq   #42,%d1
        rts
6:      moveq   #43,%d1
        rts

CASE tb_long_offsets        | 32-bit offsets, scale 4, index long
        move.l  (2f,%pc,%d0.l*4),%d2
        jmp     (2f,%pc,%d2.l)
2:      .long   3f-2b, 4f-2b, 5f-2b, 6f-2b
3:      moveq   #50,%d1
        rts
4:      moveq   #51,%d1
        rts
5:      moveq   #52,%d1
        rts
6:      moveq   #53,%d1
        rts

CASE tb_before              | the table before the jump, base in a register
        bra.s   1f
2:      .short  3f-2b, 4f-2b, 5f-2b, 6f-2b
1:      lea     (2b,%pc),%a1
        move.w  (%a1,%d0.w*2),%d3
        jmp     (%a1,%d3.w)
3:      moveq   #60,%d1
        rts
4:      moveq   #61,%d1
        rts
5:      moveq   #62,%d1
        rts
6:      moveq   #63,%d1
        rts

CASE tb_addresses           | 32-bit addresses loaded into An, jumped through
        movea.l (2f,%pc,%d0.w*4),%a2
        jmp     (%a2)
        .balign 4
2:      .long   3f, 4f, 5f, 6f
3:      moveq   #70,%d1
        rts
4:      moveq   #71,%d1
        rts
5:      moveq   #72,%d1
        rts
6:      moveq   #73,%d1
        rts

CASE tb_indirect            | memory-indirect jump through an address table
        jmp     ([2f,%pc,%d0.w*4])
2:      .long   3f, 4f, 5f, 6f
3:      moveq   #80,%d1
        rts
4:      moveq   #81,%d1
        rts
5:      moveq   #82,%d1
        rts
6:      moveq   #83,%d1
        rts

CASE tb_abs_scale8          | absolute table of (address, word) pairs, scale 8
        jmp     ([2f,%d0.l*8])
        .balign 4
2:      .long   3f, 0, 4f, 0, 5f, 0, 6f, 0
3:      moveq   #90,%d1
        rts
4:      moveq   #91,%d1
        rts
5:      moveq   #92,%d1
        rts
6:      moveq   #93,%d1
        rts

CASE tb_adda                | offset added to the table's address
        lea     (2f,%pc),%a0
        adda.w  (%a0,%d0.w*2),%a0
        jmp     (%a0)
2:      .short  3f-2b, 4f-2b, 5f-2b, 6f-2b
3:      moveq   #100,%d1
        rts
4:      moveq   #101,%d1
        rts
5:      moveq   #102,%d1
        rts
6:      moveq   #103,%d1
        rts

CASE tb_abs_words           | absolute-based offsets of 16 bits, data index .W scale 2
        move.w  (2f,%d0.w*2),%d4
        jmp     (2f,%d4.w)
2:      .short  3f-2b, 4f-2b, 5f-2b, 6f-2b
3:      moveq   #110,%d1
        rts
4:      moveq   #111,%d1
        rts
5:      moveq   #112,%d1
        rts
6:      moveq   #113,%d1
        rts

CASE tb_call                | a call through a table of addresses
        jsr     ([2f,%pc,%d0.w*4])
        addq.l  #1,%d1
        rts
2:      .long   3f, 4f, 5f, 6f
3:      moveq   #120,%d1
        rts
4:      moveq   #121,%d1
        rts
5:      moveq   #122,%d1
        rts
6:      moveq   #123,%d1
        rts

CASE tb_hole                | a computed jump between this routine's instructions
        tst.l   %d0             | +0
        beq.s   3f              | +2
        jmp     (2f,%pc,%d0.l)  | +4
2:      moveq   #1,%d1          | +8, reached by no known transfer
        moveq   #2,%d1          | +10
3:      rts                     | +12
