// Machine and product coordinate transforms: known frames, a moving frame against finite
// differences of positions and angles, round trips, aliasing and the counts they refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "PlanCheck.h"
#include "geometry/McFrame.h"
#include "geometry/McTransform.h"

namespace {

using plancheck::Rng;
using Vec = std::vector<double>;

constexpr double kSentinel = -99.0;

void ExpectNear(const Vec& a, const Vec& b, double tol)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], tol) << "element " << i;
}

// A six-coordinate state (x, y, z, a1, a2, a3) from its s, v, a and m blocks.
Vec State6(Vec s, Vec v, Vec a, Vec m = Vec(6, 0.0))
{
    Vec x;
    for (const Vec* b : {&s, &v, &a, &m})
        x.insert(x.end(), b->begin(), b->end());
    return x;
}

// One transform into a fresh buffer, checking that nothing beyond the state is written.
Vec Convert(bool toPcs, const Vec& frame, const Vec& in, int n, int nPos, double dt)
{
    Vec out(4 * n + 4, kSentinel);
    EXPECT_EQ(toPcs ? mcMcsToPcs(n, nPos, dt, frame.data(), out.data(), in.data())
                    : mcPcsToMcs(n, nPos, dt, frame.data(), in.data(), out.data()),
              XR_OK);
    for (int i = 4 * n; i < 4 * n + 4; ++i)
        EXPECT_EQ(out[i], kSentinel) << "written beyond the state at " << i;
    out.resize(4 * n);
    return out;
}
Vec ToPcs(const Vec& frame, const Vec& in, int n = 6, int nPos = 3, double dt = 0.0)
{
    return Convert(true, frame, in, n, nPos, dt);
}
Vec ToMcs(const Vec& frame, const Vec& in, int n = 6, int nPos = 3, double dt = 0.0)
{
    return Convert(false, frame, in, n, nPos, dt);
}

Vec Frame(std::initializer_list<std::pair<int, double>> fields)
{
    Vec f(kMcFrameSize, 0.0);
    for (auto [k, v] : fields)
        f[k] = v;
    return f;
}

TEST(Transform, KnownFrames)
{
    const struct {
        const char* name;
        Vec frame;
        double dt;
        Vec mcs, pcs;
    } rows[] = {
        {"zero frame: unchanged, angle normalised", Frame({}), 0.0,
         State6({1, 2, 3, 3.5, 0.2, 0.1}, {4, 5, 6, 0, 0, 0}, {7, 8, 9, 0, 0, 0}, {1, 2, 3, 4, 5, 6}),
         State6({1, 2, 3, 3.5 - 2 * M_PI, 0.2, 0.1}, {4, 5, 6, 0, 0, 0}, {7, 8, 9, 0, 0, 0}, {1, 2, 3, 4, 5, 6})},
        {"translation only", Frame({{0, 1}, {1, -2}, {2, 3}}), 0.0,
         State6({1, 1, 1, 0, 0, 0}, {1, 2, 3, 0, 0, 0}, {4, 5, 6, 0, 0, 0}),
         State6({0, 3, -2, 0, 0, 0}, {1, 2, 3, 0, 0, 0}, {4, 5, 6, 0, 0, 0})},
        {"x = 1 and a quarter turn about z", Frame({{0, 1}, {3, M_PI / 2}}), 0.0,
         State6({1, 1, 0, M_PI / 2, 0, 0}, {0.5, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}),
         State6({1, 0, 0, 0, 0, 0}, {0, -0.5, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0})},
        {"rotating about z at 0.7 rad/s", Frame({{9, 0.7}}), 0.0,
         State6({1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}),
         State6({1, 0, 0, 0, 0, 0}, {0, -0.7, 0, -0.7, 0, 0}, {-0.49, 0, 0, 0, 0, 0})},
        {"origin moving in x, advanced 0.5 s", Frame({{6, 1.0}, {12, 2.0}}), 0.5,
         State6({0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}),
         State6({-0.75, 0, 0, 0, 0, 0}, {-2, 0, 0, 0, 0, 0}, {-2, 0, 0, 0, 0, 0})},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const Vec frame = r.frame;
        ExpectNear(ToPcs(frame, r.mcs, 6, 3, r.dt), r.pcs, 1e-12);
        EXPECT_EQ(frame, r.frame);
        // Back to machine coordinates (angles in their normalised form).
        Vec mcs = ToMcs(frame, r.pcs, 6, 3, r.dt);
        Vec want = r.mcs;
        want[3] = std::remainder(want[3], 2 * M_PI);
        ExpectNear(mcs, want, 1e-12);
    }
}

TEST(Transform, PlanarGroupUsesTheLeadingComponents)
{
    // Two Cartesian coordinates under a general static frame: the frame acts in three
    // dimensions on the zero-completed values and the third component is dropped.
    const Vec frame = Frame({{0, 0.5}, {1, -1}, {2, 2}, {3, 0.3}, {4, 0.2}, {5, -0.4}});
    const Vec in = {1, 2, 3, 4, 5, 6, 7, 8};
    double T[12];
    mcAnglesToRot(0, T, frame.data() + 3, nullptr);
    auto rtMul = [&](double x, double y, double z) {
        return Vec{T[0] * x + T[4] * y + T[8] * z, T[1] * x + T[5] * y + T[9] * z};
    };
    Vec want;
    for (const Vec& b : {rtMul(in[0] - 0.5, in[1] + 1, -2), rtMul(in[2], in[3], 0), rtMul(in[4], in[5], 0)})
        want.insert(want.end(), b.begin(), b.end());
    want.push_back(in[6]);
    want.push_back(in[7]);
    ExpectNear(ToPcs(frame, in, 2, 2), want, 1e-14);
}

