// PIDAT: the controller step and output stage, and the relay autotuner.
#include "PidatBlock.h"

#include <cmath>
#include <numbers>

#include "PidELaw.h"
#include "blocks/XBlockDefCycle.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"

// Runs a PID controller that can tune itself with a relay experiment. Each Step runs the law
// unless the tuner holds the output, calls Tune, then limits and writes the controller's u, the
// manual value or the relay output. Tune hands work to a one-step Tuning object, which loads the
// Tuner record from the state pins, runs the phase in iphase and stores the record back. The
// phases lead from noise measurement through relay switchings at a frequency point to Design,
// which writes new parameters and coefficients. Otherwise OnParamChange fills the coefficient
// states; TBSY0 tells Step who drives the output.
template class XBlockDef<PIDAT>;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr XDWORD kProgressMask = 0x4000;

// Tuner phases.
enum : XLONG {
    kNoise = 1,   // noise estimation with the controller in the loop
    kStart = 2,   // start of the relay experiment
    kPoint = 3,   // set-up of a frequency point
    kRelay = 4,   // relay experiment
    kEnd = 5,     // end of the measurement
    kDesign = 6,  // parameter computation
    kApply = 7,   // application of the parameters
    kIdle = 8,    // idle; clears the busy flags
};

// Result codes of a failed experiment in ite.
constexpr XLONG kErrNoise = 1000;        // signal/noise ratio too low
constexpr XLONG kErrHysteresis = 1001;   // hysteresis too high
constexpr XLONG kErrTermination = 1002;  // too tight termination rule
constexpr XLONG kErrPhase = 1003;        // phase out of interval

// The irtype values that have tuning rules; with others a successful experiment yields zero
// proposals and changes no parameters.
constexpr XLONG kPI = 6, kPID = 7;

// The tuner's states, loaded into a record for the step and stored back after it.
#define PIDAT_TUNER_DOUBLES(X)                                                                  \
    X(mv0) X(uR0) X(uZ) X(en0) X(ef) X(ef0) X(x10) X(x20) X(tauiw) X(aiw) X(biw) X(ciw) X(eniw)  \
    X(ampen) X(efiw) X(efiw0) X(tiw) X(tiw0) X(ampef) X(ampef0) X(peref) X(peref0) X(Sampef)     \
    X(Speref) X(om1) X(rF1) X(iF1) X(omega) X(realF) X(imagF) X(fi) X(fi1) X(fi1e) X(yR0) X(tc)  \
    X(amp_R) X(hys) X(pvmax) X(pvmin) X(mvmax) X(mvmin) X(npp)
#define PIDAT_TUNER_BOOLS(X) X(TUNE0) X(TBSY0) X(RELE) X(RELE0) X(OBSERVE) X(ERESET) X(ARESET)
#define PIDAT_TUNER_LONGS(X) X(ic) X(iw) X(ip) X(ipa) X(imm) X(nn) X(iphase)

struct Tuner {
    PIDAT_TUNER_DOUBLES(PIDPINS_RECORD_D)
    PIDAT_TUNER_BOOLS(PIDPINS_RECORD_B)
    PIDAT_TUNER_LONGS(PIDPINS_RECORD_L)
};

// Each name serves as member and as pin: ROW(hys) gives {&Tuner::hys, XPin(PIDAT::kStat, u"hys")}.
// A new state therefore needs a list entry and a pin of exactly that name.
#define ROW(n) {&Tuner::n, XPin(PIDAT::kStat, u## #n)},
constexpr auto kRecord =
    pidpins::StatRecordOf<Tuner>({PIDAT_TUNER_DOUBLES(ROW)}, {PIDAT_TUNER_BOOLS(ROW)}, {PIDAT_TUNER_LONGS(ROW)});
#undef ROW

constexpr XSHORT kStatIphase = XPin(PIDAT::kStat, u"iphase");
constexpr XSHORT kStatTune0 = XPin(PIDAT::kStat, u"TUNE0");
constexpr XSHORT kStatTbsy0 = XPin(PIDAT::kStat, u"TBSY0");

