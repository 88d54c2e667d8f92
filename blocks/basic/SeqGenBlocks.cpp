// Binary sequence, pulse, piecewise-linear and pseudo-random binary generators: the cycle
// (pins and class constants are in the header).
#include <algorithm>
#include <cstdint>

#include "GenBlocks.h"
#include "blocks/XBlockDefCycle.h"
#include "platform/XRand.h"

// Generates signals over time by counting cycles instead of measuring time. In the table and pulse
// units and in PRBS, OnParamChange divides each configured time by the period and keeps whole step
// counts as states; Step then compares a counter with those counts and moves the output. A cold
// start resets the counters or phase flags, while a warm one keeps them, except that BINS always
// stops its running sequence. Because progress is one step per call, Step has to run exactly once
// per period, after the counts have been computed.
template class XBlockDef<BIS>;
template class XBlockDef<BINS>;
template class XBlockDef<MP>;
template class XBlockDef<ANLS>;
template class XBlockDef<PRBS>;

namespace {

// The smaller of n + 1 and limit, computed without overflow.
XLONG IncTo(XLONG n, int64_t limit)
{
    return static_cast<XLONG>(std::min<int64_t>(static_cast<int64_t>(n) + 1, limit));
}

// ---- Switching-time table of BIS and BINS ----------------------------------------------------
// States kk and n1 .. n8 are the first nine of both classes.
constexpr int kSwitchTimes = 8;

// n_i = N(t_i / T); only the non-decreasing run of times from t1 is used, the rest is -1;
// kk is the step of the last time in use. 0, or -114 without a positive period.
XSHORT TakeSwitchTimes(XBlock* b, XSHORT nT1)
{
    const double T = b->GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    XLONG n[kSwitchTimes];
    for (int i = 0; i < kSwitchTimes; ++i)
        n[i] = XStepsN(XInDouble(b, static_cast<XSHORT>(nT1 + i)) / T);
    XLONG kk = 0;
    int nUsed = 0;
    // Counts of 5, 9, 9, 3 use the first three entries and give kk = 9, since 3 breaks the order
    // and ends the run. A negative first count leaves the table empty with kk = 0.
    if (n[0] >= 0) {
        kk = n[0];
        nUsed = 1;
        while (nUsed < kSwitchTimes && n[nUsed] >= n[nUsed - 1])
            kk = n[nUsed++];
    }
    // The step counter starts at 0 and only grows between resets, so -1 can never equal it and an
    // unused entry never switches.
    for (int i = nUsed; i < kSwitchTimes; ++i)
        n[i] = -1;
    XSetStatLong(b, BIS::STAT_KK, kk);
    for (int i = 0; i < kSwitchTimes; ++i)
        XSetStatLong(b, static_cast<XSHORT>(BIS::STAT_N1 + i), n[i]);
    return XR_OK;
}

// At step icycle: the sequence starts from Y0 at 0 and is inverted at each switching time
// equal to icycle (is := the highest such index).
void SwitchStep(XBlock* b, XSHORT nY0, XSHORT nXY, XLONG icycle)
{
    bool xy = XStatBool(b, nXY);
    // The table is still searched after Y0 is loaded, so n1 = 0 inverts the output in the very
    // first step.
    if (icycle == 0) {
        xy = XInBool(b, nY0);
        XSetPinLong(b->GetOutAddr(BIS::OUT_IS), 0);
    }
    // Doesn't stop at the first match: two equal times invert twice and cancel out, yet is moves
    // on to the higher index.
    for (int i = 0; i < kSwitchTimes; ++i) {
        if (icycle == XStatLong(b, static_cast<XSHORT>(BIS::STAT_N1 + i))) {
            xy = !xy;
            XSetPinLong(b->GetOutAddr(BIS::OUT_IS), i + 1);
        }
    }
    XSetStatBool(b, nXY, xy);
}

}  // namespace

// ---- BIS ------------------------------------------------------------------------------------

XSHORT BIS::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    return TakeSwitchTimes(this, IN_T1);
}

XSHORT BIS::Start(XBYTE bWarm)
{
    // The output needs no reset here, because SwitchStep reloads Y0 when it sees step 0.
    if (!bWarm)
        XSetStatLong(this, STAT_ICYCLE, 0);
    return XR_OK;
}

