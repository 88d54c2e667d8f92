// PIDMA: commands, controller, the moment autotuner's phases, output stage and results.
#include "PidmaBlock.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "blocks/XBlockDefCycle.h"
#include "common/XPidLaw.h"
#include "platform/XPrint.h"

// Steps a PID controller and, on request, identifies the process from its response to one pulse
// and derives PI or PID parameters from the moments of that response. Step builds a Cycle, which
// loads the states into a record, takes the command edges, runs the controller, executes the phase
// named by iphase, limits the output and stores the record back. The phases pass control through
// iphase and the output through mvtmp, and a failure diverts them to the error phase.
// OnParamChange recomputes the coefficients, but leaves them alone while the tuner is busy unless
// TPCHNG marks the change as the tuner's own.
template class XBlockDef<PIDMA>;

namespace {

constexpr XDWORD kProgressMask = 0x4000;

// Tuner phases.
enum : XLONG {
    kIdle = 1,     // controller; commands accepted
    kDrift = 2,    // drift gradient and noise estimation
    kPulse = 3,    // pulse experiment: pulse, peak search, decay fit
    kMoments = 4,  // moments of the process
    kDesign = 5,   // controller design
    kApply = 6,    // apply or keep the proposals
    kTrack = 7,    // bumpless return after applying in automatic mode
    kError = 8,    // end after an error
};

// Error codes of an experiment (terr, shown in ite).
enum : XLONG {
    kErrThreshold = 1,   // get-down threshold within the noise
    kErrAmplitude = 2,   // pulse level outside the output limits
    kErrSteady = 3,      // steady-state condition violated
    kErrSmall = 4,       // pulse amplitude too small (astatic process)
    kErrPeak = 5,        // peak search failed
    kErrSaturation = 6,  // output limit reached during the experiment
    kErrType = 7,        // controller type (or design case) not supported
    kErrMonotony = 8,    // process not monotonous
    kErrExtrapol = 9,    // extrapolation failure
    kErrMoments = 10,    // unexpected values of the moments
    kErrBreak = 11,      // abnormal manual termination
    kErrDirection = 12,  // wrong direction of the response
};
constexpr XLONG kManualEnd = 100;  // ite of an experiment ended by the operator (results used)

constexpr XLONG kPI = 6, kPID = 7;
constexpr XLONG kTrackSteps = 10;

// Design records: C0..C13 of the tables (PI tables: C13 = 0), and the coefficients of the
// controller gain's boundaries (C14..C18, C19..C23; used for PID only).
struct DesignRecord {
    // Design reads C0..C4 as the gain curve, C5..C9 as the curve of the integral time, C10 as nd,
    // C11 as b, C12 as c and C13 as the ratio of derivative to integral time.
    double c[14];
    // PI records leave both sets zero; Design then sets k_hi and k_lo to zero without evaluating
    // them.
    double hi[5], lo[5];
};
// [ittype PI, PID][iainf static, astatic][ispeed 1..3]
constexpr DesignRecord kDesigns[2][2][3] = {
    {{{{0.26397, -1.1425, 8.2456, -6.7535, 1.7824, 0.41024, -2.4453, 13.127, -16.797, 6.7612, 0, 1,
        1, 0},
       {},
       {}},
      {{0.39892, -3.5243, 20.101, -29.471, 16.308, 0.33662, 1.7269, -3.7082, 8.2466, -6.0364, 0, 1,
        1, 0},
       {},
       {}},
      {{0.33815, -4.2129, 23.601, -32.997, 17.771, 0.21317, 4.5615, -16.289, 30.328, -18.053, 0, 1,
        1, 0},
       {},
       {}}},
     {{{0.44206, -0.20027, 1.1301, -1.4172, 1.184, 4.2858, -0.12626, 0.48793, -0.52231, 0.1575, 0,
        0.4, 1, 0},
       {},
       {}},
      {{0.48385, 0.12644, -0.056234, 0.21254, 0.54521, 3.6846, 0.21681, -0.84411, 1.3946, -0.75969,
        0, 0.35, 1, 0},
       {},
       {}},
      {{0.53788, -0.15448, 1.0666, -1.4112, 1.3573, 3.4047, 0.026631, -0.13368, 0.40747, -0.34532,
        0, 0.3, 1, 0},
       {},
       {}}}},
    {{{{0.36413, -0.9244, 10.875, -15.549, 7.5888, 0.38432, 1.3944, -0.64794, -0.24412, 0.2318, 2,
        1, 1, 0.202},
       {0.233, 7.843, -20.38, 27.603, -11.623},
       {0.014, 16.918, -50.975, 71.09, -34.814}},
      {{0.33723, 2.3874, -1.6126, 2.0216, 0.060415, 0.42874, 2.0263, -5.4887, 8.054, -4.9149, 2, 1,
        1, 0.202},
       {0.259, 7.81, -21.928, 30.815, -13.2975},
       {0.125, -0.509, 8.646, -6.858, 1.225}},
      {{0.45285, -3.8551, 23.195, -33.944, 18.192, 0.32737, 1.9289, -5.0725, 10.673, -8.4572, 2, 1,
        1, 0.202},
       {0.678, -4.389, 27.749, -41.6, 21.765},
       {0.448, -9.563, 45.09, -63.54, 31.056}}},
     // Astatic PID: both boundaries repeat C0..C4, so they equal pk_.
     {{{0.39032, 1.2472, -0.16404, -2.1899, 3.4223, 3.8314, -3.0383, 7.0358, -5.8216, 1.0268, 2, 0,
        1, 0.202},
       {0.39032, 1.2472, -0.16404, -2.1899, 3.4223},
       {0.39032, 1.2472, -0.16404, -2.1899, 3.4223}},
      {{0.37339, 5.3763, -15.944, 21.858, -8.4492, 4.442, -6.5756, 19.431, -22.186, 8.0837, 4, 0, 1,
        0.2229},
       {0.37339, 5.3763, -15.944, 21.858, -8.4492},
       {0.37339, 5.3763, -15.944, 21.858, -8.4492}},
      {{0.70028, 1.5417, -5.0322, 10.316, -4.2884, 2.2215, -1.1895, 3.3026, -2.0923, -1.015, 8, 0,
        1, 0.2355},
       {0.70028, 1.5417, -5.0322, 10.316, -4.2884},
       {0.70028, 1.5417, -5.0322, 10.316, -4.2884}}}},
};

// w exp(d1 x + d2 x^2 + d3 x^3 + d4 x^4) of the five coefficients c = (w, d1 .. d4).
double E(const double* c, double x)
{
    // At x = 0 the result is c[0]. For the first PI record and x = 0.5 the exponent is -0.571 +
    // 2.061 - 0.844 + 0.111 = 0.757, so the value is 0.26397 * 2.133, about 0.563.
    return c[0] * std::exp(c[1] * x + c[2] * x * x + c[3] * x * x * x + c[4] * x * x * x * x);
}

// True when the design tables hold a record for this a-priori information and speed.
bool HasDesign(XLONG iainf, XLONG ispeed)
{
    // Design indexes the tables with iainf - 1 and ispeed - 1, so it must not get past this test
    // with a value outside these ranges: iainf = 3 would read beyond the array.
    return iainf >= 1 && iainf <= 2 && ispeed >= 1 && ispeed <= 3;
}

// The states besides the law's, loaded into a record for the step and stored back after it.
#define PIDMA_DOUBLES(X)                                                                        \
    X(mv0) X(ampny) X(dgrad) X(yss) X(uss) X(ymax) X(ymin) X(q1) X(q2) X(p11) X(p12) X(p21)    \
    X(p22) X(ac) X(bc) X(m0) X(m1) X(m2) X(h) X(hm1) X(t) X(tm1) X(hmin) X(hmax) X(te1) X(te2) \
    X(t1) X(h1) X(t2) X(h2) X(t3) X(h3) X(t4) X(h4) X(a) X(tau) X(k0) X(mi) X(si2) X(si) X(nsi) \
    X(pk_) X(pti_) X(ptd_) X(pnd_) X(pb_) X(pc_) X(mvtmp) X(ks) X(tis) X(tds) X(nds) X(bs) X(cs) \
    X(hfpm1) X(hfm1) X(horg) X(af) X(tauf) X(kscale) X(predv) X(ampndy) X(te3) X(t4p) X(restt)  \
    X(hdisp) X(k_hi) X(k_lo)
#define PIDMA_BOOLS(X)                                                                          \
    X(CYCLE0) X(PINIT) X(SETT1) X(SETT2) X(SETT3) X(TPCHNG) X(CFIT) X(PH2END) X(TUNE0) X(TAFF0) \
    X(TBRK0) X(NPARS) X(TMAN) X(TPARS) X(PPARS) X(MSETT1) X(MSETT2) X(MEXEND) X(CSTRCK) X(TBSY0)
#define PIDMA_LONGS(X) \
    X(iphase) X(ic) X(ino) X(terr) X(imax) X(ittype0) X(ispeed0) X(ipid0) X(idg) X(ips0)

// The macros make one field for each listed state. A state added to a list needs a pin of the same
// name in kStat, because the field name is also the lookup key.
struct S {
    PIDMA_DOUBLES(PIDPINS_RECORD_D)
    PIDMA_BOOLS(PIDPINS_RECORD_B)
    PIDMA_LONGS(PIDPINS_RECORD_L)
    XLONG icstrck;  // a count kept in the value field of a Bool state
};

// ROW(t1) becomes {&S::t1, XPin(PIDMA::kStat, u"t1")}, which ties the field to its state.
#define ROW(n) {&S::n, XPin(PIDMA::kStat, u## #n)},
constexpr auto kRecord =
    pidpins::StatRecordOf<S>({PIDMA_DOUBLES(ROW)}, {PIDMA_BOOLS(ROW)}, {PIDMA_LONGS(ROW)});
#undef ROW
constexpr XSHORT kStatIcstrck = XPin(PIDMA::kStat, u"icstrck");
constexpr XSHORT kStatIphase = XPin(PIDMA::kStat, u"iphase");
constexpr XSHORT kStatTpchng = XPin(PIDMA::kStat, u"TPCHNG");

// Load and Store move the whole record, and icstrck separately because it is not in the record's
// table.
S Load(const PIDMA* b)
{
    S s = kRecord.Load(b);
    s.icstrck = XAVGetLong(b->GetStatAddr(kStatIcstrck));
    return s;
}

// Overwrites every state of the record, so a direct write to one of them between Load and Store is
// lost. Change the field in the record instead.
void Store(const PIDMA* b, const S& s)
{
    kRecord.Store(b, s);
    XAVSetLong(b->GetStatAddr(kStatIcstrck), s.icstrck);
}

// Least-squares line through the sums of the fits: slope and intercept.
void FitLine(double p11, double p12, double p21, double p22, double q1, double q2, double& x1,
             double& x2)
{
    // Solves the 2 by 2 normal equations by Cramer's rule. The points (0, 1) and (1, 3) give p11 =
    // p12 = p21 = 1, p22 = 2, q1 = 3 and q2 = 4, hence D = 1, slope 2 and intercept 1. Without two
    // different times D is zero and the results are not finite.
    const double D = p11 * p22 - p12 * p21;
    x1 = (p22 * q1 - p12 * q2) / D;
    x2 = (p11 * q2 - p21 * q1) / D;
}

}  // namespace

