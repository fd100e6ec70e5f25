| Encoding zoo: one of each form the assembler accepts under -m68020, never
| run. Decoded one after the other from data_zoo_start, every instruction must
| be valid and the walk must land on data_zoo_end after data_zoo_count steps.

        .text
        .globl  data_zoo_start
data_zoo_start:
        ori.b #1,%d0
        ori.w #0x1234,(%a0)
        ori.l #0x12345678,(8,%a1)
        andi.b #1,(%a0)+
        subi.w #2,-(%a1)
        addi.l #3,(0x1234).w
        eori.b #4,(0x123456).l
        cmpi.w #5,(12,%pc)
        cmpi.l #6,(4,%a0,%d1.l*4)
        ori.b #1,%ccr
        andi.w #0xF8FF,%sr
        eori.b #0x10,%ccr
        btst %d0,%d1
        btst %d0,#0x55
        bchg %d1,(%a0)
        bclr #3,(2,%a0)
        bset #31,%d2
        btst #2,(8,%pc)
        movep.w (4,%a0),%d1
        movep.l %d2,(-8,%a1)
        cmp2.l (%a0),%a1
        chk2.w (4,%a2),%d3
        cas.b %d0,%d1,(%a0)
        cas.w %d0,%d1,(0x1000).l
        cas2.w %d0:%d1,%d2:%d3,(%a0):(%d4)
        moves.l (%a0),%d1
        moves.w %a2,(4,%a3)
        move.b (%a0)+,(%a1)+
        move.w #0x1234,(0x5678).l
        move.l ([4,%a0],%d1.w*2,8),([%a1,%d2.l*4],12)
        move.l (0x12345678.l,%za0,%zd0),%d0
        movea.l #0x1234,%a0
        movea.w (%a0),%a1
        moveq #-128,%d7
        negx.b %d0
        clr.l (%a0)
        neg.w (4,%a1)
        not.l %d3
        tst.w %a0
        tst.l (8,%pc)
        tst.b #1
        tas (%a0)
        nbcd (%a1)+
        move.w %sr,%d0
        move.w %ccr,(%a0)
        move.w %d0,%ccr
        move.w #0x2700,%sr
        chk.w (%a0),%d1
        chk.l #100,%d2
        lea (4,%a0,%d1.w),%a2
        lea ([0x10,%pc]),%a3
        pea (0x1234).w
        link.w %a6,#-16
        link.l %a5,#-100000
        unlk %a6
        swap %d4
        ext.w %d0
        ext.l %d1
        extb.l %d2
        movem.l %d0-%d7/%a0-%a6,-(%a7)
        movem.w (%a0)+,%d0-%d3
        movem.l (4,%pc),%d0/%a1
        mulu.l %d0,%d1
        muls.l #3,%d2:%d3
        divu.l (%a0),%d1
        divul.l %d0,%d1:%d2
        divs.l #-7,%d3:%d4
        trap #15
        move.l %a0,%usp
        move.l %usp,%a1
        reset
        nop
        stop #0x2000
        rte
        rtd #4
        rts
        trapv
        rtr
        movec %vbr,%d0
        movec %a1,%cacr
        movec %usp,%d2
        jsr (%a0)
        jsr (0x1000).l
        jmp (4,%a0,%d0.l*8)
        jmp ([%a0])
        addq.b #1,%d0
        addq.l #8,%a0
        subq.w #3,(%a0)
        st %d0
        sne (%a0)
        dbra %d0,.
        dbeq %d1,.
        trapeq
        trapne.w #1
        trapgt.l #2
        bra.s .+4
        bra.w .+0x100
        bra.l .+0x10000
        bsr.w .+0x20
        beq.s .-4
        bgt.l .+0x20000
        or.b (%a0),%d0
        or.w %d1,(%a0)
        and.l #0xFF00FF00,%d2
        and.w %d3,(4,%a1)
        eor.l %d4,(%a2)+
        divu.w #10,%d0
        divs.w (%a0),%d1
        sbcd %d0,%d1
        sbcd -(%a0),-(%a1)
        pack %d0,%d1,#0x1234
        pack -(%a0),-(%a1),#0
        unpk %d2,%d3,#0x3030
        unpk -(%a2),-(%a3),#1
        sub.b %d0,%d1
        sub.l (%a0),%d2
        sub.w %d3,(%a1)
        suba.w %d0,%a1
        suba.l #4,%a2
        subx.l %d0,%d1
        subx.b -(%a0),-(%a1)
        cmp.b %d0,%d1
        cmp.w (%a0),%d2
        cmpa.l %a0,%a1
        cmpa.w #1,%a2
        cmpm.l (%a0)+,(%a1)+
        eor.w %d0,%d1
        mulu.w %d0,%d1
        muls.w #-2,%d2
        abcd %d0,%d1
        abcd -(%a0),-(%a1)
        exg %d0,%d1
        exg %a0,%a1
        exg %d2,%a3
        add.b #1,%d0
        add.w (%a0)+,%d1
        add.l %d2,(%a1)
        adda.w %d0,%a0
        adda.l (4,%a1),%a2
        addx.w %d0,%d1
        addx.l -(%a0),-(%a1)
        asl.b #1,%d0
        asr.w %d1,%d2
        lsl.l #8,%d3
        lsr.b %d4,%d5
        rol.w #4,%d6
        ror.l %d0,%d1
        roxl.b #2,%d2
        roxr.w %d3,%d4
        asl.w (%a0)
        lsr.w (4,%a1)
        roxl.w (%a2)+
        ror.w -(%a3)
        bftst %d0{#1:#8}
        bfextu (%a0){%d1:#4},%d2
        bfchg (4,%a1){#0:%d2}
        bfexts (0x1234).l{#3:#32},%d3
        bfclr %d4{%d5:%d6}
        bfffo (%a2){#7:#1},%d7
        bfset ([4,%a3]){%d0:%d1}
        bfins %d1,(%a4){#2:#5}
        illegal
        bkpt #3
        .globl  data_zoo_end
data_zoo_end:
        .section .rodata
        .globl  data_zoo_count
data_zoo_count:
        .long   163
        .text
