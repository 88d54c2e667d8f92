// The curves of the profile blocks (see McProfileCurve.h).
#include "McProfileCurve.h"

#include <algorithm>
#include <cmath>

#include "platform/XPrint.h"
#include "platform/XResult.h"

namespace {

// Checks tabulated motion profiles, plans their start and end states and samples them at a profile
// time. Algorithms 3 and 4 read six quintic coefficients per segment, 1 and 2 one value per node;
// 2 and 4 divide the span between two times evenly. Planning and sampling build a Curve, find the
// segment and its fraction u, evaluate the piece there and scale the result by the set's ts, vs
// and of. Sampling keeps its integration constants and segment index in McProfileRun: the call
// with k = 0 fixes the constants and later calls build on them, so it must come first.
bool Spline(XLONG alg) { return alg == 3 || alg == 4; }
bool Equidistant(XLONG alg) { return alg == 2 || alg == 4; }
bool Printing(XDWORD mask) { return (g_dwPrintFlags.load() & mask) != 0; }

// Truncation toward zero of a segment quotient, held to [0, n-1] (a NaN gives 0).
XLONG SegOf(double q, XLONG n)
{
    // Negated so that a NaN ends here; the next test compares as double, so the cast never meets a
    // quotient too large for XLONG.
    if (!(q > 0.0))
        return 0;
    return q >= static_cast<double>(n - 1) ? n - 1 : static_cast<XLONG>(q);
}

// The profile's tables and settings as one evaluation sees them: n held to the tables' room.
struct Curve {
    // References, not copies: the set and both tables must outlive the Curve, which is why it is
    // built inside each call.
    const McProfileSet& set;
    const McProfileTable& t;
    const McProfileTable& y;
    XLONG n;

