// Step controllers SCU and SCUV: class constants, the shared pulse shaper and manual control,
// and the cycles.
#include "StepCtrlBlocks.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "BasicLib.h"
#include "common/XLibPins.h"
#include "platform/XPrint.h"
#include "blocks/XBlockDefCycle.h"

template class XBlockDef<SCU>;
template class XBlockDef<SCUV>;

namespace {

// Trace mask of the step controllers.
constexpr XDWORD kStepTrace = 0x8000;
// Keeps exact multiples of the period from rounding up in the pulse widths.
constexpr double kWidthFactor = 0.999999;

// A run or tracking time of zero or less (or not a number) is the smallest positive one: its
// divisions then give the fastest motion there is, never an infinite or undefined value.
inline double PositiveTime(double t) { return t > 0.0 ? t : DBL_MIN; }
// Turns an overflowed quotient into the largest finite number. With trun raised to DBL_MIN and T =
// 100, for example, 0.5 T / trun exceeds the double range.
inline double Finite(double v) { return std::clamp(v, -DBL_MAX, DBL_MAX); }

// Pulse width or pause in steps: trunc(0.999999 t / T) + 1, at least 1.
XLONG WidthSteps(double t, double T)
{
    // For T = 0.1, a time of 0.5 gives trunc(4.999995) + 1 = 5 steps and 0.52 gives 6. A zero or
    // negative time still gives 1.
    return std::max<XLONG>(XSatInc(XTruncLong(kWidthFactor * t / T)), 1);
}

// The pulse shaper and manual control over the states TUP .. DVC0 (consecutive in both
// classes, from nTup) and the inputs MUP, MDN, mdv, DVC, MAN (consecutive, from nMup).
enum : XSHORT { TUP, TDN, OUP, ODN, DN, BN, N, IS, ACCMDV, MAXACC, DVC0 };
enum : XSHORT { MUP, MDN, MDV, DVC, MAN };
// The values are stored in the IS state. The Min states hold a pulse for its minimum width
// whatever the request does, and the On states prolong it while the request lasts.
enum : XLONG { kStart, kPause, kReady, kUpMin, kDnMin, kDnOn, kUpOn };

// A view on a block's pins without data of its own, so each cycle can build a new one. The
// caller's relay writes the request TUP/TDN, ManualControl may replace it, and Shape turns it into
// the pulses OUP/ODN; the calls must keep this order. TakeTimes must have set DN, BN and MAXACC
// before, and ResetShaper belongs to a cold start.
struct StepCore {
    XBlock* b;
    XSHORT nTup;
    XSHORT nMup;

    _XAV* P(XSHORT k) const { return b->GetStatAddr(static_cast<XSHORT>(nTup + k)); }
    bool Flag(XSHORT k) const { return XPinBool(P(k)); }
    void SetFlag(XSHORT k, bool v) const { XSetPinBool(P(k), v); }
    XLONG Count(XSHORT k) const { return XPinLong(P(k)); }
    void SetCount(XSHORT k, XLONG v) const { XSetPinLong(P(k), v); }
    bool InFlag(XSHORT k) const { return XInBool(b, static_cast<XSHORT>(nMup + k)); }
    bool Manual() const { return InFlag(MAN); }
    // Writes both directions together, so a new request also cancels the opposite one. The relays
    // clear a single flag when they release.
    void Request(bool up, bool dn) const
    {
        SetFlag(TUP, up);
        SetFlag(TDN, dn);
    }

    // dn, bn and maxacc from the pulse width, the pause and the motor run time.
    void TakeTimes(double dtime, double btime, double trun, double T) const
    {
        SetCount(DN, WidthSteps(dtime, T));
        SetCount(BN, WidthSteps(btime, T));
        // Limits accumulated run time to 110 % of the full travel: trun = 10 and T = 0.5 give 22
        // steps.
        SetCount(MAXACC, XTruncLong(1.1 * trun / T));
    }

