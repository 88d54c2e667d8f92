// PIDUI and PIDGS.
#include "PidUnitBlocks.h"

#include <cmath>

#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"
#include "common/XPidLaw.h"
#include "platform/XPrint.h"

// Runs two PID units whose parameters may change from one step to the next. Each Step gathers the
// parameters into an XPidUnitParams, PIDUI from its inputs and PIDGS from the array elements of
// the active set, and hands them to the shared UnitStep, which computes coefficients, law and
// output limiting anew. What carries over between steps lives in the block's state pins. Start
// prepares them at a cold start and raises CYCLE0, which the first UnitStep uses to prime the
// previous values and then clears.
template class XBlockDef<PIDUI>;
template class XBlockDef<PIDGS>;

namespace {

// Trace mask of configuration failures.
constexpr XDWORD kErrMask = 0x1000;

// One step of a unit B after its parameters p were taken: the coefficients for period T
// (dBdOff: bd while the derivative part is off), the law, the output stage.
template <class B>
void UnitStep(const B* b, const XPidUnitParams& p, double T, double dBdOff)
{
    const XPidCoef c = XPidCoefs(p.irtype, p.bRact, p.k, p.ti, p.td, p.nd, p.tt, T, dBdOff);
    XPidStoreCoef(b, c);
    XPidMem m = XPidLoadMem(b);
    // ui0 is zeroed before the law runs, so a set or irtype without fi leaves no old value for a
    // later one.
    if (c.fi == 0.0)
        m.ui0 = 0.0;
    const double sp = XInDouble(b, B::IN_SP), pv = XInDouble(b, B::IN_PV);
    // On the first step the previous values are taken from the present ones, so the law sees no
    // jump from zero: with sp = 50, zw0 starts at 50.
    if (XStatBool(b, B::STAT_CYCLE0)) {
        m.ap0 = c.ap;
        m.b0 = p.b;
        m.zw0 = sp;
        m.zy0 = pv;
        // PIDGS::ChooseSet also reads this flag, earlier in the same step, so it must not be
        // cleared before this point.
        XSetStatBool(b, B::STAT_CYCLE0, false);
    }
    const bool man = XInBool(b, B::IN_MAN);
    const bool velocity = XInLong(b, B::IN_ICOTYPE) == XPID_VELOCITY_OUTPUT;
    const double dz = XInDouble(b, B::IN_DZ);
    const XPidIn in = {sp,
                       pv,
                       XInDouble(b, B::IN_TV),
                       XInDouble(b, B::IN_DV),
                       p.b,
                       p.c,
                       dz,
                       man,
                       XInBool(b, B::IN_IH),
                       velocity,
                       false,
                       false};
    XPidStepOut r{};
    if (!XPidStepFinite(c, m, in, r))
        r.dI = 0.0;
    XSetOutDouble(b, B::OUT_DE, r.de);
    XPidStoreMem(b, m);

    const double y = man ? XInDouble(b, B::IN_HV) : m.u;
    if (!std::isfinite(y))
        return;  // a NaN manual value: the outputs keep their values
    // The comparison with dz is strict, so dz = 0 never sets the dead zone, and manual mode
    // ignores it.
    const XPidOutput o =
        XPidLimit(y, XStatDouble(b, B::STAT_MV0), XInDouble(b, B::IN_LOLIM),
                  XInDouble(b, B::IN_HILIM), velocity, r.dI, std::fabs(r.de) < dz && !man);
    XSetOutDouble(b, B::OUT_MV, o.mv);
    XSetOutDouble(b, B::OUT_DMV, o.dmv);
    XSetOutBool(b, B::OUT_SAT, o.bSat);
    XSetStatDouble(b, B::STAT_MV0, o.mv);
}

}  // namespace

// ---- PIDUI ----------------------------------------------------------------------------------

XSHORT PIDUI::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    XSetStatDouble(this, STAT_V0, 0.0);
    XSetStatDouble(this, STAT_W0, 0.0);
    XSetStatDouble(this, STAT_UI0, 0.0);
    XSetStatDouble(this, STAT_U, 0.0);
    XSetStatBool(this, STAT_CYCLE0, true);
    return XR_OK;
}

XSHORT PIDUI::Step()
{
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const XPidUnitParams p = {
        XInLong(this, IN_IRTYPE), XInBool(this, IN_RACT), XInDouble(this, IN_K),
        XInDouble(this, IN_TI),   XInDouble(this, IN_TD), XInDouble(this, IN_ND),
        XInDouble(this, IN_B),    XInDouble(this, IN_C),  XInDouble(this, IN_TT)};
    UnitStep(this, p, T, 0.0);
    return XR_OK;
}

// ---- PIDGS ----------------------------------------------------------------------------------

XLONG PIDGS::SetsInArrays() const
{
    static constexpr struct {
        XSHORT nArr, nType;
    } kArrays[] = {{ARR_IRTYPEA, XAV_BYTE}, {ARR_RACTA, XAV_BOOL}, {ARR_KA, XAV_DOUBLE},
                   {ARR_TIA, XAV_DOUBLE},   {ARR_TDA, XAV_DOUBLE}, {ARR_NDA, XAV_DOUBLE},
                   {ARR_BA, XAV_DOUBLE},    {ARR_CA, XAV_DOUBLE},  {ARR_TTA, XAV_DOUBLE},
                   {ARR_THRSHA, XAV_DOUBLE}};
    // Arrays longer than six elements count as six; a double array of 32 bytes holds 32 / 8 = 4
    // sets and limits all the others.
    XLONG n = kMaxSets;
    for (const auto& a : kArrays) {
        const _XABV* pArr = GetArrAddr(a.nArr);
        const XSHORT r = XArrCheckGeometry(pArr, a.nType, 0);
        if (r != XR_OK)
            return r;
        n = std::min<XLONG>(n, pArr->lByteSize / pArr->nElemSize);
    }
    return n;
}