// Target phase (degrees) of the filter adaptation by a-priori information (1..6) for PI and
// PID: the process is measured where its phase is -180 degrees plus this angle.
constexpr double kTargetPhase[6][2] = {{70, 45}, {50, 20}, {92, 62}, {45, 45}, {45, 45}, {45, 45}};

// Rules of a-priori information 1..3: pk = Ck / M, pti = Ci / w, pb = Cb.
struct ConstRule {
    double ck, ci, cb;
};
constexpr ConstRule kConstRules[3][2] = {
    {{0.6, 1.37, 0.4}, {0.656, 1.826, 0.65}},
    {{0.95, 2.67, 0.0}, {0.82, 2.75, 0.0}},
    {{1.44, 1.75, 0.8}, {1.73, 2.14, 0.6}},
};

// Rules of a-priori information 4..6: c0 exp(c1 x + c2 x^2 + c3 x^3 + c4 x^4) of x = M / k0.
struct Fit {
    double c[5];
    // Without a fit Design takes ptd as pti / 4 for PID and 0 for PI.
    bool bPresent;
};
// Design divides the pk fit by k0 and the two time fits by w1, and takes pb as it is.
struct FitRule {
    Fit pk, pti, ptd, pb;
};
constexpr Fit kNone = {{0, 0, 0, 0, 0}, false};
constexpr FitRule kFitRules[3][2] = {
    {{{{8.9975, -11.5128, 23.7547, -26.534, 11.084}, true},
      {{22.8326, -12.4241, 25.4426, -26.5521, 10.4418}, true},
      kNone,
      {{1.0954, -0.6935, 0.5266, 0.0, -1.8396}, true}},
     {{{20.7465, -11.8631, 22.2933, -23.78, 9.6746}, true},
      {{21.1592, -11.2146, 23.169, -24.95, 10.1737}, true},
      {{0.5826, -0.8719, -0.4667, 3.5968, -2.7357}, true},
      {{0.9761, -0.6611, 0.992, -1.4695, -2.1396}, true}}},
    {{{{10.4233, -11.2889, 21.1485, -21.9215, 8.634}, true},
      {{10.2133, -7.3654, 11.1843, -9.2721, 2.9538}, true},
      kNone,
      {{1.1537, -2.3609, 1.1544, 0.0, -18.3727}, true}},
     {{{14.5814, -8.9105, 15.2834, -16.7762, 6.9908}, true},
      {{4.1245, -4.1813, 9.5096, -11.1783, 4.5046}, true},
      kNone,
      {{0.8403, -8.0691, 15.7411, 0.0, -69.3095}, true}}},
    {{{{25.4318, -14.9882, 27.4059, -26.5741, 9.8578}, true},
      {{7.4804, -5.5169, 5.2577, -1.6652, -0.4223}, true},
      kNone,
      {{1.1637, -3.4318, 3.4163, 0.0, -51.2292}, true}},
     {{{30.067, -12.0663, 20.8296, -20.8018, 7.9666}, true},
      {{1.9674, -0.7084, 1.7377, -3.0197, 1.2953}, true},
      kNone,
      {{0.0989, 5.413, -36.4454, 0.0, 0.0}, true}}},
};

double Eval(const Fit& f, double x)
{
    // Nested form of the polynomial; x = 1 with the first pk row gives 8.9975 exp(-3.2081), about
    // 0.364.
    const double* c = f.c;
    return c[0] * std::exp(x * (x * (x * (x * c[4] + c[3]) + c[2]) + c[1]));
}

}  // namespace

XSHORT PIDAT::Init(XBYTE bWarm)
{
    if (!(GetPeriod() > 0.0))
        return XR_NO_PERIOD;
    return XBlockDef<PIDAT>::Init(bWarm);
}

