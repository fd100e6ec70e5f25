| Instruction-class cases: each CASE is a routine that the tests call with
| registers and memory set up, and whose results they compare.
        .include "case.inc"
        .text

| ---- moves and addressing ----------------------------------------------------
CASE mv_l_pi_pi
        move.l  (%a0)+,(%a5)+
        rts
CASE mv_w_pd_pd
        move.w  -(%a2),-(%a0)
        rts
CASE mv_l_idx_pi
        move.l  (31,%a0,%d0.w),(%a0)+
        rts
CASE mv_b_memind
        move.b  ([-26762,%a6],%d3.w*2),%d3
        rts
CASE mv_b_a7
        move.b  %d1,-(%a7)
        move.b  (%a7)+,%d2
        rts
CASE mv_w_ind
        move.w  (%a0),%d0
        rts
CASE mv_b_an
        .short  0x1009          | move.b %a1,%d0: outside the 68020 set, translated
        rts
CASE movea_w
        movea.w (%a0),%a1
        rts
CASE mv_absw
        move.b  (0xC7C8).w,%d0
        rts
CASE mv_full_bd
        move.l  (0x1000.w,%a0,%d1.l*8),%d2
        rts
CASE mv_nobase
        move.l  (0x2000.w,%za0,%d1.w*2),%d2
        rts
CASE mv_pre
        move.l  ([0x10.w,%a0,%d1.w*4],8.w),%d2
        rts
CASE mv_post
        move.l  ([%a0],%d1.l,4.w),%d2
        rts
CASE mv_indnobase
        move.l  ([0x2000.l,%za0],%d1.w*1,0.w),%d2
        rts
CASE mv_mem_mem_ind
        move.w  ([%a0]),([%a1])
        rts
CASE lea_pc_idx
        lea     (data_pc_table,%pc,%d0.w*4),%a0
        move.l  (%a0),%d1
        rts
        .align  2
        .globl  data_pc_table
data_pc_table:
        .long   0x11111111, 0x22222222, 0x33333333
CASE pea_pc
        pea     (pea_target,%pc)
        move.l  (%a7)+,%d0
        rts
CASE pea_target
        rts
CASE movem_w_pi
        movem.w (%a1)+,%d5-%d7
        rts
CASE movem_pop15
        lea     (-60,%a7),%a7
        movem.l (%a7)+,%d0-%d6/%a0-%a7
        rts
CASE movem_push13
        movem.l %d0-%d6/%a1-%a6,-(%a7)
        lea     (52,%a7),%a7
        rts
CASE movem_pd_base
        movem.l %d0/%a3,-(%a3)
        rts
CASE movem_store_ctl
        movem.w %d0/%a1,(4,%a0)
        rts
CASE movep_w_ld
        movep.w (-17637,%a6),%d0
        rts
CASE movep_l_st
        movep.l %d1,(114,%a0)
        rts
CASE link_unlk
        link    %a6,#-8
        move.l  %a7,%d0
        move.l  %a6,%d1
        unlk    %a6
        rts
CASE exg_da
        exg     %d0,%a1
        rts
CASE swap_d0
        swap    %d0
        rts
CASE ext_w
        ext.w   %d0
        rts
CASE ext_l
        ext.l   %d0
        rts
CASE extb_l
        extb.l  %d0
        rts
CASE clr_w_d16
        clr.w   (218,%a5)
        rts
CASE moveq_m1
        moveq   #-1,%d0
        rts

| ---- arithmetic ------------------------------------------------------------
        .irp    op,add,sub,cmp,addx,subx
CASE \op\()_b
        \op\().b %d1,%d0
        rts
CASE \op\()_w
        \op\().w %d1,%d0
        rts
CASE \op\()_l
        \op\().l %d1,%d0
        rts
        .endr
        .irp    op,neg,negx,tst
CASE \op\()_b
        \op\().b %d0
        rts
CASE \op\()_w
        \op\().w %d0
        rts
CASE \op\()_l
        \op\().l %d0
        rts
        .endr
CASE subq_w_mem
        subq.w  #1,(%a0)
        rts
CASE subq_w_pi
        subq.w  #1,(%a0)+
        rts
CASE addi_w_m1
        addi.w  #0xFFFF,%d0
        rts
CASE cmpa_l_0
        cmpa.l  #0,%a0
        rts
CASE addq_l_a0
        addq.l  #8,%a0
        rts
CASE adda_w
        adda.w  %d1,%a0
        rts
CASE addx_w_mem
        addx.w  -(%a1),-(%a0)
        rts
CASE cmpm_w
        cmpm.w  (%a0)+,(%a1)+
        rts
CASE tst_w_mem
        tst.w   (%a0)
        rts
CASE add_l_mem
        add.l   %d1,(%a0)
        rts
CASE add_then_addx
        add.l   %d4,%d3
        addx.l  %d7,%d6
        rts
CASE chk_w
        chk.w   %d1,%d0
        rts
CASE cmp2_b
        cmp2.b  (%a2),%d0
        rts
CASE chk2_w
        chk2.w  (%a2),%d0
        rts
        .irp    cc,t,f,hi,ls,cc,cs,ne,eq,vc,vs,pl,mi,ge,lt,gt,le
CASE s\cc\()_d0
        s\cc    %d0
        rts
        .endr
        .irp    cc,hi,ls,cc,cs,ne,eq,vc,vs,pl,mi,ge,lt,gt,le
