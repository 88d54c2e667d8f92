// State-space model blocks of the MODEL group: CSSM takes a continuous model (Ac, Bc, Cc,
// Dc) and turns it into a discrete one for the block's period at Init; DSSM takes the
// discrete model (Ad, Bd, Cd, Dd) directly. CDELSSM and DDELSSM are their forms whose model
// input is delayed by del seconds: x(k+1) = Ad x(k) + Bd1 u(k-d) + Bd2 u(k-d+1) with d the
// whole periods of del plus 1 (the remainder discretised apart), or x(k+1) = Ad x(k) +
// Bd u(k-d) with d the nearest whole number of periods; past inputs wait in the ring B, and
// the direct term D acts on the present input. Every step reads the first m of u1..u16, writes
// the first p of y1..y16 as y = C x (+ D u when UD) from the state before its update, and
// advances x = A x + B u. R1 loads x0 once while it is held, HLD freezes state and outputs.
//
// Init (cold) reads the dimensions of the matrices from their arrays (rows, and the elements
// present), checks them in a fixed order and refuses a model that does not fit with -213: A
// square of order n <= 32, B with n rows and m <= 16 columns, C with n columns and p <= 16
// rows, D p x m when UD, x0 with n rows, and every internal array (the work vector s holds x,
// A x, u, the delayed inputs and y) large enough; a model element (of A, B, C, x0, and D
// when UD) that is not a finite number, a negative delay, or one whose inputs do not fit the
// ring (counted before the delay becomes a whole number, so no delay can saturate it), is
// refused the same way. A failed build leaves its code in iErr, shown on iE and returned by
// every Main until an Init succeeds. A step whose inputs u1..um are not all finite numbers
// is not taken: state, ring and outputs keep their values and iE shows -103 for that step.
// The address states px, pxtmp, pu, py stay null: the vectors lie at fixed places of s (x,
// A x, u, y).
#pragma once

#include <array>

#include "ExtraLib.h"
#include "blocks/XBlockClass.h"
#include "common/XArrPins.h"
#include "common/XLibPins.h"

