// Finite-state automaton ATMT: up to 16 states driven by 16 condition inputs through a
// transition table.
#pragma once

#include "blocks/XBlockClass.h"

// ATMT: in each step the first row of the table STT (state, condition, next state; stored
// column by column for ntr rows) whose state is the active one and whose condition input is
// true moves the automaton to the row's next state; with morestps the scan goes on with the
// following rows. Qk shows the active state k, ksa its number, tstep the time spent in it,
// TOUT that this time passed the state's time-out (touts). The first step after a cold Init
// only shows the state. SET's rising edge sets ns0, R1 resets to state 0, HLD holds.
//
// The arrays come from the configuration: STT must be bytes holding ntr rows, touts 16
// doubles (Init and Main give -209 or -213 otherwise); a row naming a state or condition
// above 15 is passed over, and only the rows STT holds are scanned whatever ntr says.
class ATMT : public XBlockClass<ATMT> {
public:
    enum : XSHORT { IN_R1 = 0, IN_NS0, IN_SET, IN_HLD, IN_C0, IN_MORESTPS = 20, IN_NTR };
    enum : XSHORT { OUT_Q0 = 0, OUT_KSA = 16, OUT_TSTEP, OUT_TOUT };
    enum : XSHORT { STAT_TK = 0, STAT_KSTATE, STAT_SET0, STAT_IS };
    enum : XSHORT { ARR_STT = 0, ARR_TOUTS };
    XBLOCK_CLASS(ATMT, In, Out, Stat, Arr);

    // Unless warm, state 0 with no time in it, to be shown by the first step.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;

private:
    // The arrays hold lRows rows of table bytes and 16 time-outs: 0, -209 or -213.
    XSHORT CheckArrays(XLONG lRows);
    // Output Qs (nothing for a state outside 0..15).
    void SetQ(XLONG s, bool v);
    void ClearAllQ();
    // Makes s the shown state with no time in it.
    void Activate(XLONG s);
};