TEST(Transform, CountsWithoutMeaningAreRefused)
{
    const Vec frame(kMcFrameSize, 0.0), in(24, 1.0);
    const struct {
        int n, nPos;
    } rows[] = {{6, 4}, {5, 1}, {2, 3}, {0, 0}, {4, -1}};
    for (const auto& r : rows) {
        Vec out(24, kSentinel);
        EXPECT_EQ(mcMcsToPcs(r.n, r.nPos, 0.0, frame.data(), out.data(), in.data()), XR_MC_INVALID_PARAM);
        EXPECT_EQ(mcPcsToMcs(r.n, r.nPos, 0.0, frame.data(), in.data(), out.data()), XR_MC_INVALID_PARAM);
        EXPECT_EQ(out, Vec(24, kSentinel));
    }
}

// A random moving frame and a random state of six coordinates with angles inside the
// ranges the conversions return (away from the vertical).
Vec RandomFrame(Rng& rng)
{
    Vec f(kMcFrameSize);
    for (int k = 0; k < kMcFrameSize; ++k)
        f[k] = rng.U(-1, 1);
    return f;
}
Vec RandomState(Rng& rng, int n = 6, int nPos = 3)
{
    Vec x(4 * n);
    for (double& v : x)
        v = rng.U(-2, 2);
    for (int j = 0; j < n - nPos; ++j)
        x[nPos + j] = rng.U(-1.2, 1.2);
    return x;
}

TEST(Transform, RoundTripsAndAliasing)
{
    Rng rng(404);
    for (int rep = 0; rep < 500; ++rep) {
        SCOPED_TRACE(testing::Message() << "rep " << rep << " seed 404");
        const Vec frame = RandomFrame(rng);
        const double dt = rng.U(0, 0.01);
        const Vec mcs = RandomState(rng);
        const Vec pcs = ToPcs(frame, mcs, 6, 3, dt);
        const Vec back = ToMcs(frame, pcs, 6, 3, dt);
        // Compare orientations through their matrices: angles may come back in the other form.
        ExpectNear({back.begin(), back.begin() + 3}, {mcs.begin(), mcs.begin() + 3}, 1e-12);
        for (int blk = 1; blk < 4; ++blk)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(back[6 * blk + k], mcs[6 * blk + k], 1e-11);
        double T1[12], T2[12];
        mcAnglesToRot(0, T1, &mcs[3], nullptr);
        mcAnglesToRot(0, T2, &back[3], nullptr);
        // (Near a1 = +-pi/2 the clamping of sin a1 costs up to about 1e-9.)
        for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10})
            EXPECT_NEAR(T1[i], T2[i], 1e-9);
        // In place.
        Vec buf = mcs;
        ASSERT_EQ(mcMcsToPcs(6, 3, dt, frame.data(), buf.data(), buf.data()), XR_OK);
        EXPECT_EQ(buf, pcs);
        ASSERT_EQ(mcPcsToMcs(6, 3, dt, frame.data(), buf.data(), buf.data()), XR_OK);
        EXPECT_EQ(buf, ToMcs(frame, pcs, 6, 3, dt));
    }
}

// Moving frame: the velocity and acceleration of a product state equal the finite
// differences of its positions and angles along a machine trajectory, the frame advanced to
// each time.
TEST(Transform, MovingFrameEqualsFiniteDifferences)
{
    Rng rng(505);
    const double hv = 1e-5, ha = 1e-4;
    for (int rep = 0; rep < 200; ++rep) {
        SCOPED_TRACE(testing::Message() << "rep " << rep << " seed 505");
        Vec frame = RandomFrame(rng);
        for (int k = 3; k < 6; ++k)
            frame[k] *= 0.5;
        Vec x0 = RandomState(rng);
        for (int j = 3; j < 6; ++j)
            x0[j] *= 0.5;
        // Machine state at time t (quadratic in t) and its product image.
        auto mcsAt = [&](double t) {
            Vec x(24, 0.0);
            for (int k = 0; k < 6; ++k) {
                x[k] = x0[k] + x0[6 + k] * t + x0[12 + k] * t * t / 2;
                x[6 + k] = x0[6 + k] + x0[12 + k] * t;
                x[12 + k] = x0[12 + k];
            }
            return x;
        };
        for (bool toPcs : {true, false}) {
            auto image = [&](double t) {
                return toPcs ? ToPcs(frame, mcsAt(t), 6, 3, t) : ToMcs(frame, mcsAt(t), 6, 3, t);
            };
            const double t = rng.U(0, 0.3);
            const Vec p = image(t), vp = image(t + hv), vm = image(t - hv), ap = image(t + ha), am = image(t - ha);
            // Angle rates grow without bound toward the vertical orientation; the check keeps
            // away from it.
            const int nCheck = std::fabs(std::cos(p[4])) < 0.2 ? 3 : 6;
            for (int k = 0; k < nCheck; ++k) {
                EXPECT_NEAR(p[6 + k], (vp[k] - vm[k]) / (2 * hv), 1e-6 * (1 + std::fabs(p[6 + k])))
                    << "velocity " << k << " toPcs " << toPcs;
                EXPECT_NEAR(p[12 + k], (ap[k] - 2 * p[k] + am[k]) / (ha * ha), 1e-5 * (1 + std::fabs(p[12 + k])))
                    << "acceleration " << k << " toPcs " << toPcs;
            }
        }
    }
}

}  // namespace
