// Running DFT RDFT: windows, amplitudes and distortion of known signals, phases of the
// analysis, and the window that always leaves the ring one sample to spare.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "AnalogHarness.h"
#include "common/XArrValue.h"

using namespace analogtest;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kT = 0.001;

double ParX(const Rig& r, int i) { return *XArrItemD(r.Arr(u"parX"), i); }
double Elem(const Rig& r, const XCHAR* arr, int i) { return *XArrItemD(r.Arr(arr), i); }

// Runs n steps of u(k), k counted from k0; calls check after each step.
void Feed(const Rig& r, int k0, int n, const std::function<double(int)>& u,
         const std::function<void(int)>& check = nullptr)
{
    for (int k = k0; k < k0 + n; ++k) {
        XDouble2AnyVar(r.In(u"u"), u(k));
        ASSERT_EQ(r->Main(), XR_OK) << k;
        if (check)
            check(k);
    }
}

double Sine(double amp, double f, int k) { return amp * std::sin(2 * kPi * f * k * kT); }

}  // namespace

TEST(AnalogRdft, WindowsAreWholePeriodsWithinTheRingLessOne)
{
    struct Row {
        double freq;
        double nper;
        double n0, n1, n2, mx;
    };
    // 1 Hz at 1 ms with 10 periods needs the whole 10000-sample ring; the window keeps one
    // sample to spare, so 9 periods (9000 samples) are taken. The harmonics fit as they are.
    for (const Row& c : {Row{1, 10, 9000, 5000, 3333, 9000}, Row{1, 20, 9000, 9500, 6667, 9500},
                         Row{10, 12, 1200, 600, 400, 1200}}) {
        auto r = Started(u"RDFT", kT, {{u"freq", c.freq}, {u"nper", c.nper}});
        EXPECT_EQ(ParX(*r, 4), c.n0);
        EXPECT_EQ(ParX(*r, 9), c.n1);
        EXPECT_EQ(ParX(*r, 14), c.n2);
        EXPECT_EQ(Pin(*r, u"mx"), c.mx);
        EXPECT_EQ(Pin(*r, u"nx"), 3);
        EXPECT_EQ(Pin(*r, u"istate"), 10);
    }
    // A ring of exactly one 10 Hz window of 12 periods: 11 periods are taken.
    auto s = Prepared(u"RDFT", kT, {{u"freq", 10}, {u"nper", 12}});
    ResizeElems(*s, u"B", 1200);
    ASSERT_EQ((*s)->Init(0), XR_OK);
    EXPECT_EQ(ParX(*s, 4), 1100);
}

TEST(AnalogRdft, InvalidFrequencies)
{
    // Above half the sampling frequency, and a base period longer than the ring.
    for (double f : {600.0, 0.05}) {
        SCOPED_TRACE(f);
        auto r = Started(u"RDFT", kT, {{u"freq", f}});
        EXPECT_EQ(Pin(*r, u"E"), 1);
        EXPECT_EQ(Pin(*r, u"iE"), XR_INVALID_PARAM);
        EXPECT_EQ(Pin(*r, u"istate"), -1);
        Feed(*r, 0, 10, [](int k) { return k; });
        EXPECT_EQ(Pin(*r, u"istate"), -1);
        EXPECT_EQ(Pin(*r, u"amp"), 0);
    }
    // A further frequency above half the sampling frequency is skipped.
    auto r = Prepared(u"RDFT", kT, {{u"freq", 10}, {u"nharm", 0}, {u"nper", 12}});
    double* f2 = XArrItemD(r->Arr(u"freq2"), 0);
    f2[0] = 20;
    f2[1] = 700;
    f2[2] = 30;
    ASSERT_EQ((*r)->Init(0), XR_OK);
    EXPECT_EQ(Pin(*r, u"nx"), 4);
    EXPECT_EQ(ParX(*r, 14), 0);
    Feed(*r, 0, 3000, [](int k) { return Sine(1, 10, k) + Sine(0.5, 30, k); });
    EXPECT_NEAR(Pin(*r, u"amp"), 1.0, 1e-9);
    EXPECT_NEAR(Elem(*r, u"aAmp", 1), 0.0, 1e-9);
    EXPECT_EQ(Elem(*r, u"aAmp", 2), 0.0);
    EXPECT_NEAR(Elem(*r, u"aAmp", 3), 0.5, 1e-9);
    EXPECT_EQ(Pin(*r, u"thd"), 0.0);  // no distortion figure without harmonics
}

