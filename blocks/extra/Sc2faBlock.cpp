// SC2FA: step frame, controller, frequency sweeps, identification and design.
#include "Sc2faBlock.h"

#include <cmath>
#include <numbers>

#include "blocks/XBlockDefCycle.h"
#include "platform/XPrint.h"

// Runs a two-point frequency-response identification and a state-feedback controller as one
// periodic block. Step loads the stored record into S, lets Sc2faStep work on that copy and stores
// it back. With ID0 on, istate leads through a sine sweep, the model fit and an optional design;
// with it off, the controller runs on the gains of the last design. The model coefficients ma0,
// ma1, mb0 and mb1 link the two halves: Identify or ModelCheck fills them, and Design turns them
// into gains. Start must have armed CYCLE0 before the first step, which picks the mode.
template class XBlockDef<SC2FA>;

namespace {

constexpr XDWORD kProgressMask = 0x4000;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
// Highest sweep frequency times the period: a tenth of the Nyquist frequency.
constexpr double kSweepLimitT = 0.3141592653589793;
// Model frequency-response sweep: steps from wb to wf.
constexpr double kModelSweepSteps = 1000.0;

// Identification states (istate).
enum : XLONG { kIdle = 1, kSweep = 2, kIdentify = 3, kIdentified = 4, kModelSweep = 5 };

// Codes of iIDE.
enum : XLONG {
    // WindowEnd also writes ipoint to iIDE, so 10 lasts until the first averaging window closes,
    // and -1 can mean either a sweep still waiting for its first point or a finished model sweep.
    kWfLimited = 10,      // wf lowered to the sweep limit (no error)
    kErrPeriod = 101,     // period too long for wb
    kErrPoints = 102,     // the sweep ended without both points
    kErrSaturation = 103, // output at a limit during an experiment
    kErrModel = 104,      // invalid model (or a design that is not finite)
    kModelSweepEnd = -1,  // model frequency-response sweep done
};

// These lists generate both the members of S and the rows of kRecord, so a new state value is
// added here once and needs a matching entry in SC2FA::kStat.
#define SC2FA_DOUBLES(X)                                                                       \
    X(x10) X(x20) X(z10) X(z20) X(z30) X(om0) X(som) X(saw) X(sxre) X(sxim) X(ubias0) X(uamp0)   \
    X(wb0) X(wf0) X(qw0) X(alfa0) X(xi0) X(f0) X(w1) X(re1) X(im1) X(w2) X(re2) X(im2) X(ma0)  \
    X(ma1) X(mb0) X(mb1) X(mk0) X(mtau0) X(mom0) X(mxi0) X(mom0hz) X(momrhz) X(rd1) X(rd2)       \
    X(rf11) X(rf12) X(rf21) X(rf22) X(rg1) X(rg2) X(rh1) X(rh2) X(rom) X(omcl1) X(pcl) X(omcl2)  \
    X(df11) X(df12) X(df21) X(df22) X(dg1) X(dg2) X(me) X(uco) X(tt0) X(v30) X(mvtmp) X(v10)     \
    X(v20) X(v40) X(v50) X(cf1) X(cf2) X(cf3) X(cf4) X(cf5)
#define SC2FA_BOOLS(X)                                                                         \
    X(ID0) X(CYCLE0) X(PHASE0) X(RUN0) X(HLD0) X(BRK0) X(SETC0) X(MFR0) X(IDRDY) X(MRDY) X(CRDY) \
    X(CRDY0) X(SCDSGN) X(CTRL) X(INTGF0) X(DISF0)
#define SC2FA_LONGS(X) X(istate) X(inn) X(iphase) X(ipoint) X(istime) X(istn) X(ips0)

struct S {
    SC2FA_DOUBLES(PIDPINS_RECORD_D)
    SC2FA_BOOLS(PIDPINS_RECORD_B)
    SC2FA_LONGS(PIDPINS_RECORD_L)
};

// The member name becomes the UTF-16 pin name handed to XPin, so renaming a member of S also
// changes the name it is stored under.
#define ROW(n) {&S::n, XPin(SC2FA::kStat, u## #n)},
constexpr auto kRecord =
    pidpins::StatRecordOf<S>({SC2FA_DOUBLES(ROW)}, {SC2FA_BOOLS(ROW)}, {SC2FA_LONGS(ROW)});
#undef ROW
// Compares counts, so a field added on one side alone stops the build.
static_assert(kRecord.Count() == SC2FA::kStat.size());

// Discretisation coefficients of a 2x2 matrix F with characteristic polynomial
// s^2 + 2 xi om s + om^2: e^(F T) = a T F + b I and its integral over [0, T] = g F + d I.
struct Disc {
    // a and b tend to 1 as T goes to 0. The three functions below find the coefficients from the
    // eigenvalues alone, so one set serves a whole matrix.
    double a = 0.0, b = 0.0, g = 0.0, d = 0.0;
};

// Complex pair -sigma +- j wd.
Disc DiscComplex(double sigma, double wd, double T)
{
    // Needs wd and M to be nonzero, since both are divisors; a double pole goes to DiscDouble
    // instead.
    const double E = std::exp(-sigma * T), Sn = std::sin(wd * T), Cn = std::cos(wd * T);
    const double M = sigma * sigma + wd * wd;
    return {E * Sn / (wd * T), E * (Cn + sigma * Sn / wd),
            1.0 / M - E * (wd * Cn + sigma * Sn) / (wd * M),
            2.0 * sigma / M -
                E * (2.0 * sigma * wd * Cn + (sigma * sigma - wd * wd) * Sn) / (wd * M)};
}

// Distinct real eigenvalues l1, l2.
Disc DiscReal(double l1, double l2, double T)
{
    // Solves a T l + b = e^(l T) at both eigenvalues. With l1 = -1, l2 = -2 and T = 1, a = 0.2325
    // and b = 0.6004, and -a + b = 0.3679 = e^-1 as required. Equal or zero eigenvalues divide by
    // zero.
    const double e1 = std::exp(l1 * T), e2 = std::exp(l2 * T);
    return {(e2 - e1) / (T * (l2 - l1)), (l2 * e1 - l1 * e2) / (l2 - l1),
            (l2 * e1 - l1 * e2 + l1 - l2) / (l1 * l2 * (l1 - l2)),
            (l2 * l2 * e1 - l1 * l1 * e2 + l1 * l1 - l2 * l2) / (l1 * l2 * (l2 - l1))};
}

// Double eigenvalue l.
Disc DiscDouble(double l, double T)
{
    // Limit of the distinct case: a T l + b matches e^(l T) in both value and slope at l. l must
    // not be zero.
    const double e = std::exp(l * T);
    return {e, e * (1.0 - l * T), e * (T / l - 1.0 / (l * l)) + 1.0 / (l * l),
            e * (2.0 - l * T) / l - 2.0 / l};
}

// The current inputs a step reads more than once.
struct In {
    // Sampled once when the step object is built, so the edge tests and the previous values saved
    // at the end of Run use the same reading.
    double T;
    bool ID, TUNE, HLD, BRK, SETC, MFR, MAN;
    double pv;
};

class Sc2faStep {
public:
    Sc2faStep(SC2FA* b, S& s, double T)
        : m_b(b), s(s), in{T,
                           XInBool(b, SC2FA::IN_ID),
                           XInBool(b, SC2FA::IN_TUNE),
                           XInBool(b, SC2FA::IN_HLD),
                           XInBool(b, SC2FA::IN_BRK),
                           XInBool(b, SC2FA::IN_SETC),
                           XInBool(b, SC2FA::IN_MFR),
                           XInBool(b, SC2FA::IN_MAN),
                           XInDouble(b, SC2FA::IN_PV)}
    {
    }

