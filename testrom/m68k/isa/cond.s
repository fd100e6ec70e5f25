| Condition codes left pending by one operation of each kind, read back by
| every condition twice: SCC to memory through A0 (each a bus write, so a
| device sees R at each), then a BCC that adds its bit to A1 when not taken.
| Entered at the operation the reads follow it; entered at the first read
| they come through the routine's switch.
        .include "case.inc"
        .text
        .macro BIT cc, bit
        b\cc\().s 1f
        adda.l  #\bit,%a1
1:
        .endm
        .macro READ
        shi     (%a0)+
        sls     (%a0)+
        scc     (%a0)+
        scs     (%a0)+
        sne     (%a0)+
        seq     (%a0)+
        svc     (%a0)+
        svs     (%a0)+
        spl     (%a0)+
        smi     (%a0)+
        sge     (%a0)+
        slt     (%a0)+
        sgt     (%a0)+
        sle     (%a0)+
        BIT     hi, 0x1
        BIT     ls, 0x2
        BIT     cc, 0x4
        BIT     cs, 0x8
        BIT     ne, 0x10
        BIT     eq, 0x20
        BIT     vc, 0x40
        BIT     vs, 0x80
        BIT     pl, 0x100
        BIT     mi, 0x200
        BIT     ge, 0x400
        BIT     lt, 0x800
        BIT     gt, 0x1000
        BIT     le, 0x2000
        rts
        .endm
CASE ck_add_b
        add.b   %d1,%d0
        READ
CASE ck_sub_b
        sub.b   %d1,%d0
        READ
CASE ck_cmp_b
        cmp.b   %d1,%d0
        READ
CASE ck_and_b
        and.b   %d1,%d0
        READ
CASE ck_move_b
        move.b  %d1,%d0
        READ
CASE ck_neg_b
        neg.b   %d0
        READ
CASE ck_lsl_b
        lsl.b   #1,%d0
        READ
CASE ck_asl_b
        asl.b   #1,%d0
        READ
CASE ck_add_w
        add.w   %d1,%d0
        READ
CASE ck_sub_w
        sub.w   %d1,%d0
        READ
CASE ck_cmp_w
        cmp.w   %d1,%d0
        READ
CASE ck_and_w
        and.w   %d1,%d0
        READ
CASE ck_move_w
        move.w  %d1,%d0
        READ
CASE ck_neg_w
        neg.w   %d0
        READ
CASE ck_lsl_w
        lsl.w   #1,%d0
        READ
CASE ck_asl_w
        asl.w   #1,%d0
        READ
CASE ck_add_l
        add.l   %d1,%d0
        READ
CASE ck_sub_l
        sub.l   %d1,%d0
        READ
CASE ck_cmp_l
        cmp.l   %d1,%d0
        READ
CASE ck_and_l
        and.l   %d1,%d0
        READ
CASE ck_move_l
        move.l  %d1,%d0
        READ
CASE ck_neg_l
        neg.l   %d0
        READ
CASE ck_lsl_l
        lsl.l   #1,%d0
        READ
CASE ck_asl_l
        asl.l   #1,%d0
        READ
CASE ck_or_w
        or.w    %d1,%d0
        READ
CASE ck_eor_b
        eor.b   %d1,%d0
        READ
CASE ck_tst_w
        tst.w   %d0
        READ
CASE ck_clr_l
        clr.l   %d0
        READ
CASE ck_addq_w
        addq.w  #1,%d0
        READ
CASE ck_subq_l
        subq.l  #1,%d0
        READ
CASE ck_cmpa_w
        cmpa.w  %d1,%a2
        READ
CASE ck_cmpi_b
        cmpi.b  #0x80,%d0
        READ
CASE ck_lsr_w
        lsr.w   #1,%d0
        READ
CASE ck_asr_b
        asr.b   #1,%d0
        READ
CASE ck_rol_l
        rol.l   #1,%d0
        READ
CASE ck_ror_w
        ror.w   #1,%d0
        READ
CASE ck_roxl_b
        roxl.b  #1,%d0
        READ
CASE ck_mulu_w
        mulu.w  %d1,%d0
        READ
CASE ck_addx_l
        addx.l  %d1,%d0
        READ
CASE ck_btst_l
        btst    %d1,%d0
        READ
| BTST right after a call, a shift, another BTST and a compare: Z its own,
| N V C as that instruction left them (in R after the call, pending after
| the others).
CASE ck_bt_call
        bsr.w   ck_bt_callee
        btst    %d1,%d0
        READ
