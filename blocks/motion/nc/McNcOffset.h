// Plane geometry of the cutter-radius compensation: the side test, the offset of a line and of
// an arc element by the tool radius, and the corner point between two consecutive offset
// elements (line-line, line-arc, arc-arc).
//
// Pure functions of their arguments, no state, no allocation. Everything happens in the XY
// plane; z is only carried along where a whole point is written. Element kinds are the NC
// record's: 2 and 3 lines, 4 a clockwise arc, 5 a counter-clockwise arc. Side 1 puts the tool
// on the left of the direction of travel (G41), side 2 on the right (G42). Radii are at least 0.
#pragma once

#include <cstdint>

struct NcPoint {
    double x = 0, y = 0, z = 0;
};

// Tolerances: the side test's cross product, distances in the arc-arc corner, and the sine of
// the angle and the distance below which two lines count as parallel and as one line.
constexpr double kNcSideTol = 5e-7;
constexpr double kNcArcTol = 1e-6;
constexpr double kNcParallelTol = 1e-9;
constexpr double kNcOnLineTol = 1e-9;

// Results of the corner operations (negative: no corner found).
enum : int32_t {
    kNcCornerMeet = 0,        // out is where the two offset paths meet
    kNcCornerParallel = 1,    // parallel lines at a distance (a reversal)
    kNcCornerOverlap = 2,     // the second line overlaps the first
    kNcCornerOutside = 3,     // the paths do not meet: an outside corner
    kNcCornerStraight = 4,    // the second line continues the first
    kNcCornerSameCircle = 5,  // two arcs on one circle
    kNcCornerNoXY = 1001,     // a line of no XY extent; out is the first line's start
};

// 1 when p lies right of the directed line a->b, -1 when left, 0 on it (|cross| <= kNcSideTol).
int32_t NcTurnSide(const NcPoint& a, const NcPoint& b, const NcPoint& p);

// The line s->e shifted by r to the given side into os->oe: 0; -1 with nothing written for a
// move of no length. A pure Z move is passed through unchanged; another side writes nothing.
int32_t NcOffsetLine(int32_t side, double r, const NcPoint& s, const NcPoint& e, NcPoint& os, NcPoint& oe);

// The arc s->e around m (kind 4 or 5) offset by r to the given side into os->oe; the centre
// stays and the radius grows (tool outside) or shrinks (tool inside) by r. 0; -1 with nothing
// written when m lies on s or e or the arc would shrink to a radius of 0 or less. Another kind
// or side writes nothing.
int32_t NcOffsetArc(int32_t kind, int32_t side, double r, const NcPoint& s, const NcPoint& e, const NcPoint& m,
                    NcPoint& os, NcPoint& oe);

// The corner of the line b0->b1 followed by the line c0->c1. With bRange, a crossing outside
// the first line or a second line wholly on one side of it is an outside corner (3).
// Writes out.x, out.y on 0 and 1001 only.
int32_t NcCornerLineLine(const NcPoint& b0, const NcPoint& b1, const NcPoint& c0, const NcPoint& c1, NcPoint& out,
                         bool bRange);

// The corner of the line l0->l1 and the arc a0->a1 around m (either may come first): the first
// crossing of the line with the arc's circle that lies on the arc (and with bRange on the
// line's segment): 0; 3 when there is none; -1 for a line of no XY extent.
int32_t NcCornerLineArc(const NcPoint& l0, const NcPoint& l1, int32_t kind, const NcPoint& a0, const NcPoint& a1,
                        const NcPoint& m, NcPoint& out, bool bRange);

// The corner of two offset arcs given by centre and radius: the crossing of their circles
// nearest the programmed corner near: 0; 5 when both lie on one circle; -1 when the circles
// do not meet (within kNcArcTol, so that tangent arcs meet at their touching point).
int32_t NcCornerArcArc(const NcPoint& c1, double r1, const NcPoint& c2, double r2, const NcPoint& near,
                       NcPoint& out);
