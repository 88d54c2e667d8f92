// Table-driven blocks CNDR, FLCU and PRGM: class constants and cycle.
#include "TableBlocks.h"

#include <algorithm>
#include <cmath>

#include "common/XArrPins.h"
#include "BasicLib.h"
#include "common/XArrValue.h"
#include "common/XLibPins.h"
#include "platform/XTimer.h"
#include "blocks/XBlockDefCycle.h"

// Runs three blocks whose behaviour comes from array tables: interpolation through nodes, weighted
// fuzzy rules and a setpoint curve in time. Start checks the arrays and, on a cold start, sets up
// the stored state. Step checks them again, limits the table sizes to what the arrays hold, then
// computes the outputs. Progress between steps is kept in the STAT_ pins, so a warm start goes on
// from it. PRGM also needs OnParamChange before Start, because its sector count and time factor
// are set there.
template class XBlockDef<CNDR>;
template class XBlockDef<FLCU>;
template class XBlockDef<PRGM>;

namespace {

// Elements an array holds (its capacity), or -1 when it is not of type nType with data.
XLONG Elements(const _XABV* a, XSHORT nType)
{
    // Capacity comes from the byte size: 800 bytes of 8-byte elements give 100. A result of -1
    // would be an invalid upper bound for std::clamp, so the Step methods run CheckArrays before
    // they use this.
    return XArrCheckGeometry(a, nType, 0) == XR_OK ? a->lByteSize / a->nElemSize : -1;
}

// The geometry check of the arrays as a block's result: the first error, else 0.
XSHORT CheckArrays(XBlock* b, std::initializer_list<std::pair<XSHORT, XSHORT>> arrays)
{
    for (const auto& [nArr, nType] : arrays) {
        const XSHORT r = XArrCheckGeometry(b->GetArrAddr(nArr), nType, 1);
        if (r != XR_OK)
            return r;
    }
    return XR_OK;
}

}  // namespace

// ---- CNDR -----------------------------------------------------------------------------------

XSHORT CNDR::Start(XBYTE bWarm)
{
    const XSHORT g = CheckArrays(this, {{ARR_UP, XAV_DOUBLE}, {ARR_YP, XAV_DOUBLE}});
    if (g != XR_OK)
        return g;
    // A warm start keeps the stored segment as the starting point of the search.
    if (!bWarm)
        XSetStatBool(this, STAT_CYCLE0, true);
    return XR_OK;
}

