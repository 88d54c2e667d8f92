// Cutter-radius compensation of the NC program block: on the way from the parsed records to the
// group, each record with G41/G42 in force gets the XY end point of the tool centre, at the tool
// radius beside the programmed path (left under G41, right under G42). The corner to the
// following move is closed by looking one record ahead: where the two offset paths meet, the
// move ends at their meeting point; at an outside corner it ends at its own offset end and a
// corner arc around the programmed corner takes the tool to the start of the following offset
// path. The first compensated move (the lead-in) keeps its programmed path; the last one ends
// at its own offset end.
//
// The compensation keeps no state: side and radius travel with each record (CutterMode, D).
#pragma once

#include <cstdint>
#include <string>

#include "McNcOffset.h"
#include "McNcParse.h"

// What the compensation needs of the NC program block.
class NcCompHost {
public:
    virtual ~NcCompHost() = default;
    // The tool radius of D number d (1..50), as stored.
    virtual double CutterRadius(int32_t d) = 0;
    // A message with its mask (kNcMsgError, kNcMsgWarning).
    virtual void Message(uint32_t mask, const std::string& text) = 0;
    // The block's errCode: -1000 on an error, 1000 for a lead-in of exactly the radius.
    virtual void SetErrCode(int code) = 0;
    // A stop of the group behind the active command.
    virtual void RequestStop() = 0;
};

enum : int {
    kNcCompExtra = 2,           // the record in extra follows the current one
    kNcCompInterference = -1000,  // the group has been told to stop
    kNcCompLeadInAtRadius = 1000,
};

// Compensates the current record cur, which follows prev (whose end point is cur's start) and
// is followed by next (its look-ahead; null: none). x, y hold cur's programmed X, Y on entry and
// its compensated ones on return. Returns 0, kNcCompExtra with the corner arc (or, after a
// lead-in, the line to the next offset path) in extra, or kNcCompInterference.
int NcCutterComp(NcCompHost& host, const NcRecord& prev, const NcRecord& cur, const NcRecord* next, double& x,
                 double& y, NcRecord& extra);

// Whether rec ends the search for the look-ahead of a compensated record that ends at (x, y):
// a record with compensation off, a line or arc that moves in XY, or a full circle. Dwells and
// pure Z moves are passed over; they keep the compensated point of the record before them.
bool NcIsCompLookAhead(const NcRecord& rec, double x, double y);

// The look-ahead of record cur among the records behind it (at(k, r) gives the k-th of them,
// false past the last): for a compensated record the first that NcIsCompLookAhead accepts, for
// a dwell the first that moves in XY, else the next one. False when the records at hand hold
// none (yet).
template <class At>
bool NcFindLookAhead(const NcRecord& cur, At at, NcRecord& look)
{
    const double x = cur.v[NcRecord::X], y = cur.v[NcRecord::Y];
    if (cur.v[NcRecord::CutterMode] == 0 && cur.v[NcRecord::DwellCount] == 0)
        return at(0, look);
    for (int k = 0; at(k, look); ++k)
        if (cur.v[NcRecord::CutterMode] != 0 ? NcIsCompLookAhead(look, x, y)
                                              : look.v[NcRecord::X] != x || look.v[NcRecord::Y] != y)
            return true;
    return false;
}

// End point of the last element of a compensated contour, in program coordinates; on while the
// tool follows a compensated contour.
struct NcCompPoint {
    double x = 0, y = 0, z = 0;
    bool on = false;
};

// The transfer step between the interpretation and the motion output. Record cur, with the
// record before it (prev) and its look-ahead (look, null when the program has none), becomes
// the records handed on, in program coordinates: out[0] for cur and, where a corner is to be
// closed (or a lead-in led on to the offset path), out[1] after it. A compensated record that
// does not move in XY (a dwell, a Z move) keeps the last compensated point; the first one that
// does is the lead-in. Returns the number of records (1 or 2), or kNcCompInterference after the
// compensation has reported the error and asked the group to stop.
int NcTransferStep(NcCompHost& host, const NcRecord& prev, const NcRecord& cur, const NcRecord* look,
                   NcCompPoint& last, NcRecord out[2]);
