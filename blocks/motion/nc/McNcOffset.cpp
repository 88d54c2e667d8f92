#include "McNcOffset.h"

#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586;

bool SameXY(const NcPoint& a, const NcPoint& b)
{
    return a.x == b.x && a.y == b.y;
}

// The sweep from direction u to direction v around the origin in the sense of the arc kind
// (4 clockwise, 5 counter-clockwise), in [0, 2 pi).
double Sweep(int32_t kind, const NcPoint& u, const NcPoint& v)
{
    double a = std::atan2(v.y, v.x) - std::atan2(u.y, u.x);
    if (kind == 4)
        a = -a;
    a = std::fmod(a, kTwoPi);
    if (a < 0)
        a += kTwoPi;
    return a >= kTwoPi ? 0.0 : a;
}

}  // namespace

int32_t NcTurnSide(const NcPoint& a, const NcPoint& b, const NcPoint& p)
{
    const double k = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    if (k < -kNcSideTol)
        return 1;
    if (k > kNcSideTol)
        return -1;
    return 0;
}

int32_t NcOffsetLine(int32_t side, double r, const NcPoint& s, const NcPoint& e, NcPoint& os, NcPoint& oe)
{
    if (SameXY(s, e)) {
        if (s.z == e.z)
            return -1;
        os = s;
        oe = e;
        return 0;
    }
    if (side != 1 && side != 2)
        return 0;
    // The left normal of s->e scaled to r; its negative for the right side.
    const double dx = e.x - s.x, dy = e.y - s.y;
    const double f = (side == 1 ? r : -r) / std::hypot(dx, dy);
    const double ox = -dy * f, oy = dx * f;
    os = {s.x + ox, s.y + oy, s.z};
    oe = {e.x + ox, e.y + oy, e.z};
    return 0;
}

int32_t NcOffsetArc(int32_t kind, int32_t side, double r, const NcPoint& s, const NcPoint& e, const NcPoint& m,
                    NcPoint& os, NcPoint& oe)
{
    if (SameXY(m, e) || SameXY(m, s))
        return -1;
    const bool bOut = (side == 1 && kind == 4) || (side == 2 && kind == 5);
    const bool bIn = (side == 2 && kind == 4) || (side == 1 && kind == 5);
    if (!bOut && !bIn)
        return 0;
    const double rs = std::hypot(s.x - m.x, s.y - m.y), re = std::hypot(e.x - m.x, e.y - m.y);
    // Inside the arc the tool needs room at both ends (they differ only for an arc whose end
    // does not lie on the circle through its start).
    if (bIn && (r >= re || r >= rs))
        return -1;
    const double fs = (bOut ? r : -r) / rs, fe = (bOut ? r : -r) / re;
    os = {s.x + (s.x - m.x) * fs, s.y + (s.y - m.y) * fs, s.z};
    oe = {e.x + (e.x - m.x) * fe, e.y + (e.y - m.y) * fe, e.z};
    return 0;
}

int32_t NcCornerLineLine(const NcPoint& b0, const NcPoint& b1, const NcPoint& c0, const NcPoint& c1, NcPoint& out,
                         bool bRange)
{
    if (SameXY(b0, b1) || SameXY(c0, c1)) {
        if (b0.z != b1.z && c0.z != c1.z)
            return -1;
        out.x = b0.x;
        out.y = b0.y;
        return kNcCornerNoXY;
    }
    // The frame of the first line: lambda along it from b0, mu across it (positive to the left).
    const double L = std::hypot(b1.x - b0.x, b1.y - b0.y);
    const double cx = (b1.x - b0.x) / L, cy = (b1.y - b0.y) / L;
    const double l0 = (c0.x - b0.x) * cx + (c0.y - b0.y) * cy, m0 = (c0.y - b0.y) * cx - (c0.x - b0.x) * cy;
    const double l1 = (c1.x - b0.x) * cx + (c1.y - b0.y) * cy, m1 = (c1.y - b0.y) * cx - (c1.x - b0.x) * cy;
    // Parallel within rounding: the sine of the angle between the lines below kNcParallelTol.
    if (std::fabs(m1 - m0) > kNcParallelTol * std::hypot(l1 - l0, m1 - m0)) {
        if (bRange && ((m0 < 0 && m1 < 0) || (m0 > 0 && m1 > 0)))
            return kNcCornerOutside;
        const double t = l1 + (l0 - l1) * m1 / (m1 - m0);
        if (bRange && (t < 0 || t > L))
            return kNcCornerOutside;
        out.x = b0.x + t * cx;
        out.y = b0.y + t * cy;
        return kNcCornerMeet;
    }
    // The second line starts before the end of the first and runs on past it (a line that
    // starts at the end, within rounding, continues it).
    if ((l0 < L - kNcOnLineTol && l1 > L) || (l0 < -kNcOnLineTol && l1 > 0))
        return kNcCornerOverlap;
    if (std::fabs(m0) <= kNcOnLineTol)
        return kNcCornerStraight;
    return kNcCornerParallel;
}