    void Run();

private:
    double InD(XSHORT i) const { return XInDouble(m_b, i); }
    // Sets the flag and the code but leaves istate alone, so callers that end an experiment must
    // also set the state. StartSweep clears the flag again.
    void Error(XLONG code) const
    {
        XSetOutBool(m_b, SC2FA::OUT_IDE, true);
        XSetOutLong(m_b, SC2FA::OUT_IIDE, code);
    }
    void SetP(int k, double v) const
    {
        XSetOutDouble(m_b, static_cast<XSHORT>(SC2FA::OUT_P1 + k), v);
    }

    bool ModelCheck();
    void StartSweep();
    void BreakSweep();
    void StartModelSweep();
    void SweepStep();
    void WindowEnd();
    void ModelSweepStep();
    void Identify();
    void Controller();
    void LimitOutput();
    void Design();
    void Results();

    SC2FA* m_b;
    S& s;
    const In in;
};

// The model from the parameter inputs; valid when a1 >= 0, a0 >= 0 and b0 is not negative.
bool Sc2faStep::ModelCheck()
{
    // Overwrites the model in s even when the check then fails. A NaN a0 or a1 is rejected here; a
    // NaN b0 passes and is caught by the finite check in Design.
    s.mb1 = InD(SC2FA::IN_MB1P);
    s.mb0 = InD(SC2FA::IN_MB0P);
    s.ma1 = InD(SC2FA::IN_MA1P);
    s.ma0 = InD(SC2FA::IN_MA0P);
    return s.ma1 >= 0.0 && s.ma0 >= 0.0 && !(s.mb0 < 0.0);
}

// Order matters: the mode branch computes mvtmp, LimitOutput turns it into mv, and Design follows,
// so new gains take effect on the next step. Results comes after Design so that it can publish a
// fresh design at once.
void Sc2faStep::Run()
{
    // First step after a cold start. With ID off, the model comes from the parameter inputs, and
    // CTRL stays off until Design has made gains for it.
    if (s.CYCLE0) {
        s.ID0 = in.ID;
        s.istate = kIdle;
        if (!s.ID0) {
            if (ModelCheck()) {
                s.mvtmp = 0.0;
                s.MRDY = true;
                s.CTRL = false;
                s.SCDSGN = true;
            } else {
                Error(kErrModel);
            }
        }
        s.CYCLE0 = false;
    }
    // Tests the stored ID0, which is refreshed at the end of the step, so a change of ID takes
    // effect one step later.
    if (s.ID0) {
        // Requests act on a rising edge and are tested before the switch, so a sweep started or
        // broken here already runs its new state in this step. Starting a sweep also blocks a
        // model sweep requested in the same step, because it clears MRDY.
        if (in.TUNE && !s.RUN0 && s.istate == kIdle)
            StartSweep();
        if (in.BRK && !s.BRK0 && s.istate != kIdle)
            BreakSweep();
        if (in.MFR && !s.MFR0 && s.MRDY && s.istate == kIdle)
            StartModelSweep();
        switch (s.istate) {
        case kIdle:
            s.ID0 = in.ID;
            if (in.SETC && !s.SETC0 && s.MRDY)
                s.SCDSGN = true;
            break;
        case kSweep:
            SweepStep();
            break;
        case kIdentify:
            Identify();
            break;
        case kIdentified:
            // Tests the level, not the edge used in the idle state, so a SETC held on throughout
            // the experiment still triggers a design. This state lasts one step.
            if (in.SETC)
                s.SCDSGN = true;
            s.istate = kIdle;
            break;
        case kModelSweep:
            ModelSweepStep();
            break;
        default:
            break;
        }
    } else if (s.CTRL) {
        Controller();
    }
    // Saved after the edge tests that compare against them. HLD0 is missing here on purpose of its
    // use: WindowEnd updates it, at its own pace.
    s.RUN0 = in.TUNE;
    s.BRK0 = in.BRK;
    s.MFR0 = in.MFR;
    s.SETC0 = in.SETC;
    s.ID0 = in.ID;
    LimitOutput();
    if (s.SCDSGN)
        Design();
    Results();
    // Updated after Results, so a changed ips or a new design is reported once.
    s.ips0 = XInLong(m_b, SC2FA::IN_IPS);
    s.CRDY0 = s.CRDY;
}

// ---- Controller -------------------------------------------------------------------------------

void Sc2faStep::Controller()
{
    // Copy for undoing the whole state update if the step yields a value that is not finite.
    const S old = s;
    const double T = in.T, pv = in.pv;
    // Feedback on the observer states v10 and v20, which were predicted for this instant by the
    // previous step, plus the feedforward input.
    s.mvtmp = -s.cf1 * s.v10 - s.cf2 * s.v20 + InD(SC2FA::IN_DV);
    s.me = pv - InD(SC2FA::IN_SP);
    XSetOutDouble(m_b, SC2FA::OUT_DE, -s.me);
    if (s.DISF0) {
        // Both new states are computed before either is stored, because each depends on the old
        // v40 and v50; the output uses the old values as well.
        const double n4 = s.df11 * s.v40 + s.df12 * s.v50 + s.dg1 * s.me;
        const double n5 = s.df21 * s.v40 + s.df22 * s.v50 + s.dg2 * s.me;
        s.mvtmp = s.mvtmp - s.cf4 * s.v40 - s.cf5 * s.v50;
        s.v40 = n4;
        s.v50 = n5;
    }
    if (s.INTGF0) {
        const double tt = InD(SC2FA::IN_TT);
        // A tracking time below one period is raised to T, which keeps the correction factor T /
        // tt0 at 1 or less. A NaN also ends up as T.
        s.tt0 = tt > T ? tt : T;
        s.mvtmp = s.mvtmp - s.cf3 * s.v30;
        // uco is still the limited output of the previous step. If TV is below it, v30 rises and a
        // positive cf3 pulls the output down: T = 0.1, tt0 = 2, TV = 80, uco = 100 and me = 0 add
        // 0.1 * 20 / 2 = 1 to v30.
        s.v30 = s.v30 + T * (s.me - (InD(SC2FA::IN_TV) - s.uco) / s.tt0);
    }
    if (in.MAN) {
        // Manual mode clears the states in each step, so the integral and disturbance parts start
        // from zero on return to automatic.
        s.uco = s.mvtmp = InD(SC2FA::IN_HV);
        s.v10 = s.v20 = s.v30 = s.v40 = s.v50 = 0.0;
    } else {
        s.uco = s.mvtmp;
    }
    // Limits come before the observer update, so that the observer is driven by the limited output
    // rather than the unlimited demand.
    const double lo = InD(SC2FA::IN_LOLIM), hi = InD(SC2FA::IN_HILIM);
    if (s.uco <= lo)
        s.uco = lo;
    else if (s.uco >= hi)
        s.uco = hi;
    s.mvtmp = s.uco;
    const double n1 = s.rf11 * s.v10 + s.rf12 * s.v20 + s.rg1 * s.uco + s.rh1 * pv;
    const double n2 = s.rf21 * s.v10 + s.rf22 * s.v20 + s.rg2 * s.uco + s.rh2 * pv;
    // Must precede the assignment of v10 and v20: the estimate belongs to the current pv, while n1
    // and n2 are already the prediction for the next step.
    XSetOutDouble(m_b, SC2FA::OUT_EPV, s.mb0 * s.v10 + s.mb1 * s.v20);
    s.v10 = n1;
    s.v20 = n2;
    // A step that would not leave finite numbers (a NaN input) is not taken: the states and
    // the output stay as they were.
    if (!std::isfinite(s.uco) || !std::isfinite(s.v10) || !std::isfinite(s.v20) ||
        !std::isfinite(s.v30) || !std::isfinite(s.v40) || !std::isfinite(s.v50))
        s = old;
    // Placed after the rollback, which would otherwise discard the request. An identified model is
    // reused as it stands; without one the parameter inputs are read again.
    if (in.SETC && !s.SETC0 && s.MRDY) {
        if (s.IDRDY || ModelCheck())
            s.SCDSGN = true;
        else
            Error(kErrModel);
    }
}

// mv = mvtmp within [lolim, hilim]; a limit reached during an experiment ends it (103). A
// value that is not a finite number never reaches mv, whether it came in or from a limit
// (lolim +inf, hilim -inf): the last mv and SAT stay.
void Sc2faStep::LimitOutput()
{
    const double lo = InD(SC2FA::IN_LOLIM), hi = InD(SC2FA::IN_HILIM);
    double mv = s.mvtmp;
    bool bSat = false;
    // Touching a limit counts as reaching it: with limits 0 and 100, an mvtmp of exactly 100 sets
    // SAT.
    if (std::isfinite(mv)) {
        if (mv <= lo) {
            mv = lo;
            bSat = true;
        } else if (mv >= hi) {
            mv = hi;
            bSat = true;
        }
    }
    if (!std::isfinite(mv)) {
        mv = XOutDouble(m_b, SC2FA::OUT_MV);
        bSat = XOutBool(m_b, SC2FA::OUT_SAT);
    }
    s.mvtmp = mv;
    if (bSat && XOutBool(m_b, SC2FA::OUT_IDBSY)) {
        Error(kErrSaturation);
        s.istate = kIdle;
    }
    XSetOutBool(m_b, SC2FA::OUT_SAT, bSat);
    XSetOutDouble(m_b, SC2FA::OUT_MV, s.mvtmp);
}

// p1..p6 as ips selects, when ips changed with a model ready or a design was just made.
void Sc2faStep::Results()
{
    const XLONG ips = XInLong(m_b, SC2FA::IN_IPS);
    if (!((ips != s.ips0 && s.MRDY) || (s.CRDY && !s.CRDY0)))
        return;
    double p[6];
    switch (ips) {
    case 0:
        p[0] = s.w1, p[1] = s.re1, p[2] = s.im1, p[3] = s.w2, p[4] = s.re2, p[5] = s.im2;
        break;
    case 1:
        p[0] = s.mb1, p[1] = s.mb0, p[2] = s.ma1, p[3] = s.ma0, p[4] = 0.0, p[5] = 0.0;
        break;
    case 2:
        p[0] = s.mk0, p[1] = s.mtau0, p[2] = s.mom0, p[3] = s.mxi0, p[4] = s.mom0hz,
        p[5] = s.momrhz;
        break;
    case 3:
        p[0] = s.cf1, p[1] = s.cf2, p[2] = s.cf3, p[3] = s.cf4, p[4] = s.cf5, p[5] = 0.0;
        break;
    // An ips outside 0 to 3 leaves p1 to p6 as they are.
    default:
        return;
    }
    for (int k = 0; k < 6; ++k)
        SetP(k, p[k]);
}

// ---- Frequency sweeps -------------------------------------------------------------------------

void Sc2faStep::StartSweep()
{
    const double T = in.T;
    s.istate = kSweep;
    XSetOutBool(m_b, SC2FA::OUT_IDE, false);
    XSetOutLong(m_b, SC2FA::OUT_IIDE, 0);
    // The old model is withdrawn, which blocks SETC and MFR until Identify has accepted a new one.
    s.MRDY = false;
    s.ubias0 = InD(SC2FA::IN_UBIAS);
    s.uamp0 = InD(SC2FA::IN_UAMP);
    const double wb = InD(SC2FA::IN_WB), wf = InD(SC2FA::IN_WF);
    s.wb0 = wb;
    // With T = 0.1 the limit is 3.14 rad/s, so wf = 10 is lowered to 3.14 and reported as 10,
    // whereas a wb above the limit is refused.
    const double W = kSweepLimitT / T;
    if (wf > W) {
        s.wf0 = W;
        if (wb > W) {
            Error(kErrPeriod);
            s.istate = kIdle;
        } else {
            XSetOutLong(m_b, SC2FA::OUT_IIDE, kWfLimited);
        }
    } else {
        s.wf0 = wf;
    }
    // Per-step frequency factor cp^(-T wb / 2 pi). Over one period of the start frequency the
    // sweep frequency is multiplied by 1 / cp, so cp = 0.5 doubles it; cp must be positive and
    // below 1 for the sweep to rise.
    s.qw0 = std::exp((-T * wb / kTwoPi) * std::log(InD(SC2FA::IN_CP)));
    s.alfa0 = InD(SC2FA::IN_ALFA);
    s.xi0 = InD(SC2FA::IN_XI);
    s.om0 = wb;
    // Generator and observer both start at sine 0 and cosine 1. The nonzero z20 matters, because
    // SweepStep divides by the length of (z10, z20).
    s.x10 = 0.0, s.x20 = 1.0, s.z10 = 0.0, s.z20 = 1.0, s.z30 = 0.0;
    s.som = s.saw = s.sxre = s.sxim = 0.0;
    // The negative start of inn is the settling time: stime = 2 with T = 0.01 gives inn = -200,
    // and the frequency stays at wb for 200 steps. The INT32_MIN case is separate because its
    // negation would overflow.
    s.istime = XTruncLong(InD(SC2FA::IN_STIME) / T);
    s.inn = s.istime == INT32_MIN ? INT32_MAX : -s.istime;
    s.iphase = 0;
    s.PHASE0 = true;
    // ipoint is -1 while waiting for the first point, 1 while settling on it, -2 and 2 likewise
    // for the second, and -3 once both are recorded.
    s.ipoint = -1;
    s.mvtmp = 0.0;
    for (XSHORT o : {SC2FA::OUT_EPV, SC2FA::OUT_W, SC2FA::OUT_XRE, SC2FA::OUT_XIM})
        XSetOutDouble(m_b, o, 0.0);
    XSetOutBool(m_b, SC2FA::OUT_IDBSY, true);
}

// Stopping early is accepted once both points are recorded; the fit then runs in the same step.
void Sc2faStep::BreakSweep()
{
    s.mvtmp = 0.0;
    if (s.ipoint == -3) {
        s.istate = kIdentify;
    } else {
        Error(kErrPoints);
        s.istate = kIdle;
    }
}

// Uses equal ratios between frequencies: wb = 0.1 and wf = 10 give a factor of 100^(1/1000), about
// 1.0046. Both must be positive for the logarithms. om0 and qw0 are shared with the experiment
// sweep, which is possible because this starts from the idle state.
void Sc2faStep::StartModelSweep()
{
    const double wb = InD(SC2FA::IN_WB);
    s.qw0 = std::exp((std::log(InD(SC2FA::IN_WF)) - std::log(wb)) / kModelSweepSteps);
    s.om0 = wb;
    for (XSHORT o : {SC2FA::OUT_W, SC2FA::OUT_XRE, SC2FA::OUT_XIM})
        XSetOutDouble(m_b, o, 0.0);
    XSetOutBool(m_b, SC2FA::OUT_IDBSY, true);
    s.istate = kModelSweep;
}

// Advances a sine generator and an observer that splits pv into a sine part (z10, z20) and a
// constant part z30. Comparing the sine part with the generator gives the gain and phase at the
// current frequency, which are summed for WindowEnd.
void Sc2faStep::SweepStep()
{
    if (s.om0 >= s.wf0) {
        XSetOutBool(m_b, SC2FA::OUT_IDBSY, false);
        s.mvtmp = 0.0;
        if (s.ipoint == -3) {
            s.istate = kIdentify;
        } else {
            Error(kErrPoints);
            s.istate = kIdle;
        }
        return;
    }
    const double T = in.T, w = s.om0;
    const double cs = std::cos(w * T), sn = std::sin(w * T);
    // Observer gains: a real pole near -alfa w and a pair of natural frequency alfa w and
    // damping xi.
    const double a = s.alfa0, xi = s.xi0;
    // Continuous-time gains. Together with -a^3 w in L3 they give the error polynomial (s + a
    // w)(s^2 + 2 xi a w s + a^2 w^2), so the observer speeds up along with the sweep.
    const double g1 = w * a * (a * a - 2.0 * xi - 1.0), g2 = w * (1.0 - a * a * (2.0 * xi + 1.0));
    // Integrates the gains over one period through the rotation by w T; w must not be zero.
    const double L1 = (sn * g1 - (cs - 1.0) * g2) / w, L2 = ((cs - 1.0) * g1 + sn * g2) / w;
    const double L3 = T * (-a * a * a * w);
    // An exact rotation, so the generator keeps its amplitude while the frequency changes.
    const double nx1 = cs * s.x10 + sn * s.x20, nx2 = -sn * s.x10 + cs * s.x20;
    s.mvtmp = s.uamp0 * s.x10 + s.ubias0;
    const double e = (s.z10 + s.z30) - in.pv;
    XSetOutDouble(m_b, SC2FA::OUT_EPV, s.z10 + s.z30);
    const double nz1 = cs * s.z10 + sn * s.z20 + L1 * e;
    const double nz2 = -sn * s.z10 + cs * s.z20 + L2 * e;
    const double nz3 = s.z30 + L3 * e;
    const double r = std::sqrt(s.z10 * s.z10 + s.z20 * s.z20);
    const double A = r / s.uamp0;
    // Cosine and sine of the phase lead of z over x. For x = (0, 1), z = (-0.5, 0) and uamp0 = 1,
    // A is 0.5, cphi 0 and sphi -1: a gain of 0.5 at -90 degrees.
    const double cphi = (s.x10 * s.z10 + s.x20 * s.z20) / r;
    const double sphi = (s.x20 * s.z10 - s.x10 * s.z20) / r;
    if (s.inn >= 1) {
        s.som += s.om0;
        s.saw += A;
        s.sxre += A * cphi;
        s.sxim += A * sphi;
        if (s.inn >= XInLong(m_b, SC2FA::IN_IAVG))
            WindowEnd();
    }
    // Stored last, because the output, the error and the phase above all need the values of the
    // current instant.
    s.x10 = nx1, s.x20 = nx2, s.z10 = nz1, s.z20 = nz2, s.z30 = nz3;
    s.inn = XSatInc(s.inn);
    if (s.ipoint > 0)
        s.istn = XSatInc(s.istn);
    // The frequency stands still during the initial settling, while HLD is on and while a point is
    // settling (ipoint above 0).
    if (!in.HLD && s.inn > 0 && s.ipoint < 0)
        s.om0 = s.qw0 * s.om0;
}

// Closes an averaging window: publishes the mean response, unwraps its phase and decides whether
// the window becomes one of the two model points. Runs from SweepStep before inn is incremented,
// so the reset to 0 makes the next window start at 1.
void Sc2faStep::WindowEnd()
{
    const double n = static_cast<double>(XInLong(m_b, SC2FA::IN_IAVG));
    s.som /= n, s.saw /= n, s.sxre /= n, s.sxim /= n;
    XSetOutDouble(m_b, SC2FA::OUT_W, s.som);
    const double phi = std::atan2(s.sxim, s.sxre);
    if (s.PHASE0) {
        s.f0 = phi;
        s.PHASE0 = false;
    }
    // atan2 jumps by a full turn at 180 degrees. Going from -170 to 170 gives d = 340 degrees,
    // iphase becomes 1 and deg is 170 - 360 = -190, so the phase keeps falling smoothly past the
    // threshold tests.
    const double d = phi - s.f0;
    if (d > kPi)
        s.iphase = XSatInc(s.iphase);
    else if (d < -kPi && s.iphase > INT32_MIN)
        --s.iphase;
    const double deg = (phi - kTwoPi * s.iphase) * 180.0 / kPi;
    s.f0 = phi;
    XSetOutDouble(m_b, SC2FA::OUT_XRE, s.sxre);
    XSetOutDouble(m_b, SC2FA::OUT_XIM, s.sxim);
    if (!XInBool(m_b, SC2FA::IN_MANF)) {
        // Crossing the threshold freezes the frequency by making ipoint positive. The point is
        // taken from a later window, once istn shows that the settling time has passed; with a
        // zero settling time the present window is used.
        if (s.ipoint == -1 && deg < InD(SC2FA::IN_PH1)) {
            s.istn = 0;
            s.ipoint = 1;
        } else if (s.ipoint == -2 && deg < InD(SC2FA::IN_PH2)) {
            s.istn = 0;
            s.ipoint = 2;
        }
        if (s.ipoint > 0 && s.istn >= s.istime) {
            if (s.ipoint == 1) {
                s.w1 = s.som, s.re1 = s.sxre, s.im1 = s.sxim;
                s.ipoint = -2;
                SetP(0, s.w1), SetP(1, s.re1), SetP(2, s.im1);
            }
            if (s.ipoint == 2) {
                s.w2 = s.som, s.re2 = s.sxre, s.im2 = s.sxim;
                s.ipoint = -3;
                SetP(3, s.w2), SetP(4, s.re2), SetP(5, s.im2);
            }
        }
    } else if (!in.HLD && s.HLD0) {
        // Manual selection: releasing HLD records the window just ended. HLD is compared between
        // window ends, so a release and a new hold within one window go unnoticed.
        if (s.ipoint == -1) {
            s.w1 = s.som, s.re1 = s.sxre, s.im1 = s.sxim;
            s.ipoint = -2;
        } else if (s.ipoint == -2) {
            s.w2 = s.som, s.re2 = s.sxre, s.im2 = s.sxim;
            s.ipoint = -3;
        }
    }
    XSetOutLong(m_b, SC2FA::OUT_IIDE, s.ipoint);
    s.HLD0 = in.HLD;
    s.som = s.saw = s.sxre = s.sxim = 0.0;
    s.inn = 0;
}

// One point of the model's frequency response (b1 jw + b0) / (a0 - w^2 + j a1 w) per step.
void Sc2faStep::ModelSweepStep()
{
    const double w = s.om0;
    // Multiplies by the conjugate of the denominator; D is the squared magnitude of that
    // denominator.
    const double re = s.ma0 - w * w;
    const double D = re * re + (s.ma1 * w) * (s.ma1 * w);
    XSetOutDouble(m_b, SC2FA::OUT_XRE, (s.mb0 * re + s.mb1 * w * s.ma1 * w) / D);
    XSetOutDouble(m_b, SC2FA::OUT_XIM, (s.mb1 * w * re - s.mb0 * s.ma1 * w) / D);
    XSetOutDouble(m_b, SC2FA::OUT_W, w);
    s.om0 = w * s.qw0;
    if (s.om0 > InD(SC2FA::IN_WF)) {
        XSetOutBool(m_b, SC2FA::OUT_IDBSY, false);
        s.istate = kIdle;
        XSetOutLong(m_b, SC2FA::OUT_IIDE, kModelSweepEnd);
    }
}

// ---- Identification and design ----------------------------------------------------------------

// Fits K (tau s + 1) / (s^2/w0^2 + 2 xi s/w0 + 1) to the two recorded points.
void Sc2faStep::Identify()
{
    // With a = 1/w0^2 and b = 2 xi/w0, equating K and K tau at both points leaves two linear
    // equations, a Q1 + b Q2 = Q3 and a Q4 + b Q5 = Q6, solved by Cramer's rule. Two identical
    // points make this 0/0, and the NaN fails the model check below.
    const double w1 = s.w1, re1 = s.re1, im1 = s.im1, w2 = s.w2, re2 = s.re2, im2 = s.im2;
    const double Q1 = re2 * w2 * w2 - re1 * w1 * w1, Q2 = im2 * w2 - im1 * w1, Q3 = re2 - re1;
    const double Q4 = im2 * w1 * w2 * w2 - im1 * w1 * w1 * w2;
    const double Q5 = re1 * w1 * w2 - re2 * w1 * w2, Q6 = im2 * w1 - im1 * w2;
    const double D = Q5 * Q1 - Q2 * Q4;
    const double a = (Q3 * Q5 - Q2 * Q6) / D, b = (Q6 * Q1 - Q3 * Q4) / D;
    s.mk0 = re1 * (1.0 - a * w1 * w1) - im1 * b * w1;
    s.mtau0 = (re1 * b * w1 + im1 * (1.0 - a * w1 * w1)) / (s.mk0 * w1);
    // A negative a yields NaN here, which also ends in the model check.
    s.mom0 = 1.0 / std::sqrt(a);
    s.mxi0 = b / (2.0 * s.mom0 * a);
    s.mom0hz = s.mom0 / kTwoPi;
    // Damped frequency, or 0 when the poles are real. For a = 0.25 and b = 0.5, w0 is 2, xi 0.5
    // and the result 1.732 rad/s, or 0.276 Hz.
    const double q = -b * b + 4.0 * a;
    s.momrhz = q >= 0.0 ? (std::sqrt(q) / (2.0 * a)) / kTwoPi : 0.0;
    s.ma0 = s.mom0 * s.mom0;
    s.ma1 = 2.0 * s.mxi0 * s.mom0;
    s.mb0 = s.mk0 * s.mom0 * s.mom0;
    s.mb1 = s.mk0 * s.mtau0 * s.mom0 * s.mom0;
    if (s.ma1 >= 0.0 && s.ma0 >= 0.0 && !(s.mb0 < 0.0)) {
        // Makes later SETC requests in the controller keep this model instead of reading the
        // parameter inputs.
        s.IDRDY = true;
        s.MRDY = true;
        s.istate = kIdentified;
    } else {
        Error(kErrModel);
        s.istate = kIdle;
    }
}

// Observer, disturbance model and state-feedback gains from the model and the design inputs.
// The result is taken only when every gain and matrix is a finite number; otherwise the
// design is refused (104) and the previous one stays in use.
void Sc2faStep::Design()
{
    // Work happens on a copy, so a refused design leaves the running gains untouched.
    S n = s;
    const double T = in.T;
    const double a0 = n.ma0, a1 = n.ma1, b0 = n.mb0, b1 = n.mb1;
    // Frequency form.
    const double bb = a1 / a0;
    n.mk0 = b0 / a0;
    n.mtau0 = b1 / b0;
    n.mom0 = 1.0 / std::sqrt(1.0 / a0);
    n.mxi0 = bb / (2.0 * n.mom0 * (1.0 / a0));
    n.mom0hz = n.mom0 / kTwoPi;
    const double q = -bb * bb + 4.0 / a0;
    n.momrhz = q >= 0.0 ? (std::sqrt(q) / (2.0 / a0)) / kTwoPi : 0.0;
    // Poles.
    const double rxi = InD(SC2FA::IN_RXI);
    // Pole frequencies are given relative to the natural frequency of the model, so the same
    // inputs suit slow and fast processes.
    n.rom = InD(SC2FA::IN_RALFA) * n.mom0;
    n.omcl1 = InD(SC2FA::IN_ACL1) * std::sqrt(a0);
    n.pcl = InD(SC2FA::IN_APCL) * std::sqrt(a0);
    n.omcl2 = InD(SC2FA::IN_ACL2) * std::sqrt(a0);
    // Observer F = A - L h with characteristic polynomial s^2 + 2 rxi rom s + rom^2.
    const double N = b0 * b0 - b1 * (b0 * a1 - a0 * b1);
    const double c1 = 2.0 * rxi * n.rom - a1, c0 = n.rom * n.rom - a0;
    // N becomes zero when the model's zero cancels one of its poles. The observer gains then are
    // not finite and the design is refused.
    n.rd1 = (b0 * c1 - b1 * c0) / N;
    n.rd2 = (-(b0 * a1 - a0 * b1) * c1 + b0 * c0) / N;
    const double F11 = -n.rd1 * b0, F12 = 1.0 - n.rd1 * b1;
    const double F21 = -a0 - n.rd2 * b0, F22 = -a1 - n.rd2 * b1;
    if (XPrintEnabled(kProgressMask) && (m_b->GetRTFlags() & XRTF_TRACE) != 0)
        dPrint(kProgressMask, u"SC2FA: OSERVER MATRIX C - case, f11,f12,f21,f22 :%f %f %f %f\n",
               F11, F12, F21, F22);
    Disc c;
    // The damping picks the formula, since each one divides by zero outside its own case. A NaN
    // damping enters no branch but still reaches the gains through c1.
    if (rxi < 1.0) {
        const double sigma = rxi * n.rom;
        c = DiscComplex(sigma, n.rom * std::sqrt(1.0 - rxi * rxi), T);
    } else if (rxi > 1.0) {
        const double dl = (F11 - F22) * (F11 - F22) + 4.0 * F12 * F21;
        c = DiscReal(((F11 + F22) + std::sqrt(dl)) / 2.0, ((F11 + F22) - std::sqrt(dl)) / 2.0, T);
    } else if (rxi == 1.0) {
        c = DiscDouble((F11 + F22) / 2.0, T);
    }
    n.rf11 = c.a * F11 * T + c.b;
    n.rf12 = c.a * F12 * T;
    n.rf21 = c.a * F21 * T;
    n.rf22 = c.a * F22 * T + c.b;
    n.rg1 = c.g * F12;
    n.rg2 = c.g * F22 + c.d;
    n.rh1 = c.g * (F11 * n.rd1 + F12 * n.rd2) + c.d * n.rd1;
    n.rh2 = c.g * (F21 * n.rd1 + F22 * n.rd2) + c.d * n.rd2;
    // Disturbance model q'' + d1 q' + d0 q = e, discretised alike.
    const bool bDis = XInBool(m_b, SC2FA::IN_DISF), bInt = XInBool(m_b, SC2FA::IN_INTGF);
    const double dom = InD(SC2FA::IN_DOM), dxi = InD(SC2FA::IN_DXI);
    const double d0 = dom * dom, d1 = 2.0 * dxi * dom;
    // Without the disturbance model, the df and dg values of the previous design are carried along
    // unused. With it, dom = 0 divides by zero and the design is refused.
    if (bDis) {
        if (dxi < 1.0) {
            c = DiscComplex(dxi * dom, dom * std::sqrt(1.0 - dxi * dxi), T);
        } else if (dxi > 1.0) {
            const double r = std::sqrt(dxi * dxi - 1.0);
            c = DiscReal(dom * (-dxi + r), dom * (-dxi - r), T);
        } else if (dxi == 1.0) {
            c = DiscDouble(-dom * dxi, T);
        }
        n.df11 = c.b;
        n.df12 = c.a * T;
        n.df21 = -c.a * d0 * T;
        n.df22 = -c.a * d1 * T + c.b;
        n.dg1 = c.g;
        n.dg2 = -c.g * d1 + c.d;
    }
    // State feedback: the closed loop's characteristic polynomial is the product of the pole
    // pair (omcl1, xicl1), the real pole pcl with integral action, and the pair (omcl2, xicl2)
    // with the disturbance model.
    const double w1 = n.omcl1, x1 = InD(SC2FA::IN_XICL1), w2 = n.omcl2, x2 = InD(SC2FA::IN_XICL2);
    const double p = n.pcl;
    n.cf3 = n.cf4 = n.cf5 = 0.0;
    if (!bInt && !bDis) {
        // Matches s^2 + (a1 + cf2) s + (a0 + cf1) to the pole pair. For a0 = 4, a1 = 1, w1 = 3 and
        // x1 = 0.7, cf1 is 5 and cf2 is 3.2.
        n.cf1 = w1 * w1 - a0;
        n.cf2 = 2.0 * x1 * w1 - a1;
    } else if (bInt && !bDis) {
        // The last term removes what cf3 contributes to the s coefficient through b1. Integral
        // action needs a nonzero b0.
        n.cf1 = w1 * w1 + 2.0 * x1 * w1 * p - a0 - (b1 / b0) * w1 * w1 * p;
        n.cf2 = 2.0 * x1 * w1 + p - a1;
        n.cf3 = w1 * w1 * p / b0;
    } else if (!bInt) {
        // A1 to A4 are the coefficients of the product of the two pole pairs, from s^3 down to the
        // constant. Nd is zero when the process zero coincides with a root of the disturbance
        // model.
        const double A1 = 2.0 * (x1 * w1 + x2 * w2);
        const double A2 = w2 * w2 + 4.0 * x1 * x2 * w1 * w2 + w1 * w1;
        const double A3 = 2.0 * w1 * w2 * (x1 * w2 + x2 * w1);
        const double A4 = w1 * w1 * w2 * w2;
        const double Nd = b0 * b0 - d1 * b0 * b1 + d0 * b1 * b1;
        n.cf1 = ((A4 - a0 * d0) * b1 * b1 +
                 ((-A3 + a0 * d1 + (A1 - d1) * d0) * b1 + (-a0 + A2 + (d1 - A1) * d1 - d0) * b0) *
                     b0) /
                Nd;
        n.cf2 = -a1 - d1 + A1;
        n.cf4 = ((-d1 * A4 + (A3 + (d1 - A1) * d0) * d0) * b1 +
                 (A4 + (-A2 + (A1 - d1) * d1 + d0) * d0) * b0) /
                Nd;
        n.cf5 = ((-A4 + (A2 + (d1 - A1) * d1 - d0) * d0) * b1 +
                 (A3 + (-A2 + (A1 - d1) * d1) * d1 + (2.0 * d1 - A1) * d0) * b0) /
                Nd;
    } else {
        // B1 to B4 belong to the two pairs; multiplying by (s + p) gives P and C2 to C5 of the
        // fifth-order target polynomial.
        const double B1 = 2.0 * x1 * w1 + 2.0 * x2 * w2, P = B1 + p;
        const double B2 = w1 * w1 + 4.0 * x1 * w1 * x2 * w2 + w2 * w2, C2 = B2 + B1 * p;
        const double B3 = 2.0 * w1 * w1 * x2 * w2 + 2.0 * w2 * w2 * x1 * w1, C3 = B3 + B2 * p;
        const double B4 = w1 * w1 * w2 * w2, C4 = B4 + B3 * p, C5 = B4 * p;
        const double Nd = b0 * b0 - b0 * d1 * b1 + d0 * b1 * b1;
        n.cf2 = -a1 - d1 + P;
        n.cf3 = C5 / (b0 * d0);
        const double U3 = -d0 * d0 * d0 * P * b1 + b0 * d0 * d0 * d0 - C5 * d0 * b1 +
                          C3 * d0 * d0 * b1 + d0 * d0 * d0 * d1 * b1 + b1 * d1 * d1 * C5;
        const double U4 = -b0 * C5 * d1 - b0 * d0 * d0 * d1 * d1 - b0 * d0 * d0 * C2 +
                          b0 * C4 * d0 - b1 * d1 * C4 * d0 + b0 * d0 * d0 * d1 * P;
        n.cf4 = (U3 + U4) / (Nd * d0);
        const double U5 = b0 * C5 - 2.0 * b0 * d0 * d0 * d1 + b0 * d0 * d0 * P +
                          b0 * d1 * d1 * d1 * d0 - b0 * d1 * d1 * P * d0 + b0 * d1 * C2 * d0;
        const double U6 = -b0 * C3 * d0 - C5 * d1 * b1 - d0 * d0 * d1 * d1 * b1 +
                          d0 * d0 * d1 * P * b1 + d0 * d0 * d0 * b1 - d0 * d0 * C2 * b1 +
                          C4 * d0 * b1;
        n.cf5 = -(U5 + U6) / (Nd * d0);
        // cf1 from the s^3 coefficient of the closed loop,
        // (a0 + cf1) + (P - d1) d1 + d0 + b1 (cf3 + cf5) = C2, so that the loop gets the
        // target poles.
        n.cf1 = C2 - (P - d1) * d1 - d0 - b1 * (n.cf3 + n.cf5) - a0;
    }
    // Covers the gains and matrices that Controller multiplies by; a newly added one belongs in
    // this list too.
    const double aCheck[] = {n.cf1,  n.cf2,  n.cf3,  n.cf4,  n.cf5,  n.rf11, n.rf12, n.rf21,
                             n.rf22, n.rg1,  n.rg2,  n.rh1,  n.rh2,  n.df11, n.df12, n.df21,
                             n.df22, n.dg1,  n.dg2};
    for (double v : aCheck) {
        if (!std::isfinite(v)) {
            // Drops the request, otherwise the same failing design would be repeated in the next
            // step.
            s.SCDSGN = false;
            Error(kErrModel);
            return;
        }
    }
    s = n;
    // The structure flags are stored with the gains, so switching INTGF or DISF has no effect on
    // the controller until the next design.
    s.INTGF0 = bInt;
    s.DISF0 = bDis;
    s.CRDY = true;
    s.CRDY0 = false;
    s.SCDSGN = false;
    s.CTRL = true;
    // The integral and disturbance states are restarted for the new gains, while the observer
    // states v10 and v20 carry over.
    s.v30 = s.v40 = s.v50 = 0.0;
    const std::pair<XSHORT, double> aBack[] = {{SC2FA::IN_MB1P, s.mb1},
                                               {SC2FA::IN_MB0P, s.mb0},
                                               {SC2FA::IN_MA1P, s.ma1},
                                               {SC2FA::IN_MA0P, s.ma0}};
    for (const auto& [i, v] : aBack)
        pidpins::WriteOwnParam(&m_b->GetInAddr(i)->xav, v);
}

}  // namespace

// A warm start leaves the record untouched. A cold start clears flags and controller states but
// not the stored gains, and sets CYCLE0 so that the next step chooses the mode.
XSHORT SC2FA::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    S s = kRecord.Load(this);
    s.CYCLE0 = true;
    s.RUN0 = s.HLD0 = s.BRK0 = s.SETC0 = false;
    s.IDRDY = s.MRDY = s.CRDY = s.CRDY0 = s.SCDSGN = false;
    s.CTRL = true;
    s.v10 = s.v20 = s.v30 = s.v40 = s.v50 = 0.0;
    kRecord.Store(this, s);
    return XR_OK;
}

XSHORT SC2FA::Step()
{
    const double T = GetPeriod();
    // The negated test also rejects a NaN period. The sweep limit and the discretisation divide by
    // T.
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    S s = kRecord.Load(this);
    Sc2faStep(this, s, T).Run();
    kRecord.Store(this, s);
    return XR_OK;
}