namespace ssm {

constexpr XLONG kMaxStates = 32, kMaxIo = 16;
constexpr XWORD kModelArr = XAF_STORED | XAF_CLIENT_WRITE | XAF_READ_ONLY;  // 0x7000
constexpr XWORD kInternalArr = XAF_READ_ONLY;                             // 0x4000
constexpr XWORD kInitParam = XIF_INIT_ONLY | XIF_PARAM;                   // 0x1400

constexpr const XCHAR* kUNames[16] = {u"u1",  u"u2",  u"u3",  u"u4",  u"u5",  u"u6",
                                      u"u7",  u"u8",  u"u9",  u"u10", u"u11", u"u12",
                                      u"u13", u"u14", u"u15", u"u16"};
constexpr const XCHAR* kYNames[16] = {u"y1",  u"y2",  u"y3",  u"y4",  u"y5",  u"y6",
                                      u"y7",  u"y8",  u"y9",  u"y10", u"y11", u"y12",
                                      u"y13", u"y14", u"y15", u"y16"};

// R1, HLD and u1..u16.
constexpr auto SignalIns()
{
    std::array<_XII, 18> r{};
    r[0] = XInPin(u"R1", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37516);
    r[1] = XInPin(u"HLD", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37814);
    for (size_t i = 0; i < 16; ++i)
        r[2 + i] = XInPin(kUNames[i], XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37472);
    return r;
}
constexpr _XII UdIn(XLONG lHelp) { return XInPin(u"UD", kInitParam, XTM_INTEGER, XAVDefBool(0), lHelp); }
constexpr auto kConversionIns =
    XIns(XInPinR(u"is", kInitParam, XTM_INTEGER, 0, 4, XAVDefLong(2), 37808),
         XInPinR(u"eps", kInitParam, XTM_NUMERIC, 0, 1, XAVDefDouble(1e-15), 37809));

// iE and y1..y16.
constexpr auto Outs()
{
    std::array<_XOI, 17> r{};
    r[0] = _XOI{u"iE", 37513, {0, 0, -32768, 32767, XAVDef(XAviOfType(XAV_ERROR))}};
    for (size_t i = 0; i < 16; ++i)
        r[1 + i] = XOutPin(kYNames[i], XAVDefDouble(0.0), 0, 37481);
    return r;
}

constexpr _XOI RefState(const XCHAR* pszName) { return XOutPin(pszName, XAVDef(XAviOfType(XAV_REFERENCE))); }
constexpr auto kDims = XOuts(XOutPin(u"iErr", XAVDefLong(0)), XOutPin(u"inx", XAVDefLong(0)),
                            XOutPin(u"imu", XAVDefLong(0)), XOutPin(u"ipy", XAVDefLong(0)));
constexpr auto kStats = XOuts(kDims, XOutPin(u"R10", XAVDefBool(0)), RefState(u"px"),
                              RefState(u"pxtmp"), RefState(u"pu"), RefState(u"py"));
constexpr _XII kDelIn = XInPinR(u"del", kInitParam, XTM_NUMERIC, 0, XPIN_MAX, XAVDefDouble(0.0), 37807);
// The delay ring: 16000 values.
constexpr _XABI kDelayRing = XArrPin(u"B", XAF_RING | 0x0400, XAV_DOUBLE, 16000);

// The model arrays with their capacities (values) and the default model.
constexpr auto ModelArrs(const XCHAR* a, const XCHAR* b, const XCHAR* c, const XCHAR* d,
                         const XCHAR* pszA, const XCHAR* pszB, XLONG hA, XLONG hB, XLONG hC,
                         XLONG hD)
{
    return XArrs(XArrPin(a, kModelArr, XAV_DOUBLE, 1024, pszA, -1, hA),
                 XArrPin(b, kModelArr, XAV_DOUBLE, 512, pszB, -1, hB),
                 XArrPin(c, kModelArr, XAV_DOUBLE, 512, u"[0.12 0.48 0.36]", -1, hC),
                 XArrPin(d, kModelArr, XAV_DOUBLE, 256, u"[0]", -1, hD),
                 XArrPin(u"x0", kModelArr, XAV_DOUBLE, 32, u"[0; 0; 0]", -1, 37810));
}
constexpr _XABI kWorkVector = XArrPin(u"s", kInternalArr, XAV_DOUBLE, 68);

}  // namespace ssm

// The cycle of both classes. D declares its tables and kContinuous; its arrays start with the
// four model matrices and x0 (A, B, C, D), CSSM's go on with Ad, Bd and the three work
// matrices, both end with s.
template <class D>
class XSsmBlock : public XBlockDef<D> {
public:
    static constexpr XSHORT IN_R1 = 0, IN_HLD = 1, IN_U1 = 2, IN_UD = 18;
    static constexpr XSHORT OUT_IE = 0, OUT_Y1 = 1;
    static constexpr XSHORT STAT_IERR = 0, STAT_INX = 1, STAT_IMU = 2, STAT_IPY = 3;
    static constexpr XSHORT ARR_A = 0, ARR_B = 1, ARR_C = 2, ARR_D = 3, ARR_X0 = 4;

    // -114 without a period (before the inputs are taken), -103, then unless warm the model
    // build: 0, -213 for dimensions that do not fit, or the matrix library's code.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Step();

private:
    // Input vectors of m values in s: u, and the delayed ud (and ud1 of the continuous form).
    static constexpr XLONG kInputVectors = 1 + (D::kDelayed ? 1 : 0) + (D::kDelayed && D::kContinuous ? 1 : 0);
    XSHORT Build();
    // Empties the ring and fills it with d zero input vectors of m values.
    void RefillRing(XLONG d, XLONG m);
    XSHORT Refuse(const XCHAR* pszFormat, XLONG a, XLONG b, XLONG c = 0, XLONG d = 0);
};

