| Benchmark programs: an ALU loop and a call-heavy recursion, each leaving a
| checksum in D0. The benchmark's reference interpreter knows just these forms.
        .include "case.inc"
        .text
CASE bn_alu                     | d7+1 rounds
        moveq   #0,%d0
        move.l  #0x12345678,%d1
1:      add.l   %d1,%d0
        eor.l   %d0,%d1
        lsl.l   #3,%d1
        sub.l   %d7,%d0
        cmp.l   %d1,%d0
        bcs.s   2f
        addq.l  #1,%d0
2:      ror.l   #5,%d0
        dbf     %d7,1b
        rts
CASE bn_fib                     | d0 := fib(d0)
        moveq   #2,%d1
        cmp.l   %d1,%d0
        bcs.s   1f
        move.l  %d0,-(%a7)
        subq.l  #1,%d0
        bsr.w   bn_fib
        move.l  (%a7),%d1
        move.l  %d0,(%a7)
        move.l  %d1,%d0
        subq.l  #2,%d0
        bsr.w   bn_fib
        add.l   (%a7)+,%d0
1:      rts
CASE bn_disp                    | d7+1 computed jumps to one of two routines
        moveq   #0,%d0
CASE bn_loop
.Lloop: movea.l #bn_h0,%a0
        btst    #0,%d7
        beq.s   1f
        movea.l #bn_h1,%a0
1:      jmp     (%a0)
CASE bn_h0
        addq.l  #1,%d0
        dbf     %d7,.Lloop
        rts
CASE bn_h1
        addq.l  #3,%d0
        dbf     %d7,.Lloop
        rts