XSHORT CNDR::Step()
{
    const _XABV* pUp = GetArrAddr(ARR_UP);
    const _XABV* pYp = GetArrAddr(ARR_YP);
    const XSHORT g = CheckArrays(this, {{ARR_UP, XAV_DOUBLE}, {ARR_YP, XAV_DOUBLE}});
    if (g != XR_OK)
        return g;
    // Nodes in use: n, but never more than both tables hold.
    const XLONG n = std::clamp<XLONG>(XInLong(this, IN_N), 0,
                                      std::min(Elements(pUp, XAV_DOUBLE), Elements(pYp, XAV_DOUBLE)));
    const double u = XInDouble(this, IN_U);
    auto up = [pUp](XLONG k) { return *XArrItemD(pUp, k); };
    auto yp = [pYp](XLONG k) { return *XArrItemD(pYp, k); };
    // isec counts the nodes below u: 0 means at or left of the first node, n means right of the
    // last, and in between the segment runs from node isec - 1 to node isec.
    XLONG isec = XStatLong(this, STAT_ISEC);
    if (XStatBool(this, STAT_CYCLE0)) {
        isec = 0;
        XSetStatBool(this, STAT_CYCLE0, false);
    }
    // A stored segment beyond the table (n lowered, or a state written from outside) starts
    // the search from the table's end; it never indexes outside it.
    isec = std::clamp<XLONG>(isec, 0, n);
    // The search relies on ascending up values and walks from the last segment, so a slowly moving
    // u costs few comparisons. A u equal to a node belongs to the segment on its left. The range
    // test stands before up(isec) so that node n is never read. With up = -1, 1 and u = 0, isec
    // goes from 0 to 1 and stops, since 0 > 1 fails.
    if (isec <= n - 1 && u > up(isec)) {
        while (isec <= n - 1 && u > up(isec))
            ++isec;
    } else {
        while (isec > 0 && u <= up(isec - 1))
            --isec;
    }
    XSetStatLong(this, STAT_ISEC, isec);
    XSetPinLong(GetOutAddr(OUT_IS), isec);
    const bool satf = XInBool(this, IN_SATF);
    // The segment through nodes a and a + 1, evaluated at u.
    auto line = [&](XLONG a) { return yp(a) + (yp(a + 1) - yp(a)) / (up(a + 1) - up(a)) * (u - up(a)); };
    _XAV* y = GetOutAddr(OUT_Y);
    // With nodes (-1, -1) and (1, 1), u = 0 has isec 1 and line(0) = -1 + 2 / 2 * 1 = 0.
    if (isec > 0 && isec < n) {
        XSetPinDouble(y, line(isec - 1));
    } else if (isec == n && n >= 1) {
        // Right of the last node. With the last nodes (0, 0) and (1, 2), u = 1.5 gives 2 with SATF
        // and 2 + 2 / 1 * 0.5 = 3 without; the slope needs two nodes.
        if (satf)
            XSetPinDouble(y, yp(n - 1));
        else if (n >= 2)
            XSetPinDouble(y, yp(n - 1) + (yp(n - 1) - yp(n - 2)) / (up(n - 1) - up(n - 2)) * (u - up(n - 1)));
    } else if (isec == 0 && n >= 1) {
        // Left of the first node line(0) still applies, with u - up(0) zero or negative.
        if (satf)
            XSetPinDouble(y, yp(0));
        else if (n >= 2)
            XSetPinDouble(y, line(0));
    }
    // Otherwise (no usable node, or one node without SATF) y keeps its value.
    return XR_OK;
}

// ---- FLCU -----------------------------------------------------------------------------------

namespace {

constexpr XLONG kMfCols = 4;   // a, b, c, d of a membership function
constexpr XLONG kStyCols = 3;  // s0, s1, s2 of an output row
constexpr XLONG kRlsCols = 4;  // membership of u, of v, output row, weight

// Trapezoidal membership degree of x.
double Trapezoid(double a, double b, double c, double d, double x)
{
    // The order of the tests protects the divisions: the rising edge is reached only for a <= x <
    // b and the falling one only for c < x < d, so vertical edges (a = b or c = d) never divide by
    // zero. For 0, 1, 1, 2 an x of 1.5 gives (1.5 - 2) * (1 / (1 - 2)) = 0.5.
    if (x < a)
        return 0.0;
    if (x < b)
        return (x - a) * (1.0 / (b - a));
    if (x <= c)
        return 1.0;
    if (x < d)
        return (x - d) * (1.0 / (c - d));
    return 0.0;
}

// x limited to lo..hi (below lo gives lo, else above hi gives hi).
double Limit(double x, double lo, double hi) { return x < lo ? lo : x > hi ? hi : x; }

}  // namespace

XSHORT FLCU::Start(XBYTE bWarm)
{
    const XSHORT g = CheckArrays(this, {{ARR_MFU, XAV_DOUBLE}, {ARR_MFV, XAV_DOUBLE},
                                        {ARR_STY, XAV_DOUBLE}, {ARR_RLS, XAV_BYTE}});
    if (g != XR_OK)
        return g;
    // This value is what Step outputs until a rule becomes active.
    if (!bWarm)
        XSetStatDouble(this, STAT_YVAL, 0.0);
    return XR_OK;
}