    // Does not touch the pulses: the first Shape finds kStart and writes both OUP and ODN.
    void ResetShaper() const
    {
        SetCount(N, 0);
        SetCount(IS, kStart);
        SetCount(ACCMDV, 0);
        SetFlag(DVC0, false);
    }

    // Manual buttons, the manual move by mdv of the full travel and the edge memory of DVC.
    void ManualControl(double trun, double T) const
    {
        const bool man = Manual();
        // In manual mode the buttons replace the relay's request, and pressing both requests
        // nothing.
        if (man) {
            const bool mup = InFlag(MUP), mdn = InFlag(MDN);
            Request(mup && !mdn, mdn && !mup);
        }
        const bool dvc = InFlag(DVC);
        XLONG acc = Count(ACCMDV);
        // A rising DVC adds to whatever is left of an earlier move. With mdv = 0.25, trun = 10 and
        // T = 0.5 it adds 5 steps, and a negative mdv moves down.
        if (man && dvc && !Flag(DVC0)) {
            // The 64-bit sum cannot wrap before it is clamped, and the absolute value keeps the
            // lower bound from exceeding the upper one.
            const int64_t lim = std::abs(static_cast<int64_t>(Count(MAXACC)));
            const int64_t v = static_cast<int64_t>(acc) +
                              XTruncLong(XInDouble(b, static_cast<XSHORT>(nMup + MDV)) * trun / T);
            acc = static_cast<XLONG>(std::clamp<int64_t>(v, -lim, lim));
        }
        // The sign of acc is the direction, and one step is used up per cycle. A pending move
        // overrides the buttons; outside manual mode it is kept unchanged and goes on when MAN
        // returns.
        if (man && acc < 0) {
            Request(false, true);
            ++acc;
        } else if (man && acc > 0) {
            Request(true, false);
            --acc;
        }
        SetCount(ACCMDV, acc);
        // Stored in automatic mode too, so a DVC already on when MAN is switched on starts no
        // move.
        SetFlag(DVC0, dvc);
    }

    // One step of the pulse shaper from the request TUP/TDN to the pulses OUP/ODN.
    void Shape() const
    {
        const bool tup = Flag(TUP), tdn = Flag(TDN);
        const bool idle = !tup && !tdn;
        XLONG is = Count(IS);
        XLONG n = Count(N);
        switch (is) {
        // The step that entered the pause already had the pulse off. With BN = 3 two more steps
        // stay off, and the third may start a pulse, so the outputs rest for exactly BN steps.
        case kPause:
            n = XSatInc(n);
            if (n < Count(BN))
                break;
            is = kReady;
            n = 0;
            // Falling through lets a waiting request start its pulse in the same step that ends
            // the pause; a break here would lengthen every pause by one step.
            [[fallthrough]];
        case kReady:
            if (tup) {
                is = kUpMin;
                SetFlag(OUP, true);
            } else if (tdn) {
                is = kDnMin;
                SetFlag(ODN, true);
            }
            break;
        case kUpMin:
            n = XSatInc(n);
            // The entry step counts as part of the pulse: with DN = 3 the output is on at entry
            // and for two more steps, and can drop on the third.
            if (n >= Count(DN)) {
                is = kUpOn;
                n = 0;
                // The request matters only once the minimum width is over. One that dropped out
                // and came back in the meantime continues the same pulse.
                if (tdn || idle) {
                    is = kPause;
                    SetFlag(OUP, false);
                }
            }
            break;
        case kDnMin:
            n = XSatInc(n);
            if (n >= Count(DN)) {
                is = kDnOn;
                n = 0;
                if (tup || idle) {
                    is = kPause;
                    SetFlag(ODN, false);
                }
            }
            break;
        // N was set to 0 on leaving kDnMin, so the pause that follows counts its full length. A
        // reversed request also passes through the pause, so the motor is never switched directly
        // from one direction to the other here.
        case kDnOn:
            if (tup || idle) {
                is = kPause;
                SetFlag(ODN, false);
            }
            break;
        case kUpOn:
            if (tdn || idle) {
                is = kPause;
                SetFlag(OUP, false);
            }
            break;
        default:  // kStart, and a state written from outside that the shaper does not know
            is = kStart;
            // Both outputs are written in every branch, because their old values are unknown in
            // this state.
            if (idle) {
                SetFlag(OUP, false);
                SetFlag(ODN, false);
            } else if (tup) {
                is = kUpMin;
                SetFlag(OUP, true);
                SetFlag(ODN, false);
            } else {
                is = kDnMin;
                SetFlag(OUP, false);
                SetFlag(ODN, true);
            }
            break;
        }
        SetCount(IS, is);
        SetCount(N, n);
    }
};

}  // namespace

