// ASW and AVS.
#include "AnalogBlocks.h"

#include <cmath>

#include "blocks/XBlockDefCycle.h"

// Explicit instantiation emits the members of the base template here, once per block class.
// Neither class adds data members: what must survive from one step to the next lives in the stat
// pins.
template class XBlockDef<ASW>;
template class XBlockDef<AVS>;

// ---- ASW ------------------------------------------------------------------------------------

void ASW::WriteBack(double v)
{
    // Overwrites the inputs' own values, so callers must have read the inputs they need
    // beforehand.
    for (XSHORT n = 0; n < 4; ++n)
        XSetPinDouble(&GetInAddr(static_cast<XSHORT>(IN_U1 + n))->xav, v);
}

XSHORT ASW::Start(XBYTE bWarm)
{
    // A warm start keeps the stored references and the value in force.
    if (bWarm != 0)
        return XR_OK;
    const double p1 = XInDouble(this, IN_P1);
    for (XSHORT n = 0; n < 4; ++n) {
        // The present parameters become the references, so only a later change of one counts as a
        // change.
        XSetStatDouble(this, static_cast<XSHORT>(STAT_XP1 + n),
                       XInDouble(this, static_cast<XSHORT>(IN_P1 + n)));
        XSetStatDouble(this, static_cast<XSHORT>(STAT_XI1 + n), 0.0);
    }
    WriteBack(p1);
    XSetOutDouble(this, OUT_Y, p1);
    XSetStatDouble(this, STAT_XY, XOutDouble(this, OUT_Y));
    XSetOutLong(this, OUT_OSW, -1);
    return XR_OK;
}

XSHORT ASW::Step()
{
    const XLONG sw = XInLong(this, IN_ISW);
    double val = 0.0;
    XLONG id = 0;
    if (sw >= 1 && sw <= 4) {
        val = XInDouble(this, static_cast<XSHORT>(IN_U1 + sw - 1));
        id = sw;
    } else if (sw >= -4 && sw <= -1) {
        // For example, iSW = -3 reads IN_P1 + 2, which is p3. The fixed selections leave xi and xp
        // alone, so a parameter changed meanwhile is still noticed on return to automatic.
        val = XInDouble(this, static_cast<XSHORT>(IN_P1 - sw - 1));
        id = sw;
    } else {
        const double delta = XInDouble(this, IN_DELTA);
        const double xy = XStatDouble(this, STAT_XY);
        // Counting down lets the lowest number write last and win; the parameter loop below then
        // overrides any input found here. A change that loses still updates its reference and is
        // not taken again later.
        for (XSHORT n = 3; n >= 0; --n) {
            const double u = XInDouble(this, static_cast<XSHORT>(IN_U1 + n));
            const XSHORT xi = static_cast<XSHORT>(STAT_XI1 + n);
            // The comparison with xy ignores values written back by the block itself: after p1
            // goes to 5, an unconnected u1 reads 5 while xi1 is still 0, yet equals xy and is not
            // taken.
            if (std::fabs(u - XStatDouble(this, xi)) > delta && std::fabs(u - xy) > delta) {
                val = u;
                XSetStatDouble(this, xi, u);
                id = n + 1;
            }
        }
        for (XSHORT n = 3; n >= 0; --n) {
            const double p = XInDouble(this, static_cast<XSHORT>(IN_P1 + n));
            const XSHORT xp = static_cast<XSHORT>(STAT_XP1 + n);
            if (std::fabs(p - XStatDouble(this, xp)) > delta) {
                val = p;
                XSetStatDouble(this, xp, p);
                id = -(n + 1);
            }
        }
    }
    // Nothing selected: y, oSW and the inputs stay as they are.
    if (id == 0)
        return XR_OK;
    XSetOutDouble(this, OUT_Y, val);
    XSetStatDouble(this, STAT_XY, val);
    XSetOutLong(this, OUT_OSW, id);
    WriteBack(val);
    return XR_OK;
}

// ---- AVS ------------------------------------------------------------------------------------

XSHORT AVS::Start(XBYTE bWarm)
{
    if (bWarm != 0)
        return XR_OK;
    // With both edge memories cleared, a START or SET already at 1 in the first step counts as a
    // rising edge.
    XSetStatBool(this, STAT_RUNLST, false);
    XSetStatBool(this, STAT_SETLST, false);
    XSetStatBool(this, STAT_REDY, false);
    XSetStatBool(this, STAT_BUSY, false);
    XSetStatLong(this, STAT_IS, 0);
    for (XSHORT o : {OUT_A, OUT_V, OUT_S, OUT_TT})
        XSetOutDouble(this, o, 0.0);
    XSetOutBool(this, OUT_RDY, false);
    XSetOutBool(this, OUT_BSY, false);
    return XR_OK;
}