XSHORT FLCU::Step()
{
    const XSHORT g = CheckArrays(this, {{ARR_MFU, XAV_DOUBLE}, {ARR_MFV, XAV_DOUBLE},
                                        {ARR_STY, XAV_DOUBLE}, {ARR_RLS, XAV_BYTE}});
    if (g != XR_OK)
        return g;
    const _XABV* mfu = GetArrAddr(ARR_MFU);
    const _XABV* mfv = GetArrAddr(ARR_MFV);
    const _XABV* sty = GetArrAddr(ARR_STY);
    const _XABV* rls = GetArrAddr(ARR_RLS);
    // Table rows: as configured, but never more than the array holds.
    auto rows = [this](XSHORT nIn, const _XABV* a, XSHORT nType, XLONG cols) {
        // Integer division drops an incomplete row: 100 elements hold 25 rows of 4 or 33 rows of
        // 3, so ny = 40 would become 33.
        return std::clamp<XLONG>(XInLong(this, nIn), 0, Elements(a, nType) / cols);
    };
    const XLONG nu = rows(IN_NU, mfu, XAV_DOUBLE, kMfCols);
    const XLONG nv = rows(IN_NV, mfv, XAV_DOUBLE, kMfCols);
    const XLONG ny = rows(IN_NY, sty, XAV_DOUBLE, kStyCols);
    const XLONG nr = rows(IN_NR, rls, XAV_BYTE, kRlsCols);
    // The limited inputs feed both the membership degrees and the affine rule outputs, so moving u
    // beyond umax changes nothing further.
    const double uc = Limit(XInDouble(this, IN_U), XInDouble(this, IN_UMIN), XInDouble(this, IN_UMAX));
    const double vc = Limit(XInDouble(this, IN_V), XInDouble(this, IN_VMIN), XInDouble(this, IN_VMAX));
    // Degree of membership function m (1-based) of a table with R rows; 1 for index 0.
    auto degree = [](const _XABV* mf, XLONG R, XLONG m, double x) {
        if (m == 0)
            return 1.0;
        // Tables are stored column by column, so the row count is also the stride: with R = 3,
        // function 2 uses elements 1, 4, 7 and 10. Changing R moves every column but the first.
        auto at = [&](XLONG k) { return *XArrItemD(mf, m - 1 + k * R); };
        return Trapezoid(at(0), at(1), at(2), at(3), x);
    };
    double num = 0.0;
    double den = 0.0;
    double best = 0.0;
    XLONG candidate = 0;
    for (XLONG i = 1; i <= nr; ++i) {
        auto rule = [&](XLONG k) { return static_cast<XLONG>(*XArrItemByte(rls, i - 1 + k * nr)); };
        const XLONG iu = rule(0);
        const XLONG iv = rule(1);
        const XLONG k = rule(2);
        // Index 0 passes for u and v, where a degree of 1 takes that input out of the minimum. The
        // output row has no such case: it must be 1..ny for k - 1 to be a valid index.
        if (iu > nu || iv > nv || k < 1 || k > ny)
            continue;  // a rule naming a row its table does not hold is skipped
        // Only the ratio of the weights matters, as y and wr are both divided by den. Two rules
        // with w 50 and 100 and outputs 1 and -0.5 give num 0, den 150, y 0 and wr 100 / 150 =
        // 0.667.
        const double w = std::min(degree(mfu, nu, iu, uc), degree(mfv, nv, iv, vc)) * rule(3);
        const double yi = *XArrItemD(sty, k - 1) + *XArrItemD(sty, k - 1 + ny) * uc +
                          *XArrItemD(sty, k - 1 + 2 * ny) * vc;
        num += yi * w;
        den += w;
        // Since best starts at 0 and the test is >=, a tie goes to the later rule, and a rule with
        // w = 0 can be reported too. ir stays 0 when every rule was skipped.
        if (w >= best) {
            best = w;
            candidate = i;
        }
    }
    // With no active rule there is nothing to average; yval keeps the last result and y repeats
    // it.
    if (den > 0.0)
        XSetStatDouble(this, STAT_YVAL, num / den);
    XSetPinDouble(GetOutAddr(OUT_Y), XStatDouble(this, STAT_YVAL));
    XSetPinLong(GetOutAddr(OUT_IR), candidate);
    XSetPinDouble(GetOutAddr(OUT_WR), den > 0.0 ? best / den : 0.0);
    return XR_OK;
}