int32_t NcCornerLineArc(const NcPoint& l0, const NcPoint& l1, int32_t kind, const NcPoint& a0, const NcPoint& a1,
                        const NcPoint& m, NcPoint& out, bool bRange)
{
    // Everything relative to the centre.
    const NcPoint p0{l0.x - m.x, l0.y - m.y, 0}, p1{l1.x - m.x, l1.y - m.y, 0};
    const NcPoint s{a0.x - m.x, a0.y - m.y, 0}, e{a1.x - m.x, a1.y - m.y, 0};
    if (SameXY(p0, p1))
        return -1;
    const double R = std::hypot(s.x, s.y);
    const double dx = p1.x - p0.x, dy = p1.y - p0.y;
    const double dr2 = dx * dx + dy * dy, dr = std::sqrt(dr2);
    const double D = p0.x * p1.y - p1.x * p0.y;
    const double sgn = dy < 0 ? -1.0 : 1.0;
    const double disc = R * R * dr2 - D * D;
    if (disc < 0)
        return kNcCornerOutside;
    const double q = std::sqrt(disc);
    const double xp = (D * dy + sgn * dx * q) / dr2, xm = (D * dy - sgn * dx * q) / dr2;
    const double yp = (-D * dx + std::fabs(dy) * q) / dr2, ym = (-D * dx - std::fabs(dy) * q) / dr2;
    const NcPoint cand[4] = {{xp, yp, 0}, {xp, ym, 0}, {xm, yp, 0}, {xm, ym, 0}};
    const bool bArc = kind == 4 || kind == 5;
    const double span = bArc ? Sweep(kind, s, e) : 0.0;
    for (const NcPoint& p : cand) {
        if (NcTurnSide(p0, p1, p) != 0)
            continue;
        if (bRange) {
            const double along = ((p.x - p0.x) * dx + (p.y - p0.y) * dy) / dr;
            if (along < 0 || along > dr)
                continue;
        }
        if (!bArc || Sweep(kind, s, p) > span)
            continue;
        out.x = p.x + m.x;
        out.y = p.y + m.y;
        return kNcCornerMeet;
    }
    return kNcCornerOutside;
}

int32_t NcCornerArcArc(const NcPoint& c1, double r1, const NcPoint& c2, double r2, const NcPoint& near,
                       NcPoint& out)
{
    const double dx = c2.x - c1.x, dy = c2.y - c1.y;
    const double d = std::hypot(dx, dy);
    if (d <= kNcArcTol && std::fabs(r1 - r2) <= kNcArcTol)
        return kNcCornerSameCircle;
    if (d > r1 + r2 + kNcArcTol || d < std::fabs(r1 - r2) - kNcArcTol || d == 0)
        return -1;
    // Circles that touch within the tolerance meet at their touching point.
    const double a = std::fmax(-r1, std::fmin(r1, (r1 * r1 - r2 * r2 + d * d) / (2 * d)));
    const double h = std::sqrt(r1 * r1 - a * a);
    const double fx = c1.x + a * dx / d, fy = c1.y + a * dy / d;
    const double hx = -h * dy / d, hy = h * dx / d;
    const NcPoint left{fx + hx, fy + hy, 0}, right{fx - hx, fy - hy, 0};
    // The crossing nearest the programmed corner, so that mirrored programs give mirrored paths.
    const double dl = std::hypot(left.x - near.x, left.y - near.y);
    const double dr = std::hypot(right.x - near.x, right.y - near.y);
    const NcPoint& p = dr < dl ? right : left;
    out.x = p.x;
    out.y = p.y;
    return kNcCornerMeet;
}