// ---- SCU ------------------------------------------------------------------------------------

namespace {
constexpr StepCore ScuOf(XBlock* b) { return StepCore{b, SCU::STAT_TUP, SCU::IN_MUP}; }
}  // namespace

XSHORT SCU::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const double trun = PositiveTime(XInDouble(this, IN_TRUN));
    ScuOf(this).TakeTimes(XInDouble(this, IN_DTIME), XInDouble(this, IN_BTIME), trun, T);
    // One step moves the motor by T / trun of its travel, and the release threshold is at least
    // half of that. For T = 0.1 and trun = 10 the minimum is 0.005.
    XSetStatDouble(this, STAT_THROFF0,
                   std::max(XInDouble(this, IN_THROFF), Finite(0.5 * T / trun)));
    return XR_OK;
}

XSHORT SCU::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    // Start leaves sp and pv alone; this flag makes the first Step take them as the previous
    // values.
    XSetPinBool(GetStatAddr(STAT_CYCLE0), true);
    XSetPinBool(GetStatAddr(STAT_PF), false);
    XSetPinBool(GetStatAddr(STAT_NF), false);
    ScuOf(this).ResetShaper();
    XSetStatDouble(this, STAT_THRON0, XInDouble(this, IN_THRON));
    return XR_OK;
}

XSHORT SCU::Step()
{
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const StepCore core = ScuOf(this);
    const double sp = XInDouble(this, IN_SP), pv = XInDouble(this, IN_PV);
    // Taking the current values as the previous ones makes both differences 0, so the first step
    // uses the plain thron.
    if (XPinBool(GetStatAddr(STAT_CYCLE0))) {
        XSetStatDouble(this, STAT_SP0, sp);
        XSetStatDouble(this, STAT_PV0, pv);
        core.Request(false, false);
        XSetPinBool(GetStatAddr(STAT_CYCLE0), false);
    }
    // The threshold widens only when sp and pv jump in the same step, and then to the smaller
    // jump. With thron = 0.02, jumps of 0.5 and 0.3 give 0.3, while a jump of sp alone leaves
    // 0.02. It must be computed before SP0 and PV0 are overwritten.
    const double thron0 = std::max(XInDouble(this, IN_THRON),
                                   std::min(std::fabs(sp - XStatDouble(this, STAT_SP0)),
                                            std::fabs(pv - XStatDouble(this, STAT_PV0))));
    XSetStatDouble(this, STAT_THRON0, thron0);
    XSetStatDouble(this, STAT_SP0, sp);
    XSetStatDouble(this, STAT_PV0, pv);
    const double e = sp - pv;
    XSetPinDouble(GetOutAddr(OUT_DE), e);

    // Three-position relay with hysteresis on the deviation.
    const double throff0 = XStatDouble(this, STAT_THROFF0);
    _XAV* pPF = GetStatAddr(STAT_PF);
    _XAV* pNF = GetStatAddr(STAT_NF);
    // PF and NF remember which side switched on. Between the release and switch-on thresholds no
    // branch applies, and the previous request stays.
    if (e > thron0) {
        core.Request(true, false);
        XSetPinBool(pPF, true);
        XSetPinBool(pNF, false);
    } else if (e < -thron0) {
        core.Request(false, true);
        XSetPinBool(pNF, true);
        XSetPinBool(pPF, false);
    } else if (XPinBool(pPF) && e < throff0) {
        core.SetFlag(TUP, false);
        XSetPinBool(pPF, false);
    } else if (XPinBool(pNF) && e > -throff0) {
        core.SetFlag(TDN, false);
        XSetPinBool(pNF, false);
    }

    // Runs after the relay so that manual commands replace its request.
    core.ManualControl(PositiveTime(XInDouble(this, IN_TRUN)), T);
    const bool hs = XInBool(this, IN_HS), ls = XInBool(this, IN_LS);
    // The limit switches act twice. Clearing the request lets the shaper end the pulse, but a
    // minimum-width pulse would still run on, so the pulse flags are cleared again after Shape.
    if (hs)
        core.SetFlag(TUP, false);
    if (ls)
        core.SetFlag(TDN, false);
    core.Shape();
    if (hs)
        core.SetFlag(OUP, false);
    if (ls)
        core.SetFlag(ODN, false);
    const bool up = core.Flag(OUP), dn = core.Flag(ODN);
    const bool ract = XInBool(this, IN_RACT);
    // RACT swaps only the outputs, so HS still blocks the internal up direction and LS the down
    // direction.
    XSetPinBool(GetOutAddr(OUT_UP), ract ? dn : up);
    XSetPinBool(GetOutAddr(OUT_DN), ract ? up : dn);
    return XR_OK;
}