XSHORT PIDMA::Init(XBYTE bWarm)
{
    if (!(GetPeriod() > 0.0))
        return XR_NO_PERIOD;
    // The phase is made idle whatever bWarm says, and before the base Init, so that a leftover
    // tuner phase cannot hold back the coefficient update there.
    XSetStatLong(this, kStatIphase, kIdle);
    return XBlockDef<PIDMA>::Init(bWarm);
}

XSHORT PIDMA::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    // Parameter changes wait while the tuner is busy, unless the tuner applied them.
    if (XStatLong(this, kStatIphase) != kIdle && !XStatBool(this, kStatTpchng))
        return XR_OK;
    // TPCHNG lets one update through. Apply sets it because in automatic mode the phase is already
    // kTrack when the new parameters arrive.
    XSetStatBool(this, kStatTpchng, false);
    const XPidCoef c =
        XPidCoefs(XInLong(this, IN_IRTYPE), XInBool(this, IN_RACT), XInDouble(this, IN_K),
                  XInDouble(this, IN_TI), XInDouble(this, IN_TD), XInDouble(this, IN_ND),
                  XInDouble(this, IN_TT), T, 1.0);
    if (c.fi == 0.0)
        XSetStatDouble(this, STAT_UI0, 0.0);
    XPidStoreCoef(this, c);
    // Controller takes b and c from these states, not from the inputs, so changes of them wait for
    // the end of an experiment like the other parameters.
    XSetStatDouble(this, STAT_B_, XInDouble(this, IN_B));
    XSetStatDouble(this, STAT_C_, XInDouble(this, IN_C));
    return XR_OK;
}