XSHORT PIDAT::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const XPidECoef c =
        XPidECoefs(XInLong(this, IN_IRTYPE), XInBool(this, IN_RACT), XInDouble(this, IN_K),
                   XInDouble(this, IN_TI), XInDouble(this, IN_TD), XInDouble(this, IN_ND),
                   XInDouble(this, IN_TT), 0.0, T, 2.0);
    if (c.fi == 0.0)
        XSetStatDouble(this, STAT_UI0, 0.0);
    XPidEStoreCoef(this, c);
    // Step reads b from this state and not from the input, because Design puts its proposed pb
    // here too.
    XSetStatDouble(this, STAT_B_, XInDouble(this, IN_B));
    return XR_OK;
}

XSHORT PIDAT::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    const double T = GetPeriod();
    for (XSHORT i : {STAT_V0, STAT_UI0, STAT_Z0, STAT_U, STAT_MV0})
        XSetStatDouble(this, i, 0.0);
    // The previous coefficient starts equal to the present one, so STAT_AP must have been computed
    // by now.
    XSetStatDouble(this, STAT_AP0, XStatDouble(this, STAT_AP));
    XSetStatDouble(this, STAT_B0, XInDouble(this, IN_B));
    Tuner t = kRecord.Load(this);
    t.iphase = kIdle;
    t.ic = t.iw = 0;
    t.ip = 1;
    t.TBSY0 = t.TUNE0 = false;
    t.x20 = t.x10 = t.ef0 = t.en0 = 0.0;
    t.tauiw = 3.0 * T;
    t.tiw = t.eniw = t.efiw0 = t.efiw = 0.0;
    t.ipa = XInLong(this, IN_N1) > 0 ? 1 : 0;
    t.ampef0 = t.ampef = t.peref0 = t.peref = 0.0;
    t.amp_R = XInDouble(this, IN_AMP);
    t.omega = t.realF = t.imagF = 0.0;
    kRecord.Store(this, t);
    XSetOutDouble(this, OUT_MV, 0.0);
    XSetOutDouble(this, OUT_DE, 0.0);
    XSetOutBool(this, OUT_SAT, false);
    return XR_OK;
}

XSHORT PIDAT::Step()
{
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const double sp = XInDouble(this, IN_SP), pv = XInDouble(this, IN_PV);
    // During noise estimation TBSY0 is still false and the law runs; under the relay it rests and
    // its memory stays as it was.
    if (!XStatBool(this, kStatTbsy0)) {
        const XPidECoef c = XPidELoadCoef(this);
        XPidEMem m = XPidELoadMem(this);
        const XPidEIn in = {sp,
                            pv,
                            XInDouble(this, IN_TV),
                            XInDouble(this, IN_DV),
                            XStatDouble(this, STAT_B_),
                            XInDouble(this, IN_C)};
        if (XPidEStepFinite(c, m, in))
            XPidEStoreMem(this, m);
        XSetOutDouble(this, OUT_DE, c.asgn * (sp - pv));
    }
    const double mvT = Tune(T);
    // Counted after Tune has stored the record: the first noise step sees ic = 0, which is why
    // Noise divides by ic + 1.
    if (XStatLong(this, kStatIphase) != kIdle)
        XSetStatLong(this, XPin(kStat, u"ic"), XSatInc(XStatLong(this, XPin(kStat, u"ic"))));
    double m = XInBool(this, IN_MAN) ? XInDouble(this, IN_HV) : XStatDouble(this, STAT_U);
    // Read again, since Tune may have just set or cleared it. The relay output has priority over
    // manual mode.
    if (XStatBool(this, kStatTbsy0))
        m = mvT;
    double mv = 0.0;
    bool bSat = false;
    if (XPidELimit(m, XInDouble(this, IN_LOLIM), XInDouble(this, IN_HILIM), mv, bSat)) {
        XSetStatDouble(this, STAT_MV0, mv);
        XSetOutDouble(this, OUT_MV, mv);
        XSetOutBool(this, OUT_SAT, bSat);
    }
    return XR_OK;
}