CASE b\cc\()_case
        suba.l  %a0,%a0
        b\cc\().s 1f
        addq.l  #1,%a0
1:      rts
        .endr
CASE seq_mem
        seq     (%a0)
        rts
CASE dbf_loop
1:      addq.l  #1,%d1
        dbf     %d7,1b
        rts

| ---- multiply and divide ---------------------------------------------------
CASE mulu_w
        mulu.w  %d1,%d0
        rts
CASE muls_w
        muls.w  %d1,%d0
        rts
CASE mulu_l
        mulu.l  %d1,%d0
        rts
CASE muls_l
        muls.l  %d1,%d0
        rts
CASE mulu_q
        mulu.l  %d1,%d2:%d0
        rts
CASE muls_q
        muls.l  %d1,%d2:%d0
        rts
CASE divu_w
        divu.w  %d1,%d0
        rts
CASE divs_w
        divs.w  %d1,%d0
        rts
CASE divu_l
        divu.l  %d1,%d0
        rts
CASE divs_l
        divs.l  %d1,%d0
        rts
CASE divul_l
        divul.l %d1,%d2:%d0
        rts
CASE divsl_l
        divsl.l %d1,%d2:%d0
        rts
CASE divu_q
        divu.l  %d1,%d2:%d0
        rts
CASE divs_q
        divs.l  %d1,%d2:%d0
        rts
CASE divs_w_imm
        divs.w  #-1,%d0
        rts

| ---- logic, shifts and rotates ---------------------------------------------------
        .irp    op,asl,asr,lsl,lsr,rol,ror,roxl,roxr
CASE \op\()_b_r
        \op\().b %d1,%d0
        rts
CASE \op\()_w_r
        \op\().w %d1,%d0
        rts
CASE \op\()_l_r
        \op\().l %d1,%d0
        rts
CASE \op\()_b_1
        \op\().b #1,%d0
        rts
CASE \op\()_w_4
        \op\().w #4,%d0
        rts
CASE \op\()_l_8
        \op\().l #8,%d0
        rts
CASE \op\()_mem
        \op\().w (86,%a5)
        rts
        .endr
CASE andi_w_1
        andi.w  #1,%d0
        rts
CASE or_b_mem
        or.b    %d1,(21286,%a6)
        rts
CASE ori_w_mem
        ori.w   #0x20,(6,%a5)
        rts
CASE eor_b
        eor.b   %d0,%d1
        rts
CASE not_w
        not.w   %d1
        rts
CASE and_l_mem_src
        and.l   (%a0),%d0
        rts

| ---- bits, bit fields, BCD ----------------------------------------------------
        .irp    op,btst,bset,bclr,bchg
CASE \op\()_r
        \op     %d1,%d0
        rts
CASE \op\()_mem
        \op     %d1,(%a0)
        rts
CASE \op\()_imm
        \op     #13,%d0
        rts
        .endr
CASE bset_a7pi
        subq.l  #2,%a7
        bset    %d1,(%a7)+
        rts
CASE bclr0_mem
        bclr    #0,(%a0)
        rts
        .irp    op,bftst,bfchg,bfclr,bfset
CASE \op\()_mem
        \op     (%a0){%d2:%d1}
        rts
CASE \op\()_reg
        \op     %d3{%d2:%d1}
        rts
        .endr
        .irp    op,bfextu,bfexts,bfffo
CASE \op\()_mem
        \op     (%a0){%d2:%d1},%d0
        rts
CASE \op\()_reg
        \op     %d3{%d2:%d1},%d0
        rts
        .endr
CASE bfins_mem
        bfins   %d0,(%a0){%d2:%d1}
        rts
CASE bfins_reg
        bfins   %d0,%d3{%d2:%d1}
        rts
CASE bfexts_imm
        bfexts  (0xA9).w{#2:%d1},%d0
        rts
CASE abcd_r
        abcd    %d1,%d0
        rts
CASE sbcd_r
        sbcd    %d1,%d0
        rts
CASE nbcd_r
        nbcd    %d0
        rts
CASE abcd_mem
        abcd    -(%a1),-(%a0)
        rts
CASE pack_r
        pack    %d1,%d0,#0
        rts
CASE unpk_r
        unpk    %d1,%d0,#0x3030
        rts

| ---- status register and system -------------------------------------------------
CASE move_to_sr
        move.w  %d0,%sr
        rts
CASE sr_2700_andi
        move.w  #0x2700,%sr
        andi.w  #0x00FF,%sr
        rts
CASE ori_ccr_4
        ori.b   #4,%ccr
        rts
CASE move_from_sr
        move.w  %sr,%d0
        rts
CASE movec_vbr
        movec   %d0,%vbr
        rts
CASE usp_trip
        move.l  %a0,%usp
        move.l  %usp,%a1
        rts
CASE trap_3
        trap    #3
        moveq   #1,%d0
        rts
CASE illegal_op
        illegal
CASE illegal_next               | found only as an entry: discovery stops at invalid words
        moveq   #2,%d0
        rts
CASE fline_op
        .short  0xFFFF
CASE fline_next
        moveq   #3,%d0
        rts
CASE nop_op
        nop
        rts
CASE tas_mem
        tas     (%a0)
        rts
CASE rtd_8
        rtd     #8
CASE cas_l
        cas.l   %d1,%d2,(%a0)
        rts