// ---- SCUV -----------------------------------------------------------------------------------

namespace {
constexpr StepCore ScuvOf(XBlock* b) { return StepCore{b, SCUV::STAT_TUP, SCUV::IN_MUP}; }

// Needs both the global trace mask and the trace flag of this block.
bool Traced(XBlock* b) { return XPrintEnabled(kStepTrace) && (b->GetRTFlags() & XRTF_TRACE); }
}  // namespace

XSHORT SCUV::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const double trun = PositiveTime(XInDouble(this, IN_TRUN));
    ScuvOf(this).TakeTimes(XInDouble(this, IN_DTIME), XInDouble(this, IN_BTIME), trun, T);
    // Thresholds are converted from a fraction of the travel to motor steps. With trun = 10 and T
    // = 0.5, throff = 0.1 gives 2 steps, and throff = 0 gives the minimum of half a step.
    const double bthroff =
        Finite(trun * std::max(XInDouble(this, IN_THROFF), Finite(0.5 * T / trun)) / T);
    // Keeps the switch-on threshold from falling below the release threshold, which would turn the
    // hysteresis around.
    const double bthron = std::max(Finite(trun * XInDouble(this, IN_THRON) / T), bthroff);
    XSetStatDouble(this, STAT_BTHROFF, bthroff);
    XSetStatDouble(this, STAT_BTHRON, bthron);
    XSetStatDouble(this, STAT_BTHRON0, bthron);
    // Half the period is the weight of the trapezoidal rule in the motor model of Step.
    XSetStatDouble(this, STAT_AI, T / 2.0);
    return XR_OK;
}

XSHORT SCUV::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    XSetPinBool(GetStatAddr(STAT_CYCLE0), true);
    for (XSHORT i : {STAT_INCM, STAT_DECM, STAT_PF, STAT_NF, STAT_MRTMP})
        XSetPinBool(GetStatAddr(i), false);
    // MV0 and the modelled position both start at 0, so the first step takes the whole mv as a
    // change still to be travelled.
    for (XSHORT i : {STAT_BINC, STAT_BDEC, STAT_EI0, STAT_RV, STAT_MV0, STAT_DMVC})
        XSetStatDouble(this, i, 0.0);
    ScuvOf(this).ResetShaper();
    return XR_OK;
}