// The profile of the present limits, or none (REDY false) when a limit is not positive or
// the profile's times are not finite numbers.
void AVS::Compute()
{
    const double am = XInDouble(this, IN_AM), dm = XInDouble(this, IN_DM);
    const double vm = XInDouble(this, IN_VM), sm = XInDouble(this, IN_SM);
    // Written as a negated test so that NaN limits are refused too.
    if (!(am > 0.0 && dm > 0.0 && vm > 0.0 && sm > 0.0)) {
        XSetStatBool(this, STAT_REDY, false);
        return;
    }
    // F is the time spent at constant velocity. With am = dm = 1, vm = 2, sm = 10: F = 5 - 2 = 3,
    // giving t1 = 2, t2 = 5, t3 = 7.
    const double F = sm / vm - vm * (1.0 / am + 1.0 / dm) / 2.0;
    double t1, t2, t3, v1;
    XLONG typ;
    if (F > 0.0) {
        typ = 1;
        t1 = vm / am;
        t2 = t1 + F;
        t3 = t2 + vm / dm;
        v1 = vm;
    } else {
        // vm is not exceeded, so deceleration follows at once. With am = dm = 1, vm = 2, sm = 1: F
        // = -1.5, t1 = t2 = 1, t3 = 2 and the peak v1 = 1.
        typ = 2;
        t2 = std::sqrt(2.0 * sm / (am * (1.0 + am / dm)));
        t1 = t2;
        t3 = t2 + am * t1 / dm;
        v1 = am * t1;
    }
    const double s1 = am * t1 * t1 / 2.0;
    // The products with t3 squared bound those Sample forms, since its times never exceed t3.
    if (!std::isfinite(t3) || !std::isfinite(v1) || !std::isfinite(s1) ||
        !std::isfinite(am * t3 * t3) || !std::isfinite(dm * t3 * t3)) {
        XSetStatBool(this, STAT_REDY, false);
        return;
    }
    XSetStatLong(this, STAT_TYPTRA, typ);
    XSetStatDouble(this, STAT_T1, t1);
    XSetStatDouble(this, STAT_T2, t2);
    XSetStatDouble(this, STAT_T3, t3);
    XSetStatDouble(this, STAT_V1, v1);
    XSetStatDouble(this, STAT_S1, s1);
    // The limits are stored with the profile, so input changes during the motion do not distort
    // it.
    XSetStatDouble(this, STAT_AMX, am);
    XSetStatDouble(this, STAT_DMX, dm);
    XSetStatDouble(this, STAT_VMX, vm);
    XSetStatDouble(this, STAT_SMX, sm);
    XSetStatBool(this, STAT_REDY, true);
}

// One sample of the running profile at the next time step.
void AVS::Sample(double T)
{
    XLONG is = XSatInc(XStatLong(this, STAT_IS));
    const double t3 = XStatDouble(this, STAT_T3);
    // Time comes from the step count rather than a running sum, so rounding does not build up.
    const double t = T * is;
    double c2;
    if (t < t3) {
        c2 = t;
    } else {
        c2 = t3;
        --is;
    }
    XSetStatLong(this, STAT_IS, is);
    XSetStatDouble(this, STAT_C2, c2);
    const double t1 = XStatDouble(this, STAT_T1), t2 = XStatDouble(this, STAT_T2);
    const double amx = XStatDouble(this, STAT_AMX), dmx = XStatDouble(this, STAT_DMX);
    const double smx = XStatDouble(this, STAT_SMX);
    const bool bTrapezoid = XStatLong(this, STAT_TYPTRA) == 1;
    double a, v, s;
    if (c2 < t1) {
        a = amx;
        v = amx * c2;
        s = amx * c2 * c2 / 2.0;
    } else if (bTrapezoid && c2 < t2) {
        const double vmx = XStatDouble(this, STAT_VMX);
        a = 0.0;
        v = vmx;
        s = XStatDouble(this, STAT_S1) + vmx * (c2 - t1);
    } else if (c2 < t3) {
        const double vtop = bTrapezoid ? XStatDouble(this, STAT_VMX) : XStatDouble(this, STAT_V1);
        const double tdec = bTrapezoid ? t2 : t1;
        a = -dmx;
        v = vtop - dmx * (c2 - tdec);
        // Measured back from the end, so s closes on smx as c2 nears t3. In the example with t3 =
        // 7, c2 = 6 gives 10 - 0.5 = 9.5.
        s = smx - dmx * (t3 - c2) * (t3 - c2) / 2.0;
    } else {
        a = 0.0;
        v = 0.0;
        s = smx;
        // Step publishes BSY after this, so it drops in the same step that outputs the end
        // position.
        XSetStatBool(this, STAT_BUSY, false);
    }
    XSetOutDouble(this, OUT_A, a);
    XSetOutDouble(this, OUT_V, v);
    XSetOutDouble(this, OUT_S, s);
}

XSHORT AVS::Step()
{
    const double T = GetPeriod();
    // Returns before the edge memories are updated, so an edge arriving now is still seen once the
    // period is valid.
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const bool bSet = XInLong(this, IN_SET) == 1;
    if (bSet && !XStatBool(this, STAT_SETLST)) {
        // A new SET abandons a running motion, even if Compute then refuses the limits.
        XSetStatBool(this, STAT_BUSY, false);
        for (XSHORT o : {OUT_A, OUT_V, OUT_S, OUT_TT})
            XSetOutDouble(this, o, 0.0);
        XSetStatDouble(this, STAT_C2, 0.0);
        Compute();
    }
    XSetStatBool(this, STAT_SETLST, XInBool(this, IN_SET));
    const bool bStart = XInLong(this, IN_START) == 1;
    // Tested after Compute, so SET and START rising together run the new profile. An edge without
    // a ready profile is lost, as RUNLST records it anyway; one during a motion restarts it from
    // the beginning.
    if (bStart && !XStatBool(this, STAT_RUNLST) && XStatBool(this, STAT_REDY)) {
        XSetStatBool(this, STAT_BUSY, true);
        XSetStatLong(this, STAT_IS, 0);
    }
    XSetStatBool(this, STAT_RUNLST, XInBool(this, IN_START));
    if (XStatBool(this, STAT_BUSY))
        Sample(T);
    XSetOutDouble(this, OUT_TT, XStatDouble(this, STAT_C2));
    XSetOutBool(this, OUT_RDY, XStatBool(this, STAT_REDY));
    XSetOutBool(this, OUT_BSY, XStatBool(this, STAT_BUSY));
    return XR_OK;
}