    Curve(const McProfileSet& s, const McProfileTable& times, const McProfileTable& values)
        : set(s), t(times), y(values), n(McProfileSegs(s.alg, s.n, times, values))
    {
    }
    double H() const { return (t[1] - t[0]) / static_cast<double>(n); }
    // Length of segment i.
    double Len(XLONG i) const { return Equidistant(set.alg) ? H() : t[i + 1] - t[i]; }
    // Start of segment i.
    double Start(XLONG i) const { return Equidistant(set.alg) ? t[0] + static_cast<double>(i) * H() : t[i]; }
    double End() const { return Equidistant(set.alg) ? t[1] : t[n]; }
    // The first segment from i on that ends at or after t (forward only, at most n - 1).
    XLONG Search(XLONG i, double tt) const
    {
        // The clamp brings a stored index back into this table. A time equal to a node stays in
        // the segment ending there, with u = 1, whereas SegOf puts it in the next one with u = 0.
        i = std::clamp<XLONG>(i, 0, n - 1);
        while (i < n - 1 && tt > t[i + 1])
            ++i;
        return i;
    }
    // Segment and fraction of profile time tt as planning finds them (no test of the end).
    XLONG StartSeg(double tt, double* pU) const
    {
        // Times 0 and 10 with n = 5 give h = 2: time 7 has the quotient 3.5, so segment 3 and u =
        // (7 - 6) / 2 = 0.5. Times outside the table give u below 0 or above 1 in the first or
        // last segment.
        if (Equidistant(set.alg)) {
            const double h = H();
            const XLONG i = SegOf((tt - t[0]) / h, n);
            *pU = (tt - t[0] - static_cast<double>(i) * h) / h;
            return i;
        }
        const XLONG i = Search(0, tt);
        *pU = (tt - t[i]) / (t[i + 1] - t[i]);
        return i;
    }
};

// Value, first and second derivative over u of a polynomial piece.
struct Poly {
    double y = 0.0, d1 = 0.0, d2 = 0.0;
};

// The quintic of segment i at u.
Poly Quintic(const Curve& c, XLONG i, double u)
{
    // Coefficients lie in ascending powers of u, six to a segment. The derivatives are over u, so
    // callers divide by the segment length once for d1 and twice for d2.
    const XLONG b = 6 * i;
    const double a0 = c.y[b], a1 = c.y[b + 1], a2 = c.y[b + 2], a3 = c.y[b + 3], a4 = c.y[b + 4], a5 = c.y[b + 5];
    Poly p;
    p.y = ((((a5 * u + a4) * u + a3) * u + a2) * u + a1) * u + a0;
    p.d1 = (((5.0 * a5 * u + 4.0 * a4) * u + 3.0 * a3) * u + 2.0 * a2) * u + a1;
    p.d2 = ((20.0 * a5 * u + 12.0 * a4) * u + 6.0 * a3) * u + 2.0 * a2;
    return p;
}

// The cubic Hermite piece of segment i at u (algorithms 1 and 2 of the position profile); *pD
// receives the value step of the segment.
Poly Hermite(const Curve& c, XLONG i, double u, double* pD)
{
    const double p0 = c.y[i], p1 = c.y[i + 1], d = p1 - p0;
    const bool bEq = Equidistant(c.set.alg);
    const double hi = c.Len(i);
    // The neighbour's step is rescaled to this segment's length, so that both steps are per unit
    // of this u; at either end of the table the segment's own step stands in for the missing
    // neighbour.
    const double g0 = i >= 1 ? (bEq ? p0 - c.y[i - 1] : (p0 - c.y[i - 1]) * hi / c.Len(i - 1)) : d;
    const double g1 = i < c.n - 1 ? (bEq ? c.y[i + 2] - p1 : (c.y[i + 2] - p1) * hi / c.Len(i + 1)) : d;
    // Averaging the two steps makes the slope continuous at a node. Values 0, 1, 3 at equal
    // spacing give m1 = (2 + 1) / 2 = 1.5 in segment 0 and m0 = (1 + 2) / 2 = 1.5 in segment 1.
    const double m0 = (g0 + d) / 2.0, m1 = (g1 + d) / 2.0;
    const double c2 = 3.0 * p1 - m1 - 3.0 * p0 - 2.0 * m0, c3 = m1 - 2.0 * p1 + 2.0 * p0 + m0;
    *pD = d;
    Poly p;
    p.y = ((c3 * u + c2) * u + m0) * u + p0;
    p.d1 = (3.0 * c3 * u + 2.0 * c2) * u + m0;
    p.d2 = 6.0 * c3 * u + 2.0 * c2;
    return p;
}

// The polynomial piece of the position profile on segment i at u.
Poly PositionPiece(const Curve& c, XLONG i, double u, double* pD)
{
    *pD = 0.0;
    return Spline(c.set.alg) ? Quintic(c, i, u) : Hermite(c, i, u, pD);
}

// The distance counts from profile time 0, so the start is 0 and the offset s.of drops out; it
// enters only in SamplePosition.
void PlanPosition(const Curve& c, McProfileSva* start, McProfileSva* end)
{
    const McProfileSet& s = c.set;
    double u0 = 0.0, d = 0.0;
    const XLONG i0 = c.StartSeg(0.0, &u0);
    // Segment lengths in run time: dividing d1 by them once and d2 twice turns derivatives over u
    // into velocity and acceleration.
    const double hF = c.Len(i0) * s.ts, hL = c.Len(c.n - 1) * s.ts;
    const Poly p = PositionPiece(c, i0, u0, &d);
    start->s = 0.0;
    start->v = s.vs * p.d1 / hF;
    start->a = s.vs * p.d2 / (hF * hF);
    if (Spline(s.alg)) {
        const Poly e = Quintic(c, c.n - 1, 1.0);
        end->s = s.vs * (e.y - p.y);
        end->v = s.vs * e.d1 / hL;
        end->a = s.vs * e.d2 / (hL * hL);
    } else {
        end->s = s.vs * (c.y[c.n] - p.y);
        // The last Hermite piece ends with a slope equal to its own value step, so step over
        // length is its end velocity. The end acceleration is set to 0, not taken from the cubic.
        end->v = s.vs * (c.y[c.n] - c.y[c.n - 1]) / hL;
        end->a = 0.0;
    }
}

// For a spline the table describes the integral of the velocity: its first derivative is the
// velocity and its difference the distance. For algorithms 1 and 2 the values are velocities
// joined by straight lines.
void PlanVelocity(const Curve& c, McProfileSva* start, McProfileSva* end)
{
    const McProfileSet& s = c.set;
    double u0 = 0.0;
    const XLONG i0 = c.StartSeg(0.0, &u0), n = c.n;
    // r carries the factor 1 / ts that an acceleration needs, because hF and hL are still in
    // profile time here.
    const double hF = c.Len(i0), hL = c.Len(n - 1), r = s.vs / s.ts;
    start->s = 0.0;
    if (Spline(s.alg)) {
        const Poly f = Quintic(c, i0, u0), l = Quintic(c, n - 1, 1.0);
        const double TE = s.ts * c.End();
        start->v = s.of + s.vs * f.d1 / hF;
        start->a = r / hF / hF * f.d2;
        end->v = s.of + s.vs * l.d1 / hL;
        end->a = r / hL / hL * l.d2;
        end->s = s.of * TE + s.ts * s.vs * (l.y - f.y);
        return;
    }
    const double y0 = c.y[i0], dy = c.y[i0 + 1] - y0;
    start->v = s.of + s.vs * (y0 + u0 * dy);
    start->a = r / hF * dy;
    end->v = s.of + s.vs * c.y[n];
    end->a = r / hL * (c.y[n] - c.y[n - 1]);
    // Only the part of the first segment after time 0 counts; the later ones are added as whole
    // trapezoids. Velocities 0, 2, 2 over unit segments with u0 = 0 give 1 for the first and 2 for
    // the second, so 3.
    const double R = (1.0 - u0) * hF * s.ts;
    double d = (start->a / 2.0 * R + start->v) * R;
    for (XLONG m = i0 + 1; m < n; ++m)
        d += (s.vs * (c.y[m + 1] + c.y[m]) / 2.0 + s.of) * (s.ts * c.Len(m));
    end->s = d;
}

// start->v is an input here: the caller must set it before the call, as an acceleration table says
// nothing about the initial velocity. The spline's second derivative is the acceleration;
// algorithms 1 and 2 join acceleration values by straight lines.
void PlanAcceleration(const Curve& c, McProfileSva* start, McProfileSva* end)
{
    const McProfileSet& s = c.set;
    double u0 = 0.0;
    const XLONG i0 = c.StartSeg(0.0, &u0), n = c.n;
    const double hF = c.Len(i0), hL = c.Len(n - 1), v0 = start->v;
    start->s = 0.0;
    if (Spline(s.alg)) {
        const Poly f = Quintic(c, i0, u0), l = Quintic(c, n - 1, 1.0);
        const double TE = s.ts * c.End();
        // The run's velocity starts at v0: the spline's own slope at time 0 is taken off the
        // velocity and, over the run, off the distance, as sampling does.
        const double slope0 = s.ts * s.vs * f.d1 / hF;
        start->a = s.of + s.vs / (hF * hF) * f.d2;
        end->a = s.of + s.vs / (hL * hL) * l.d2;
        end->v = v0 + s.of * TE + s.vs * s.ts / hL * l.d1 - slope0;
        end->s = (s.of / 2.0 * TE + v0) * TE + s.ts * s.ts * s.vs * (l.y - f.y) - slope0 * TE;
        return;
    }
    const double y0 = c.y[i0], dy = c.y[i0 + 1] - y0;
    start->a = s.of + s.vs * (y0 + u0 * dy);
    end->a = s.of + s.vs * c.y[n];
    // Constant jerk over what is left of the first segment, whose integrals are a cubic for
    // distance and a quadratic for velocity.
    const double j = s.vs * dy / (s.ts * hF), T1 = (1.0 - u0) * hF * s.ts;
    double ds = ((j / 6.0 * T1 + start->a / 2.0) * T1 + v0) * T1;
    double dv = (j / 2.0 * T1 + start->a) * T1 + v0;
    for (XLONG m = i0 + 1; m < n; ++m) {
        const double Tm = s.ts * c.Len(m);
        // The distance must be added before dv is updated, since it needs the velocity at the
        // segment's start. Acceleration from 0 to 6 over Tm = 1 with dv = 0 gives distance 6 / 6 =
        // 1 and velocity 3.
        ds += ((s.vs * (c.y[m + 1] + 2.0 * c.y[m]) / 6.0 + s.of / 2.0) * Tm + dv) * Tm;
        dv += (s.vs * (c.y[m] + c.y[m + 1]) / 2.0 + s.of) * Tm;
    }
    end->s = ds;
    end->v = dv;
}

// The segment of profile time tt for sampling, with iAct kept as the kind and algorithm
// keep it.
XLONG SampleSeg(const Curve& c, McProfileRun* run, int k, double tt, double* pU)
{
    const XLONG alg = c.set.alg, n = c.n;
    const bool bPos = c.set.kind == McProfileKind::POSITION;
    // Times at or past the end keep the last segment, with u at 1 or above, which continues its
    // polynomial.
    XLONG i = n - 1;
    if (Equidistant(alg)) {
        const double h = c.H();
        if (tt < c.t[1])
            i = SegOf((tt - c.t[0]) / h, n);
        // For velocity and acceleration, iAct marks the segment up to which Integrate has summed,
        // so after k = 0 it is only read here. Were it moved forward, the segments skipped would
        // be missing from the integrals.
        if (alg == 2) {
            if (bPos || k == 0)
                run->iAct = i;
            else
                i = std::max(i, std::clamp<XLONG>(run->iAct, 0, n - 1));  // never behind the integrals
        }
        *pU = (tt - c.t[0] - static_cast<double>(i) * h) / h;
        return i;
    }
    // The first sample places the integration start; later samples leave iAct for Integrate to
    // advance.
    if (alg == 1 && !bPos && k == 0)
        run->iAct = c.Search(run->iAct, tt);
    if (tt < c.t[n]) {
        i = c.Search(run->iAct, tt);
        // Position and algorithm 3 need no running sum, so the index may jump and merely shortens
        // the next search. It never moves back within a run.
        if (alg == 3 || bPos)
            run->iAct = i;
    } else if (alg == 1 && bPos) {
        run->iAct = i;
    }
    *pU = (tt - c.t[i]) / (c.t[i + 1] - c.t[i]);
    return i;
}

void SamplePosition(const Curve& c, McProfileRun* run, int k, double tt, const McProfileAxis& ax,
                    McProfileSva* out)
{
    const McProfileSet& s = c.set;
    double u = 0.0, d = 0.0;
    const XLONG i = SampleSeg(c, run, k, tt, &u);
    const Poly p = PositionPiece(c, i, u, &d);
    // In a position run v0 holds the value step of the current segment, not a velocity.
    if (!Spline(s.alg))
        run->v0 = d;
    // Output positions are relative to the axis's s0. The shift is taken once, so later samples of
    // the run keep it even if ax.s0 changes.
    if (k == 0)
        run->s0 = s.of - ax.s0;
    const double h = c.Len(i) * s.ts;
    out->s = run->s0 + s.vs * p.y;
    out->v = s.vs * p.d1 / h;
    out->a = s.vs * p.d2 / (h * h);
}

// The distance (velocity profile) or distance and velocity (acceleration profile) of every
// segment passed since the last sample, added to the run's integrals.
void Integrate(const Curve& c, McProfileRun* run, XLONG i)
{
    const McProfileSet& s = c.set;
    const bool bAcc = s.kind == McProfileKind::ACCELERATION;
    // Each pass adds one whole segment, which is right only because s0 and v0 hold the state at
    // the start of segment iAct. With i at or below iAct nothing is added.
    run->iAct = std::max<XLONG>(run->iAct, 0);
    while (run->iAct < i) {
        const XLONG m = run->iAct;
        const double Tm = s.ts * c.Len(m), y0 = c.y[m], y1 = c.y[m + 1];
        if (bAcc) {
            // Uses v0 as it was at the segment's start, so it has to precede the update of v0.
            run->s0 += ((s.vs * (y1 + 2.0 * y0) / 6.0 + s.of / 2.0) * Tm + run->v0) * Tm;
            run->v0 += (s.vs * (y0 + y1) / 2.0 + s.of) * Tm;
        } else {
            run->s0 += (s.vs / 2.0 * (y1 + y0) + s.of) * Tm;
        }
        ++run->iAct;
    }
}

void SampleIntegral(const Curve& c, McProfileRun* run, int k, double tt, const McProfileAxis& ax,
                    McProfileSva* out)
{
    const McProfileSet& s = c.set;
    const bool bAcc = s.kind == McProfileKind::ACCELERATION;
    double u = 0.0;
    const XLONG i = SampleSeg(c, run, k, tt, &u);
    const double h = c.Len(i);
    if (Spline(s.alg)) {
        const Poly p = Quintic(c, i, u);
        if (bAcc) {
            // The constants cancel the spline's own value and slope at the first sample. s0 is in
            // table units here and is scaled by s.vs on use, while v0 is already a run velocity.
            if (k == 0) {
                run->s0 = -p.y;
                run->v0 = ax.v - s.ts * s.vs * p.d1 / h;
            }
            out->s = s.ts * (s.ts * (s.vs * (p.y + run->s0) + s.of * tt * tt / 2.0) + run->v0 * tt);
            out->v = s.ts * (s.vs * p.d1 / h + s.of * tt) + run->v0;
            out->a = s.vs * p.d2 / (h * h) + s.of;
        } else {
            if (k == 0)
                run->s0 = -p.y;
            out->s = s.ts * (s.vs * (p.y + run->s0) + s.of * tt);
            out->v = s.vs * p.d1 / h + s.of;
            out->a = s.vs / s.ts * (p.d2 / h / h);
        }
        return;
    }
    // The first sample has nothing behind it to sum; later ones first bring the integrals up to
    // the start of segment i, from which tau counts.
    if (k == 0)
        run->iAct = i;
    else
        Integrate(c, run, i);
    const double yi = c.y[i], dy = c.y[i + 1] - yi, tau = u * h * s.ts;
    if (bAcc) {
        const double ai = s.of + s.vs * yi, j = s.vs * dy / h / s.ts;
        out->a = s.of + s.vs * (yi + u * dy);
        out->v = run->v0 + (j / 2.0 * tau + ai) * tau;
        out->s = run->s0 + ((j / 6.0 * tau + ai / 2.0) * tau + run->v0) * tau;
        // Moves the constants back to the segment's start so that this sample has the axis
        // velocity and distance 0. With ai = 0, j = 2, tau = 1 and ax.v = 5, v0 becomes 4 and s0
        // becomes -(1/3 + 4). v0 must be corrected first because s0 is computed from it.
        if (k == 0) {
            run->v0 += ax.v - out->v;
            out->v = ax.v;
            run->s0 = -((j / 6.0 * tau + ai / 2.0) * tau + run->v0) * tau;
            out->s = 0.0;
        }
        return;
    }
    const double a = s.vs * dy / h / s.ts;
    out->a = a;
    out->v = s.of + s.vs * (yi + u * dy);
    out->s = run->s0 + tau * (a / 2.0 * tau + s.of + s.vs * yi);
    // Leaves s0 as the distance at the segment's start, negative when the run begins inside it, so
    // that Integrate can add the segment whole.
    if (k == 0) {
        run->s0 -= out->s;
        out->s = 0.0;
    }
}

}  // namespace