namespace {

// The tuner's part of one step: the inputs it reads, its states as one record, and its
// phases. The relay output of the step is mvT (0 when the phase run sets none).
class Tuning {
public:
    // Inputs are read once for the whole step. From here until Run stores the record, a direct
    // write to one of its pins would be lost.
    Tuning(PIDAT* pBlock, double dT)
        : b(pBlock),
          T(dT),
          pv(XInDouble(b, PIDAT::IN_PV)),
          asgn(XStatDouble(b, PIDAT::STAT_ASGN)),
          irtype(XInLong(b, PIDAT::IN_IRTYPE)),
          iainf(XInLong(b, PIDAT::IN_IAINF)),
          mm(XInLong(b, PIDAT::IN_MM)),
          bTrace(XPrintEnabled(kProgressMask) && (b->GetRTFlags() & XRTF_TRACE) != 0),
          t(kRecord.Load(b))
    {
    }

    // Start on a rising TUNE edge while not busy, break, then the phase of the step.
    double Run(bool bTuneEdge, bool bTune, bool bBreak)
    {
        // TBSY0 is false during noise estimation, so a new edge there starts the estimation over.
        if (bTuneEdge && !t.TBSY0) {
            t.iw = t.ic = 0;
            t.pvmin = t.pvmax = pv;
            t.yR0 = t.uR0 = 0.0;
            t.tc = CurrentTime();
            t.iphase = kNoise;
            if (bTrace)
                dPrint(kProgressMask,
                       u"PIDAT:INIT: Ts = %f, e = %f, aiw = %f, biw = %f, ciw = %f\n", T,
                       std::exp(1.0), t.aiw, t.biw, t.ciw);
        }
        t.TUNE0 = bTune;
        // The break comes after the start and so wins in the same step; the edge is used up, and
        // TUNE must fall before it can start again.
        if (bBreak)
            t.iphase = kIdle;
        switch (t.iphase) {
        case kNoise: Noise(); break;
        case kStart:
        case kPoint:
        case kRelay:
            // Start and set-up go on with the relay's work in the same step.
            if (t.iphase == kStart)
                StartRelay();
            if (t.iphase == kPoint)
                SetUpPoint();
            Relay();
            break;
        case kEnd:
        case kDesign:
        case kApply: Design(); break;
        case kIdle:
            // Failure or success leaves TBSY0 set for its own step, so the bias uR0 is still put
            // out; one step later it is cleared here and Step returns to u or hv.
            t.TBSY0 = false;
            XSetOutBool(b, PIDAT::OUT_TBSY, false);
            break;
        default: break;
        }
        kRecord.Store(b, t);
        return mvT;
    }

private:
    // Ends the experiment with an error code in ite; the relay's bias is the output.
    void Fail(XLONG code)
    {
        XSetOutBool(b, PIDAT::OUT_TE, true);
        XSetOutLong(b, PIDAT::OUT_ITE, code);
        mvT = t.uR0;
        t.iphase = kIdle;
    }
    // The deviation filter: two first-order lags of time constant tau, discretised exactly.
    void SetFilter(double tau)
    {
        // With tau = 3 T, aiw is exp(-1/3) = 0.717, biw 0.239 and ciw 0.955; Relay's weights then
        // add up to unit gain at rest.
        t.tauiw = tau;
        t.aiw = std::exp(-T / tau);
        t.biw = (T / tau) * t.aiw;
        t.ciw = ((T + tau) / tau) * t.aiw;
    }
    void Noise();
    void StartRelay();
    void SetUpPoint();
    void Relay();
    void Switching();
    void Design();

