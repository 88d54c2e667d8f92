// I3PM: set-up, the three states (waiting, experiment, build) and the output views.
#include "I3pmBlock.h"

#include <cmath>

#include "blocks/XBlockDefCycle.h"

// Runs the identification as a state machine spread over many calls of Step. Each call loads the
// state record, does the work of one state, refreshes the output views when needed and stores the
// record again, so changes the helpers make to S last only through that store. OnParamChange
// derives the sample count and the weighting time from tident, and a cold Start puts the machine
// into waiting. A successful build and a failure both lead back to waiting, where a new rising
// edge of RUN is needed.
template class XBlockDef<I3PM>;

namespace {

// Codes of iE.
enum : XLONG {
    kErrPremature = 1,  // RUN fell before the identification time was over
    kErrNoInput = 2,    // mu0 = 0: no input excitation
    kErrNoOutput = 3,   // mp0 = 0: no output response
    kErrVariance = 4,   // si2 < 0
    kErrSingular = 5,   // si = taua
    kErrTident = 6,     // tident not a positive finite number
};

// These lists generate both the members of S and the rows of kRecord, so a name added here must
// also be a pin in kStat.
#define I3PM_DOUBLES(X)                                                                         \
    X(mu0) X(mu1) X(mu2) X(my0) X(my1) X(my2) X(mp0) X(mp1) X(mp2) X(fu0) X(fu1) X(fu2) X(fy0)  \
    X(fy1) X(fy2) X(u0w) X(y0w) X(t) X(taua) X(kapa) X(mi) X(si2) X(si) X(kp) X(dtime) X(tau)
#define I3PM_BOOLS(X) X(ID0) X(CLR0) X(INIT) X(IDENT) X(MBUILD) X(MRDY) X(MRDY0)
#define I3PM_LONGS(X) X(icycle) X(nident) X(ips0)

struct S {
    I3PM_DOUBLES(PIDPINS_RECORD_D)
    I3PM_BOOLS(PIDPINS_RECORD_B)
    I3PM_LONGS(PIDPINS_RECORD_L)
};

#define ROW(n) {&S::n, XPin(I3PM::kStat, u## #n)},
constexpr auto kRecord =
    pidpins::StatRecordOf<S>({I3PM_DOUBLES(ROW)}, {I3PM_BOOLS(ROW)}, {I3PM_LONGS(ROW)});
#undef ROW

void SetError(const I3PM* b, S& s, XLONG code)
{
    // Back to waiting, so a new edge of RUN can retry. RDY is not touched: an experiment drops it
    // at its start, and the refusal of tident drops it separately.
    s.INIT = true;
    XSetOutBool(b, I3PM::OUT_BSY, false);
    XSetOutBool(b, I3PM::OUT_E, true);
    XSetOutLong(b, I3PM::OUT_IE, code);
}

void ClearResults(const I3PM* b)
{
    for (XSHORT i = 0; i < 8; ++i)
        XSetOutDouble(b, static_cast<XSHORT>(I3PM::OUT_P1 + i), 0.0);
}

// One trapezoidal step of a weighted moment: m += (f + f_prev) / 2, f_prev = f.
void Trap(double& m, double& fPrev, double f)
{
    // The factor T is left out here and applied once in Build.
    m = m + (f + fPrev) / 2.0;
    fPrev = f;
}

// Process moments, characteristic numbers and the model from the weighted moments; the code
// of iE on failure, 0 on success.
XLONG Build(S& s, double T)
{
    for (double* m : {&s.mu0, &s.mu1, &s.mu2, &s.my0, &s.my1, &s.my2})
        *m *= T;
    if (s.mu0 == 0.0)
        return kErrNoInput;
    // With Y = G U, the product rule yields the moments of G in turn: mp1 needs mp0, and mp2 needs
    // both. All three divide by mu0, hence the test before.
    s.mp0 = s.my0 / s.mu0;
    s.mp1 = (s.my1 - s.mp0 * s.mu1) / s.mu0;
    s.mp2 = ((s.my2 - (2.0 * s.mp1) * s.mu1) - s.mp0 * s.mu2) / s.mu0;
    if (s.mp0 == 0.0)
        return kErrNoOutput;
    s.kapa = s.mp0;
    s.mi = s.mp1 / s.mp0;
    s.si2 = s.mp2 / s.mp0 - (s.mp1 * s.mp1) / (s.mp0 * s.mp0);
    if (s.si2 < 0.0)
        return kErrVariance;
    // For the model, si = tau / (1 + tau / taua) and mi = dtime + si, which the lines below
    // invert. With taua = 10, si = 5 and mi = 7, q is 0.5, tau = 10, dtime = 2 and kp = 2 kapa
    // e^0.2.
    s.si = std::sqrt(s.si2);
    const double q = 1.0 - s.si / s.taua;
    if (q == 0.0)
        return kErrSingular;
    s.kp = s.kapa / (q * std::exp((s.si - s.mi) / s.taua));
    s.tau = s.si / q;
    s.dtime = s.mi - s.si;
    return 0;
}

}  // namespace

XSHORT I3PM::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    static constexpr XSHORT kNident = XPin(kStat, u"nident"), kTaua = XPin(kStat, u"taua");
    const double tident = XInDouble(this, IN_TIDENT);
    // With tident = 100 and T = 0.5, nident is 200 and taua about 6.67, so the weight e^(-t/taua)
    // has fallen to e^-15 at the end.
    XSetStatLong(this, kNident, XTruncLong(tident / T));
    XSetStatDouble(this, kTaua, tident / 15.0);
    return XR_OK;
}