// ---- PRGM -----------------------------------------------------------------------------------

namespace {
// istate stores these numbers and a warm start resumes from them, so renumbering changes the
// meaning of a kept state. The plain path is kStopped, kCurve, kEnd. DEF leads through kOverride
// and kRampBack, HLD through kHold, and HLD with CON through kHoldContinue and kRampToNode.
enum : XLONG { kStopped, kCurve, kOverride, kRampBack, kHold, kHoldContinue, kRampToNode, kEnd };
}

XLONG PRGM::Sectors()
{
    // The shorter array decides. Since n sectors need n + 1 nodes, three nodes turn n = 5 into 2.
    const XLONG nodes = std::min(Elements(GetArrAddr(ARR_TM), XAV_DOUBLE),
                                 Elements(GetArrAddr(ARR_Y), XAV_DOUBLE));
    return nodes < 2 ? -1 : std::clamp<XLONG>(XInLong(this, IN_N), 1, nodes - 1);
}

double PRGM::Node(XSHORT nArr, XLONG k)
{
    // Every caller keeps 0 <= k <= m_lSectors, which Sectors() fits into both arrays.
    return *XArrItemD(GetArrAddr(nArr), std::clamp<XLONG>(k, 0, m_lSectors));
}

XSHORT PRGM::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    // Converts the period and the elapsed time to the units of tm. With tmunits 2 and a period of
    // 0.6, each step advances the program by 0.01.
    double tmfac = 1.0;
    switch (XInLong(this, IN_TMUNITS)) {
    case 2: tmfac = 1.0 / 60.0; break;
    case 3: tmfac = 1.0 / 3600.0; break;
    default: break;
    }
    XSetStatDouble(this, STAT_TMFAC, tmfac);
    // Must be set before the loop: Tm() limits its index to m_lSectors, so an old, smaller count
    // would compare a node with itself.
    m_lSectors = Sectors();
    bool ascending = m_lSectors >= 1;
    // Times must rise strictly because the sector length is a divisor in Step. Equal times fail,
    // and so does a NaN, as comparisons with it are false.
    for (XLONG k = 1; ascending && k <= m_lSectors; ++k)
        ascending = Tm(k - 1) < Tm(k);
    XSetStatBool(this, STAT_TMERR, !ascending);
    return XR_OK;
}

// Puts the program at the start of sector 1 and leaves the outputs alone, so sp holds. DSEC has to
// be restored as well, because a ramp to a node replaces it with trt.
void PRGM::Reset()
{
    XSetStatLong(this, STAT_ISTATE, kStopped);
    XSetStatLong(this, STAT_ISEC, 1);
    XSetStatDouble(this, STAT_TSEC0, 0.0);
    XSetStatLong(this, STAT_ITSEC, 0);
    XSetStatDouble(this, STAT_TSEC, 0.0);
    XSetStatDouble(this, STAT_DSEC, Tm(1) - Tm(0));
}

XSHORT PRGM::Start(XBYTE bWarm)
{
    const XSHORT g = CheckArrays(this, {{ARR_TM, XAV_DOUBLE}, {ARR_Y, XAV_DOUBLE}});
    if (g != XR_OK)
        return g;
    // The count comes from OnParamChange; its initial 0 is refused here, so that method has to run
    // first.
    if (m_lSectors < 1)
        return XR_RANGE_CHECK;  // fewer than two nodes in the arrays
    if (!bWarm) {
        Reset();
        XSetStatBool(this, STAT_CYCLE0, true);
    }
    return XR_OK;
}

