// Junctions of queued lines on a group of two axes: three lines written at once, as a program
// fills the active, next and after-next slots, each blending (BufferMode 3) into the one
// before. A transition that would not fit the lines (short lines from rest, a last line too
// short to brake from the blend velocity) ends the line at rest on its target; only a
// transition that fits runs through the junction.
#include <cmath>

#include "GroupBlockRig.h"

namespace {

using namespace coordtest;
using G = OM_AxesGroup;

struct JunctionCase {
    const char* name;
    double len[3];  // lengths of the three lines, along x
    bool turn;      // the second line turns to +y
    int tm;         // TransitionMode of the queued lines
    double tp;      // their TransitionParameter
    bool stops;     // the path stands still at a junction
};

// Velocity 0.1 and acceleration 1: a line reaches the blend velocity 0.1 after 0.005.
const JunctionCase kCases[] = {
    {"no transition", {0.05, 0.05, 0.05}, false, 0, 0.0, true},
    {"superposition", {0.05, 0.05, 0.05}, false, 1, 0.5, false},
    // A line entered straight on starts up to v T past its start (the line before it is sampled
    // at the first tick past its end) and, as it may be the last one, needs 0.005 to brake from
    // there.
    {"straight on, room to reach and to brake", {0.005, 0.0051, 0.0051}, false, 3, 0.05, false},
    {"straight on, too short to reach the blend velocity", {0.001, 0.001, 0.001}, false, 3, 0.05, true},
    {"straight on, deviation, too short", {0.001, 0.001, 0.001}, false, 4, 0.0001, true},
    {"last line too short to brake", {0.2, 0.001, 0.001}, false, 3, 0.05, true},
    // The corner's speed is bounded by the axes' acceleration (0.019 here), which short lines reach.
    {"corner of short lines", {0.005, 0.005, 0.005}, true, 4, 0.0001, false},
    {"corner of lines too short for the corner's speed", {0.0012, 0.0012, 0.0012}, true, 3, 0.001, true},
    {"corner that fits", {0.2, 0.2, 0.2}, true, 3, 0.05, false},
};

TEST(LineJunction, BlendOnlyWhereItFits)
{
    for (const JunctionCase& c : kCases) {
        SCOPED_TRACE(c.name);
        CoordRig r(2, {u"MCP_MoveLinearAbsolute", u"MCP_MoveLinearAbsolute", u"MCP_MoveLinearAbsolute"}, false,
                   0.001);
        double x = 0.0, y = 0.0;
        for (size_t i = 0; i < 3; ++i) {
            (c.turn && i == 1 ? y : x) += c.len[i];
            r.Fill(i, u"pos", {x, y});
            r.Set(i, u"CoordSystem", 3);
            r.Set(i, u"Velocity", 0.1);
            r.Set(i, u"BufferMode", i == 0 ? 1 : 3);
            r.Set(i, u"TransitionMode", c.tm);
            r.Set(i, u"TransitionParameter", c.tp);
            r.Exec(i, true);
        }
        bool moved = false, stood = false;
        for (int k = 0; k < 10000 && !r.Out(2, cc::OUT_DONE) && r.Group()->StL(G::ST_ERR) == 0; ++k) {
            r.Tick();
            const double v = std::hypot(r.Vel(0), r.Vel(1));
            moved = moved || v != 0.0;
            if (moved && v == 0.0 && r.Pos(0) + r.Pos(1) < x + y - 1e-9)
                stood = true;
        }
        EXPECT_EQ(r.Group()->StL(G::ST_ERR), 0);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(r.Token(i), "D:0") << i;
        EXPECT_NEAR(r.Pos(0), x, 1e-9);
        EXPECT_NEAR(r.Pos(1), y, 1e-9);
        EXPECT_EQ(stood, c.stops);
    }
}

}  // namespace