XLONG McProfileSegs(XLONG alg, XLONG n, const McProfileTable& times, const McProfileTable& values)
{
    // Segments the tables can supply: n + 1 nodes or six coefficients each. For algorithm 3, 5
    // times and 20 values give min(4, 3) = 3. The result is at least 1 even for empty tables,
    // which keeps H() from dividing by 0.
    XLONG room = 0;
    switch (alg) {
    case 1: room = std::min(times.room, values.room) - 1; break;
    case 3: room = std::min(times.room - 1, values.room / 6); break;
    case 4: room = values.room / 6; break;
    default: room = values.room - 1; break;
    }
    return std::clamp<XLONG>(n, 1, std::max<XLONG>(room, 1));
}

double McProfileEndTime(XLONG alg, XLONG n, const McProfileTable& times)
{
    // n is used as passed, not held to the table's room as in Curve, so the caller must pass an
    // index that exists.
    return alg == 1 || alg == 3 ? times[n] : times[1];
}

XSHORT McProfileCheck(XLONG alg, XLONG n, const McProfileTable& T, const McProfileTable& V,
                      const McProfileCheckLimits& lim)
{
    // The negated comparison also rejects NaN times. Since the first pair is compared here, the
    // loop over the times below starts at 1.
    if (alg < 1 || alg > 4 || n < 2 || T.count < 2 || !(T[0] < T[1]))
        return XR_INVALID_PARAM;
    const XLONG need = Spline(alg) ? 6 * n : n + 1;
    if (V.count != need) {
        if (Printing(kMcProfileMsg))
            dPrint(kMcProfileMsg, u"mcProfile_CheckTimesValues: invalid values array (size=%i, expected=%i)\n",
                   static_cast<int>(V.count), static_cast<int>(need));
        return XR_RANGE_CHECK;
    }
    XSHORT r = XR_OK;
    if (Equidistant(alg)) {
        if (T.count != 2) {
            if (Printing(kMcProfileMsg))
                dPrint(kMcProfileMsg, u"mcProfile_CheckTimesValues: invalid times array (size=%i, expected=%i)\n",
                       static_cast<int>(T.count), 2);
            return XR_RANGE_CHECK;
        }
    } else {
        if (T.count != n + 1) {
            if (Printing(kMcProfileMsg))
                dPrint(kMcProfileMsg, u"mcProfile_CheckTimesValues: invalid times array (size=%i, expected=%i)\n",
                       static_cast<int>(T.count), static_cast<int>(n + 1));
            // Remembered instead of returned, so the order of the times is still examined; a wrong
            // order then replaces this code with XR_INVALID_PARAM.
            r = XR_RANGE_CHECK;
        }
        // The order of the times, read no further than the table's room.
        const XLONG last = std::min(n, T.room - 1);
        for (XLONG i = 1; i < last; ++i) {
            if (!(T[i] < T[i + 1])) {
                if (Printing(kMcProfileMsg))
                    dPrint(kMcProfileMsg,
                           u"mcProfile_CheckTimesValues: invalid times array (times[%i]=%lf, times[%i]=%lf)\n",
                           static_cast<int>(i), T[i], static_cast<int>(i + 1), T[i + 1]);
                r = XR_INVALID_PARAM;
                break;
            }
        }
    }
    // The joint tests divide by segment lengths, so they run only once the times are known to fit
    // and increase.
    if (XIsError(r) || !Spline(alg))
        return r;
    // Joints of the spline: position and velocity must be continuous, a step in acceleration
    // is a warning.
    const double h = (T[1] - T[0]) / static_cast<double>(n);
    for (XLONG j = 0; j + 1 < n; ++j) {
        // Coefficients are per u, so each side is divided by its own segment length before slopes
        // are compared; neighbours of unequal length would otherwise differ even on a smooth
        // curve.
        const double hj = alg == 3 ? T[j + 1] - T[j] : h, hk = alg == 3 ? T[j + 2] - T[j + 1] : h;
        double a[6], b[6];
        for (XLONG k = 0; k < 6; ++k) {
            a[k] = V[6 * j + k];
            b[k] = V[6 * j + 6 + k];
        }
        // At u = 1 a polynomial is the sum of its coefficients, and at u = 0 the next one is its
        // constant term.
        double E = a[0] + a[1] + a[2] + a[3] + a[4] + a[5], S = b[0];
        if (std::fabs(S - E) > 1e-6 * std::fabs(lim.posRange)) {
            if (Printing(kMcProfileMsg))
                dPrint(kMcProfileMsg, u"mcProfile_CheckTimesValues: step in position (interval=%i, pos1=%lf, pos2=%lf)\n",
                       static_cast<int>(j), E, S);
            return XR_MC_INVALID_PARAM;
        }
        E = (a[1] + 2.0 * a[2] + 3.0 * a[3] + 4.0 * a[4] + 5.0 * a[5]) / hj;
        S = b[1] / hk;
        if (std::fabs(S - E) > 1e-6 * lim.vSys) {
            if (Printing(kMcProfileMsg))
                dPrint(kMcProfileMsg, u"mcProfile_CheckTimesValues: step in velocity (interval=%i, vel1=%lf, vel2=%lf)\n",
                       static_cast<int>(j), E, S);
            return XR_MC_INVALID_PARAM;
        }
        E = (2.0 * a[2] + 6.0 * a[3] + 12.0 * a[4] + 20.0 * a[5]) / hj / hj;
        S = 2.0 * b[2] / hk / hk;
        if (std::fabs(S - E) > 1e-6 * lim.aSys) {
            if (Printing(kMcProfileWarn))
                dPrint(kMcProfileWarn,
                       u"mcProfile_CheckTimesValues: step in acceleration (interval=%i, acc1=%lf, acc2=%lf)\n",
                       static_cast<int>(j), E, S);
            // The loop goes on, so a step in position or velocity at a later joint still turns the
            // warning into an error.
            r = XR_FALSE;
        }
    }
    return r;
}

