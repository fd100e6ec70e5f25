/*
 * Executes 68k code one instruction at a time until the routine it was entered for returns.
 * Opcodes and their extension words come straight from the image, while data goes through rr_read
 * and rr_write, and registers and flags live in the shared R, reached mostly through the xl_
 * helpers. The caller must have set up the stack with a return address on top. Every instruction
 * adds one to the result and takes one from rr_budget, and taken backward branches, jumps and
 * calls also poll.
 */
#include "m68k_mini_interp.h"
#include "translated/xl_rt.h"

namespace {
// Code words are big-endian: bytes 4E 75 give 0x4E75. The address is not masked, so both bytes
// must lie inside the image.
inline uint16_t fetch(const uint8_t* img, uint32_t a) { return uint16_t((img[a] << 8) | img[a + 1]); }
inline void poll() { XL_POLL(); }
}  // namespace

uint64_t mini_run(const uint8_t* img, uint32_t pc)
{
    uint64_t n = 0;
    // Calls made by bsr that have not returned yet; zero means the next rts leaves the routine.
    int depth = 0;
    for (;;) {
        uint16_t w = fetch(img, pc);
        // The opcode's own address is kept for the backward-branch test, since pc moves on to the
        // next word, from which displacements count.
        uint32_t at = pc;
        pc += 2;
        rr_budget -= 1;
        ++n;
        // The two register fields, worked out for every form although some use neither: 0xD081
        // gives rx 0 and ry 1, which is add.l d1,d0.
        int rx = (w >> 9) & 7, ry = w & 7;
        if ((w & 0xF100) == 0x7000) {  // moveq
            uint32_t v = xl_sx(1, w);
            xl_set_d(rx, v);
            xl_logic(4, v);
        } else if ((w & 0xF1FF) == 0x203C) {  // move.l #imm,dn
            uint32_t v = (uint32_t(fetch(img, pc)) << 16) | fetch(img, pc + 2);
            pc += 4;
            xl_set_d(rx, v);
            xl_logic(4, v);
        } else if ((w & 0xF1F8) == 0x2000) {  // move.l dy,dx
            uint32_t v = xl_d(ry);
            xl_set_d(rx, v);
            xl_logic(4, v);
        } else if ((w & 0xFFF8) == 0x2F00) {  // move.l dy,-(a7)
            uint32_t a = xl_a(7) - 4;
            xl_set_a(7, a);
            uint32_t v = xl_d(ry);
            rr_write(a, 4, v);
            xl_logic(4, v);
        } else if ((w & 0xF1FF) == 0x2017) {  // move.l (a7),dx
            uint32_t v = rr_read(xl_a(7), 4);
            xl_set_d(rx, v);
            xl_logic(4, v);
        } else if ((w & 0xFFF8) == 0x2E80) {  // move.l dy,(a7)
            uint32_t v = xl_d(ry);
            rr_write(xl_a(7), 4, v);
            xl_logic(4, v);
        } else if ((w & 0xF1F8) == 0xD080) {  // add.l dy,dx
            xl_set_d(rx, xl_add(4, xl_d(rx), xl_d(ry)));
        } else if ((w & 0xF1FF) == 0xD09F) {  // add.l (a7)+,dx
            uint32_t a = xl_a(7);
            xl_set_a(7, a + 4);
            xl_set_d(rx, xl_add(4, xl_d(rx), rr_read(a, 4)));
        } else if ((w & 0xF1F8) == 0xB180) {  // eor.l dx,dy
            // The direction is the reverse of add and sub: rx is the source and ry takes the
            // result.
            uint32_t r = xl_d(ry) ^ xl_d(rx);
            xl_set_d(ry, r);
            xl_logic(4, r);
        } else if ((w & 0xF1F8) == 0x9080) {  // sub.l dy,dx
            xl_set_d(rx, xl_sub(4, xl_d(rx), xl_d(ry)));
        } else if ((w & 0xF1F8) == 0xB080) {  // cmp.l dy,dx
            (void)xl_cmp(4, xl_d(rx), xl_d(ry));
        } else if ((w & 0xF1F8) == 0x5080 || (w & 0xF1F8) == 0x5180) {  // addq.l / subq.l #q,dn
            // The three-bit field has no use for zero, so 0 stands for 8: 0x5080 adds 8 and 0x5280
            // adds 1. Bit 8 of the opcode selects subtraction.
            uint32_t q = rx ? uint32_t(rx) : 8u;
            xl_set_d(ry, (w & 0x100) ? xl_sub(4, xl_d(ry), q) : xl_add(4, xl_d(ry), q));
        } else if ((w & 0xF1F8) == 0xE188) {  // lsl.l #q,dn
            xl_set_d(ry, xl_asl(4, xl_d(ry), rx ? uint32_t(rx) : 8u, false));
        } else if ((w & 0xF1F8) == 0xE098) {  // ror.l #q,dn
            xl_set_d(ry, xl_rol(4, xl_d(ry), rx ? uint32_t(rx) : 8u, false));
        } else if ((w & 0xF1FF) == 0x207C) {  // movea.l #imm,an
            // Unlike move.l to a data register, a move to an address register leaves the flags
            // alone.
            xl_set_a(rx, (uint32_t(fetch(img, pc)) << 16) | fetch(img, pc + 2));
            pc += 4;
        } else if ((w & 0xFFF8) == 0x0800) {  // btst #n,dn
            // The bit number is taken modulo 32, so 33 tests bit 1. Only Z changes.
            uint32_t b = fetch(img, pc) & 31u;
            pc += 2;
            R.z = ((xl_d(ry) >> b) & 1u) == 0;
        } else if ((w & 0xFF00) == 0x6700) {  // beq.s
            uint32_t t = pc + xl_sx(1, w);
            if (R.z) {
                // Only a taken branch to itself or backwards polls, so a loop closed by one polls
                // on every pass while forward branches cost nothing extra.
                if (t <= at) poll();
                pc = t;
            }
        } else if ((w & 0xFFF8) == 0x4ED0) {  // jmp (an)
            pc = xl_a(ry);
            poll();
        } else if ((w & 0xFF00) == 0x6500) {  // bcs.s
            uint32_t t = pc + xl_sx(1, w);
            if (R.c) {
                if (t <= at) poll();
                pc = t;
            }
        } else if ((w & 0xFFF8) == 0x51C8) {  // dbf
            uint32_t t = pc + xl_sx(2, fetch(img, pc));
            pc += 2;
            // Only the low word counts, and the loop ends when it wraps from 0 to 0xFFFF, so a
            // start value of 2 runs the body three times.
            uint32_t c = (xl_dw(ry) - 1u) & 0xFFFFu;
            xl_set_dw(ry, c);
            if (c != 0xFFFFu) {
                if (t <= at) poll();
                pc = t;
            }
        } else if (w == 0x6100) {  // bsr.w
            uint32_t t = pc + xl_sx(2, fetch(img, pc));
            uint32_t a = xl_a(7) - 4;
            xl_set_a(7, a);
            // pc still points at the displacement word, from which the target is counted, so the
            // return address is two bytes further on.
            rr_write(a, 4, pc + 2);
            poll();
            pc = t;
            ++depth;
        } else if (w == 0x4E75) {  // rts
            uint32_t a = xl_a(7);
            pc = rr_read(a, 4);
            xl_set_a(7, a + 4);
            // Tested before the decrement, and after a7 has been popped, so the outermost rts
            // leaves the stack as a real return would and is itself counted.
            if (depth-- == 0) return n;
        } else {
            // A completed run counts at least its rts, so 0 cannot be mistaken for a result.
            // Registers and memory stay as the earlier instructions left them.
            return 0;
        }
    }
}
