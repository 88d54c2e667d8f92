// Counter, edge detector and timer: the cycle (pins and class constants are in the header).
#include "TimerBlocks.h"

#include <cstdint>

#include "blocks/XBlockDefCycle.h"

// Counts input edges, detects single edges and times delays or pulses in whole steps. Each Step
// compares the inputs with values kept in status pins, writes the outputs and stores the new
// values for the next step; a cold Start sets the initial ones. The timer works on a step count
// that OnParamChange derives from the preset time and the period, so that method has to run again
// when either changes.
template class XBlockDef<COUNT>;
template class XBlockDef<EDGE_>;
template class XBlockDef<TIMER_>;

namespace {

// Largest step count of a timer.
constexpr XLONG kMaxSteps = 2147483646;

// a + d with 32-bit wrap-around.
inline XLONG WrapAdd(XLONG a, XLONG d)
{
    // Unsigned addition avoids signed overflow, which is undefined: 2147483647 + 1 becomes
    // -2147483648, and SGN then turns off.
    return static_cast<XLONG>(static_cast<XDWORD>(a) + static_cast<XDWORD>(d));
}

}  // namespace

// ---- COUNT ------------------------------------------------------------------------------------


XSHORT COUNT::Start(XBYTE bWarm)
{
    if (!bWarm)
        XSetPinBool(GetStatAddr(STAT_CYCLE0), true);
    return XR_OK;
}

XSHORT COUNT::Step()
{
    const bool up = XInBool(this, IN_UP);
    const bool dn = XInBool(this, IN_DN);
    const bool hld = XInBool(this, IN_HLD);
    _XOV* pCnt = GetOutAddr(OUT_CNT);
    _XOV* pE = GetOutAddr(OUT_E);
    _XSV* pCycle0 = GetStatAddr(STAT_CYCLE0);
    // The count and E live in the output pins themselves, so E stays set until SETH, R1 or a cold
    // start clears it.
    XLONG cnt = XPinLong(pCnt);
    bool e = XPinBool(pE);
    XLONG cnt0 = XPinLong(GetStatAddr(STAT_CNT0));
    bool up0 = XPinBool(GetStatAddr(STAT_UP0));
    bool dn0 = XPinBool(GetStatAddr(STAT_DN0));
    if (XPinBool(pCycle0)) {
        // First step: the present inputs count as the previous ones, so no edge is seen.
        cnt0 = cnt;
        up0 = up;
        dn0 = dn;
        XSetPinBool(pCycle0, false);
        e = false;
        cnt = 0;
    }
    // The previous inputs are stored even under HLD, so an edge during a hold is lost, not
    // delayed.
    if (up && !up0 && !hld) {
        cnt = WrapAdd(cnt, 1);
        if (cnt == cnt0)
            e = true;
    }
    if (dn && !dn0 && !hld) {
        cnt = WrapAdd(cnt, -1);
        // True when both edges come in one step: from 5 the count goes to 6 and back to 5, which
        // equals cnt0.
        if (cnt == cnt0)
            e = true;
    }
    if (XInBool(this, IN_SETH)) {
        cnt = XInLong(this, IN_N0);
        e = false;
    }
    // Tested after SETH, so R1 wins when both are on.
    if (XInBool(this, IN_R1)) {
        cnt = 0;
        e = false;
    }
    XSetPinLong(pCnt, cnt);
    XSetPinBool(pE, e);
    XSetPinBool(GetOutAddr(OUT_SGN), cnt >= 0);
    XSetPinBool(GetOutAddr(OUT_Q), cnt >= XInLong(this, IN_NMAX));
    XSetPinLong(GetStatAddr(STAT_CNT0), cnt);
    XSetPinBool(GetStatAddr(STAT_UP0), up);
    XSetPinBool(GetStatAddr(STAT_DN0), dn);
    return XR_OK;
}

// ---- EDGE_ ------------------------------------------------------------------------------------


XSHORT EDGE_::Start(XBYTE bWarm)
{
    // With false as the previous value, an input that is on in the first step counts as a rising
    // edge, unlike in COUNT.
    if (!bWarm)
        XSetPinBool(GetStatAddr(STAT_U0), false);
    return XR_OK;
}

XSHORT EDGE_::Step()
{
    const bool u = XInBool(this, IN_U);
    _XSV* pU0 = GetStatAddr(STAT_U0);
    const bool u0 = XPinBool(pU0);
    const XLONG iedge = XInLong(this, IN_IEDGE);
    // Bit 1 of iedge selects rising edges and bit 2 falling ones, so 3 reacts to both. Y lasts one
    // step per edge.
    XSetPinBool(GetOutAddr(OUT_Y), (u && !u0 && (iedge & 1)) || (!u && u0 && (iedge & 2)));
    XSetPinBool(pU0, u);
    return XR_OK;
}