CASE ck_bt_callee
        cmpa.l  %d0,%a2
        rts
CASE ck_bt_shift
        lsl.l   #1,%d0
        btst    %d1,%d0
        READ
CASE ck_bt_btst
        btst    #3,%d0
        btst    %d1,%d0
        READ
CASE ck_bt_cmp
        cmp.l   %d1,%d0
        btst    %d1,%d0
        READ
| BTST right after an instruction that leaves the flags plain (written to R
| by a move to CCR, by the bit-field helper): Z replaced, set or cleared,
| the others kept.
CASE ck_bt_ccr
        move.w  %d1,%ccr
        btst    %d1,%d0
        READ
CASE ck_bt_bf
        bftst   %d0{0:8}
        btst    %d1,%d0
        READ
CASE ck_merge                | a compare on one way in, a logic result on the other
        tst.l   %d2
        beq.s   2f
        cmp.l   %d1,%d0
        bra.s   3f
2:      and.l   %d1,%d0
3:
        READ
CASE ck_xkeep                | X of the add kept across the compare, read by ADDX
        add.l   %d1,%d0
        cmp.l   %d3,%d2
        scs     (%a0)+
        addx.l  %d5,%d4
        scs     (%a0)+
        rts
CASE ck_after_call            | the callee's flags, not the compare's, after the return
        cmp.l   %d1,%d0
        bsr.w   ck_callee
        scs     (%a0)+
        seq     (%a0)+
        rts
CASE ck_callee
        moveq   #0,%d3
        rts

| Each condition tested by a BCC right after the operation (the test made
| with the operation's own kind), the operation again before each test.
        .macro FUSED op
        move.l  %d0,%d2
        movea.l %d0,%a2
        \op
        BIT     hi, 0x1
        move.l  %d0,%d2
        movea.l %d0,%a2
        \op
        BIT     ls, 0x2
        move.l  %d0,%d2
        movea.l %d0,%a2
        \op
        BIT     cc, 0x4
        move.l  %d0,%d2
        movea.l %d0,%a2
        \op
        BIT     cs, 0x8
        move.l  %d0,%d2
        movea.l %d0,%a2
        \op
        BIT     ne, 0x10
        move.l  %d0,%d2
        movea.l %d0,%a2
        \op
        BIT     eq, 0x20
        move.l  %d0,%d2
        movea.l %d0,%a2
        \op
        BIT     vc, 0x40
        move.l  %d0,%d2
        movea.l %d0,%a2
        \op
        BIT     vs, 0x80
        move.l  %d0,%d2
        movea.l %d0,%a2
        \op
        BIT     pl, 0x100
        move.l  %d0,%d2
        movea.l %d0,%a2
        \op
        BIT     mi, 0x200
        move.l  %d0,%d2
        movea.l %d0,%a2
        \op
        BIT     ge, 0x400
        move.l  %d0,%d2
        movea.l %d0,%a2
        \op
        BIT     lt, 0x800
        move.l  %d0,%d2
        movea.l %d0,%a2
        \op
        BIT     gt, 0x1000
        move.l  %d0,%d2
        movea.l %d0,%a2
        \op
        BIT     le, 0x2000
        rts
        .endm
CASE cf_cmp_b
        FUSED "cmp.b %d1,%d2"
CASE cf_cmp_w
        FUSED "cmp.w %d1,%d2"
CASE cf_cmp_l
        FUSED "cmp.l %d1,%d2"
CASE cf_tst_b
        FUSED "tst.b %d2"
CASE cf_tst_w
        FUSED "tst.w %d2"
CASE cf_tst_l
        FUSED "tst.l %d2"
CASE cf_add_b
        FUSED "add.b %d1,%d2"
CASE cf_add_w
        FUSED "add.w %d1,%d2"
CASE cf_add_l
        FUSED "add.l %d1,%d2"
CASE cf_sub_w
        FUSED "sub.w %d1,%d2"
CASE cf_and_l
        FUSED "and.l %d1,%d2"
CASE cf_lsl_w
        FUSED "lsl.w #1,%d2"
CASE cf_asl_b
        FUSED "asl.b #1,%d2"
CASE cf_neg_l
        FUSED "neg.l %d2"
CASE cf_cmpa_w
        FUSED "cmpa.w %d1,%a2"
CASE cf_mulu_w
        FUSED "mulu.w %d1,%d2"
CASE ck_poll                  | a poll on the branch back, with the subtract's flags pending
1:      subq.b  #1,%d0
        bcc.s   1b
        rts