XSHORT BIS::Step()
{
    const XLONG icycle = XStatLong(this, STAT_ICYCLE);
    SwitchStep(this, IN_Y0, STAT_XY, icycle);
    // Held in 64 bits so that kk + 2 can't overflow. With kk = 4 and RPT the steps run 0, 1, 2, 3,
    // 0, so the time at step 4 coincides with the new start and is not applied separately; without
    // RPT the counter rests at 6.
    const int64_t kk = XStatLong(this, STAT_KK);
    // With RPT the period is kk steps; without, icycle stops just past the last time.
    if (XInBool(this, IN_RPT) && icycle >= kk - 1)
        XSetStatLong(this, STAT_ICYCLE, 0);
    else
        XSetStatLong(this, STAT_ICYCLE, IncTo(icycle, kk + 2));
    XSetPinBool(GetOutAddr(OUT_Y), XStatBool(this, STAT_XY));
    return XR_OK;
}

// ---- BINS -----------------------------------------------------------------------------------

#undef SWITCH_TIMES
#undef SWITCH_STATES

// A change made during a run is not lost: restart() in Step clears RUNF and calls this again,
// which then converts the times as they stand.
XSHORT BINS::OnParamChange()
{
    XBlock::OnParamChange();
    if (XStatBool(this, STAT_RUNF))
        return XR_OK;  // frozen while a sequence runs
    return TakeSwitchTimes(this, IN_T1);
}

XSHORT BINS::Init(XBYTE bWarm)
{
    // Cleared on a warm start as well, so no sequence continues across Init. RUN0 survives a warm
    // start, so a START that was already high and stays high does not count as a new edge.
    XSetStatBool(this, STAT_RUNF, false);
    const XSHORT r = InitInputs();
    if (r == XR_OK && !bWarm) {
        XSetStatLong(this, STAT_ICYCLE, 0);
        XSetStatBool(this, STAT_RUN0, false);
    }
    return r;
}

XSHORT BINS::Step()
{
    // Takes the parameters over at a start or repetition: RUNF stays false on a failure.
    auto restart = [this]() -> XSHORT {
        // Has to come before OnParamChange, which would otherwise return early and keep the old
        // switching times.
        XSetStatBool(this, STAT_RUNF, false);
        if (XIsError(UpdateInputs()))
            return XR_INPUT_ERROR;
        const XSHORT r = OnParamChange();
        if (XIsError(r))
            return r;
        XSetStatBool(this, STAT_RUNF, true);
        return XR_OK;
    };
    const bool start = XInBool(this, IN_START);
    // Only a rising edge of START acts, and it also restarts a sequence that is already running.
    if (start && !XStatBool(this, STAT_RUN0)) {
        XSetStatLong(this, STAT_ICYCLE, 0);
        const XSHORT r = restart();
        // Returning before RUN0 is updated keeps the edge pending: while START stays high, the
        // next cycle tries again.
        if (r != XR_OK)
            return r;
    }
    XSetStatBool(this, STAT_RUN0, start);
    if (XStatBool(this, STAT_RUNF)) {
        const XLONG icycle = XStatLong(this, STAT_ICYCLE);
        SwitchStep(this, IN_Y0, STAT_XY, icycle);
        if (XInBool(this, IN_RPT) && icycle >= static_cast<int64_t>(XStatLong(this, STAT_KK)) - 1) {
            // The parameters are taken over afresh for each repetition. RUN0 already equals START
            // here, so after a failure the unit idles at Y0 until the next rising edge.
            const XSHORT r = restart();
            if (r != XR_OK)
                return r;
            XSetStatLong(this, STAT_ICYCLE, 0);
        } else {
            // Saturates: a held sequence never wraps round to its switching times again.
            XSetStatLong(this, STAT_ICYCLE, XSatInc(icycle));
        }
    } else {
        // While idle the output follows Y0, including changes of it.
        XSetStatBool(this, STAT_XY, XInBool(this, IN_Y0));
        XSetPinLong(GetOutAddr(OUT_IS), 0);
    }
    XSetPinBool(GetOutAddr(OUT_Y), XStatBool(this, STAT_XY));
    return XR_OK;
}

// ---- MP -------------------------------------------------------------------------------------

XSHORT MP::OnParamChange()
{
    XBlock::OnParamChange();
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    // At least one step, so a width that comes out as 0 or negative still gives a pulse one cycle
    // long.
    XSetStatLong(this, STAT_NPWIDTH, std::max<XLONG>(1, XStepsN(XInDouble(this, IN_PWIDTH) / T)));
    return XR_OK;
}

