// Kinematics of the planar parallel, Mesk2 and cable machines: the shared fixture (round trips,
// central differences, blocks written) over seeded poses, known answers, the result codes in
// their order, and singular or unreachable configurations that give a code, never a value that
// is not a number.
#include <gtest/gtest.h>

#include <cmath>

#include "KinFixture.h"
#include "kinematics/McKinMachines.h"

namespace {

using namespace kintest;

// Planar parallel machine used throughout: degrees as the angle unit.
McKin2DparaGeo Para(int32_t imode) { return {0.4, 0.35, 0.5, 0.1, 360.0, imode}; }
// Codes derives its rejected geometries from this one by setting a1 or a4 to zero or below, and
// the answers in Mesk2Vectors hold for these values alone. The 0.11 is repeated as a literal in
// the "just inside the circle" row of SingularAndUnreachable, so the two must change together.
constexpr McKinMesk2Geo kMesk2 = {0.3, 0.2, 0.05, 0.07, 0.11, 0.13};
// The defaults meet the condition b > |d| that Codes probes. The lengths in CableVectors and
// SingularAndUnreachable fit anchors at (4, 3, 0), (4, 0, 0) and (0, 0, 0), in axis order, so a
// new default invalidates those tables.
McKinCableGeo CableGeo(int32_t imode, double a = 4.0, double b = 5.0, double d = 3.0)
{
    // The second variant's axis value is res minus the cable length, so a length of 3 reads 7
    // here; the first variant gives the length itself.
    return {imode, a, b, d, {10.0, 10.0, 10.0}};
}

// A wrist (x, y) and its elbows as the axis positions q1, q2 (degrees) place them.
struct ParaPose {
    double E1x, E1y, E2x, E2y;
};
// The drives sit on the x axis at -l0/2 and +l0/2. With l0 = 2, l1 = 1 and both axes at 90 the
// elbows are (-1, 1) and (1, 1).
ParaPose Elbows(const McKin2DparaGeo& g, const Vec& q)
{
    // The factor fits only a geometry with 360 units to the revolution, as Para gives.
    const double k = M_PI / 180.0, h = g.l0 / 2.0;
    return {-h + g.l1 * std::cos(q[0] * k), g.l1 * std::sin(q[0] * k), h + g.l1 * std::cos(q[1] * k),
            g.l1 * std::sin(q[1] * k)};
}

// The first two axes are compared up to a full turn, the other two as they stand. The scale of 100
// widens the fixture's 1e-9 to 1e-7 for axis values and makes the random axis rates of
// AgainstDifferences reach 50 instead of 0.5.
Machine ParaMachine(int32_t imode)
{
    const McKin2DparaGeo g = Para(imode);
    Machine m{"2Dpara imode " + std::to_string(imode), 4, 4,
              [g](int mode, const double* in, double* out) { return mcKin2DparaCalc(g, mode, 4, 4, in, out); },
              nullptr, {360.0, 360.0, 0.0, 0.0}, 100.0};
    // A wrist above the line of its elbows, away from the singular arrangements (arm along its
    // link, wrist on the elbows' line).
    m.pose = [g, kin = m.kin](Rng& rng) {
        // Draws repeat until a pose passes every test below, so the ranges must overlap the reach
        // of both arms or the loop would not end.
        for (;;) {
            const double Wx = rng.U(-0.25, 0.25), Wy = rng.U(0.3, 0.7), tau = rng.U(-170.0, 170.0);
            const double phi = tau * M_PI / 180.0;
            // The machine position is the tool point, l3 from the wrist in direction tau: a wrist
            // at (0, 0.5) with tau 90 gives (0, 0.6).
            const Vec x{Wx + g.l3 * std::cos(phi), Wy + g.l3 * std::sin(phi), rng.U(-1.0, 1.0), tau};
            // Sixteen values are four blocks of four, the same room Call gives, so the function
            // has space beyond the one block of mode 4.
            Vec q(16, 0.0), in = x;
            in.resize(16, 0.0);
            if (kin(4, in.data(), q.data()) != XR_OK)
                continue;
            const ParaPose e = Elbows(g, q);
            const double Dx = e.E2x - e.E1x, Dy = e.E2y - e.E1y, D = std::hypot(Dx, Dy);
            // Signed distance of the wrist from the line through the elbows, by the cross product.
            // The factor at the end keeps "above" positive when the elbows have crossed: elbows
            // (-1, 1) and (1, 1) with a wrist at (0, 2) give 1, and so do the same elbows swapped.
            const double side = (Dx * (Wy - e.E1y) - Dy * (Wx - e.E1x)) / D * (Dx < 0.0 ? -1.0 : 1.0);
            // Cross product of arm and link, which is l1 l2 times the sine of the angle between
            // them and vanishes when they line up. With l1 l2 = 0.175 the limit 0.03 below keeps
            // them about 10 degrees from that.
            const double c1 = (e.E1x + g.l0 / 2) * (Wy - e.E1y) - e.E1y * (Wx - e.E1x);
            const double c2 = (e.E2x - g.l0 / 2) * (Wy - e.E2y) - e.E2y * (Wx - e.E2x);
            // Near either singular arrangement the rates grow without bound and the central
            // differences lose the accuracy the fixture asks for. A positive side also selects the
            // wrist that the even imode values return, without which the round trip would end at
            // the mirrored one.
            if (side > 0.05 && std::fabs(c1) > 0.03 && std::fabs(c2) > 0.03)
                return x;
        }
    };
    return m;
}

// Poses come from the axis side: axis positions are drawn and mode 8 turns them into a machine
// position, so reachability needs no test. The first axis stays within 2.5 of zero, inside half a
// turn, which is why no period is needed.
Machine Mesk2Machine()
{
    Machine m{"Mesk2", 4, 4,
              [](int mode, const double* in, double* out) { return mcKinMesk2Calc(kMesk2, mode, 4, 4, in, out); },
              nullptr, {0.0, 0.0, 0.0, 0.0}, 1.0};
    // Extension above 0 and the arm turned outwards (R > 0): the solution the inverse chooses.
    m.pose = [kin = m.kin](Rng& rng) {
        Vec q{rng.U(-2.5, 2.5), rng.U(0.3, 2.8), rng.U(0.2, 1.0), rng.U(-1.0, 1.0)}, x(16, 0.0);
        q.resize(16, 0.0);
        EXPECT_EQ(kin(8, q.data(), x.data()), XR_OK);
        // The fixture joins rates directly behind the pose, so exactly nMcs values may be
        // returned.
        x.resize(4);
        return x;
    };
    return m;
}

// The variant goes in twice, as the argument and as the geometry's imode, because a mismatch is
// refused with XR_MC_INVALID_PARAM (see Codes).
Machine CableMachine(int variant)
{
    const McKinCableGeo g = CableGeo(variant);
    Machine m{"cable " + std::to_string(variant), 3, 3,
              [g, variant](int mode, const double* in, double* out) {
                  return mcKinCableCalc(variant, g, mode, 3, 3, in, out);
              },
              nullptr, {0.0, 0.0, 0.0}, 1.0};
    // z on the side the variant's forward transformation returns.
    m.pose = [variant](Rng& rng) {
        // Lengths are the same for z and -z, so a pose on the wrong side would come back mirrored.
        // Staying at least 1 away from z = 0 avoids the anchor plane, where the forward rates
        // fail.
        const double z = rng.U(1.0, 3.0);
        return Vec{rng.U(0.5, 3.5), rng.U(0.3, 2.7), variant == 1 ? z : -z};
    };
    return m;
}

// The planar machine appears with the four even settings of its low three bits (8 counts as 0);
// the odd ones return the other wrist and are covered by ParaConfigurations. Seeds are handed out
// in list order, so inserting a machine changes the poses of those after it.
std::vector<Machine> Machines()
{
    return {ParaMachine(8), ParaMachine(2), ParaMachine(4), ParaMachine(6), Mesk2Machine(), CableMachine(1),
            CableMachine(2)};
}

TEST(KinMachines, RoundTrips)
{
    uint64_t seed = 7100;
    for (const Machine& m : Machines()) {
        SCOPED_TRACE(m.name);
        RoundTrips(m, ++seed);
    }
}

TEST(KinMachines, RatesAgainstDifferences)
{
    uint64_t seed = 7200;
    for (const Machine& m : Machines()) {
        SCOPED_TRACE(m.name);
        AgainstDifferences(m, ++seed);
    }
}

// ---- Known answers -------------------------------------------------------------------------------

void ExpectVec(const Vec& got, const Vec& want, double tol)
{
    // A size mismatch leaves only this helper, before the loop could read past the shorter vector;
    // the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tol) << "value " << i;
}

TEST(KinMachines, Mesk2Vectors)
{
    const Machine m = Mesk2Machine();
    // Each row is a whole state: positions, rates, accelerations. The fourth machine coordinate
    // checks by hand as axis 2 plus axis 4 plus 0.13: 0.4 + 0.6 + 0.13 = 1.13 in the second row,
    // with rate -0.2 - 0.4 = -0.6 and acceleration 0.06 + 0.08 = 0.14.
    const struct {
        int mode;
        Vec in, out;
    } rows[] = {
        {6, {0.9, 0.4, 0.2, 0.5, 0.01, 0.02, 0.03, 0.04, 0.1, 0.2, 0.3, 0.4},
         {0.306302734464, 0.923973312407, 0.59016724156, -0.553973312407, 0.0164027336879, -0.0277068989576,
          0.0419179854209, 0.0677068989576, 0.163475371993, -0.272249958437, 0.419909770599, 0.672249958437}},
        {10, {0.3, 0.4, 0.5, 0.6, 0.1, -0.2, 0.3, -0.4, 0.05, 0.06, -0.07, 0.08},
         {0.512876971422, 0.27379411502, 0.212341589389, 1.13, 0.138498288236, 0.102599682673, 0.36096369695, -0.6,
          -0.201148176581, 0.00285479286555, 0.0308360030338, 0.14}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        Vec out;
        ASSERT_EQ(Call(m, r.mode, r.in, &out), XR_OK);
        ExpectVec(out, r.out, 1e-11);
        // And back within a few units in the last place.
        Vec back;
        // The way back starts from the computed values, not from the table's twelve digits, so it
        // can be held to a far tighter tolerance than the comparison above.
        ASSERT_EQ(Call(m, r.mode == 6 ? 10 : 6, out, &back), XR_OK);
        ExpectVec(back, r.in, 8e-16);
    }
}

TEST(KinMachines, CableVectors)
{
    // From (2, 1, 2) the first anchor is sqrt(4 + 4 + 4) away and the other two are 3 away. Moving
    // along x at rate 1 changes the first length by (2 - 4) / sqrt(12) = -1/sqrt(3); the second
    // variant reverses the sign.
    const double r12 = std::sqrt(12.0), r3 = 1.0 / std::sqrt(3.0);
    const struct {
        int variant, mode;
        Vec in, out;
    } rows[] = {
        {1, 5, {2, 1, 2, 1, 0, 0}, {r12, 3, 3, -r3, -2.0 / 3.0, 2.0 / 3.0}},
        {2, 5, {2, 1, 2, 1, 0, 0}, {10 - r12, 7, 7, r3, 2.0 / 3.0, -2.0 / 3.0}},
        {1, 5, {2, 1, -2, 1, 0, 0}, {r12, 3, 3, -r3, -2.0 / 3.0, 2.0 / 3.0}},
        {1, 8, {r12, 3, 3}, {2, 1, 2}},
        {2, 8, {10 - r12, 7, 7}, {2, 1, -2}},
        {1, 4, {2, 1, -2}, {r12, 3, 3}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "variant " << r.variant << " mode " << r.mode);
        Vec out;
        ASSERT_EQ(Call(CableMachine(r.variant), r.mode, r.in, &out), XR_OK);
        ExpectVec(out, r.out, 1e-14);
    }
    // res plays no part in the first variant.
    McKinCableGeo g = CableGeo(1);
    // A value this far from 10 would show at once in q[0] if the first variant used it.
    g.res[0] = 123.0;
    double q[12] = {}, in[12] = {2, 1, 2};
    ASSERT_EQ(mcKinCableCalc(1, g, 4, 3, 3, in, q), XR_OK);
    EXPECT_NEAR(q[0], r12, 1e-15);
}

TEST(KinMachines, ParaVector)
{
    // Both arms straight up, the links at 45 degrees to the wrist at (0, 2), the tool 0.5 along x.
    const McKin2DparaGeo g = {2.0, 1.0, std::sqrt(2.0), 0.5, 360.0, 8};
    const Vec q{90, 90, 0.3, 0}, x{0.5, 2, 0.3, 0};
    // Called directly, since ParaMachine is tied to the geometry of Para. The elbows are (-1, 1)
    // and (1, 1), links of sqrt(2) meet at (0, 2), and the tool adds 0.5 in x.
    Vec out(16, kSentinel), in = q;
    in.resize(16, 0.0);
    ASSERT_EQ(mcKin2DparaCalc(g, 8, 4, 4, in.data(), out.data()), XR_OK);
    ExpectVec(Vec(out.begin(), out.begin() + 4), x, 1e-14);
    in = x;
    in.resize(16, 0.0);
    ASSERT_EQ(mcKin2DparaCalc(g, 4, 4, 4, in.data(), out.data()), XR_OK);
    ExpectVec(Vec(out.begin(), out.begin() + 4), q, 1e-12);
}

// imode counts by its three low bits; odd values give the other intersection of the links'
// circles (the wrist mirrored across the elbows' line).
TEST(KinMachines, ParaConfigurations)
{
    Rng rng(7300);
    const Machine even = ParaMachine(8);
    for (int k = 0; k < 40; ++k) {
        const Vec x = even.pose(rng);
        const Vec q = Must(even, 4, x);
        // In two's complement all three values end in the bits 000, like 8. The comparison is
        // exact because the same branch must run the same arithmetic.
        for (int32_t alias : {0, -8, 16}) {
            Vec same;
            ASSERT_EQ(Call(ParaMachine(alias), 4, x, &same), XR_OK);
            EXPECT_EQ(same, q) << "imode " << alias;
        }
        const McKin2DparaGeo g = Para(8);
        // The axis positions still belong to the even configuration; only the choice of
        // intersection differs, so the elbows computed from q hold for both wrists.
        const Vec other = Must(ParaMachine(-7), 8, q);  // low bits 001
        const ParaPose e = Elbows(g, q);
        const double phi = x[3] * M_PI / 180.0;
        // Taking the tool off again recovers the wrist, which must lie at l2 from both elbows and
        // on the other side of their line. Only the sign of side counts here, so it is not divided
        // by the elbows' distance.
        const double Wx = other[0] - g.l3 * std::cos(phi), Wy = other[1] - g.l3 * std::sin(phi);
        EXPECT_NEAR(std::hypot(Wx - e.E1x, Wy - e.E1y), g.l2, 1e-12);
        EXPECT_NEAR(std::hypot(Wx - e.E2x, Wy - e.E2y), g.l2, 1e-12);
        const double Dx = e.E2x - e.E1x, Dy = e.E2y - e.E1y;
        const double side = (Dx * (Wy - e.E1y) - Dy * (Wx - e.E1x)) * (Dx < 0.0 ? -1.0 : 1.0);
        EXPECT_LT(side, 0.0) << "the wrist below the elbows' line";
    }
}

// ---- Codes ---------------------------------------------------------------------------------------

struct CodeRow {
    const char* name;
    std::function<XRESULT(const double* in, double* out)> call;
    XRESULT code;
};

// Rows with two errors at once pin the order of the checks: coordinate counts first, then the
// geometry, then the mode. With a1 = 0 and mode 7, for example, Mesk2 reports the geometry.
TEST(KinMachines, Codes)
{
    const McKin2DparaGeo p = Para(8);
    auto para = [p](int mode, int nMcs = 4, int nAcs = 4) {
        // The returned call is stored in rows and outlives this helper, so it has to hold copies
        // of the arguments.
        return [=](const double* in, double* out) { return mcKin2DparaCalc(p, mode, nMcs, nAcs, in, out); };
    };
    auto mesk = [](McKinMesk2Geo g, int mode, int nMcs = 4) {
        return [=](const double* in, double* out) { return mcKinMesk2Calc(g, mode, nMcs, 4, in, out); };
    };
    auto cable = [](int variant, McKinCableGeo g, int mode, int nMcs = 3, int nAcs = 3) {
        return [=](const double* in, double* out) { return mcKinCableCalc(variant, g, mode, nMcs, nAcs, in, out); };
    };
    McKinMesk2Geo a1zero = kMesk2, a4zero = kMesk2, a4neg = kMesk2;
    a1zero.a1 = 0.0;
    a4zero.a4 = 0.0;
    a4neg.a4 = -0.1;
    const std::vector<CodeRow> rows = {
        {"2Dpara nMcs 3", para(4, 3), XR_MC_INVALID_PARAM},
        {"2Dpara nAcs 5, bad mode", para(7, 4, 5), XR_MC_INVALID_PARAM},
        {"2Dpara mode 7", para(7), XR_ASSERTION},
        {"2Dpara mode 3", para(3), XR_ASSERTION},
        {"2Dpara mode 11", para(11), XR_ASSERTION},
        {"2Dpara mode -1", para(-1), XR_ASSERTION},
        {"Mesk2 nMcs 3 before a1 0", mesk(a1zero, 4, 3), XR_MC_INVALID_PARAM},
        {"Mesk2 a1 0 before mode 7", mesk(a1zero, 7), XR_INVALID_PARAM},
        {"Mesk2 a4 0", mesk(a4zero, 4), XR_INVALID_PARAM},
        {"Mesk2 a4 below 0", mesk(a4neg, 8), XR_INVALID_PARAM},
        {"Mesk2 mode 7", mesk(kMesk2, 7), XR_ASSERTION},
        {"Mesk2 mode 11", mesk(kMesk2, 11), XR_ASSERTION},
        {"cable nAcs 2", cable(1, CableGeo(1), 4, 3, 2), XR_MC_INVALID_PARAM},
        {"cable 1 with imode 2", cable(1, CableGeo(2), 4), XR_MC_INVALID_PARAM},
        {"cable 2 with imode 1", cable(2, CableGeo(1), 8), XR_MC_INVALID_PARAM},
        {"cable nMcs 2 before d 0", cable(1, CableGeo(1, 4, 5, 0), 4, 2), XR_MC_INVALID_PARAM},
        {"cable d 0 before mode 7", cable(1, CableGeo(1, 4, 5, 0), 7), XR_INVALID_PARAM},
        {"cable d 0 mode 4", cable(2, CableGeo(2, 4, 5, 0), 4), XR_INVALID_PARAM},
        {"cable d 0 mode 10", cable(1, CableGeo(1, 4, 5, 0), 10), XR_INVALID_PARAM},
        {"cable |d| = b", cable(1, CableGeo(1, 4, 5, -5), 8), XR_INVALID_PARAM},
        {"cable |d| > b", cable(1, CableGeo(1, 4, 5, 6), 6), XR_INVALID_PARAM},
        {"cable a 0", cable(1, CableGeo(1, 0, 5, 3), 4), XR_INVALID_PARAM},
        {"cable b not a number", cable(1, CableGeo(1, 4, NAN, 3), 4), XR_INVALID_PARAM},
        {"cable b = 1.000001 |d| accepted", cable(1, CableGeo(1, 4, 1.000001 * 3.0, 3), 4), XR_OK},
        {"cable mode 3", cable(1, CableGeo(1), 3), XR_ASSERTION},
        {"cable mode 7", cable(2, CableGeo(2), 7), XR_ASSERTION},
        {"cable mode 11", cable(1, CableGeo(1), 11), XR_ASSERTION},
    };
    // Ordinary values for every machine, so that a code comes from the counts, the geometry or the
    // mode and not from an unreachable position.
    const double in[16] = {0.1, 0.5, 0.2, 0.3, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1};
    for (const CodeRow& r : rows) {
        double out[16];
        std::fill(out, out + 16, kSentinel);
        EXPECT_EQ(r.call(in, out), r.code) << r.name;
        if (r.code != XR_OK) {
            // A refused call must leave the whole buffer alone, not just the blocks its mode would
            // write.
            for (double v : out)
                ASSERT_EQ(v, kSentinel) << r.name << ": out written";
        }
    }
}

// Singular and unreachable configurations: the machine's code, or -702 / -501 in place of a
// value that is not a number; out untouched unless the machine's own failure writes part of it.
TEST(KinMachines, SingularAndUnreachable)
{
    // Lengths and the angle unit's revolution are all zero, so divisions by them must end in a
    // code in each valid mode.
    const McKin2DparaGeo zero = {0, 0, 0, 0, 0, 8};
    const McKin2DparaGeo line = {2.0, 1.0, 1.0, 0.5, 360.0, 8};  // both arms up: the links in one line
    auto para = [](McKin2DparaGeo g, int mode) {
        return [=](const double* in, double* out) { return mcKin2DparaCalc(g, mode, 4, 4, in, out); };
    };
    auto cable = [](int variant, int mode) {
        return [=](const double* in, double* out) {
            return mcKinCableCalc(variant, CableGeo(variant), mode, 3, 3, in, out);
        };
    };
    auto mesk = [](int mode) {
        return [=](const double* in, double* out) { return mcKinMesk2Calc(kMesk2, mode, 4, 4, in, out); };
    };
    // The unreachable rows miss narrowly or in one place. For "drive 2 only" the wrist is (-0.6,
    // 0.4): 0.57 from drive 1, but 0.89 from drive 2, beyond l1 + l2 = 0.85. For "elbows beyond
    // two links" the elbows are 1.1 apart and the links span 1.0.
    const struct {
        const char* name;
        std::function<XRESULT(const double*, double*)> call;
        Vec in;
        XRESULT code;
        // Some failures come after part of the result is stored. Three cables of length 1 give x =
        // 2 and y = 1.5 before z^2 = 1 - 4 - 2.25 turns out negative, so those two values remain.
        Vec written;  // the leading values out must hold afterwards; the rest untouched
    } rows[] = {
        {"2Dpara zero geometry mode 4", para(zero, 4), {0.1, 0.2, 0.3, 0.4}, XR_MC_NOT_REACHABLE, {}},
        {"2Dpara zero geometry mode 5", para(zero, 5), {0.1, 0.2, 0.3, 0.4, 1, 1, 1, 1}, XR_MC_NOT_REACHABLE, {}},
        {"2Dpara zero geometry mode 6", para(zero, 6), {0.1, 0.2, 0.3, 0.4}, XR_MC_NOT_REACHABLE, {}},
        {"2Dpara zero geometry mode 8", para(zero, 8), {0.1, 0.2, 0.3, 0.4}, XR_MC_NOT_REACHABLE, {}},
        {"2Dpara zero geometry mode 9", para(zero, 9), {0.1, 0.2, 0.3, 0.4}, XR_MC_NOT_REACHABLE, {}},
        {"2Dpara zero geometry mode 10", para(zero, 10), {0.1, 0.2, 0.3, 0.4}, XR_MC_NOT_REACHABLE, {}},
        {"2Dpara wrist out of reach", para(Para(8), 4), {0.0, 2.0, 0.0, 0.0}, XR_MC_NOT_REACHABLE, {}},
        {"2Dpara wrist out of reach of drive 2 only", para(Para(8), 6), {-0.5, 0.4, 0.0, 0.0}, XR_MC_NOT_REACHABLE, {}},
        {"2Dpara elbows beyond two links", para(Para(8), 8), {180.0, 0.0, 0.0, 0.0}, XR_MC_NOT_REACHABLE, {}},
        {"2Dpara links in line: positions written", para(line, 9), {90, 90, 0.3, 0, 1, 1, 0, 0},
         XR_MC_NOT_REACHABLE, {0.5, 1.0, 0.3, 0.0}},
        {"Mesk2 inside the turret circle", mesk(6), {0.1, 0.0, 0.2, 0.0}, XR_MC_NOT_REACHABLE, {}},
        {"Mesk2 just inside the circle", mesk(4), {0.11 * (1 - 1e-12), 0.0, 0.2, 0.0}, XR_MC_NOT_REACHABLE, {}},
        {"cable 1 lengths that do not meet", cable(1, 8), {1, 1, 1}, XR_MC_NOT_REACHABLE, {2.0, 1.5}},
        {"cable 2 lengths that do not meet", cable(2, 10), {9, 9, 9}, XR_MC_NOT_REACHABLE, {2.0, 1.5}},
        {"cable end point in the anchor plane, rates", cable(1, 9), {4, 5, 3, 1, 0, 0}, XR_MC_NOT_REACHABLE, {}},
        {"cable end point in the anchor plane, accelerations", cable(2, 10), {6, 5, 7, 0, 0, 0, 1, 0, 0},
         XR_MC_NOT_REACHABLE, {}},
        {"cable end point on an anchor, rates", cable(1, 5), {0, 0, 0, 1, 0, 0}, XR_MC_NOT_REACHABLE, {}},
        {"cable end point on anchor 1, accelerations", cable(2, 6), {4, 3, 0}, XR_MC_NOT_REACHABLE, {}},
    };
    for (const auto& r : rows) {
        Vec in = r.in, out(16, kSentinel);
        in.resize(16, 0.0);
        EXPECT_EQ(r.call(in.data(), out.data()), r.code) << r.name;
        for (size_t i = 0; i < out.size(); ++i) {
            if (i < r.written.size()) {
                EXPECT_NEAR(out[i], r.written[i], 1e-15) << r.name << " value " << i;
            } else {
                EXPECT_EQ(out[i], kSentinel) << r.name << ": value " << i << " written";
            }
        }
    }
    // The points the rows above could not reach are well defined as positions.
    Vec out(16, kSentinel);
    // The lengths 4, 5 and 3 meet at (0, 3, 0), in the anchor plane. Mode 9 refuses them above
    // because of the rates, while mode 8 must give the point exactly, hence the tolerance of zero.
    const double onPlane[16] = {4, 5, 3};
    ASSERT_EQ(mcKinCableCalc(1, CableGeo(1), 8, 3, 3, onPlane, out.data()), XR_OK);
    ExpectVec(Vec(out.begin(), out.begin() + 3), {0, 3, 0}, 0.0);
}

// Near the Mesk2 machine's singular configurations (stage retracted, tool point on the turret
// circle) the rates grow large or the solve fails, but never with a value that is not a number.
TEST(KinMachines, Mesk2NearSingular)
{
    const Machine m = Mesk2Machine();
    Rng rng(7400);
    for (int k = 0; k < 200; ++k) {
        // Even k retracts the stage exactly and odd k to within 1e-9, so both the exact zero and
        // its neighbourhood are met; every fourth pose, from k = 1, is then moved onto the circle.
        Vec q{rng.U(-2.5, 2.5), rng.U(-3.0, 3.0), k % 2 == 0 ? 0.0 : rng.U(-1e-9, 1e-9), rng.U(-1.0, 1.0)};
        Vec x;
        ASSERT_EQ(Call(m, 8, q, &x), XR_OK);
        if (k % 4 == 1) {
            // On the circle x^2 + y^2 = zk^2 instead.
            const double a = rng.U(-3.0, 3.0);
            // Rounding leaves the point slightly inside, on or outside the circle, so the solve
            // may succeed or fail here and the check below accepts either.
            x[0] = kMesk2.zk * std::cos(a);
            x[1] = kMesk2.zk * std::sin(a);
        }
        Vec X = Join(x, RandomVec(rng, 4, 1.0), RandomVec(rng, 4, 1.0)), out;
        // Call requires every block value to be finite even when a code is returned; untouched
        // sentinels pass because they are finite themselves.
        const XRESULT r = Call(m, 6, X, &out);  // checks that nothing written is not a number
        EXPECT_TRUE(r == XR_OK || r == XR_DIVISION_BY_ZERO || r == XR_MC_NOT_REACHABLE) << r;
    }
}

}  // namespace
