// A small hand-written translated program in the generated routines' form,
// with its dispatch tables, standing in for the real program in the board
// core's tests.
//
// Guest layout (every address below is an instruction a routine owns):
//   0x90C8  vertical-blank handler: CLR.B $700004; ADDQ.L #1,$E00004; RTE
//   0x110D0 reset: MOVE.B #4,$700000; MOVE #$2000,SR; then the main loop at
//           0x110E0: ADDQ.L #1,$E00000; BSR 0x11100; BRA 0x110E0 (polls)
//   0x11100 leaf: ADDQ.L #1,D6; RTS
//   0x12000 P, 0x12100 Q, 0x12200 U, 0x12300 W, 0x12400 V: the unwinding
//           example. P calls Q (return 0x12004), Q calls U (return 0x12104);
//           U jumps to W, W jumps to V: to 0x12402 (RTS) when D0 is 0, else to
//           V's entry 0x12400, which drops the long at A7 before that RTS.
//           At 0x12004 P sets D1 = 1, at 0x12104 Q sets D2 = 2.
//   0x13000 A, 0x13100 B: a loop of transfers. A: NOP; SUBQ.L #1,D0;
//           BNE B (direct tail transfer); RTS. B: ADDQ.L #1,D1; BRA 0x13002
//           (backward, polls, through rr_jump: not A's entry).
//   0x14000 recursion: SUBQ.L #1,D0; BEQ 0x1400A; BSR 0x14000; NOP; RTS.
//   0x15000 scrambling handler: ack hook; MOVE #$801F,SR with S and the mask
//           cleared; RTE.
//   0x15100 handler: RTS (unwinds past its marker when the long at A7 is a
//           frame below it).
//   0x15200 handler: BSR 0x15300; MOVEQ #9,D4; RTE.   0x15300: RTE.
//   0x15400 indirect caller: JSR (A0); MOVEQ #3,D3; RTS.
//   0x16000 abandoning loop: MOVEA.L #$E3FF00,A7; JMP (A1) (polls; A1 is
//           0x16008); BSR 0x16000; RTS. Every round gives up the last call.
// The crate entry answers only 0x4A4A2 (a routine that sets D5 = 7 and RTSes).
//
// Switches read from the environment at the reset entry ("count" is the
// vertical-blank count, the long at 0xE00004):
//   SYNTH_TRAP_AT=n    one invalid-instruction trap at 0x110E0 when it reaches n
//   SYNTH_EEPROM_AT=n  byte 0x5A to 0x460000 when it reaches n
//   SYNTH_RETURN=1     the reset routine returns after its set-up
//   SYNTH_BADJUMP=1    the reset routine jumps to 0x1004, which is no instruction
//   SYNTH_ABANDON=1    the reset routine goes on in 0x16000, which abandons every call it makes
#pragma once
#include <cstdint>

#include "board/rr_runtime.h"

int L_90C8_at(uint32_t pc);
int L_11100_at(uint32_t pc);
int L_12000_at(uint32_t pc);
int L_12100_at(uint32_t pc);
int L_12200_at(uint32_t pc);
int L_12300_at(uint32_t pc);
int L_12400_at(uint32_t pc);
int L_13000_at(uint32_t pc);
int L_13100_at(uint32_t pc);
int L_14000_at(uint32_t pc);
int L_15000_at(uint32_t pc);
int L_15100_at(uint32_t pc);
int L_15200_at(uint32_t pc);
int L_15300_at(uint32_t pc);
int L_15400_at(uint32_t pc);
int L_16000_at(uint32_t pc);
int synth_crate_run(uint32_t pc);

// Test-only behaviour of the routines.
struct synth_config {
    bool handler_no_rte = false; // 0x90C8 ends at its last instruction without RTE
    void (*ack)() = nullptr;     // called by the scrambling handler at 0x15000
    void (*note)(uint32_t addr) = nullptr; // called at P's 0x12004 and Q's 0x12104
};
synth_config& synth_cfg();

// Lowest and highest host stack address seen at 0x14000, for the depth probe.
extern uintptr_t synth_sp_lo, synth_sp_hi;

// Re-reads the SYNTH_* switches (they are otherwise read once).
void synth_reload_env();

// The scheduler's stand-in: counts calls, sets the budget, then calls the hook.
extern int32_t synth_tick_calls;
extern int32_t synth_tick_budget;
extern void (*synth_tick_hook)();
