/*
 * Thins one signal into archive records, and turns rising edges into flush requests. OnParamChange
 * converts two times into execution counts, which Step compares with its counter k. That counter
 * is also the state: -1 before the first execution, lower values while a record is held back (due
 * at -2), 0 to write now, positive for executions since the last record. Start has to set -1
 * before the first Step.
 */
#include "ArcValueBlocks.h"

#include <algorithm>
#include <cmath>

#include "archives/ACore.h"
#include "archives/AItems.h"
#include "blocks/XBlockDefCycle.h"

template class XBlockDef<ACD, XArcBlock>;
template class XBlockDef<AFLUSH>;

// ---- ACD ----------------------------------------------------------------------------------

XSHORT ACD::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside marks; its -4 is not ours
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    // Adding T / 2 rounds to the nearest count: tmin 1.3 with T 0.5 gives floor(3.1) = 3.
    const double kmin = std::max(1.0, std::floor((XInDouble(this, IN_TMIN) + T / 2) / T));
    // Never below kmin, even when tmax is shorter than tmin.
    const double kmax = std::max(kmin, std::floor((XInDouble(this, IN_TMAX) + T / 2) / T));
    XSetStatDouble(this, STAT_KMIN, kmin);
    XSetStatDouble(this, STAT_KMAX, kmax);
    return XR_OK;
}

XSHORT ACD::Start(XBYTE)
{
    XSetStatLong(this, STAT_K, -1);
    XSetStatDouble(this, STAT_UL, 0.0);
    XSetStatDouble(this, STAT_U0, 0.0);
    return XR_OK;
}

XSHORT ACD::Step()
{
    const double u = XInDouble(this, IN_U), delta = XInDouble(this, IN_DELTA);
    const bool bTrend = XInBool(this, IN_TR);
    const double kmax = XStatDouble(this, STAT_KMAX);
    const XLONG kmin = XTruncLong(XStatDouble(this, STAT_KMIN));
    double ul = XStatDouble(this, STAT_UL), u0 = XStatDouble(this, STAT_U0);
    XLONG k = XStatLong(this, STAT_K);
    // A record that leaves the band before kmin executions passed is held back: k counts up
    // from k - kmin - 2 and the record falls due at -2, kmin executions after the last one.
    auto holdBack = [&] {
        // With kmin 5 and k 2 this gives -5, saved as -4, so -2 is reached three executions later.
        // As k < kmin here, the result is at most -3 and can't be mistaken for the -1 of a first
        // execution.
        k = k - kmin - 2;
        XSetOutBool(this, OUT_E, true);
    };
    if (k == -1) {  // first execution after Init: store the current input
        ul = u;
        XSetOutBool(this, OUT_E, false);
        k = 0;
    }
    // A record forced by kmax stores ul, here still the input of the previous execution.
    if (static_cast<double>(k) >= kmax) {
        k = 0;
    } else if (k == -2) {
        if (!bTrend)
            ul = u;
        XSetOutBool(this, OUT_E, false);
        k = 0;
    }
    if (k > 0 && bTrend) {
        double amin = XStatDouble(this, STAT_AMIN), amax = XStatDouble(this, STAT_AMAX);
        // The first sample after a record replaces the old slope limits: ul - u0 = 2 with delta
        // 0.5 gives 1.5 to 2.5.
        if (k == 1) {
            amin = (ul - u0) - delta;
            amax = (ul - u0) + delta;
        }
        const double d = u - u0;
        const double smin = (d - delta) / (k + 1), smax = (d + delta) / (k + 1);
        if (!(d >= amin * k) || d > amax * k) {
            if (k < kmin)
                holdBack();
            else
                k = 0;  // store ul, the last input inside the band
        } else {
            // The limits only tighten until the next record.
            if (smin > amin)
                amin = smin;
            if (smax < amax)
                amax = smax;
        }
        XSetStatDouble(this, STAT_AMIN, amin);
        XSetStatDouble(this, STAT_AMAX, amax);
    }
    if (k > 0 && !bTrend && std::fabs(u - u0) > delta) {
        if (k < kmin) {
            holdBack();
        } else {
            ul = u;
            k = 0;
        }
    }
    if (k == 0) {
        const _XAV value = arcpins::ArcValue(ul, XInLong(this, IN_ACLS));
        // Without a core nothing is written, but y and u0 still move on.
        if (ACore* pCore = arcpins::ActiveArcCore()) {
            _AGC rec;
            ASetGroupAttributes(&rec, static_cast<XBYTE>(ATYPE_GROUP + XAVType(&value)), 1,
                                static_cast<XWORD>(XInLong(this, IN_ID) & 0xFFFF));
            ASetGroupItemValue(&rec, 0, &value.av);
            pCore->WriteGroup(static_cast<XWORD>(XInLong(this, IN_ARC) & 0xFFFF), &rec, nullptr);
        }
        XSetOutDouble(this, OUT_Y, ul);
        u0 = ul;
    }
    XSetStatLong(this, STAT_K, XSatInc(k));
    // Saves u, not ul, so the next execution finds the previous input in ul.
    XSetStatDouble(this, STAT_UL, u);
    XSetStatDouble(this, STAT_U0, u0);
    return XR_OK;
}

// ---- AFLUSH -------------------------------------------------------------------------------

XSHORT AFLUSH::Start(XBYTE bWarm)
{
    // A warm start keeps the old level, so a FLUSH still held raises no second request.
    if (bWarm == 0)
        XSetStatBool(this, STAT_FLUSH0, false);
    return XR_OK;
}

XSHORT AFLUSH::Step()
{
    const bool bFlush = XInBool(this, IN_FLUSH);
    if (bFlush && !XStatBool(this, STAT_FLUSH0)) {
        if (ACore* pCore = arcpins::ActiveArcCore())
            pCore->PrepareNextFlush(static_cast<XWORD>(XInLong(this, IN_ARC) & 0xFFFF));
    }
    // Saved even when no core took the request, so that edge is not retried.
    XSetStatBool(this, STAT_FLUSH0, bFlush);
    return XR_OK;
}