XSHORT I3PM::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    S s = kRecord.Load(this);
    s.INIT = true;
    // With ID0 false, a RUN that is already high at the first step counts as a rising edge.
    s.IDENT = s.MBUILD = s.ID0 = s.CLR0 = s.MRDY0 = s.MRDY = false;
    s.ips0 = 0;
    kRecord.Store(this, s);
    ClearResults(this);
    XSetOutBool(this, OUT_BSY, false);
    XSetOutBool(this, OUT_RDY, false);
    XSetOutBool(this, OUT_E, false);
    XSetOutLong(this, OUT_IE, 0);
    return XR_OK;
}

XSHORT I3PM::Step()
{
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    S s = kRecord.Load(this);
    const bool bRun = XInBool(this, IN_RUN), bClr = XInBool(this, IN_CLR);
    // The order of the tests matters: MBUILD stays set after a build, so INIT and IDENT must be
    // asked first.
    if (s.INIT) {
        if (bRun && !s.ID0) {
            if (!(s.taua > 0.0) || !std::isfinite(s.taua)) {
                SetError(this, s, kErrTident);
                XSetOutBool(this, OUT_RDY, false);
            } else {
                s.icycle = 0;
                for (double* m : {&s.mu0, &s.mu1, &s.mu2, &s.my0, &s.my1, &s.my2, &s.fu0, &s.fu1,
                                  &s.fu2, &s.fy0, &s.fy1, &s.fy2})
                    *m = 0.0;
                s.u0w = XInDouble(this, IN_U0);
                s.y0w = XInDouble(this, IN_Y0);
                s.INIT = false;
                s.IDENT = true;
                XSetOutBool(this, OUT_RDY, false);
                XSetOutBool(this, OUT_E, false);
                XSetOutLong(this, OUT_IE, 0);
                XSetOutBool(this, OUT_BSY, true);
                s.MRDY0 = false;
            }
        }
        // CLR acts only while waiting and clears outputs, not the record: a later change of ips
        // shows the stored values again.
        if (bClr && !s.CLR0) {
            XSetOutBool(this, OUT_E, false);
            XSetOutLong(this, OUT_IE, 0);
            XSetOutBool(this, OUT_RDY, false);
            ClearResults(this);
        }
    } else if (s.IDENT) {
        // Takes nident + 1 samples, from t = 0 to nident T. One further step only switches to
        // MBUILD and the next one builds; RUN low in any step up to the switch gives iE 1.
        if (s.icycle <= s.nident && bRun) {
            s.t = s.icycle * T;
            const double z = std::exp((-s.t) / s.taua);
            const double du = XInDouble(this, IN_U) - s.u0w, dy = XInDouble(this, IN_Y) - s.y0w;
            Trap(s.mu0, s.fu0, z * du);
            Trap(s.my0, s.fy0, z * dy);
            Trap(s.mu1, s.fu1, (s.t * z) * du);
            Trap(s.my1, s.fy1, (s.t * z) * dy);
            Trap(s.mu2, s.fu2, ((s.t * s.t) * z) * du);
            Trap(s.my2, s.fy2, ((s.t * s.t) * z) * dy);
            s.icycle = XSatInc(s.icycle);
        } else {
            s.IDENT = false;
            if (bRun)
                s.MBUILD = true;
            else
                SetError(this, s, kErrPremature);
        }
    } else if (s.MBUILD) {
        const XLONG err = Build(s, T);
        if (err != 0) {
            SetError(this, s, err);
        } else {
            XSetOutBool(this, OUT_RDY, true);
            s.MRDY = true;
            s.MRDY0 = false;
        }
        s.INIT = true;
        XSetOutBool(this, OUT_BSY, false);
    }

    const XLONG ips = XInLong(this, IN_IPS);
    // ips = 10 rewrites the view in every step, so the sums can be followed as they grow; they
    // carry the factor T only after the build.
    if ((s.MRDY && !s.MRDY0) || ips != s.ips0 || ips == 10) {
        const double tident = XInDouble(this, IN_TIDENT);
        double p[8] = {};
        bool bWrite = true;
        switch (ips) {
        case 0:
        case 4:
            p[0] = s.kp, p[1] = s.dtime, p[2] = s.tau;
            break;
        case 1:
        case 10:
            p[0] = s.mu0, p[1] = s.mu1, p[2] = s.mu2, p[3] = s.my0, p[4] = s.my1, p[5] = s.my2;
            if (ips == 10)
                p[7] = s.t;
            break;
        case 2:
            p[0] = s.mp0, p[1] = s.mp1, p[2] = s.mp2;
            break;
        case 3:
            p[0] = s.kapa, p[1] = s.mi, p[2] = s.si2, p[3] = s.si;
            break;
        case 5:
            p[0] = tident, p[1] = s.taua;
            break;
        default:
            bWrite = false;
            break;
        }
        if (bWrite)
            for (XSHORT i = 0; i < 8; ++i)
                XSetOutDouble(this, static_cast<XSHORT>(OUT_P1 + i), p[i]);
    }
    s.ID0 = bRun;
    s.MRDY0 = s.MRDY;
    s.CLR0 = bClr;
    s.ips0 = ips;
    kRecord.Store(this, s);
    return XR_OK;
}