XSHORT SCUV::Step()
{
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const StepCore core = ScuvOf(this);
    if (XPinBool(GetStatAddr(STAT_CYCLE0))) {
        core.Request(false, false);
        XSetPinBool(GetStatAddr(STAT_CYCLE0), false);
    }
    const double mv = XInDouble(this, IN_MV), dmv = XInDouble(this, IN_DMV);
    const bool cwoi = XInBool(this, IN_CWOI);
    const bool man = core.Manual();
    const bool hs = XInBool(this, IN_HS), ls = XInBool(this, IN_LS);
    const double trun = PositiveTime(XInDouble(this, IN_TRUN));

    // This step's change: mv's change, the increment unless the motor ran in the previous
    // step, and the tracking correction of the CWOI loop.
    double d = mv - XStatDouble(this, STAT_MV0);
    XSetStatDouble(this, STAT_MV0, mv);
    if (!XPinBool(GetStatAddr(STAT_MRTMP)))
        d += dmv;
    // DMVC was computed at the end of the previous step, from the position modelled there.
    if (cwoi)
        d += XStatDouble(this, STAT_DMVC);
    if (Traced(this))
        dPrint(kStepTrace, u"mv, dmv, dmva: %f %f %f\n", mv, dmv, d);

    _XAV* pPF = GetStatAddr(STAT_PF);
    _XAV* pNF = GetStatAddr(STAT_NF);
    double binc = XStatDouble(this, STAT_BINC), bdec = XStatDouble(this, STAT_BDEC);
    if (!cwoi) {
        // Run time in steps, accumulated upwards or downwards; a change against the mode
        // first uses up the other accumulator.
        const double nsp = Finite(std::fabs(d) * trun / T);
        XSetStatDouble(this, STAT_NSP, nsp);
        // With SAT on the limit is 0, so a change cannot leave its accumulator above 0.
        const double L = XInBool(this, IN_SAT) ? 0.0 : core.Count(MAXACC);
        _XAV* pINCM = GetStatAddr(STAT_INCM);
        _XAV* pDECM = GetStatAddr(STAT_DECM);
        if (d > 0.0) {
            if (!XPinBool(pINCM)) {
                // With bdec = 3, an increase of 5 steps leaves -2: bdec becomes 0, binc becomes 2
                // and the mode changes to increasing. With bdec = 8 it would only fall to 3, and
                // the mode would stay.
                bdec = std::min(bdec - nsp, L);
                if (bdec < 0.0) {
                    binc = std::min(-bdec, L);
                    bdec = 0.0;
                    XSetPinBool(pDECM, false);
                    XSetPinBool(pINCM, true);
                }
            } else if (!hs) {
                binc = std::min(binc + nsp, L);
            } else {
                // At the upper limit switch the run time is dropped, so none builds up against the
                // stop.
                binc = 0.0;
            }
        } else if (d < 0.0) {
            if (!XPinBool(pDECM)) {
                binc = std::min(binc - nsp, L);
                if (binc < 0.0) {
                    bdec = std::min(-binc, L);
                    binc = 0.0;
                    XSetPinBool(pINCM, false);
                    XSetPinBool(pDECM, true);
                }
            } else if (!ls) {
                bdec = std::min(bdec + nsp, L);
            } else {
                bdec = 0.0;
            }
        }
        const double bthron = XStatDouble(this, STAT_BTHRON),
                     bthroff = XStatDouble(this, STAT_BTHROFF);
        // The accumulators drive the relay in steps of run time; between the two thresholds the
        // last request is kept.
        if (binc > bthron) {
            core.Request(true, false);
            XSetPinBool(pPF, true);
            XSetPinBool(pNF, false);
        } else if (bdec > bthron) {
            core.Request(false, true);
            XSetPinBool(pNF, true);
            XSetPinBool(pPF, false);
        } else if (XPinBool(pPF) && binc < bthroff) {
            core.SetFlag(TUP, false);
            XSetPinBool(pPF, false);
        } else if (XPinBool(pNF) && bdec < bthroff) {
            core.SetFlag(TDN, false);
            XSetPinBool(pNF, false);
        }
    } else {
        // Direct mode: the relay acts on the change itself.
        const double thron = XInDouble(this, IN_THRON), throff = XInDouble(this, IN_THROFF);
        if (d > thron) {
            core.Request(true, false);
            XSetPinBool(pPF, true);
            XSetPinBool(pNF, false);
        } else if (d < -thron) {
            core.Request(false, true);
            XSetPinBool(pNF, true);
            XSetPinBool(pPF, false);
        } else if (XPinBool(pPF) && d < throff) {
            core.SetFlag(TUP, false);
            XSetPinBool(pPF, false);
        } else if (XPinBool(pNF) && d > -throff) {
            core.SetFlag(TDN, false);
            XSetPinBool(pNF, false);
        }
    }

    // The relay must have run before this, as manual mode replaces its request and Shape then
    // reads the result.
    core.ManualControl(trun, T);
    core.Shape();
    const bool oup = core.Flag(OUP), odn = core.Flag(ODN);
    if (!man) {
        if (Traced(this)) {
            dPrint(kStepTrace, u"SCUV: T1: dmv,nsp,binc,bdec : %f %f %f %f\n", dmv,
                   XStatDouble(this, STAT_NSP), binc, bdec);
            dPrint(kStepTrace, u"SCUV: T1: TUP,TDN,OUP,ODN : %d %d %d %d\n",
                   core.Flag(TUP) ? 1 : 0, core.Flag(TDN) ? 1 : 0, oup ? 1 : 0, odn ? 1 : 0);
        }
        // Each step with a pulse uses up one step of run time. A minimum pulse can overshoot: binc
        // = 0.6 becomes -0.4, and the remainder is settled against later changes.
        if (oup)
            binc -= 1.0;
        else if (odn)
            bdec -= 1.0;
    } else {
        // Manual movement makes the stored run time meaningless, so automatic mode resumes with
        // none.
        binc = 0.0;
        bdec = 0.0;
    }
    XSetStatDouble(this, STAT_BINC, binc);
    XSetStatDouble(this, STAT_BDEC, bdec);

    // Motor model: trapezoidal integration of the speed, limited to the travel 0..1.
    const bool up = oup && !hs, down = odn && !ls;
    // With CWOI the model follows the shaped pulses even at a limit switch; otherwise it follows
    // only the outputs let through.
    const bool su = cwoi ? oup : up, sd = cwoi ? odn : down;
    const double s = su ? 1.0 / trun : sd ? -1.0 / trun : 0.0;
    double rv = 0.0;
    // The sum of the present and previous speed is weighted by T / 2. For T = 0.5 and trun = 10
    // the first pulse step adds 0.025 and each further one 0.05.
    if (!man)
        rv = std::clamp(XStatDouble(this, STAT_RV) +
                            XStatDouble(this, STAT_AI) * (s + XStatDouble(this, STAT_EI0)),
                        0.0, 1.0);
    XSetStatDouble(this, STAT_RV, rv);
    XSetStatDouble(this, STAT_EI0, s);
    // Correction for the next step when CWOI is on. A TT of 0 makes the quotient overflow for a
    // nonzero difference, and Finite keeps infinity out of the stored state.
    XSetStatDouble(this, STAT_DMVC,
          Finite((mv + XInDouble(this, IN_UB) - rv) / PositiveTime(XInDouble(this, IN_TT))));

    const bool ract = XInBool(this, IN_RACT);
    XSetPinBool(GetOutAddr(OUT_UP), ract ? down : up);
    XSetPinBool(GetOutAddr(OUT_DN), ract ? up : down);
    XSetPinDouble(GetOutAddr(OUT_POS), rv);
    XSetPinBool(GetOutAddr(OUT_MR), up || down);
    // Read by the next step, which leaves out dmv if the motor ran in this one, manual movement
    // included.
    XSetPinBool(GetStatAddr(STAT_MRTMP), up || down);
    return XR_OK;
}