XSHORT MP::Start(XBYTE bWarm)
{
    if (!bWarm) {
        // The trigger is an input that the block itself resets; a cold start discards a request
        // left in it.
        XSetPinBool(&GetInAddr(IN_BSTATE)->xav, false);
        XSetStatLong(this, STAT_IPWIDTH, 0);
    }
    return XR_OK;
}

XSHORT MP::Step()
{
    XLONG left = XStatLong(this, STAT_IPWIDTH);
    // BSTATE acts as a stored request. If it arrives during a pulse and RPTF is off, it stays set
    // until left reaches 0 and then starts the next pulse with no gap; with RPTF on, it reloads
    // the full width at once.
    if (XInBool(this, IN_BSTATE) && (left == 0 || XInBool(this, IN_RPTF))) {
        left = XStatLong(this, STAT_NPWIDTH);
        XSetPinBool(&GetInAddr(IN_BSTATE)->xav, false);
        XSetPinBool(GetOutAddr(OUT_Y), true);
    }
    // Tested before counting down, so a width of 3 leaves 2, 1 and 0 after three cycles with the
    // output on, and the fourth cycle turns it off.
    if (left < 1)
        XSetPinBool(GetOutAddr(OUT_Y), false);
    else
        --left;
    XSetStatLong(this, STAT_IPWIDTH, left);
    return XR_OK;
}

// ---- ANLS -----------------------------------------------------------------------------------

namespace {
constexpr int kNodes = 4;
}

// Converts the nodes into an increment per step for each segment. From 0 to 10 in 5 steps gives d
// = 2; a further node at the same step with value 4 gives d = -6 and is marked as a jump, to be
// added once.
XSHORT ANLS::OnParamChange()
{
    XBlock::OnParamChange();
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    XLONG n[kNodes];
    double y[kNodes + 1];
    double d[kNodes];
    bool jump[kNodes] = {};
    y[0] = XInDouble(this, IN_Y0);
    for (int j = 0; j < kNodes; ++j) {
        // Time and value pins alternate, hence the stride of 2; the header must keep that order.
        n[j] = XStepsN(XInDouble(this, static_cast<XSHORT>(IN_T1 + 2 * j)) / T);
        y[j + 1] = XInDouble(this, static_cast<XSHORT>(IN_Y1 + 2 * j));
    }
    XLONG kk = 0;
    bool valid = true;
    if (n[0] > 0) {
        d[0] = (y[1] - y[0]) / static_cast<double>(n[0]);
        kk = n[0];
    } else if (n[0] == 0) {
        d[0] = y[1] - y[0];
        jump[0] = true;
    } else {
        d[0] = 0.0;
        valid = false;
    }
    for (int j = 1; j < kNodes; ++j) {
        // Widened because the difference of two Long counts can exceed the Long range.
        const int64_t delta = static_cast<int64_t>(n[j]) - n[j - 1];
        if (valid && delta > 0) {
            d[j] = (y[j + 1] - y[j]) / static_cast<double>(delta);
            kk = n[j];
        } else if (valid && delta == 0) {
            d[j] = y[j + 1] - y[j];
            jump[j] = true;
            kk = n[j - 1];
        } else {
            // From the first node that goes back in time, this and all later nodes are dropped.
            // With n = 0 the test n(j) >= icycle in Step fails for any positive icycle, and kk
            // stays at the last node in use.
            n[j] = 0;
            d[j] = 0.0;
            valid = false;
        }
    }
    for (int j = 0; j < kNodes; ++j) {
        XSetStatDouble(this, static_cast<XSHORT>(STAT_D1 + j), d[j]);
        XSetStatLong(this, static_cast<XSHORT>(STAT_N1 + j), n[j]);
        XSetStatBool(this, static_cast<XSHORT>(STAT_STEP1 + j), jump[j]);
    }
    XSetStatLong(this, STAT_KK, kk);
    return XR_OK;
}

XSHORT ANLS::Start(XBYTE bWarm)
{
    if (!bWarm) {
        const double y0 = XInDouble(this, IN_Y0);
        XSetStatDouble(this, STAT_YMEM, y0);
        XSetPinDouble(GetOutAddr(OUT_Y), y0);
        XSetPinLong(GetOutAddr(OUT_IS), 0);
        XSetStatLong(this, STAT_ICYCLE, 0);
        XSetStatBool(this, STAT_RUN0, false);
    }
    return XR_OK;
}