XSHORT PIDMA::Start(XBYTE bWarm)
{
    // A warm start keeps the controller's memory, the proposals and the shown results.
    if (bWarm)
        return XR_OK;
    const double T = GetPeriod();
    S s = Load(this);
    XPidMem m = XPidLoadMem(this);
    m.v0 = m.w0 = m.ui0 = m.u = 0.0;
    // ap0 and b0 start at the present values, so the first step finds no change in them.
    m.ap0 = XStatDouble(this, STAT_AP);
    m.b0 = XInDouble(this, IN_B);
    XPidStoreMem(this, m);
    // Makes the first Controller call take sp and pv as their own previous values.
    s.CYCLE0 = true;
    s.PINIT = s.TUNE0 = s.TAFF0 = s.TBRK0 = s.NPARS = s.TPARS = s.PPARS = s.TPCHNG = s.CFIT =
        s.MSETT1 = s.MSETT2 = s.MEXEND = s.CSTRCK = s.TBSY0 = false;
    // The remembered selectors start at the inputs, so the first step does not mistake them for a
    // change.
    s.ittype0 = XInLong(this, IN_ITTYPE);
    s.ipid0 = XInLong(this, IN_IPID);
    s.ispeed0 = XInLong(this, IN_ISPEED);
    s.terr = 0;
    s.ips0 = 0;
    // The filter time constant is 30 periods and af = exp(-T / tauf) = exp(-1/30), about 0.967.
    // The period cancels out of af; tauf carries it into the derivative and into the corrections
    // in Moments.
    s.tauf = 30.0 * T;
    s.af = std::exp(-1.0 / 30.0);
    s.k_hi = s.k_lo = 0.0;
    s.mv0 = 0.0;
    s.restt = 0.0;
    Store(this, s);
    for (XSHORT i :
         {OUT_MV, OUT_DE, OUT_PK, static_cast<XSHORT>(OUT_PK + 1), static_cast<XSHORT>(OUT_PK + 2),
          static_cast<XSHORT>(OUT_PK + 3), static_cast<XSHORT>(OUT_PK + 4)})
        XSetOutDouble(this, i, 0.0);
    XSetOutBool(this, OUT_SAT, false);
    XSetOutBool(this, OUT_TBSY, false);
    XSetOutBool(this, OUT_TE, false);
    XSetOutLong(this, OUT_ITE, 0);
    return XR_OK;
}

namespace {

// One step of the block: the inputs it reads, its states as one record, and the parts of the
// step in their order.
class Cycle {
public:
    Cycle(PIDMA* pBlock, double dT)
        : b(pBlock),
          T(dT),
          sp(XInDouble(b, PIDMA::IN_SP)),
          pv(XInDouble(b, PIDMA::IN_PV)),
          hv(XInDouble(b, PIDMA::IN_HV)),
          amp(XInDouble(b, PIDMA::IN_AMP)),
          lolim(XInDouble(b, PIDMA::IN_LOLIM)),
          hilim(XInDouble(b, PIDMA::IN_HILIM)),
          dy(XInDouble(b, PIDMA::IN_DY)),
          dz(XInDouble(b, PIDMA::IN_DZ)),
          bMan(XInBool(b, PIDMA::IN_MAN)),
          bDgc(XInBool(b, PIDMA::IN_DGC)),
          bRact(XInBool(b, PIDMA::IN_RACT)),
          bTrace(XPrintEnabled(kProgressMask) && (b->GetRTFlags() & XRTF_TRACE) != 0),
          ittype(XInLong(b, PIDMA::IN_ITTYPE)),
          iainf(XInLong(b, PIDMA::IN_IAINF)),
          ispeed(XInLong(b, PIDMA::IN_ISPEED)),
          icotype(XInLong(b, PIDMA::IN_ICOTYPE)),
          ipid(XInLong(b, PIDMA::IN_IPID)),
          s(Load(b))
    {
    }

    // The order matters: Commands comes first so that an edge acts in the same step, Controller
    // precedes the phases because they use u, and OutputStage follows them because it limits the
    // mvtmp they leave. Store must be last, since everything before it changes the record only.
    void Run()
    {
        Commands();
        Controller();
        switch (s.iphase) {
        case kIdle: s.mvtmp = bMan ? hv : u; break;
        case kDrift: Drift(); break;
        case kPulse: Pulse(); break;
        case kMoments: Moments(); break;
        case kDesign:
            Design();
            // Design and Apply share one step when the design succeeds; after a refusal the phase
            // is kError and Apply must not run.
            if (s.iphase != kApply)
                break;
            [[fallthrough]];
        case kApply: Apply(); break;
        case kTrack: Track(); break;
        case kError: Error(); break;
        default: break;
        }
        OutputStage();
        Results();
        Store(b, s);
    }

private:
    // Ends the experiment with an error, reported by phase 8.
    void Fail(XLONG code)
    {
        // Sets just the code and the phase. A failure in Commands is reported by Error in the same
        // step, one in a phase or in OutputStage in the next step. If several occur in one step,
        // the last code is the one reported.
        s.terr = code;
        s.iphase = kError;
    }
    void Commands();
    void Controller();
    void Drift();
    void Pulse();
    void Moments();
    void Design();
    void Apply();
    void Track();
    void Error();
    void OutputStage();
    void Results();