class CSSM : public XSsmBlock<CSSM> {
public:
    static constexpr bool kContinuous = true;
    static constexpr auto kIn = XIns(ssm::SignalIns(), ssm::UdIn(37805), ssm::kConversionIns);
    static constexpr auto kOut = XOuts(ssm::Outs());
    static constexpr auto kStat = ssm::kStats;
    static constexpr auto kArr = XArrs(
        ssm::ModelArrs(u"Ac", u"Bc", u"Cc", u"Dc", u"[-0.36 -1.24 -0.18; 1 0 0; 0 1 0]",
                       u"[0.5; 0; 0]", 37797, 37798, 37799, 37800),
        XArrPin(u"Ad", ssm::kInternalArr, XAV_DOUBLE, 1024),
        XArrPin(u"Bd", ssm::kInternalArr, XAV_DOUBLE, 512),
        XArrPin(u"Ptmp", ssm::kInternalArr, XAV_DOUBLE, 1024),
        XArrPin(u"Qtmp", ssm::kInternalArr, XAV_DOUBLE, 1024),
        XArrPin(u"Rtmp", ssm::kInternalArr, XAV_DOUBLE, 1024), ssm::kWorkVector);
    static constexpr XClassDef kDef = {u"CSSM", XLibClsid(0x66B), 37218, kLibModel, 0};
    static constexpr XSHORT IN_IS = XPin(kIn, u"is"), IN_EPS = XPin(kIn, u"eps");
    static constexpr XSHORT ARR_AD = XPin(kArr, u"Ad"), ARR_BD = XPin(kArr, u"Bd"),
                            ARR_P = XPin(kArr, u"Ptmp"), ARR_S = XPin(kArr, u"s");
    static constexpr XSHORT STAT_R10 = XPin(kStat, u"R10");
    static constexpr bool kDelayed = false;
    static constexpr bool IsInputMatrix(XSHORT i) { return i == ARR_BD; }
};

class DSSM : public XSsmBlock<DSSM> {
public:
    static constexpr bool kContinuous = false;
    static constexpr auto kIn = XIns(ssm::SignalIns(), ssm::UdIn(37806));
    static constexpr auto kOut = XOuts(ssm::Outs());
    static constexpr auto kStat = ssm::kStats;
    static constexpr auto kArr = XArrs(
        ssm::ModelArrs(u"Ad", u"Bd", u"Cd", u"Dd",
                       u"[0.235700090 -0.904208075 -0.120785644; 0.671031354 0.477271377 "
                       u"-0.072129196; 0.400717757 0.815289746 0.974161395]",
                       u"[0.335515677; 0.200358878; 0.071773902]", 37801, 37802, 37803, 37804),
        ssm::kWorkVector);
    static constexpr XClassDef kDef = {u"DSSM", XLibClsid(0x66D), 37228, kLibModel, 0};
    static constexpr XSHORT ARR_S = XPin(kArr, u"s");
    static constexpr XSHORT STAT_R10 = XPin(kStat, u"R10");
    static constexpr bool kDelayed = false;
};