// Builds the curve by adding increments to YMEM, so the value depends on the steps already taken,
// not on icycle alone.
XSHORT ANLS::Step()
{
    const bool run = XInBool(this, IN_RUN);
    if (run && !XStatBool(this, STAT_RUN0))
        XSetStatLong(this, STAT_ICYCLE, 0);
    XSetStatBool(this, STAT_RUN0, run);
    _XAV* y = GetOutAddr(OUT_Y);
    _XAV* is = GetOutAddr(OUT_IS);
    const double y0 = XInDouble(this, IN_Y0);
    if (!run) {
        XSetPinLong(is, 0);
        // Keeping YMEM at Y0 while RUN is off gives the next run its starting point.
        XSetStatDouble(this, STAT_YMEM, y0);
        XSetPinDouble(y, y0);
        return XR_OK;
    }
    auto add = [&](int j) {
        const double v =
            XStatDouble(this, STAT_YMEM) + XStatDouble(this, static_cast<XSHORT>(STAT_D1 + j));
        XSetPinDouble(y, v);
        XSetStatDouble(this, STAT_YMEM, v);
    };
    auto n = [&](int j) { return XStatLong(this, static_cast<XSHORT>(STAT_N1 + j)); };
    auto jump = [&](int j) { return XStatBool(this, static_cast<XSHORT>(STAT_STEP1 + j)); };
    const XLONG icycle = XStatLong(this, STAT_ICYCLE);
    // A first segment of zero length has no step of its own, so its jump is made in the starting
    // cycle.
    if (icycle == 0 && jump(0)) {
        add(0);
        XSetPinLong(is, 1);
    }
    // Segment j (0-based) is active while n(j-1) < icycle <= n(j) (for j = 0: 0 < icycle);
    // at its end node a zero-length next segment jumps at once.
    for (int j = 0; j < kNodes; ++j) {
        // With n1 = 5 and d = 2, steps 1 to 5 each add 2 and reach 10 at step 5. Excluding the
        // start node keeps a shared node from being counted in both segments.
        const bool active = (j == 0 ? icycle > 0 : n(j - 1) < icycle) && n(j) >= icycle;
        if (!active)
            continue;
        add(j);
        XSetPinLong(is, j);
        if (j + 1 < kNodes && icycle == n(j) && jump(j + 1)) {
            add(j + 1);
            XSetPinLong(is, j + 1);
        }
    }
    const XLONG kk = XStatLong(this, STAT_KK);
    // Step kk is also step 0 of the next period, so the end value just computed is replaced by Y0
    // and counting resumes at 1. Reloading YMEM also keeps rounding errors from building up over
    // the periods.
    if (icycle == kk && XInBool(this, IN_RPT)) {
        XSetStatDouble(this, STAT_YMEM, y0);
        XSetPinDouble(y, y0);
        if (jump(0))
            add(0);
        XSetPinLong(is, 0);
        XSetStatLong(this, STAT_ICYCLE, 1);
        return XR_OK;
    }
    // Without RPT the counter rests at kk + 2, beyond the nodes in use, so the output holds its
    // last value.
    const XLONG next = IncTo(icycle, static_cast<int64_t>(kk) + 2);
    XSetStatLong(this, STAT_ICYCLE, next);
    if (next == kk)
        XSetPinLong(is, XSatInc(XPinLong(is)));
    return XR_OK;
}

// ---- PRBS -----------------------------------------------------------------------------------

XSHORT PRBS::OnParamChange()
{
    XBlock::OnParamChange();
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    XSetStatLong(this, STAT_NSWPER, XStepsN(XInDouble(this, IN_SWPER) / T));
    XSetStatLong(this, STAT_NSEQT, XStepsN(XInDouble(this, IN_SEQT) / T));
    XSetStatLong(this, STAT_NWAITT, XStepsN(XInDouble(this, IN_WAITT) / T));
    return XR_OK;
}