TEST(AnalogRdft, PureSineAndThirdHarmonic)
{
    const double A = 2.5;
    auto r = Started(u"RDFT", kT, {{u"freq", 10}, {u"nper", 12}});
    // Waiting for 4 samples, then 1200 filling steps, then results in every step.
    Feed(*r, 0, 4, [&](int k) { return Sine(A, 10, k); }, [&](int) {
        EXPECT_EQ(Pin(*r, u"E"), 1);
        EXPECT_EQ(Pin(*r, u"iE"), XR_IN_PROGRESS);
    });
    EXPECT_EQ(Pin(*r, u"istate"), 0);
    Feed(*r, 4, 1200, [&](int k) { return Sine(A, 10, k); });
    EXPECT_EQ(Pin(*r, u"istate"), 1);
    Feed(*r, 1204, 3000, [&](int k) { return Sine(A, 10, k); }, [&](int k) {
        EXPECT_NEAR(Pin(*r, u"amp"), A, 1e-9) << k;
        EXPECT_LT(Pin(*r, u"thd"), 1e-9) << k;
        EXPECT_EQ(Pin(*r, u"E"), 0);
        EXPECT_EQ(Pin(*r, u"iE"), 0);
    });

    // With 10 periods the third harmonic's window spans 10/3 base periods and takes in part
    // of the base sine: thd moves between about 2.2 and 6.2 from step to step.
    auto p = Started(u"RDFT", kT, {{u"freq", 10}, {u"nper", 10}});
    double lo = 1e9, hi = 0;
    Feed(*p, 0, 1004, [](int k) { return Sine(1, 10, k); });
    Feed(*p, 1004, 2000, [](int k) { return Sine(1, 10, k); }, [&](int) {
        lo = std::min(lo, Pin(*p, u"thd"));
        hi = std::max(hi, Pin(*p, u"thd"));
    });
    EXPECT_NEAR(lo, 2.2, 0.05);
    EXPECT_NEAR(hi, 6.2, 0.05);

    auto h = Started(u"RDFT", kT, {{u"freq", 10}, {u"nper", 12}});
    Feed(*h, 0, 5000, [](int k) { return Sine(1, 10, k) + Sine(0.1, 30, k); });
    EXPECT_NEAR(Pin(*h, u"thd"), 10.0, 1e-7);
    EXPECT_NEAR(Elem(*h, u"aAmp", 2), 0.1, 1e-9);
}

TEST(AnalogRdft, AmplitudeStepIsTrackedWithinOneWindow)
{
    // Also with a ring of exactly one window: the window then keeps one sample to spare.
    for (int ring : {10000, 1200}) {
        SCOPED_TRACE(ring);
        auto r = Prepared(u"RDFT", kT, {{u"freq", 10}, {u"nper", 12}, {u"nharm", 1}});
        ResizeElems(*r, u"B", ring);
        ASSERT_EQ((*r)->Init(0), XR_OK);
        const int N = static_cast<int>(ParX(*r, 4));
        Feed(*r, 0, 3000, [](int k) { return Sine(1, 10, k); });
        EXPECT_NEAR(Pin(*r, u"amp"), 1.0, 1e-9);
        Feed(*r, 3000, N, [](int k) { return Sine(3, 10, k); });
        Feed(*r, 3000 + N, 5000, [](int k) { return Sine(3, 10, k); },
            [&](int k) { ASSERT_NEAR(Pin(*r, u"amp"), 3.0, 1e-9) << k; });
    }
}

TEST(AnalogRdft, PhasesHoldAndOptions)
{
    // HLD for one step after the ring holds more than 3 samples: the next step is the only
    // waiting step, the one after it the first filling step.
    auto r = Started(u"RDFT", kT, {{u"freq", 10}});
    Feed(*r, 0, 20, [](int k) { return Sine(1, 10, k); });
    XDouble2AnyVar(r->In(u"HLD"), 1);
    ASSERT_EQ((*r)->Main(), XR_OK);
    EXPECT_EQ(Pin(*r, u"istate"), 10);
    XDouble2AnyVar(r->In(u"HLD"), 0);
    Feed(*r, 20, 1, [](int k) { return Sine(1, 10, k); });
    EXPECT_EQ(Pin(*r, u"istate"), 0);
    EXPECT_EQ(Pin(*r, u"tick"), 0);
    Feed(*r, 21, 1, [](int k) { return Sine(1, 10, k); });
    EXPECT_EQ(Pin(*r, u"tick"), 1);

    // nharm 1: thd stays at 0; iphunit 0: aPhi stays 0; iphunit 2 gives radians.
    auto a = Started(u"RDFT", kT, {{u"freq", 10}, {u"nharm", 1}, {u"iphunit", 0}});
    auto d = Started(u"RDFT", kT, {{u"freq", 10}, {u"nharm", 1}, {u"iphunit", 1}});
    auto g = Started(u"RDFT", kT, {{u"freq", 10}, {u"nharm", 1}, {u"iphunit", 2}});
    for (auto* p : {&a, &d, &g})
        Feed(**p, 0, 2000, [](int k) { return std::cos(2 * kPi * 10 * k * kT + 0.3); });
    EXPECT_EQ(Pin(*a, u"thd"), 0.0);
    EXPECT_EQ(Elem(*a, u"aPhi", 0), 0.0);
    EXPECT_NE(Elem(*g, u"aPhi", 0), 0.0);
    EXPECT_NEAR(Elem(*d, u"aPhi", 0), Elem(*g, u"aPhi", 0) * 180 / kPi, 1e-9);

    // The reference outputs point at the result arrays, which a cold Init fills with zeros.
    for (const XCHAR* name : {u"aAmp", u"aPhi", u"aRe", u"aIm"}) {
        EXPECT_EQ(XAVGetRef(r->Out(name)), r->Arr(name)) << N(name);
        EXPECT_EQ(XArrItemCount(r->Arr(name)), XArrCapacity(r->Arr(name)));
    }

    // An empty frequency list analyses the base frequency alone.
    auto e = Prepared(u"RDFT", kT, {{u"freq", 10}, {u"nharm", 0}});
    _XABV* f2 = e->Arr(u"freq2");
    f2->lHead = f2->lTail = -1;
    ASSERT_EQ((*e)->Init(0), XR_OK);
    EXPECT_EQ(Pin(*e, u"nx"), 1);
    // No period: Init -114.
    Started(u"RDFT", 0.0, {}, XR_NO_PERIOD);
}