// The delayed forms: pins as CSSM and DSSM with del after UD, the states idel (d) and the
// delayed input addresses, the ring B after s.
class CDELSSM : public XSsmBlock<CDELSSM> {
public:
    static constexpr bool kContinuous = true;
    static constexpr bool kDelayed = true;
    static constexpr auto kIn =
        XIns(ssm::SignalIns(), ssm::UdIn(37805), ssm::kDelIn, ssm::kConversionIns);
    static constexpr auto kOut = XOuts(ssm::Outs());
    static constexpr auto kStat = XOuts(
        ssm::kDims, XOutPin(u"idel", XAVDefLong(0)), XOutPin(u"R10", XAVDefBool(0)),
        ssm::RefState(u"px"), ssm::RefState(u"pxtmp"), ssm::RefState(u"pu"),
        ssm::RefState(u"pud"), ssm::RefState(u"pud1"), ssm::RefState(u"py"));
    static constexpr auto kArr = XArrs(
        ssm::ModelArrs(u"Ac", u"Bc", u"Cc", u"Dc", u"[-0.36 -1.24 -0.18; 1 0 0; 0 1 0]",
                       u"[0.5; 0; 0]", 37797, 37798, 37799, 37800),
        XArrPin(u"Ad", ssm::kInternalArr, XAV_DOUBLE, 1024),
        XArrPin(u"Bd1", ssm::kInternalArr, XAV_DOUBLE, 512),
        XArrPin(u"Bd2", ssm::kInternalArr, XAV_DOUBLE, 512),
        XArrPin(u"Ptmp", ssm::kInternalArr, XAV_DOUBLE, 1024),
        XArrPin(u"Qtmp", ssm::kInternalArr, XAV_DOUBLE, 1024),
        XArrPin(u"Rtmp", ssm::kInternalArr, XAV_DOUBLE, 1024),
        XArrPin(u"Stmp", ssm::kInternalArr, XAV_DOUBLE, 1024), ssm::kWorkVector, ssm::kDelayRing);
    static constexpr XClassDef kDef = {u"CDELSSM", XLibClsid(0x66C), 37210, kLibModel, 0};
    static constexpr XSHORT IN_DEL = XPin(kIn, u"del"), IN_IS = XPin(kIn, u"is"),
                            IN_EPS = XPin(kIn, u"eps");
    static constexpr XSHORT ARR_AD = XPin(kArr, u"Ad"), ARR_BD = XPin(kArr, u"Bd1"),
                            ARR_BD2 = XPin(kArr, u"Bd2"), ARR_P = XPin(kArr, u"Ptmp"),
                            ARR_S = XPin(kArr, u"s"), ARR_RING = XPin(kArr, u"B");
    static constexpr XSHORT STAT_R10 = XPin(kStat, u"R10"), STAT_IDEL = XPin(kStat, u"idel");
    static constexpr bool IsInputMatrix(XSHORT i) { return i == ARR_BD || i == ARR_BD2; }
};

class DDELSSM : public XSsmBlock<DDELSSM> {
public:
    static constexpr bool kContinuous = false;
    static constexpr bool kDelayed = true;
    static constexpr auto kIn = XIns(ssm::SignalIns(), ssm::UdIn(37806), ssm::kDelIn);
    static constexpr auto kOut = XOuts(ssm::Outs());
    static constexpr auto kStat =
        XOuts(ssm::kDims, XOutPin(u"idel", XAVDefLong(0)), XOutPin(u"R10", XAVDefBool(0)),
              ssm::RefState(u"px"), ssm::RefState(u"pxtmp"), ssm::RefState(u"pu"),
              ssm::RefState(u"pud"), ssm::RefState(u"py"));
    static constexpr auto kArr = XArrs(
        ssm::ModelArrs(u"Ad", u"Bd", u"Cd", u"Dd",
                       u"[0.235700090 -0.904208075 -0.120785644; 0.671031354 0.477271377 "
                       u"-0.072129196; 0.400717757 0.815289746 0.974161395]",
                       u"[0.335515677; 0.200358878; 0.071773902]", 37801, 37802, 37803, 37804),
        ssm::kWorkVector, ssm::kDelayRing);
    static constexpr XClassDef kDef = {u"DDELSSM", XLibClsid(0x66E), 37222, kLibModel, 0};
    static constexpr XSHORT IN_DEL = XPin(kIn, u"del");
    static constexpr XSHORT ARR_S = XPin(kArr, u"s"), ARR_RING = XPin(kArr, u"B");
    static constexpr XSHORT STAT_R10 = XPin(kStat, u"R10"), STAT_IDEL = XPin(kStat, u"idel");
};
