// The path move blocks MC_MovePath and MCP_MovePath: the group follows a degree-5 rational
// B-spline (control points pc, weights pw, knots pk) along a time law u(t), either the
// piecewise polynomial of pv and pt or, with a TotalTime, a three-segment law with smooth
// ramps that the block generates into xvt.
//
// The group reads the path in place from the block's arrays. The slot record carries no
// address: it holds the block's link number and the path's shape, and the group resolves the
// number to the block's path description (McPathOf, group/McPathLinks.h) whenever it plans or
// samples the command; a block that no longer exists resolves to nothing.
#pragma once

#include "McCoordMove.h"
#include "group/McPathLinks.h"

// The degree of the curve and of the time law of the path blocks.
constexpr int32_t kMcPathDegree = 5;

// The start of a path command (after the command word): the times, the group's state, the
// checks of the path description and the generated law; err and the pending bit in cmd as
// the pattern's start gives them. -114 when the block has no period, else 0.
XSHORT McPathStart(XBlock* b, const McCoordDef& d, const OM_AxesGroup* g, uint32_t& cmd, XSHORT& err);
// The path part of the slot record (link number and shape from element n+4 on); fills the
// block's path description for the group.
void McPathRecord(XBlock* b, const McCoordDef& d, int n, double* rec);

namespace mccoord {
// A path array: its contents and their rows come with the configuration.
constexpr _XABI PathArr(const XCHAR* pszName, XLONG lCount, const XCHAR* pszDefault, XLONG lFilled)
{
    return XArrPin(pszName, XAF_STORED | XAF_CLIENT_WRITE, XAV_DOUBLE, lCount, pszDefault, lFilled);
}
constexpr auto kPathInMc = XIns(kGroupIn, kExecIn, NumIn(u"TotalTime"), NumIn(u"RampTime"), kModesIn,
                                NumIn(u"RampIn"));
constexpr auto kPathInMcp = XIns(kGroupIn, kExecIn, NumPar(u"TotalTime"), NumPar(u"RampTime"), ModesPar(2),
                                 NumPar(u"RampIn"));
constexpr auto kPathStat = XOuts(mcpins::DoubleOut(u"xtt"), mcpins::DoubleOut(u"xrt"), mcpins::DoubleOut(u"xtp"),
                                 kCmdStats);
constexpr XLONG kPathCtrlRoom = 1200, kPathRoom = 200;
constexpr auto kPathArrMcp = XArrs(
    PathArr(u"pc", kPathCtrlRoom, u"[0.0 1.0 2.0; 0.0 1.0 1.0; 0.0 1.0 0.0]", 9),
    PathArr(u"pk", kPathRoom, u"[0.0 0.0 0.0 0.0 0.5 1.0 1.0]", 7),
    PathArr(u"pw", kPathRoom, u"[1.0 1.0 1.0]", 3),
    PathArr(u"pv", kPathRoom,
            u"[0.0 0.05 0.95; 0.0 0.1 0.1; 0.0 0.0 0.0; 0.1 0.0 -0.1; -0.05 0.0 0.05; 0.0 0.0 0.0]", 18),
    PathArr(u"pt", kPathRoom, u"[0.0 1.0 10.0 11.0]", 4), PathArr(u"user", kPathRoom, u"[0.0 1.0 2.0 3.0]", 4),
    XArrPin(u"xvt", 0, XAV_DOUBLE, kPathRoom));
constexpr auto kPathArrMc =
    XArrs(PathArr(u"pc", kPathCtrlRoom, u"[]", 0), PathArr(u"pk", kPathRoom, u"[]", 0),
          PathArr(u"pw", kPathRoom, u"[]", 0), PathArr(u"pv", kPathRoom, u"[]", 0),
          PathArr(u"pt", kPathRoom, u"[]", 0), PathArr(u"user", kPathRoom, u"[0 1 2 3, 3 4 5 6]", 8),
          XArrPin(u"xvt", 0, XAV_DOUBLE, kPathRoom));
enum : XSHORT { ARR_PC, ARR_PK, ARR_PW, ARR_PV, ARR_PT, ARR_USER, ARR_XVT };

template <class D>
McPathLink* LinkOf(XBlock* b)
{
    return &static_cast<D*>(b)->m_Link;
}
}  // namespace mccoord

// Base of the two path classes in form F: the tables, the cycle's record and the link that
// names the block to the group; the class itself (D) declares only kDef.
template <class D, McForm F>
class McPathBlock : public McCoordBlock<D> {
public:
    static constexpr auto kIn = McPick<F>(mccoord::kPathInMc, mccoord::kPathInMcp);
    static constexpr auto kStat = mccoord::kPathStat;
    static constexpr auto kArr = McPick<F>(mccoord::kPathArrMc, mccoord::kPathArrMcp);
    static constexpr McCoordDef kCoord =
        mccoord::Def(kIn, kStat, kArr, McCoordFamily::PATH, false, &mccoord::LinkOf<D>);
    McPathBlock();
    ~McPathBlock() override;
    McPathLink m_Link;
};

class MC_MovePath : public McPathBlock<MC_MovePath, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_MovePath", XLibClsid(0x5ED), 37299, kLibMcCoord, 0x80};
};
class MCP_MovePath : public McPathBlock<MCP_MovePath, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_MovePath", XLibClsid(0x5DC), 37348, kLibMcCoord, 0x80};
};