XSHORT PRBS::Start(XBYTE bWarm)
{
    if (!bWarm) {
        // INIT, GEN and WAIT together encode one phase: idle, generating or waiting. Each
        // transition clears one flag and sets another, so after a cold start exactly one is true
        // between cycles.
        XSetStatBool(this, STAT_INIT, true);
        XSetStatBool(this, STAT_GEN, false);
        XSetStatBool(this, STAT_WAIT, false);
        XSetStatBool(this, STAT_RUN0, false);
        XSetPinDouble(GetOutAddr(OUT_Y), XInDouble(this, IN_VAL0));
        XSetPinBool(GetOutAddr(OUT_BSY), false);
    }
    return XR_OK;
}

XSHORT PRBS::Step()
{
    _XAV* y = GetOutAddr(OUT_Y);
    _XAV* bsy = GetOutAddr(OUT_BSY);
    const double val0 = XInDouble(this, IN_VAL0);
    const double valhi = XInDouble(this, IN_VALHI);
    // Read before the phases advance, so a rising edge of START in the very cycle that ends the
    // wait does not start a new sequence.
    const bool idle = XStatBool(this, STAT_INIT);
    // Counters saturate: with a count of 0 or less a phase lasts until BRK, and the counter
    // then stays at the largest Long value instead of wrapping.
    auto inc = [this](XSHORT i) {
        const XLONG v = XSatInc(XStatLong(this, i));
        XSetStatLong(this, i, v);
        return v;
    };
    if (!idle) {
        if (XStatBool(this, STAT_GEN)) {
            // The cycle after the start writes valhi again, with its current value; this comes
            // before the switching test so that a switch in the same cycle wins.
            if (XStatBool(this, STAT_FSTEP)) {
                XSetPinDouble(y, valhi);
                XSetStatBool(this, STAT_FSTEP, false);
            }
            const XLONG iseqt = inc(STAT_ISEQT);
            // With NSWPER = 3 a draw is made in every third generating cycle.
            if (inc(STAT_ISWPER) == XStatLong(this, STAT_NSWPER)) {
                XSetStatLong(this, STAT_ISWPER, 0);
                const double r = static_cast<double>(XRand()) / 32767.0;
                // Strictly below: with SWPROB 0.25 a draw of 8191 gives about 0.24998 and
                // switches, while 8192 gives about 0.25001 and does not.
                if (r < XInDouble(this, IN_SWPROB)) {
                    const bool high = !XStatBool(this, STAT_HIGH);
                    XSetStatBool(this, STAT_HIGH, high);
                    XSetPinDouble(y, high ? valhi : XInDouble(this, IN_VALLO));
                }
            }
            // Checked after the switching so that val0 has the last word. With NSEQT = 10 the
            // starting cycle and nine more carry the sequence, and the tenth after the start
            // returns to val0.
            if (iseqt == XStatLong(this, STAT_NSEQT)) {
                XSetStatBool(this, STAT_GEN, false);
                XSetStatBool(this, STAT_WAIT, true);
                XSetPinDouble(y, val0);
            }
        } else if (XStatBool(this, STAT_WAIT)) {
            // BSY stays on throughout the wait and drops only when the unit can be started again.
            if (inc(STAT_IWAITT) == XStatLong(this, STAT_NWAITT)) {
                XSetStatBool(this, STAT_WAIT, false);
                XSetStatBool(this, STAT_INIT, true);
                XSetPinBool(bsy, false);
            }
        }
    }
    const bool start = XInBool(this, IN_START);
    // Placed after the phase handling, so the starting cycle is not counted by any of the
    // counters.
    if (idle && start && !XStatBool(this, STAT_RUN0)) {
        XSetStatLong(this, STAT_ISEQT, 0);
        XSetStatLong(this, STAT_ISWPER, 0);
        XSetStatLong(this, STAT_IWAITT, 0);
        XSetStatBool(this, STAT_INIT, false);
        XSetStatBool(this, STAT_GEN, true);
        XSetPinDouble(y, valhi);
        XSetStatBool(this, STAT_FSTEP, true);
        XSetStatBool(this, STAT_HIGH, true);
        XSetPinBool(bsy, true);
    }
    // Comes last so that it overrides a start made in the same cycle. RUN0 still records START
    // below, so a START held high through BRK does not restart the unit when BRK is released.
    if (XInBool(this, IN_BRK)) {
        XSetPinDouble(y, val0);
        XSetPinBool(bsy, false);
        XSetStatBool(this, STAT_GEN, false);
        XSetStatBool(this, STAT_WAIT, false);
        XSetStatBool(this, STAT_INIT, true);
    }
    XSetStatBool(this, STAT_RUN0, start);
    return XR_OK;
}