// Starts at the next sector and skips those that t has passed completely, so a long step can cross
// several. With tm = 0, 1, 2 in sector 1, t = 1.2 selects sector 2 with tsec0 0.2, a step count of
// 0 and length 1. At the end only istate changes.
bool PRGM::SectorChange(double t)
{
    XLONG isec = XStatLong(this, STAT_ISEC) + 1;
    while (isec <= m_lSectors && t > Tm(isec))
        ++isec;
    if (isec > m_lSectors) {
        XSetStatLong(this, STAT_ISTATE, kEnd);
        return false;
    }
    XSetStatLong(this, STAT_ISEC, isec);
    const double tsec0 = t - Tm(isec - 1);
    XSetStatDouble(this, STAT_TSEC0, tsec0);
    XSetStatDouble(this, STAT_TSEC, tsec0);
    XSetStatLong(this, STAT_ITSEC, 0);
    XSetStatDouble(this, STAT_DSEC, Tm(isec) - Tm(isec - 1));
    return true;
}

// tt is measured from the moment the program left kStopped, so it goes on during a hold, while tsc
// and rt follow program time.
void PRGM::Outputs(double sp, bool bCnf)
{
    XSetPinDouble(GetOutAddr(OUT_SP), sp);
    XSetPinLong(GetOutAddr(OUT_ISC), XStatLong(this, STAT_ISEC));
    XSetPinDouble(GetOutAddr(OUT_TSC), XStatDouble(this, STAT_TSEC));
    XSetPinDouble(GetOutAddr(OUT_TT),
                  XStatDouble(this, STAT_TMFAC) * ElapsedTime(XStatDouble(this, STAT_TC)));
    XSetPinDouble(GetOutAddr(OUT_RT), XStatDouble(this, STAT_TE));
    XSetPinBool(GetOutAddr(OUT_CNF), bCnf);
}