    // Members are initialised in declaration order, so b has to stay ahead of those read through
    // it.
    PIDAT* const b;
    const double T, pv, asgn;
    const XLONG irtype, iainf, mm;
    const bool bTrace;
    Tuner t;
    double mvT = 0.0;
};

// Phase 1: noise band and operating point with the controller in the loop.
void Tuning::Noise()
{
    if (pv > t.pvmax)
        t.pvmax = pv;
    if (pv < t.pvmin)
        t.pvmin = pv;
    t.yR0 += pv;
    t.mvmax = t.pvmax;
    t.mvmin = t.pvmin;
    t.uR0 += t.mv0;
    if (ElapsedTime(t.tc) >= XInDouble(b, PIDAT::IN_NTIME)) {
        const double uhys = XInDouble(b, PIDAT::IN_UHYS);
        t.npp = t.pvmax - t.pvmin;
        // uhys wins if given, then the noise band, then 1 % of amp: pv between 49.8 and 50.3 gives
        // 0.5, a constant pv with amp = 10 gives 0.1.
        t.hys = uhys != 0.0 ? uhys
                            : (t.pvmax - t.pvmin != 0.0 ? t.pvmax - t.pvmin
                                                        : 0.01 * XInDouble(b, PIDAT::IN_AMP));
        t.yR0 /= t.ic + 1.0;
        t.uR0 /= t.ic + 1.0;
        t.iphase = kStart;
    }
}

// Phase 2: the relay experiment starts.
void Tuning::StartRelay()
{
    t.RELE0 = t.RELE = true;
    t.OBSERVE = false;
    // With ERESET set, Switching evaluates nothing before the third switching, so the first
    // transient half-periods do not count.
    t.ERESET = true;
    t.ARESET = false;
    t.iw = t.ic = 0;
    t.ip = 1;
    t.nn = 0;
    t.ef0 = t.ef = t.en0 = t.x20 = t.x10 = 0.0;
    SetFilter(3.0 * T);
    t.tiw = t.eniw = t.efiw0 = t.efiw = 0.0;
    t.ampef0 = t.ampef = t.peref0 = t.peref = 0.0;
    t.amp_R = XInDouble(b, PIDAT::IN_AMP);
    t.omega = t.realF = t.imagF = 0.0;
    t.TBSY0 = true;
    XSetOutBool(b, PIDAT::OUT_TBSY, true);
    t.tc = CurrentTime();
    t.iphase = kPoint;
}

// Phase 3: set-up of a frequency point and its target phase, or the end of the measurement.
void Tuning::SetUpPoint()
{
    if (t.ip > t.ipa) {
        t.iphase = kEnd;
    } else {
        t.iw = t.ic = 0;
        t.OBSERVE = false;
        if ((irtype == kPI || irtype == kPID) && iainf >= 1 && iainf <= 6) {
            t.fi = t.fi1 = kTargetPhase[iainf - 1][irtype == kPID ? 1 : 0];
            // nn limits the search: Switching gives up once iw exceeds nn + 1 without convergence.
            t.nn = XInLong(b, PIDAT::IN_N1);
            t.ERESET = true;
        }
        t.iphase = kRelay;
    }
}

// Phase 4, every step: the filtered deviation drives the relay; a switching is evaluated.
void Tuning::Relay()
{
    // asgn gives the deviation the controller's direction of action, so the relay pushes pv back
    // towards yR0.
    const double en = asgn * (t.yR0 - pv);
    const double x1 = t.aiw * t.x10 + t.biw * t.x20 + (1.0 - t.ciw) * en;
    const double x2 = t.aiw * t.x20 + (1.0 - t.aiw) * en;
    t.x10 = x1;
    t.x20 = x2;
    t.ef = x1;
    // Between the two levels the relay keeps its side: with hys = 0.5, x1 = 0.6 turns it on, 0.2
    // leaves it on and -0.5 turns it off.
    if (x1 >= t.hys) {
        t.RELE = true;
        t.uZ = t.amp_R;
    } else if (x1 <= -t.hys) {
        t.RELE = false;
        t.uZ = -t.amp_R;
    } else {
        t.uZ = t.RELE ? t.amp_R : -t.amp_R;
    }
    mvT = t.uZ + t.uR0;
    // ef0 and en0 follow the extreme of the current half-period. They need no reset at a
    // switching, because the next half-period looks for the opposite extreme.
    if (t.RELE && t.RELE0) {
        if (t.ef > t.ef0)
            t.ef0 = t.ef;
        if (en > t.en0)
            t.en0 = en;
    } else if (!t.RELE && !t.RELE0) {
        if (t.ef < t.ef0)
            t.ef0 = t.ef;
        if (en < t.en0)
            t.en0 = en;
    }
    if (t.RELE == t.RELE0)
        return;
    Switching();
}

// A switching of the relay: amplitude reduction, half-period evaluation, adaptation of
// the filter, convergence test and averaging of the point.
void Tuning::Switching()
{
    t.iw = XSatInc(t.iw);
    t.RELE0 = t.RELE;
    t.eniw = t.en0;
    t.ampen = std::fabs(t.en0);
    const double maxdev = XInDouble(b, PIDAT::IN_MAXDEV);
    // The relay is cut to bring the deviation to half of maxdev: amp_R = 10, maxdev = 2 and ampen
    // = 4 give 2.5. The count restarts, and ARESET blocks another cut until three switchings have
    // passed.
    if (t.ampen > maxdev && !t.ARESET) {
        t.iw = 0;
        t.amp_R = (t.amp_R * (maxdev / t.ampen)) / 2.0;
        t.OBSERVE = false;
        t.ERESET = true;
        t.ARESET = true;
    }
    if (t.iw > 2)
        t.ARESET = false;
    t.efiw = t.ef0;
    t.tiw = ElapsedTime(t.tc);
    t.tc = CurrentTime();
    // tauPrev is the filter the measured half-periods went through; t.tauiw may be changed below.
    double phi = 0.0, tauPrev = t.tauiw;
    const bool bEval = t.iw > 2 || !t.ERESET;
    if (bEval) {
        // Half the distance between two successive extremes, so an offset cancels: 1.2 and -0.8
        // give 1.0. peref is the mean of two half-periods, hence the frequency pi / peref.
        t.ampef = std::fabs(t.efiw - t.efiw0) / 2.0;
        t.peref = (t.tiw + t.tiw0) / 2.0;
        const double ratio = t.hys / t.ampef;
        if (!(std::fabs(ratio) <= 1.0)) {
            Fail(kErrHysteresis);  // no hysteresis angle: the amplitude is below it
            return;
        }
        const double phiR = std::asin(ratio);
        // What remains of 180 degrees after the two filter lags and the hysteresis angle; the
        // process is taken to lag by phi.
        phi = (kPi - 2.0 * std::atan(kPi * tauPrev / t.peref)) - phiR;
        // A deviation within the noise band is unusable: ampen = 0.4 with npp = 0.5 fails. A
        // constant pv has npp = 0 and passes.
        if (t.ampen / t.npp < 1.0) {
            Fail(kErrNoise);
            return;
        }
        if (180.0 * phiR / kPi > t.fi1) {
            Fail(kErrHysteresis);
            return;
        }
        XSetOutLong(b, PIDAT::OUT_ITE, XTruncLong((t.nn + mm - t.iw) * t.peref));
        if (!t.OBSERVE) {
            // Solves 2 atan(pi tau / peref) + phiR = fi for tau: fi = 70, phiR = 10 degrees and
            // peref = 2 give 2 tan(30) / pi = 0.368.
            const double tauNew =
                t.ampef != 0.0 ? (t.peref * std::tan((t.fi * kPi / 180.0 - phiR) / 2.0)) / kPi
                               : t.tauiw;
            SetFilter(tauNew < 3.0 * T || !std::isfinite(tauNew) ? 3.0 * T : tauNew);
        }
    }
    t.efiw0 = t.efiw;
    t.tiw0 = t.tiw;
    if ((t.iw > 3 || !t.ERESET) && !t.OBSERVE) {
        // Convergence needs amplitude and half-period steady between evaluations and the phase
        // within half of aerrph; Design later checks against the full aerrph.
        const double rA = t.ampef != 0.0 ? std::fabs(t.ampef - t.ampef0) / t.ampef : 1.0;
        const double rP = t.peref != 0.0 ? std::fabs(t.peref - t.peref0) / t.peref : 1.0;
        const double dphi = std::fabs(t.fi1 - ((kPi - phi) / kPi) * 180.0);
        const double rerrap = XInDouble(b, PIDAT::IN_RERRAP);
        if (rA < rerrap && rP < rerrap && dphi < XInDouble(b, PIDAT::IN_AERRPH) / 2.0 && t.iw > 3) {
            // This switching already counts as the first sample of the average below.
            t.imm = 0;
            t.Speref = t.Sampef = 0.0;
            t.OBSERVE = true;
            SetFilter(tauPrev);  // undoes b switching's adaptation
        } else if (t.iw > t.nn + 1) {
            Fail(kErrTermination);
            return;
        }
    }
    t.ampef0 = t.ampef;
    t.peref0 = t.peref;
    if (t.OBSERVE) {
        t.imm = XSatInc(t.imm);
        t.Sampef += t.ampef;
        t.Speref += t.peref;
        const double A = t.Sampef / t.imm, P = t.Speref / t.imm;
        t.ampef = A;
        t.peref = P;
        t.omega = kPi / P;
        phi = (kPi - 2.0 * std::atan(kPi * t.tauiw / P)) - std::asin(t.hys / A);
        // The relay's fundamental is 4 amp_R / pi; the factor in tau undoes the gain of the two
        // lags. With tau pi / P = 1, A = 1 and amp_R = 5, M = 2 pi / 20 = 0.314.
        const double M =
            ((t.tauiw * t.tauiw * (kPi / P) * (kPi / P) + 1.0) * kPi * A) / (4.0 * t.amp_R);
        t.realF = M * std::cos(phi);
        t.imagF = -M * std::sin(phi);
        XSetOutLong(b, PIDAT::OUT_ITE, XTruncLong((mm + 1.0 - t.imm) * P));
        // mm = 4 averages five switchings.
        if (t.imm >= mm + 1) {
            if (t.ip == 1) {
                t.om1 = t.omega;
                t.rF1 = t.realF;
                t.iF1 = t.imagF;
                t.fi1e = ((kPi - phi) / kPi) * 180.0;
            }
            t.ip = XSatInc(t.ip);
            if (t.ip > t.ipa) {
                // Replaces the relay value, so the process gets the bias again from this step on.
                mvT = t.uR0;
                t.iphase = kEnd;
            } else {
                t.iphase = kPoint;
            }
        }
    }
    // During the experiment pb shows phi in radians; Design overwrites it with the proposed
    // weight.
    XSetOutDouble(b, PIDAT::OUT_PB, bEval ? phi : 0.0);
}

// Phases 5 to 7: the point checked, the parameters proposed by the rules and applied.
void Tuning::Design()
{
    double pk = 0.0, pti = 0.0, ptd = 0.0, pnd = 0.0, pb = 0.0;
    mvT = t.uR0;
    XSetOutLong(b, PIDAT::OUT_ITE, 0);
    const double M1 = std::sqrt(t.rF1 * t.rF1 + t.iF1 * t.iF1), w1 = t.om1;
    // A failure here leaves the controller's parameters as they were; the negated comparisons let
    // NaN fail too.
    if (!(std::fabs(t.fi1 - t.fi1e) < XInDouble(b, PIDAT::IN_AERRPH)) || !(M1 > 0.0) ||
        !(w1 > 0.0) || !std::isfinite(M1) || !std::isfinite(w1)) {
        Fail(kErrPhase);
        return;
    }
    const bool bRule = (irtype == kPI || irtype == kPID) && iainf >= 1 && iainf <= 6;
    if (bRule) {
        const int type = irtype == kPID ? 1 : 0;
        if (iainf <= 3) {
            // For iainf = 1 and PID with M1 = 2 and w1 = 0.5: pk = 0.328, pti = 3.652, ptd =
            // 0.913, pb = 0.65.
            const ConstRule& r = kConstRules[iainf - 1][type];
            pk = r.ck / M1;
            pti = r.ci / w1;
            ptd = type == 1 ? pti / 4.0 : 0.0;
            pnd = type == 1 ? 10.0 : 0.0;
            pb = r.cb;
        } else {
            const double x = std::min(1.0, std::max(0.1, M1 / XInDouble(b, PIDAT::IN_K0)));
            const FitRule& r = kFitRules[iainf - 4][type];
            pk = Eval(r.pk, x) / XInDouble(b, PIDAT::IN_K0);
            pti = Eval(r.pti, x) / w1;
            ptd = r.ptd.bPresent ? Eval(r.ptd, x) / w1 : (type == 1 ? pti / 4.0 : 0.0);
            pnd = type == 1 ? 10.0 : 0.0;
            pb = Eval(r.pb, x);
        }
        XSetStatDouble(b, PIDAT::STAT_B_, pb);
    }
    XSetOutBool(b, PIDAT::OUT_TE, false);
    XSetOutDouble(b, PIDAT::OUT_PK, pk);
    XSetOutDouble(b, PIDAT::OUT_PTI, pti);
    XSetOutDouble(b, PIDAT::OUT_PTD, ptd);
    XSetOutDouble(b, PIDAT::OUT_PND, pnd);
    XSetOutDouble(b, PIDAT::OUT_PB, pb);
    // Application: the controller's coefficients and parameters, without OnParamChange.
    if (bRule) {
        // The factors of the irtype come from the last OnParamChange. Since that is bypassed, the
        // formulas here have to agree with XPidECoefs.
        const double fp = XStatDouble(b, PIDAT::STAT_FP), fin = XStatDouble(b, PIDAT::STAT_FI);
        const double fd = XStatDouble(b, PIDAT::STAT_FD), tt = XInDouble(b, PIDAT::IN_TT);
        XSetStatDouble(b, PIDAT::STAT_AP, fp * asgn * pk);
        XSetStatDouble(b, PIDAT::STAT_AI, pti > 0.0 ? fin * asgn * pk / pti : 0.0);
        // Without tt the rate follows the integral time: pti = 4 gives 0.5; without an integral
        // part it is 2 / (5 T).
        XSetStatDouble(b, PIDAT::STAT_BI, tt > 0.0 ? 1.0 / tt : 2.0 / (pti > 0.0 ? pti : 5.0 * T));
        XSetStatDouble(b, PIDAT::STAT_CI, T / 2.0);
        const bool bD = ptd > 0.0 && pnd > 0.0;
        const double ad = bD ? std::exp((-pnd * T) / ptd) : 0.0;
        XSetStatDouble(b, PIDAT::STAT_AD, ad);
        XSetStatDouble(b, PIDAT::STAT_BD, bD ? 1.0 - ad : 0.0);
        XSetStatDouble(b, PIDAT::STAT_CD, bD ? fd * asgn * pk * pnd : 0.0);
        const struct {
            XSHORT in;
            double v;
        } params[] = {{PIDAT::IN_K, pk},
                      {PIDAT::IN_TI, pti},
                      {PIDAT::IN_TD, ptd},
                      {PIDAT::IN_ND, pnd},
                      {PIDAT::IN_B, pb}};
        for (const auto& p : params)
            XSetPinDouble(&b->GetInAddr(p.in)->xav, p.v);
    }
    t.iphase = kIdle;
}

}  // namespace

double PIDAT::Tune(double T)
{
    const bool bTune = XInBool(this, IN_TUNE), bBreak = XInBool(this, IN_TBRK);
    const bool bTuneEdge = bTune && !XStatBool(this, kStatTune0);
    // Idle with nothing to start or break: only the edge detector moves.
    if (XStatLong(this, kStatIphase) == kIdle && !XStatBool(this, kStatTbsy0) && !bBreak &&
        !bTuneEdge) {
        // TUNE0 has to follow here too, or a fall of TUNE while idle would go unseen and the next
        // edge would be missed.
        XSetStatBool(this, kStatTune0, bTune);
        XSetOutBool(this, OUT_TBSY, false);
        return 0.0;
    }
    return Tuning(this, T).Run(bTuneEdge, bTune, bBreak);
}