// ---- TIMER_ -----------------------------------------------------------------------------------


XSHORT TIMER_::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    _XSV* pIpt = GetStatAddr(STAT_IPT);
    _XSV* pIcnt = GetStatAddr(STAT_ICNT);
    const XLONG iptOld = XPinLong(pIpt);
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const double pt = XInDouble(this, IN_PT);
    XLONG ipt;
    if (!(pt >= 0.0)) {
        ipt = 0;  // negative, or not a number
    } else {
        const double q = pt / T + 0.5;
        // The limit is tested before the cast, which is undefined for values out of range.
        // Otherwise pt is rounded to the nearest step: 1.2 with T = 0.5 gives 2.9, cut to 2. A
        // positive pt shorter than T gives 1 step, never 0.
        if (q >= kMaxSteps + 1.0)
            ipt = kMaxSteps;
        else if (pt > 0.0 && pt < T)
            ipt = 1;
        else
            ipt = static_cast<XLONG>(q);
    }
    XSetPinLong(pIpt, ipt);
    // ipt + 1 is needed because modes 3 and 4 run out only above ipt; kMaxSteps leaves room for
    // it. With an old count of 10, icnt 11 and a new count of 50, icnt becomes 51.
    if (XPinLong(pIcnt) >= iptOld)
        XSetPinLong(pIcnt, ipt + 1);  // a timer that had run out stays run out
    return XR_OK;
}

XSHORT TIMER_::Start(XBYTE bWarm)
{
    if (!bWarm) {
        XSetPinBool(GetStatAddr(STAT_RUN), false);
        XSetPinLong(GetStatAddr(STAT_ICNT), 0);
    }
    return XR_OK;
}

XSHORT TIMER_::Step()
{
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    _XSV* pRun = GetStatAddr(STAT_RUN);
    _XSV* pIcnt = GetStatAddr(STAT_ICNT);
    _XOV* pQ = GetOutAddr(OUT_Q);
    const XLONG ipt = XPinLong(GetStatAddr(STAT_IPT));
    XLONG icnt = XPinLong(pIcnt);
    // HLD freezes the count, RUN and Q; only ET is still written.
    if (!XInBool(this, IN_HLD)) {
        const bool u = XInBool(this, IN_U);
        bool run = XPinBool(pRun);
        // Stops at ipt + 1, which is enough for every mode to see that the time is over.
        if (run && icnt <= ipt && icnt < INT32_MAX)
            ++icnt;
        switch (XInLong(this, IN_MODE)) {
        case 1:  // pulse generator
            // With ipt = 3 a short U gives Q at counts 0, 1 and 2, three steps. If U stays on, Q
            // still ends, and no new pulse starts until U has been off.
            if (u) {
                run = true;
            } else if (icnt >= ipt) {
                run = false;
                icnt = 0;
            }
            XSetPinBool(pQ, run && icnt < ipt);
            break;
        case 2:  // delayed on: Q only while U is on, so without a delay Q follows U
            run = u;
            if (!run)
                icnt = 0;
            XSetPinBool(pQ, run && icnt >= ipt);
            break;
        case 3:  // delayed off
            if (u) {
                run = true;
                icnt = 0;
            }
            // After U falls the count runs from 1, so ipt = 3 keeps Q on for three more steps.
            // Testing run keeps Q off before U has first been on.
            XSetPinBool(pQ, u || (run && icnt <= ipt));
            break;
        case 4:  // delayed change: RUN holds the delayed state
            if (run == u) {
                icnt = 0;
            } else {
                // The increment above works only while run is true, so this one covers the change
                // from off to on. Both directions then count once per step and switch when the
                // count passes ipt.
                if (!run && icnt < INT32_MAX)
                    ++icnt;
                if (icnt > ipt) {
                    run = u;
                    XSetPinBool(pQ, run);
                    icnt = 0;
                }
            }
            break;
        default:
            break;
        }
        XSetPinBool(pRun, run);
        XSetPinLong(pIcnt, icnt);
    }
    // The count can stand at ipt + 1, so ET is limited to the preset number of steps.
    XSetPinDouble(GetOutAddr(OUT_ET), (icnt < ipt ? icnt : ipt) * T);
    return XR_OK;
}