    // b must stay the first member: members are initialised in the order of their declaration, and
    // the later ones read their inputs through it.
    PIDMA* const b;
    const double T, sp, pv, hv, amp, lolim, hilim, dy, dz;
    const bool bMan, bDgc, bRact, bTrace;
    const XLONG ittype, iainf, ispeed, icotype, ipid;
    S s;
    double u = 0.0;   // the controller's unlimited output of this step
    XPidStepOut r{};  // and its error and velocity increment
};

// Edges of TUNE, TBRK and TAFF, and the changes of ittype, ispeed and ipid.
void Cycle::Commands()
{
    const bool bTune = XInBool(b, PIDMA::IN_TUNE);
    // A rising edge starts an experiment when idle, and during the pulse phase ends the current
    // stage by hand. In other phases it starts nothing.
    if (bTune && !s.TUNE0) {
        s.uss = s.mv0;
        if (s.iphase == kIdle) {
            if (ittype != kPI && ittype != kPID) {
                Fail(kErrType);
            } else if (!HasDesign(iainf, ispeed)) {
                Fail(kErrType);  // no coefficient table for this case
            } else if (bMan && !(lolim <= hv + amp && hv + amp <= hilim)) {
                // In manual mode the pulse level is known already: hv = 0.5 with amp = 0.6 gives
                // 1.1 and is refused at hilim = 1. In automatic mode the base level comes from
                // Drift, which makes the check itself.
                Fail(kErrAmplitude);
            } else {
                // The mode is latched for the whole experiment; the phases test TMAN, so switching
                // MAN midway does not change how the data are evaluated.
                s.TMAN = bMan;
                s.TBSY0 = true;
                XSetOutBool(b, PIDMA::OUT_TBSY, true);
                // PINIT asks the phase to set up its sums and counters on its first step; Drift
                // raises it again for Pulse.
                s.PINIT = true;
                XSetOutBool(b, PIDMA::OUT_TE, false);
                s.MSETT1 = s.MSETT2 = s.MEXEND = false;
                XSetOutLong(b, PIDMA::OUT_ITE, 0);
                s.terr = 0;
                s.iphase = kDrift;
                if (bTrace)
                    dPrint(kProgressMask, u"PIDMA:TUNE START, hv,u,mvtmp,dy :%f %f %f %f\n", hv,
                           XStatDouble(b, PIDMA::STAT_U), s.mvtmp, dy);
            }
            // When idle, mvtmp still holds the previous step's output. Error returns to uss, so a
            // refused start leaves the output where it was.
            s.uss = s.mvtmp;
        } else if (s.iphase == kPulse) {
            // The flag of the running stage is passed to its manual end: MSETT1 for the pulse,
            // MSETT2 for the peak search, MEXEND for the decay fit. Pulse acts on it in the same
            // step.
            s.MSETT1 = s.MSETT1 || s.SETT1;
            s.MSETT2 = s.MSETT2 || s.SETT2;
            s.MEXEND = s.MEXEND || s.CFIT;
        }
    }
    s.TUNE0 = bTune;
    const bool bBreak = XInBool(b, PIDMA::IN_TBRK);
    if (bBreak && !s.TBRK0) {
        // When idle a break just clears the last error report; otherwise it ends whatever phase is
        // running with code 11.
        if (s.iphase == kIdle) {
            XSetOutBool(b, PIDMA::OUT_TE, false);
            s.terr = 0;
            XSetOutLong(b, PIDMA::OUT_ITE, 0);
        } else {
            Fail(kErrBreak);
        }
    }
    s.TBRK0 = bBreak;
    // With moments already measured, a new type or speed needs no new experiment: the design is
    // repeated from the stored k0, mi and nsi.
    if (s.TPARS && s.iphase == kIdle && (ittype != s.ittype0 || ispeed != s.ispeed0))
        s.iphase = kDesign;
    s.ittype0 = ittype;
    s.ispeed0 = ispeed;
    const bool bAff = XInBool(b, PIDMA::IN_TAFF);
    // A later edge of TAFF applies proposals that were kept when the experiment ended.
    if (bAff && !s.TAFF0 && s.TPARS && s.iphase == kIdle) {
        if (bTrace)
            dPrint(kProgressMask, u"PIDMA:TAFF NPARS :%d %d\n", bAff ? 1 : 0, s.NPARS ? 1 : 0);
        s.iphase = kApply;
    }
    s.TAFF0 = bAff;
    // ipid selects just the form in which Results shows the parameters, so a refresh is enough and
    // nothing is designed again.
    if (s.TPARS && ipid != s.ipid0)
        s.PPARS = true;
    s.ipid0 = ipid;
}

// The controller law with the coefficients of the last OnParamChange.
void Cycle::Controller()
{
    const XPidCoef c = XPidLoadCoef(b);
    XPidMem m = XPidLoadMem(b);
    // With no earlier sample, the present sp and pv serve as the previous ones; zeros would look
    // like a jump of both signals.
    if (s.CYCLE0) {
        m.zw0 = sp;
        m.zy0 = pv;
        s.CYCLE0 = false;
    }
    const bool bVelocity = icotype == XPID_VELOCITY_OUTPUT;
    // The last flag is true from kPulse on, when the tuner sets the output. Drift is excluded
    // because in automatic mode the controller still drives the process there.
    const XPidIn in = {sp,
                       pv,
                       XInDouble(b, PIDMA::IN_TV),
                       XInDouble(b, PIDMA::IN_DV),
                       XStatDouble(b, PIDMA::STAT_B_),
                       XStatDouble(b, PIDMA::STAT_C_),
                       dz,
                       bMan,
                       XInBool(b, PIDMA::IN_IH),
                       bVelocity,
                       s.CSTRCK,
                       s.iphase >= kPulse};
    // After a step without a finite result the increment is zero, as dmv shows dI directly in the
    // velocity form.
    if (!XPidStepFinite(c, m, in, r))
        r.dI = 0.0;
    XSetOutDouble(b, PIDMA::OUT_DE, r.de);
    XPidStoreMem(b, m);
    u = m.u;
}

// Phase 2: drift gradient and noise of the process at rest.
void Cycle::Drift()
{
    if (s.PINIT) {
        s.ic = 0;
        s.q1 = s.q2 = 0.0;
        // Both limits are counted in periods: T = 0.5, tdg = 20 and tn = 5 give idg = 40 and ino =
        // 50. Short settings are raised to 15 steps in all, with the noise measured from step 10,
        // so that the line fit has enough samples.
        s.idg = XTruncLong(XInDouble(b, PIDMA::IN_TDG) / T);
        s.ino = XTruncLong((XInDouble(b, PIDMA::IN_TDG) + XInDouble(b, PIDMA::IN_TN)) / T);
        if (s.ino <= 15)
            s.ino = 15;
        if (s.idg >= s.ino || s.idg <= 10)
            s.idg = 10;
        s.PINIT = false;
        // Starting both filters at pv gives a zero derivative at once instead of a transient from
        // zero.
        s.hfpm1 = s.hfm1 = pv;
        XSetOutLong(b, PIDMA::OUT_ITE, -1);
        // Minus one means that no estimate of the remaining time exists yet; the countdown in
        // Pulse skips it.
        s.restt = -1.0;
    }
    if (!s.TMAN)
        s.mvtmp = u;
    // With the output fixed in manual mode a drift shows in pv. In automatic mode the loop holds
    // pv and the drift shows in the controller's output, so the line is fitted to u.
    const double x = s.TMAN ? pv : u;
    s.q1 += s.ic * x;
    s.q2 += x;
    s.ic = XSatInc(s.ic);
    const double hf = s.af * s.hfpm1 + (1.0 - s.af) * pv;
    const double hfm = s.af * s.hfm1 + (1.0 - s.af) * hf;
    // With two equal lags in series, their difference divided by tauf is the derivative of the
    // second lag's output. A ramp of 0.02 per second therefore settles at about 0.02, with the
    // noise strongly damped.
    s.h = (hf - hfm) / s.tauf;
    s.hfpm1 = hf;
    s.hfm1 = hfm;
    s.hdisp = s.h;
    // The extremes are taken from step idg on, when the start of the derivative filter has mostly
    // died out.
    if (s.ic == s.idg) {
        s.ymin = s.ymax = pv;
        s.hmin = s.hmax = s.h;
    } else if (s.ic > s.idg) {
        if (pv < s.ymin)
            s.ymin = pv;
        else if (pv > s.ymax)
            s.ymax = pv;
        if (s.h < s.hmin)
            s.hmin = s.h;
        else if (s.h > s.hmax)
            s.hmax = s.h;
    }
    // The samples 0 to ino are in, ino + 1 of them, so the time sums have closed forms. For n = 2
    // and T = 1 they are p11 = 0 + 1 + 4 = 5, p12 = 3 and p22 = 3.
    if (s.ic > s.ino) {
        const double n = s.ino;
        const double tdgn = XInDouble(b, PIDMA::IN_TDG) + XInDouble(b, PIDMA::IN_TN);
        s.ampny = (s.ymax - s.ymin) / 2.0;
        s.ampndy = (s.hmax - s.hmin) / 2.0;
        s.p11 = T * T * n * (n + 1.0) * (2.0 * n + 1.0) / 6.0;
        s.p12 = s.p21 = T * n * (n + 1.0) / 2.0;
        s.p22 = n + 1.0;
        // The loop summed ic * x; the factor T turns the index into time, matching p11 and p12.
        s.q1 = T * s.q1;
        FitLine(s.p11, s.p12, s.p21, s.p22, s.q1, s.q2, s.ac, s.bc);
        // The line's value at the end of the window becomes the rest level of the pulse phase: of
        // pv in manual mode, of the output in automatic mode.
        s.predv = s.ac * tdgn + s.bc;
        s.dgrad = std::fabs(s.ac);
        if (bTrace)
            dPrint(kProgressMask, u"PIDMA:STADY STATE, ac,bc,dgrad : %f %f %f\n", s.ac, s.bc,
                   s.dgrad);
        // A pv spread of 0.04 gives ampny = 0.02 and needs dy of at least 0.1; a smaller threshold
        // could be crossed by noise and end the pulse too early.
        if (dy < 5.0 * s.ampny) {
            Fail(kErrThreshold);
        } else {
            const double level = (s.TMAN ? s.mvtmp : s.predv) + amp;
            if (icotype == XPID_VELOCITY_OUTPUT || (lolim <= level && level <= hilim)) {
                s.iphase = kPulse;
                s.PINIT = true;
            } else {
                Fail(kErrAmplitude);
            }
        }
    }
}

// Phase 3: the pulse, the peak of the response and the fit of its decay; a flag set by one
// item is acted on by the later items of the same step.
void Cycle::Pulse()
{
    if (s.PINIT) {
        s.ic = 0;
        // The signal that was fitted takes its predicted level, which is less noisy than one
        // sample; the other one takes its present value.
        if (s.TMAN) {
            s.yss = s.predv;
            s.uss = s.mvtmp;
        } else {
            s.yss = pv;
            s.uss = s.predv;
        }
        s.mvtmp = s.uss + amp;
        // The filter memories restart at zero too, because from here on they filter the deviation
        // h and no longer pv itself.
        s.m0 = s.m1 = s.m2 = s.hm1 = s.t = s.tm1 = s.hmin = s.hmax = s.hfpm1 = s.hfm1 = s.q1 =
            s.q2 = s.p11 = s.p12 = 0.0;
        s.imax = 0;
        s.ino = 0;
        s.PINIT = false;
        s.SETT1 = true;
        s.SETT2 = s.SETT3 = s.CFIT = s.PH2END = false;
        XSetOutLong(b, PIDMA::OUT_ITE, -2);
        s.restt = -1.0;
    }
    // Items below may call Fail. Comparing with this phase at the end keeps a completed fit from
    // replacing kError with kMoments.
    const XLONG phase0 = s.iphase;
    // 1-3: the response, positive in the expected direction; its derivative for an
    // astatic process.
    const double y = (bDgc && s.TMAN) ? pv - s.ac * s.t : pv;
    // The sign is turned when exactly one of reverse action and negative amp holds. With amp =
    // -0.1 and direct action, pv falling from 5 to 4.7 gives h = +0.3.
    s.h = ((!bRact && amp > 0.0) || (bRact && amp < 0.0)) ? y - s.yss : -(y - s.yss);
    // The pulse is ended on this undifferentiated deviation, also for an astatic process whose h
    // becomes a derivative below.
    s.horg = s.h;
    if (iainf == 2) {
        const double hf = s.af * s.hfpm1 + (1.0 - s.af) * s.h;
        const double hfm = s.af * s.hfm1 + (1.0 - s.af) * hf;
        s.h = (hf - hfm) / s.tauf;
        s.hfpm1 = hf;
        s.hfm1 = hfm;
    }
    // 4: trapezoid sums of the moments.
    s.m0 += s.h + s.hm1;
    // The sums omit the factor T / 2 until Moments applies it. The ratio m1 / m0 used in the peak
    // search is the same without it.
    s.m1 += s.t * s.h + s.tm1 * s.hm1;
    s.m2 += s.t * s.t * s.h + s.tm1 * s.tm1 * s.hm1;
    // 5: drift compensation of the output in automatic mode.
    if (bDgc && !s.TMAN) {
        // The pulse rides on the fitted trend: ac = 0.01 and T = 0.5 move the output by 0.005 a
        // step, as the controller would have done.
        s.mvtmp += s.ac * T;
        if (icotype != XPID_VELOCITY_OUTPUT && (s.mvtmp < lolim || s.mvtmp > hilim))
            Fail(kErrSaturation);
    }
    // 6: the pulse.
    if (s.SETT1) {
        // The pulse has no preset length. It lasts until the response passes dy, or, after a
        // manual request, until it is merely positive; t1 records how long that took.
        if (s.horg > dy || (s.horg > 0.0 && s.MSETT1)) {
            // Subtracting amp, instead of returning to uss, keeps the drift compensation added so
            // far.
            s.mvtmp -= amp;
            s.t1 = s.t;
            s.h1 = s.h;
            // Without compensation the drift during the pulse must stay within dy: a gradient of
            // 0.02 over t1 = 10 moves pv by 0.2 and fails at dy = 0.1.
            if (s.TMAN && !bDgc && s.t1 * s.dgrad > dy)
                Fail(kErrSteady);
            s.SETT1 = false;
            s.SETT2 = true;
            XSetOutLong(b, PIDMA::OUT_ITE, -3);
        } else if (s.horg < -dy || (s.horg < 0.0 && s.MSETT1)) {
            Fail(kErrDirection);
        }
    }
    // 7: the peak.
    if (s.SETT2) {
        if (s.h > s.hmax) {
            s.hmax = s.h;
            s.imax = s.ic;
            // Each new maximum renews the time limits from the response so far. With t = 10, m1 /
            // m0 = 6 and T = 0.1, te1 = 12, te2 = 2.4, te3 = 7.2 and the remaining time is 21.6.
            // Ten periods are the least value of te2.
            s.te1 = 3.0 * (s.m0 * s.t - s.m1) / s.m0;
            s.te2 = 0.2 * s.te1 > 10.0 * T ? 0.2 * s.te1 : 10.0 * T;
            s.te3 = 3.0 * s.te2;
            s.restt = s.te3 + 1.2 * s.te1;
        } else if (s.h < s.hmin) {
            s.hmin = s.h;
        }
        const double dt = T * (s.ic - s.imax);
        // The maximum counts as the peak once it is older than te2 and h is below 80 percent of
        // it, older than te3 at all, or h is below 60 percent, or the operator asks. The waiting
        // keeps a noise spike from being taken for the peak.
        if ((dt > s.te2 && s.h < 0.8 * s.hmax) || dt > s.te3 || s.h < 0.6 * s.hmax || s.MSETT2) {
            if (bTrace)
                dPrint(kProgressMask, u"te1,te2,te3,hmax,h : %f %f %f %f %f\n", s.te1, s.te2, s.te3,
                       s.hmax, s.h);
            s.t2 = T * s.imax;
            s.h2 = s.hmax;
            s.SETT2 = false;
            s.SETT3 = true;
            XSetOutLong(b, PIDMA::OUT_ITE, -4);
            // For an astatic process h is a derivative, so its peak is compared with the noise of
            // the derivative. Clearing SETT3 on failure keeps the fit from starting.
            if (iainf == 2 && s.h2 < 5.0 * s.ampndy) {
                s.SETT3 = false;
                Fail(kErrSmall);
            }
            // An undershoot deeper than a quarter of the peak is refused: with hmax = 0.4 the
            // limit is -0.1.
            if (s.hmin < -0.25 * s.hmax) {
                s.SETT3 = false;
                Fail(kErrMonotony);
            }
        } else if (s.t > 100.0 * s.t1) {
            Fail(kErrPeak);
        }
    }
    // 8: the peak found.
    if (s.SETT3) {
        s.t3 = s.t;
        s.h3 = s.h;
        // The fit may end from t4 on and must end after t4p. Both scale with te1, and x is at
        // least ten periods so that enough samples are collected.
        const double x = 0.6 * s.te1 > 10.0 * T ? 0.6 * s.te1 : 10.0 * T;
        s.t4 = s.t3 + x;
        s.t4p = s.t3 + 2.0 * x;
        s.restt = 2.0 * x;
        s.SETT3 = false;
        s.CFIT = true;
        if (bTrace)
            dPrint(kProgressMask, u"PIDMA: T3A, t1,t2,t3,t4,t4p : %f %f %f %f %f\n", s.t1, s.t2,
                   s.t3, s.t4, s.t4p);
    }
    // 9: the decay, fitted by a·exp(-t/tau) while above 0.2 hmax.
    if (s.CFIT) {
        double x1 = 0.0, x2 = 0.0;
        // The logarithm turns the exponential into a line with slope -1 / tau and intercept ln a.
        // hmax starts at zero and only grows, so the samples let in here are positive; the low
        // tail, where noise weighs most in the logarithm, is left out.
        if (s.h > 0.2 * s.hmax) {
            const double lh = std::log(s.h);
            s.q1 += s.t * lh;
            s.q2 += lh;
            s.p11 += s.t * s.t;
            s.p12 += s.t;
            s.ino = XSatInc(s.ino);
            // A running fit for display: Results shows hdisp beside h under ips = 102. The final
            // values of a and tau are computed when the stage ends.
            if (s.ino > 10) {
                s.p21 = s.p12;
                s.p22 = s.ino;
                FitLine(s.p11, s.p12, s.p21, s.p22, s.q1, s.q2, x1, x2);
                s.tau = x1 < 0.0 ? -1.0 / x1 : 1.0;
                s.a = std::exp(x2);
                s.hdisp = s.a * std::exp(-s.t / s.tau);
            }
        }
        // The fit ends when h has decayed enough after t4, when it reaches 20 percent of the peak,
        // at the time limit, or by hand.
        if ((s.t >= s.t4 && s.h < 0.6 * s.hmax) || s.h <= 0.2 * s.hmax || s.t > s.t4p || s.MEXEND) {
            s.t4 = s.t;
            s.h4 = s.h;
            // ino becomes the count less one and p22 restores the count, so the test for ino < 10
            // below demands at least 11 samples.
            s.ino -= 1;
            s.p21 = s.p12;
            s.p22 = s.ino + 1.0;
            FitLine(s.p11, s.p12, s.p21, s.p22, s.q1, s.q2, x1, x2);
            s.tau = x1 < 0.0 ? -1.0 / x1 : 1.0;
            s.a = std::exp(x2);
            if (bTrace) {
                dPrint(kProgressMask, u"PIDMA: EXTRAPOL fce, ino,q1,q2,x1,x2 :%d %f %f %f %f\n",
                       s.ino, s.q1, s.q2, x1, x2);
                dPrint(kProgressMask, u"PIDMA: EXTRAPOL fce, tmp, a,tau : %f %f %f\n",
                       s.p11 * s.p22 - s.p12 * s.p21, s.a, s.tau);
            }
            s.CFIT = false;
            s.PH2END = true;
            XSetOutLong(b, PIDMA::OUT_ITE, s.MEXEND ? kManualEnd : 0);
            s.restt = 0.0;
            // A rising or flat line has no finite tail to extrapolate. The negated comparison also
            // rejects a NaN slope from too few points.
            if (s.ino < 10 || !(x1 < 0.0))
                Fail(kErrExtrapol);
        }
    }
    // 10-12.
    if (s.PH2END && s.iphase == phase0)
        s.iphase = kMoments;
    // The exact comparison works because -1.0 is assigned as a marker and the countdown stops at
    // zero.
    if (s.restt != -1.0) {
        s.restt -= T;
        if (!(s.restt > 0.0))
            s.restt = 0.0;
    }
    s.hm1 = s.h;
    s.tm1 = s.t;
    s.ic = XSatInc(s.ic);
    // Time is computed from the counter rather than summed, so rounding errors do not accumulate.
    s.t = T * s.ic;
}

// Phase 4: gain, mean residence time and variance of the process.
void Cycle::Moments()
{
    if (bTrace) {
        dPrint(kProgressMask, u"PIDMA: EXP END, t1,t2,t3,t4 :%f %f %f %f\n", s.t1, s.t2, s.t3,
               s.t4);
        dPrint(kProgressMask, u"PIDMA: EXP END, h1,h2,h3,h4 :%f %f %f %f\n", s.h1, s.h2, s.h3,
               s.h4);
    }
    s.m0 *= T / 2.0;
    s.m1 *= T / 2.0;
    s.m2 *= T / 2.0;
    // The tail from t4 to infinity is added in closed form from a * exp(-t / tau). With tau = 2
    // and t4 = 4 the area is 2a * exp(-2), about 0.27a, and the first and second moments are that
    // area times 6 and 40.
    const double Et = s.a * s.tau * std::exp(-s.t4 / s.tau);
    s.m0 += Et;
    s.m1 += Et * (s.t4 + s.tau);
    s.m2 += Et * (s.t4 * s.t4 + 2.0 * s.t4 * s.tau + 2.0 * s.tau * s.tau);
    // Area of the response over area of the pulse: m0 = 2 with amp = 0.2 and t1 = 5 gives a gain
    // of 2.
    const double g = s.m0 / (std::fabs(amp) * s.t1);
    // Means and variances add when responses are chained. A rectangular pulse of length t1
    // contributes t1 / 2 and t1 * t1 / 12, which must come off to leave the process alone.
    double mm = s.m1 / s.m0 - s.t1 / 2.0;
    double ss = s.m2 / s.m0 - (s.m1 / s.m0) * (s.m1 / s.m0) - s.t1 * s.t1 / 12.0;
    if (bTrace)
        dPrint(kProgressMask, u"PIDMA: MOMENTY , k0,mi,si2,iainf: %f %f %f %d\n", g, mm, ss, iainf);
    // Written as a negation so that a NaN in any of the values fails as well.
    if (!(g > 0.0 && mm > 0.0 && ss > 0.0 && ss < 1.2 * mm * mm)) {
        Fail(kErrMoments);
        return;
    }
    if (iainf == 2) {
        // The two derivative lags each added tauf to the mean and tauf squared to the variance:
        // tauf = 3 takes off 6 and 18. Little may remain for a fast process, hence the second
        // test.
        mm -= 2.0 * s.tauf;
        ss -= 2.0 * s.tauf * s.tauf;
        if (bTrace)
            dPrint(kProgressMask, u"PIDMA: MOMENTY AST1, k0,mi,si2:  %f %f %f\n", g, mm, ss);
    }
    if (mm > 0.0 && ss > 0.0) {
        s.si = std::sqrt(ss);
        s.nsi = s.si / mm;
        if (bTrace)
            dPrint(kProgressMask, u"PIDMA: MOMENTY AST2, k0,mi,si2, nsi: %f %f %f %f\n", g, mm, ss,
                   s.nsi);
        // The table curves are evaluated only between 0.1 and 0.95; mi and si stay as measured.
        s.nsi = std::clamp(s.nsi, 0.1, 0.95);
        // Stored after both tests have passed, so a failed evaluation leaves the earlier moments
        // for a repeated design.
        s.k0 = g;
        s.mi = mm;
        s.si2 = ss;
        s.iphase = kDesign;
    } else {
        Fail(kErrMoments);
    }
}

// Phase 5: PI or PID parameters from the moments, handed over to phase 6.
void Cycle::Design()
{
    if (!HasDesign(iainf, ispeed)) {
        if (!s.TBSY0)
            s.uss = s.mvtmp;  // asked for from idle: the output stays where it is
        Fail(kErrType);       // no coefficient table: refused, nothing designed
        return;
    }
    if (ittype == kPI || ittype == kPID) {
        const DesignRecord& d = kDesigns[ittype == kPID ? 1 : 0][iainf - 1][ispeed - 1];
        const double x = s.nsi;
        // For an astatic process k0 is a gain per unit of time; multiplying by mi gives the
        // normalised gain that the tables are divided by.
        s.kscale = iainf == 1 ? 1.0 : s.mi;
        const double gain = s.k0 * s.kscale;
        s.pk_ = E(d.c, x) / gain;
        s.pti_ = s.mi * E(d.c + 5, x);
        s.pnd_ = d.c[10];
        s.pb_ = d.c[11];
        s.pc_ = d.c[12];
        s.bs = 1.0;
        s.cs = s.pc_;
        if (ittype == kPI) {
            s.ptd_ = 0.0;
            s.k_hi = s.k_lo = 0.0;
            s.ks = s.pk_;
            s.tis = s.pti_;
            s.tds = s.nds = 0.0;
        } else {
            const double c13 = d.c[13], c10 = d.c[10];
            s.ptd_ = c13 * s.pti_;
            s.k_hi = E(d.hi, x) / gain;
            s.k_lo = E(d.lo, x) / gain;
            // Converts the proposals to the form shown for ipid = 2. With nd = 2 and c13 = 0.202,
            // f = 0.5505, so ks = 0.5505 pk_, tis = 0.5505 pti_, tds = 0.4495 pti_ and nds = 4.45;
            // tis and tds add up to pti_. Apply does not use this set.
            const double f = 0.5 + c13 / (2.0 * c10);
            s.ks = f * s.pk_;
            s.tis = f * s.pti_;
            s.tds = (0.5 - c13 / (2.0 * c10)) * s.ptd_ / c13;
            s.nds = (s.pnd_ - c13) / (2.0 * c13);
        }
    }
    s.NPARS = s.TPARS = s.PPARS = true;
    s.iphase = kApply;
}

// Phase 6: TAFF's level decides: the proposals become the controller's parameters (the next
// input update sees them changed and recomputes the coefficients), or stay offered.
void Cycle::Apply()
{
    // Testing the level lets a TAFF held on throughout the experiment apply the result without an
    // edge.
    if (XInBool(b, PIDMA::IN_TAFF)) {
        const struct {
            XSHORT in;
            double v;
        } params[] = {{PIDMA::IN_IRTYPE, static_cast<double>(ittype)},
                      {PIDMA::IN_K, s.pk_},
                      {PIDMA::IN_TI, s.pti_},
                      {PIDMA::IN_TD, s.ptd_},
                      {PIDMA::IN_ND, s.pnd_},
                      {PIDMA::IN_B, s.pb_},
                      {PIDMA::IN_C, s.pc_}};
        for (const auto& p : params)
            pidpins::WriteOwnParam(&b->GetInAddr(p.in)->xav, p.v);
        // Must accompany the writes above: in automatic mode the phase is no longer idle at the
        // next update, and OnParamChange would otherwise skip the new parameters.
        s.TPCHNG = true;
        s.NPARS = false;
        if (s.TMAN) {
            s.TBSY0 = false;
            s.iphase = kIdle;
        } else {
            // CSTRCK tells the controller to follow the held output for kTrackSteps steps, so that
            // the new parameters cause no jump. In manual mode hv sets the output and no such wait
            // is needed.
            s.CSTRCK = true;
            s.icstrck = kTrackSteps;
            s.iphase = kTrack;
        }
    } else {
        // TPARS stays set, so the proposals can still be applied by a later edge of TAFF.
        s.NPARS = s.TBSY0 = false;
        s.iphase = kIdle;
    }
    XSetOutBool(b, PIDMA::OUT_TBSY, s.TBSY0);
}

// Phase 7: the output held while the controller tracks it after an application.
void Cycle::Track()
{
    // mvtmp is not touched, which is what holds the output. The count goes from 10 to 0 over ten
    // steps, and the step after that takes u again.
    s.icstrck -= 1;
    if (s.icstrck <= 0) {
        s.CSTRCK = s.TBSY0 = false;
        XSetOutBool(b, PIDMA::OUT_TBSY, false);
        s.iphase = kIdle;
    }
}

// Phase 8: the error reported, the output back at its level before the experiment.
void Cycle::Error()
{
    if (bTrace)
        dPrint(kProgressMask, u"PIDMA: ERRORS, terr : %d\n", s.terr);
    // Cleared before OutputStage runs, so a uss beyond the limits is clamped without raising
    // another error.
    s.TBSY0 = false;
    XSetOutBool(b, PIDMA::OUT_TBSY, false);
    XSetOutBool(b, PIDMA::OUT_TE, true);
    XSetOutLong(b, PIDMA::OUT_ITE, s.terr);
    // This level lasts for one step; the idle phase then sets the output from hv or u.
    s.mvtmp = s.uss;
    s.iphase = kIdle;
    s.restt = 0.0;
}

// Limits of the output (none in the velocity form); a limit reached while busy is error 6.
void Cycle::OutputStage()
{
    if (!std::isfinite(s.mvtmp))
        s.mvtmp = s.mv0;  // never a NaN to the actuator: the previous output is held
    if (icotype == XPID_VELOCITY_OUTPUT) {
        XSetOutDouble(b, PIDMA::OUT_MV, s.mvtmp);
        XSetOutDouble(b, PIDMA::OUT_DMV, r.dI);
        // Without limits SAT has another meaning here: the error lies inside the dead zone dz
        // while the controller is in charge.
        XSetOutBool(b, PIDMA::OUT_SAT,
                    std::fabs(r.de) < dz &&
                        ((!bMan && s.iphase == kIdle) || (!s.TMAN && s.iphase == kDrift)));
    } else {
        bool bSat = false;
        if (s.mvtmp < lolim) {
            s.mvtmp = lolim;
            bSat = true;
            // Clipping would falsify the measured response, so the experiment is given up; Error
            // runs in the next step.
            if (s.TBSY0)
                Fail(kErrSaturation);
        }
        if (s.mvtmp > hilim) {
            s.mvtmp = hilim;
            bSat = true;
            if (s.TBSY0)
                Fail(kErrSaturation);
        }
        XSetOutBool(b, PIDMA::OUT_SAT, bSat);
        XSetOutDouble(b, PIDMA::OUT_MV, s.mvtmp);
        // The increment is taken after limiting, so it describes the change that mv really made.
        XSetOutDouble(b, PIDMA::OUT_DMV, s.mvtmp - s.mv0);
    }
    s.mv0 = s.mvtmp;
    XSetOutDouble(b, PIDMA::OUT_TREM, s.restt);
}

// The six result outputs, by the selector ips.
void Cycle::Results()
{
    const XLONG ips = XInLong(b, PIDMA::IN_IPS);
    // Outputs are rewritten for new results, for a new selector once results exist, and at every
    // step for 102, which shows the running experiment.
    if (s.PPARS || (s.TPARS && ips != s.ips0) || ips == 102) {
        const double r2 = std::numbers::sqrt2;
        const double fAst = iainf == 2 ? 1.0 : 0.0;
        double v[6];
        bool bWrite = true;
        switch (ips) {
        case 0:
            if (ittype == kPID && ipid == 2)
                v[0] = s.ks, v[1] = s.tis, v[2] = s.tds, v[3] = s.nds, v[4] = s.bs, v[5] = s.cs;
            else
                v[0] = s.pk_, v[1] = s.pti_, v[2] = s.ptd_, v[3] = s.pnd_, v[4] = s.pb_,
                v[5] = s.pc_;
            break;
        case 1:
            v[0] = s.k0, v[1] = s.mi, v[2] = s.si, v[3] = s.si2, v[4] = s.nsi, v[5] = s.nsi * s.nsi;
            break;
        case 2:
            // Delay and time constant of a first-order model with the same mean and deviation: mi
            // = 10 and nsi = 0.6 give a delay of 4 and a lag of 6.
            v[0] = s.k0, v[1] = (1 - s.nsi) * s.mi, v[2] = s.nsi * s.mi, v[3] = fAst, v[4] = 0,
            v[5] = 0;
            break;
        case 3:
            // The same for two equal lags, whose deviation is sqrt(2) times one lag: mi = 10 and
            // nsi = 0.5 give lags of 3.54 and a delay of 2.93.
            v[0] = s.k0, v[1] = (1 - r2 * s.nsi) * s.mi, v[2] = s.nsi * s.mi / r2, v[3] = fAst,
            v[4] = 0, v[5] = 0;
            break;
        case 4: v[0] = s.k_hi, v[1] = s.k_lo, v[2] = v[3] = v[4] = v[5] = 0; break;
        case 100:
            v[0] = s.ampny, v[1] = s.ampndy, v[2] = s.t1, v[3] = s.h1, v[4] = s.t2, v[5] = s.h2;
            break;
        case 101:
            v[0] = s.t3, v[1] = s.h3, v[2] = s.t4, v[3] = s.h4, v[4] = s.a, v[5] = s.tau;
            break;
        case 102:
            v[0] = s.horg, v[1] = s.h, v[2] = s.hdisp, v[3] = s.a, v[4] = s.tau, v[5] = 0;
            break;
        default: bWrite = false; break;
        }
        // An unknown selector leaves the outputs as they were.
        if (bWrite)
            for (XSHORT i = 0; i < 6; ++i)
                XSetOutDouble(b, static_cast<XSHORT>(PIDMA::OUT_PK + i), v[i]);
        s.PPARS = false;
    }
    s.ips0 = ips;
}

}  // namespace

XSHORT PIDMA::Step()
{
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    // A Cycle lives for one step, so anything needed later must be in S or in the controller's
    // memory.
    Cycle(this, T).Run();
    return XR_OK;
}