XSHORT McProfilePlan(const McProfileSet& set, const McProfileTable& times, const McProfileTable& values,
                     McProfileSva* start, McProfileSva* end)
{
    // On this return start and end are left as they were.
    if (set.alg < 1 || set.alg > 4)
        return XR_MC_INVALID_PARAM;
    const Curve c(set, times, values);
    switch (set.kind) {
    case McProfileKind::POSITION: PlanPosition(c, start, end); break;
    case McProfileKind::VELOCITY: PlanVelocity(c, start, end); break;
    case McProfileKind::ACCELERATION: PlanAcceleration(c, start, end); break;
    }
    return XR_OK;
}

XSHORT McProfileSampleAt(const McProfileSet& set, const McProfileTable& times, const McProfileTable& values,
                         McProfileRun* run, int k, double T, const McProfileAxis& ax, McProfileSva* out)
{
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    // Clears what an earlier run left behind, before the first sample sets its own constants.
    if (k == 0) {
        run->s0 = run->v0 = 0.0;
        run->iAct = 0;
    }
    // The tick count is read as unsigned, so a negative value continues as a large positive one,
    // and the sum is formed in double. T = 0.01, iTick = 5, k = 1 and ts = 2 give 0.01 * 6 / 2 =
    // 0.03.
    const double tt = T * (static_cast<double>(k) + static_cast<double>(static_cast<XDWORD>(run->iTick))) / set.ts;
    return McProfileStateAt(set, times, values, run, k, tt, ax, out);
}

// Unlike McProfileSampleAt this does not clear the run: a caller that supplies its own profile
// time must hand in a reset one with k = 0.
XSHORT McProfileStateAt(const McProfileSet& set, const McProfileTable& times, const McProfileTable& values,
                        McProfileRun* run, int k, double tt, const McProfileAxis& ax, McProfileSva* out)
{
    if (set.alg < 1 || set.alg > 4)
        return XR_MC_FAILURE;
    const Curve c(set, times, values);
    if (set.kind == McProfileKind::POSITION)
        SamplePosition(c, run, k, tt, ax, out);
    else
        SampleIntegral(c, run, k, tt, ax, out);
    return XR_OK;
}

bool McProfileJoins(const McProfileAxis& ax, const McProfileSva& p, double vAppl, double aAppl, double T)
{
    // The gaps may be at most what the limits cover in one period: with vAppl = 100 and T = 0.01 a
    // position gap of 1 still joins. A NaN makes the result false.
    return std::fabs(ax.s - p.s) <= vAppl * T && std::fabs(ax.v - p.v) <= aAppl * T;
}