XSHORT PIDGS::Start(XBYTE bWarm)
{
    // The arrays are checked before the warm return, so a warm start refuses bad ones as well.
    const XLONG nSets = SetsInArrays();
    if (nSets < 0)
        return static_cast<XSHORT>(nSets);
    if (nSets == 0)
        return XR_RANGE_CHECK;
    if (bWarm)
        return XR_OK;
    XSetStatDouble(this, STAT_V0, 0.0);
    XSetStatDouble(this, STAT_W0, 0.0);
    XSetStatDouble(this, STAT_UI0, 0.0);
    XSetStatDouble(this, STAT_MV0, 0.0);
    XSetStatDouble(this, STAT_U, 0.0);
    XSetStatBool(this, STAT_CYCLE0, true);
    XSetStatLong(this, STAT_IPAR, 0);
    const XLONG npars = XInLong(this, IN_NPARS);
    // An npars outside 1..6 counts as 1, and the arrays cap the rest: npars = 6 with arrays of
    // four gives 4.
    XSetStatLong(this, STAT_NOPAR, std::min(npars >= 1 && npars <= kMaxSets ? npars : 1, nSets));
    return XR_OK;
}

XLONG PIDGS::ChooseSet(XLONG nSets)
{
    const XLONG ipar = XStatLong(this, STAT_IPAR);
    if (!XInBool(this, IN_GSCF)) {
        // ip is held against the sets in the arrays, not against nopar, and switches at once
        // without hysteresis.
        const XLONG ip = XInLong(this, IN_IP);
        if (ip >= 0 && ip < nSets)
            return ip;
        if (XPrintEnabled(kErrMask) && (GetRTFlags() & XRTF_TRACE) != 0)
            dPrint(kErrMask, u"PIDGS: no parameter set %i, set %i kept\n", ip, ipar);
        return ipar;
    }
    // nopar never exceeds the sets the arrays held at Init; a smaller count now limits it too.
    const XLONG nopar = std::max<XLONG>(1, std::min(XStatLong(this, STAT_NOPAR), nSets));
    const double* thr = XArrItemD(GetArrAddr(ARR_THRSHA), 0);
    const double vp = XInDouble(this, IN_VP), hys = XInDouble(this, IN_HYS);
    // i is the band vp lies in. With thresholds 0.1, 0.2, 0.3 and so on, vp = 0.25 gives 2. nopar
    // sets use only nopar - 1 thresholds.
    XLONG i = 0;
    while (i < nopar - 1 && vp > thr[i])
        ++i;
    // The first step has no earlier set to move from, so the band is taken directly.
    if (XStatBool(this, STAT_CYCLE0))
        return i;
    if (nopar <= 1)
        return ipar;
    if (i == 0)
        return (vp < thr[0] - hys && ipar <= 1) ? 0 : ipar;
    // An inner band is entered only from itself or a neighbour and clear of both edges: with hys =
    // 0.02, band 2 of the example needs vp between 0.22 and 0.28. Otherwise the active set stays.
    if (i < nopar - 1)
        return (vp > thr[i - 1] + hys && vp < thr[i] - hys && ipar >= i - 1 && ipar <= i + 1)
                   ? i
                   : ipar;
    return (vp > thr[nopar - 2] + hys && ipar >= nopar - 2) ? nopar - 1 : ipar;
}

XSHORT PIDGS::Step()
{
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const XLONG nSets = SetsInArrays();
    if (nSets <= 0)
        return nSets < 0 ? static_cast<XSHORT>(nSets) : static_cast<XSHORT>(XR_RANGE_CHECK);
    XLONG ipar = ChooseSet(nSets);
    if (ipar < 0 || ipar >= nSets)
        ipar = 0;  // an active set the arrays no longer hold
    XSetStatLong(this, STAT_IPAR, ipar);
    XSetOutLong(this, OUT_KP, ipar);
    const XPidUnitParams p = {*XArrItemByte(GetArrAddr(ARR_IRTYPEA), ipar),
                              *XArrItemBool(GetArrAddr(ARR_RACTA), ipar) != 0,
                              *XArrItemD(GetArrAddr(ARR_KA), ipar),
                              *XArrItemD(GetArrAddr(ARR_TIA), ipar),
                              *XArrItemD(GetArrAddr(ARR_TDA), ipar),
                              *XArrItemD(GetArrAddr(ARR_NDA), ipar),
                              *XArrItemD(GetArrAddr(ARR_BA), ipar),
                              *XArrItemD(GetArrAddr(ARR_CA), ipar),
                              *XArrItemD(GetArrAddr(ARR_TTA), ipar)};
    XSetStatDouble(this, STAT_K, p.k);
    XSetStatDouble(this, STAT_TI, p.ti);
    XSetStatDouble(this, STAT_TD, p.td);
    XSetStatDouble(this, STAT_ND, p.nd);
    XSetStatDouble(this, STAT_B, p.b);
    XSetStatDouble(this, STAT_C, p.c);
    XSetStatDouble(this, STAT_TT, p.tt);
    XSetStatLong(this, STAT_IRTYPE, p.irtype);
    XSetStatBool(this, STAT_RACT, p.bRact);
    // The 1.0 keeps the derivative filter states up to date while a set has no derivative part,
    // ready for a change to one that has.
    UnitStep(this, p, T, 1.0);
    return XR_OK;
}