XSHORT PRGM::Step()
{
    const double T = GetPeriod();
    // Written as a negation so that a NaN period is refused too.
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const XSHORT g = CheckArrays(this, {{ARR_TM, XAV_DOUBLE}, {ARR_Y, XAV_DOUBLE}});
    if (g != XR_OK)
        return g;
    // The arrays can have been replaced since Init: the node range is taken again.
    const XLONG n = Sectors();
    if (n < 1)
        return XR_RANGE_CHECK;
    // The count may shrink here but not grow: OnParamChange checked the ascending order only for
    // the sectors it counted.
    m_lSectors = std::min(m_lSectors, n);
    if (XStatBool(this, STAT_TMERR) || m_lSectors < 1) {
        XSetPinBool(GetOutAddr(OUT_E), true);
        return XR_OK;
    }
    XSetPinBool(GetOutAddr(OUT_E), false);
    // Runs in the first step after a cold start that passes the checks above, and then goes on
    // into the state machine.
    if (XStatBool(this, STAT_CYCLE0)) {
        XSetPinDouble(GetOutAddr(OUT_SP), Yn(0));
        XSetPinLong(GetOutAddr(OUT_ISC), 0);
        XSetPinDouble(GetOutAddr(OUT_TSC), 0.0);
        XSetPinDouble(GetOutAddr(OUT_TT), 0.0);
        XSetPinDouble(GetOutAddr(OUT_RT), Tm(m_lSectors));
        XSetPinBool(GetOutAddr(OUT_CNF), false);
        XSetStatBool(this, STAT_CYCLE0, false);
    }
    const double dt = XStatDouble(this, STAT_TMFAC) * T;
    // The current sector as a valid node index (a state written from outside cannot move
    // it off the table).
    auto isec = [this]() { return std::clamp<XLONG>(XStatLong(this, STAT_ISEC), 1, m_lSectors); };
    auto advance = [&]() {
        // Time is the step count times dt plus the offset at sector entry, not a running sum, so
        // rounding errors do not build up within a sector.
        const double tsec = dt * XStatLong(this, STAT_ITSEC) + XStatDouble(this, STAT_TSEC0);
        XSetStatDouble(this, STAT_TSEC, tsec);
        const double tb = Tm(isec() - 1) + tsec;
        XSetStatDouble(this, STAT_TB, tb);
        XSetStatDouble(this, STAT_TE, Tm(m_lSectors) - tb);
    };
    auto count = [this]() { XSetStatLong(this, STAT_ITSEC, XSatInc(XStatLong(this, STAT_ITSEC))); };
    const bool run = XInBool(this, IN_RUN);
    const bool def = XInBool(this, IN_DEF);
    const bool hld = XInBool(this, IN_HLD);
    const double spv = XInDouble(this, IN_SPV);
    auto elapsed = [&]() {
        XSetPinDouble(GetOutAddr(OUT_TT),
                      XStatDouble(this, STAT_TMFAC) * ElapsedTime(XStatDouble(this, STAT_TC)));
        XSetPinBool(GetOutAddr(OUT_CNF), false);
    };
    switch (XStatLong(this, STAT_ISTATE)) {
    case kStopped:
        if (run) {
            // This step only arms the program: the count becomes 1, so the next step computes tsec
            // = dt.
            XSetStatLong(this, STAT_ISTATE, def ? kOverride : kCurve);
            count();
            XSetStatDouble(this, STAT_TC, CurrentTime());
        }
        break;
    case kCurve: {
        advance();
        // With tm = 0, 1, 2, y = 0, 1, 0 and dt = 0.4, tsec runs 0.4, 0.8, 1.2. As 1.2 exceeds 1,
        // sector 2 begins at 0.2 and yt is 1 + 0.2 * (0 - 1) = 0.8. When the curve has ended, the
        // break leaves the outputs at their last values.
        if (XStatDouble(this, STAT_TSEC) > XStatDouble(this, STAT_DSEC) &&
            !SectorChange(XStatDouble(this, STAT_TB)))
            break;
        const XLONG k = isec();
        const double yt =
            Yn(k - 1) +
            (XStatDouble(this, STAT_TSEC) / XStatDouble(this, STAT_DSEC)) * (Yn(k) - Yn(k - 1));
        XSetStatDouble(this, STAT_YT, yt);
        Outputs(yt, true);
        // DEF takes precedence over HLD. Entering the hold skips count(), which freezes program
        // time.
        if (def) {
            XSetStatLong(this, STAT_ISTATE, kOverride);
            count();
        } else if (hld) {
            XSetStatLong(this, STAT_ISTATE, kHold);
        } else {
            count();
        }
        break;
    }
    case kOverride: {
        // Program time runs on under the override, so sectors change as on the curve; HLD has no
        // effect here.
        advance();
        if (XStatDouble(this, STAT_TSEC) > XStatDouble(this, STAT_DSEC) &&
            !SectorChange(XStatDouble(this, STAT_TB)))
            break;
        Outputs(spv, false);
        // The ramp back starts at the present spv and ends at the sector's end node, in the time
        // left: length 10 and tsec 4 leave 6. The values are stored, so later changes of spv do
        // not matter.
        if (!def) {
            const XLONG k = isec();
            XSetStatLong(this, STAT_ISTATE, kRampBack);
            XSetStatLong(this, STAT_ISECDEF, k);
            XSetStatDouble(this, STAT_SPVDEF, spv);
            XSetStatDouble(this, STAT_TSECDEF, XStatDouble(this, STAT_TSEC));
            XSetStatDouble(this, STAT_DSECDEF, Tm(k) - Tm(k - 1) - XStatDouble(this, STAT_TSEC));
        }
        count();
        break;
    }
    case kRampBack: {
        advance();
        const double spvdef = XStatDouble(this, STAT_SPVDEF);
        // Computed before SectorChange, which replaces the tsec and isec used here.
        const double yt =
            spvdef + ((XStatDouble(this, STAT_TSEC) - XStatDouble(this, STAT_TSECDEF)) /
                      XStatDouble(this, STAT_DSECDEF)) *
                         (Yn(isec()) - spvdef);
        XSetStatDouble(this, STAT_YT, yt);
        if (XStatDouble(this, STAT_TSEC) + dt > XStatDouble(this, STAT_DSEC)) {
            if (!SectorChange(XStatDouble(this, STAT_TB) + dt))
                break;
            XSetStatLong(this, STAT_ISTATE, kCurve);
        }
        Outputs(yt, false);
        count();
        break;
    }
    case kHold:
        // On release, count() makes the curve go on one dt after the held point.
        if (!hld) {
            XSetStatLong(this, STAT_ISTATE, kCurve);
            count();
        } else if (XInBool(this, IN_CON)) {
            // The state remembers CON, even if it falls again before HLD does.
            XSetStatLong(this, STAT_ISTATE, kHoldContinue);
        }
        elapsed();
        break;
    case kHoldContinue:
        if (!hld) {
            const XLONG ind = XInLong(this, IN_IND);
            // A node the curve does not have (or one behind the current sector) ends the
            // hold without a jump.
            if (ind < isec() || ind > m_lSectors) {
                XSetStatLong(this, STAT_ISTATE, kCurve);
                count();
            } else {
                XSetStatLong(this, STAT_ISTATE, kRampToNode);
                count();
                // The ramp starts from the held yt and borrows DSEC for its length, so trt is in
                // the units of tm. count() has not changed TSEC, so TSECHLD is the held point and
                // ramp time begins at dt.
                XSetStatDouble(this, STAT_SPHLD, XStatDouble(this, STAT_YT));
                XSetStatDouble(this, STAT_DSEC, XInDouble(this, IN_TRT));
                XSetStatDouble(this, STAT_TSECHLD, XStatDouble(this, STAT_TSEC));
            }
        }
        elapsed();
        break;
    case kRampToNode: {
        // Read again in each step, so changing ind during the ramp moves its target.
        const XLONG ind = std::clamp<XLONG>(XInLong(this, IN_IND), 0, m_lSectors);
        const double tsec = dt * XStatLong(this, STAT_ITSEC) + XStatDouble(this, STAT_TSEC0);
        XSetStatDouble(this, STAT_TSEC, tsec);
        XSetStatDouble(this, STAT_TB, Tm(isec() - 1) + tsec);
        const double th = tsec - XStatDouble(this, STAT_TSECHLD);
        const double dsec = XStatDouble(this, STAT_DSEC);
        // Rest of the ramp plus the curve after the node: tm = 0, 1, 2, ind = 1, dsec 0.5 and th
        // 0.2 give 2 - 1 + 0.5 - 0.2 = 1.3.
        XSetStatDouble(this, STAT_TE, Tm(m_lSectors) - Tm(ind) + dsec - th);
        // Also guards the division: with trt = 0 the test fails and yt stays at the held value.
        if (th < dsec) {
            const double sphld = XStatDouble(this, STAT_SPHLD);
            XSetStatDouble(this, STAT_YT, sphld + (th / dsec) * (Yn(ind) - sphld));
        }
        count();
        Outputs(XStatDouble(this, STAT_YT), false);
        // Has to follow Outputs, which writes the old sector to isc.
        XSetPinLong(GetOutAddr(OUT_ISC), ind);
        // Looks one step ahead so that the next step is already on the curve. With dsec 2, th 1.8
        // and dt 0.4, sector ind + 1 starts with tsec0 0.2; the step count stays 0 because count()
        // ran earlier.
        if (th + dt >= dsec) {
            if (ind < m_lSectors) {
                XSetStatLong(this, STAT_ISTATE, kCurve);
                XSetStatLong(this, STAT_ISEC, ind + 1);
                XSetStatDouble(this, STAT_TSEC0, th + dt - dsec);
                XSetStatLong(this, STAT_ITSEC, 0);
                XSetStatDouble(this, STAT_DSEC, Tm(ind + 1) - Tm(ind));
            } else {
                XSetStatLong(this, STAT_ISTATE, kEnd);
            }
        }
        break;
    }
    case kEnd:
        // Reset leads to kStopped, so with RUN still on the next step starts the curve again.
        if (XInBool(this, IN_RPT))
            Reset();
        break;
    default: break;  // a state written from outside 0..7 waits for the reset below
    }
    // Applies in every state and after this step's outputs are written.
    if (!run)
        Reset();
    return XR_OK;
}
