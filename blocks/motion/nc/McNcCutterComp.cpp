#include "McNcCutterComp.h"

#include <cmath>
#include <cstdio>

namespace {

using F = NcRecord::Field;

const char kLeadInShort[] = "G-CODE: (#%i) Cutter radius interference! Incorrect lead-in motion. (N%i)\n";
const char kLeadInAtRadius[] =
    "G-CODE WARNING: (#%i) Possisble cutter radius interference! No real lead-in motion found. (N%i)\n";
const char kArcTooSmall[] =
    "G-CODE: (#%i) Cutter radius interference! Tool radius is larger then internal corner radius! (N%i)\n";
const char kNoXY[] = "G-CODE: (#%i) Possible cutter radius interference! Incorrect lead-in motion.\n";
const char kNoCompensation[] = "G-CODE: (#%i) Cutter radius compensation impossible! (N%i)\n";

NcPoint End(const NcRecord& r)
{
    return {r.v[F::X], r.v[F::Y], r.v[F::Z]};
}

NcPoint Centre(const NcRecord& r)
{
    return {r.v[F::CX], r.v[F::CY], r.v[F::CZ]};
}

bool IsLine(const NcRecord& r)
{
    return r.v[F::Kind] == 2.0 || r.v[F::Kind] == 3.0;
}

bool IsArc(const NcRecord& r)
{
    return r.v[F::Kind] == 4.0 || r.v[F::Kind] == 5.0;
}

// The N word of a record for the messages (records hold integers there; anything else saturates).
int Line(const NcRecord& r)
{
    const double v = r.v[F::Line];
    return v >= -2147483648.0 && v <= 2147483647.0 ? static_cast<int>(v) : -1;
}

void Say(NcCompHost& host, uint32_t mask, const char* fmt, int code, int line = 0)
{
    char buf[192];
    std::snprintf(buf, sizeof buf, fmt, code, line);
    host.Message(mask, buf);
}

int Fail(NcCompHost& host, const char* fmt, const NcRecord& r)
{
    Say(host, kNcMsgError, fmt, kNcCompInterference, Line(r));
    host.SetErrCode(kNcCompInterference);
    host.RequestStop();
    return kNcCompInterference;
}

// Side and radius of a compensated record: false for a side or D number out of range or a
// radius that is negative or not finite.
bool Tool(NcCompHost& host, const NcRecord& r, int32_t& side, double& radius)
{
    const double s = r.v[F::CutterMode], d = r.v[F::D];
    if ((s != 1.0 && s != 2.0) || !(d >= 1 && d <= 50))
        return false;
    side = static_cast<int32_t>(s);
    radius = host.CutterRadius(static_cast<int32_t>(d));
    return std::isfinite(radius) && radius >= 0;
}

double Dist(const NcPoint& a, const NcPoint& b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

}  // namespace

bool NcIsCompLookAhead(const NcRecord& rec, double x, double y)
{
    if (rec.v[F::CutterMode] == 0.0)
        return true;
    const bool bMoves = rec.v[F::X] != x || rec.v[F::Y] != y;
    const bool bFullCircle = IsArc(rec) && (rec.v[F::CX] != x || rec.v[F::CY] != y);
    return (IsLine(rec) && bMoves) || (IsArc(rec) && (bMoves || bFullCircle));
}

namespace {

constexpr int kNoPath = 1;  // neither line nor arc: nothing to offset

// The current path: programmed for the lead-in, else offset (cs, ce hold the programmed ends on
// entry). 0, kNoPath or a failure.
int CurrentPath(NcCompHost& host, const NcRecord& cur, int32_t side, double r, bool bLeadIn, const NcPoint& p0,
                const NcPoint& p1, NcPoint& cs, NcPoint& ce)
{
    const int32_t kind = static_cast<int32_t>(cur.v[F::Kind]);
    if (bLeadIn) {
        const double d = Dist(p0, p1);
        if (d < r)
            return Fail(host, kLeadInShort, cur);
        if (d == r) {
            Say(host, kNcMsgWarning, kLeadInAtRadius, kNcCompLeadInAtRadius, Line(cur));
            host.SetErrCode(kNcCompLeadInAtRadius);
        }
    } else if (IsLine(cur)) {
        NcOffsetLine(side, r, p0, p1, cs, ce);  // only a move of no length fails; it keeps its points
    } else if (IsArc(cur)) {
        if (NcOffsetArc(kind, side, r, p0, p1, Centre(cur), cs, ce) != 0)
            return Fail(host, kArcTooSmall, cur);
    } else {
        return kNoPath;
    }
    return 0;
}

// The next element's offset path from the current programmed end p1 to its own end q1.
int NextPath(NcCompHost& host, const NcRecord& next, const NcPoint& p1, const NcPoint& q1, NcPoint& ns, NcPoint& ne)
{
    int32_t nSide = 0;
    double rn = 0;
    if (!Tool(host, next, nSide, rn))
        return Fail(host, kNoCompensation, next);
    const int32_t nKind = static_cast<int32_t>(next.v[F::Kind]);
    if (IsLine(next))
        NcOffsetLine(nSide, rn, p1, q1, ns, ne);
    else if (NcOffsetArc(nKind, nSide, rn, p1, q1, Centre(next), ns, ne) != 0)
        return Fail(host, kArcTooSmall, next);
    return 0;
}

// The corner of the two paths (corner holds the current path's end on entry).
int32_t Corner(const NcRecord& cur, const NcRecord& next, const NcPoint& p1, const NcPoint& cs, const NcPoint& ce,
               const NcPoint& ns, const NcPoint& ne, bool bRange, NcPoint& corner)
{
    const int32_t kind = static_cast<int32_t>(cur.v[F::Kind]);
    const int32_t nKind = static_cast<int32_t>(next.v[F::Kind]);
    int32_t res;
    if (IsLine(cur) && IsLine(next)) {
        res = NcCornerLineLine(cs, ce, ns, ne, corner, bRange);
    } else if (IsLine(next)) {
        res = NcCornerLineArc(ns, ne, kind, cs, ce, Centre(cur), corner, bRange);
    } else if (IsLine(cur)) {
        res = NcCornerLineArc(cs, ce, nKind, ns, ne, Centre(next), corner, bRange);
    } else {
        const NcPoint c1 = Centre(cur), c2 = Centre(next);
        res = NcCornerArcArc(c1, Dist(c1, cs), c2, Dist(c2, ns), p1, corner);
        // Offset circles that do not meet leave a gap round the outside of the corner.
        if (res == -1)
            res = kNcCornerOutside;
    }
    return res;
}

// The current move's end (x, y) where the corner joins the paths; false where the paths do
// not meet and an extra record has to go round the corner.
bool Join(NcCompHost& host, int32_t res, const NcPoint& corner, const NcPoint& ce, const NcPoint& ns, double& x,
          double& y)
{
    switch (res) {
    case kNcCornerMeet:
        x = corner.x;
        y = corner.y;
        return true;
    case kNcCornerNoXY:
        x = corner.x;
        y = corner.y;
        Say(host, kNcMsgWarning, kNoXY, kNcCornerNoXY);
        return true;
    case kNcCornerStraight:
    case kNcCornerSameCircle:
        x = ns.x;
        y = ns.y;
        return true;
    case -1:
    case kNcCornerOverlap:
        return true;
    default:
        break;
    }
    // The paths do not meet. Where they touch within rounding there is nothing to go round.
    if (Dist(ce, ns) <= kNcArcTol) {
        x = ns.x;
        y = ns.y;
        return true;
    }
    return false;
}

// The extra record from the current path's end to the next path's start ns: an arc round the
// programmed corner p1 at the tool radius, or after a lead-in (which ends at its programmed
// end, not at the tool radius from it) a straight line.
void ExtraRecord(const NcRecord& cur, bool bLeadIn, const NcPoint& ns, const NcPoint& p1, NcRecord& extra)
{
    extra = NcRecord{};
    double* e = extra.v;
    if (bLeadIn)
        e[F::Kind] = cur.v[F::Kind] == 2.0 ? 2.0 : 3.0;
    else
        e[F::Kind] = cur.v[F::CutterMode] == 1.0 ? 4.0 : 5.0;
    e[F::Units] = cur.v[F::Units];
    e[F::Absolute] = cur.v[F::Absolute];
    e[F::X] = ns.x;
    e[F::Y] = ns.y;
    e[F::Z] = p1.z;
    e[F::A] = cur.v[F::A];
    e[F::B] = cur.v[F::B];
    e[F::C] = cur.v[F::C];
    e[F::CX] = p1.x;
    e[F::CY] = p1.y;
    e[F::CZ] = p1.z;
    for (int i = F::Feed; i <= F::ToolMode; ++i)
        e[i] = cur.v[i];
}

int Compensate(NcCompHost& host, const NcRecord& prev, const NcRecord& cur, const NcRecord* next, double& x,
               double& y, NcRecord& extra)
{
    if (cur.v[F::CutterMode] == 0.0)
        return 0;
    int32_t side = 0;
    double r = 0;
    if (!Tool(host, cur, side, r))
        return Fail(host, kNoCompensation, cur);
    const NcPoint p0 = End(prev), p1 = End(cur);

    const bool bLeadIn = prev.v[F::CutterMode] == 0.0;
    NcPoint cs = p0, ce = p1;
    if (const int res = CurrentPath(host, cur, side, r, bLeadIn, p0, p1, cs, ce); res != 0)
        return res == kNoPath ? 0 : res;

    // The last compensated element ends at its own offset end; so does one followed by a full
    // circle (which then starts there) or by a record that does not move in XY (the transfer
    // looks past those; a direct caller may not).
    if (next == nullptr || next->v[F::CutterMode] == 0.0 || (!IsLine(*next) && !IsArc(*next))) {
        x = ce.x;
        y = ce.y;
        return 0;
    }
    const NcPoint q1 = End(*next);
    if (q1.x == p1.x && q1.y == p1.y) {
        if (IsLine(*next) && q1.z == p1.z)
            return Fail(host, kNoCompensation, *next);  // a line of no length has no offset
        x = ce.x;
        y = ce.y;
        return 0;
    }

    NcPoint ns, ne;
    if (const int res = NextPath(host, *next, p1, q1, ns, ne); res != 0)
        return res;
    NcPoint corner = ce;
    if (Join(host, Corner(cur, *next, p1, cs, ce, ns, ne, !bLeadIn, corner), corner, ce, ns, x, y))
        return 0;
    // The current move ends at its path's end; the extra record goes on to the next path's start.
    x = ce.x;
    y = ce.y;
    ExtraRecord(cur, bLeadIn, ns, p1, extra);
    return kNcCompExtra;
}

}  // namespace

int NcCutterComp(NcCompHost& host, const NcRecord& prev, const NcRecord& cur, const NcRecord* next, double& x,
                 double& y, NcRecord& extra)
{
    double cx = x, cy = y;
    const int res = Compensate(host, prev, cur, next, cx, cy, extra);
    if (res < 0)
        return res;
    // Coordinates so large that the geometry overflows give no point the group could take.
    if (!std::isfinite(cx) || !std::isfinite(cy) ||
        (res == kNcCompExtra && !(std::isfinite(extra.v[F::X]) && std::isfinite(extra.v[F::Y]))))
        return Fail(host, kNoCompensation, cur);
    x = cx;
    y = cy;
    return res;
}

int NcTransferStep(NcCompHost& host, const NcRecord& prev, const NcRecord& cur, const NcRecord* look,
                   NcCompPoint& last, NcRecord out[2])
{
    out[0] = cur;
    double* v = out[0].v;
    if (cur.v[F::CutterMode] == 0.0) {
        last.on = false;
        return 1;
    }
    if (cur.v[F::X] == prev.v[F::X] && cur.v[F::Y] == prev.v[F::Y]) {
        if (last.on) {
            v[F::X] = last.x;
            v[F::Y] = last.y;
        }
        return 1;
    }
    // Until a compensated move has run, the record before counts as uncompensated.
    NcRecord from = prev;
    if (!last.on)
        from.v[F::CutterMode] = 0.0;
    const int res = NcCutterComp(host, from, cur, look, v[F::X], v[F::Y], out[1]);
    if (res < 0)
        return res;
    const double* e = res == kNcCompExtra ? out[1].v : v;
    last = {e[F::X], e[F::Y], e[F::Z], true};
    return res == kNcCompExtra ? 2 : 1;
}
