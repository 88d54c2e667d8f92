// The coordinated move blocks: linear, direct, circular and path moves of an axes group.
//
// A move block plans nothing. At a start (Execute 1 while idle) it validates what it is
// given, builds a command word and a parameter record, and then, every tick until the group
// takes it, puts both into a command slot of the group (active, next, after-next or
// superimposed, by its BufferMode); from then on it follows the command through the group's
// state variables and reports Done, Busy, Active, CommandAborted, Error and ErrorID. Every
// class runs one cycle (McCoordStep); a class is its pin tables and its family:
//   linear   target from Position (MC_) or pos (MCP_), with velocity, acceleration, jerk;
//   direct   target only: the group plans in axis coordinates with the axes' own limits;
//   circle   end point and auxiliary vector; the arc's centre and plane are constructed when
//            the command has its slot (McCoordArc.cpp);
//   path     a degree-5 rational B-spline with its time law, read by the group in place
//            from the block's arrays (McCoordPath.cpp).
// The block's own state is xcmd (the command word with its progress bits) and errCode:
// Idle (xcmd 0), Rejected, Pending, Active, Done, Aborted (-722) and Failed.
#pragma once

#include <cstdint>
#include <iterator>

#include "axis/McAxis.h"
#include "axis/McCommand.h"
#include "common/XArrPins.h"
#include "group/McAxesGroup.h"

// Block-side progress bits of xcmd; the word handed to a slot never carries those of
// MCX_BLOCK_BITS.
constexpr uint32_t MCX_PENDING = 0x20000;   // validated, not yet the group's active command
constexpr uint32_t MCX_FINISHED = 0x40000;  // was active, and the group has let it go
constexpr uint32_t MCX_QUEUED = 0x80000;    // has been put into the next or after-next slot
constexpr uint32_t MCX_CIRC_MODE = MCC_CIRC_MODE;  // CircMode of a circle not yet constructed
constexpr uint32_t MCX_ENDED = 0x10000;     // was active when its plan ended (or ran out superimposed)
constexpr uint32_t MCX_BLOCK_BITS = MCX_FINISHED | MCX_QUEUED | MCX_ENDED;

// Which quantities a class's start reads and which record it hands over.
enum class McCoordFamily : XBYTE { LINEAR, DIRECT, CIRCLE, PATH };

struct McPathLink;

// What the common cycle needs to know of a class: its family, its form and the indexes of
// the pins whose place differs between the classes (-1: the class has no such pin).
struct McCoordDef {
    McCoordFamily fam;
    bool bRelative;
    bool bParams;  // MCP_ form: the quantities are parameters, the data its own arrays
    XSHORT inTarget, inAux;  // reference inputs Position / EndPoint, AuxPoint (MC_ form)
    XSHORT inCircMode, inPathChoice, inV, inA, inJ, inCoord, inBuf, inTm, inTp, inSi, inTotal, inRamp;
    XSHORT stV, stA, stJ, stTp, stTt, stRt, stCmd, stErr;
    XSHORT arrSrc, arrSrc2;  // pos / pend, paux (MCP_ form)
    XSHORT arrX, arrX2;      // xs / xend, xaux
    McPathLink* (*pathLink)(XBlock*) = nullptr;  // the path of a path block
};

namespace mccoord {

constexpr XSHORT IN_GROUP = 0, IN_EXEC = 1;
constexpr XSHORT OUT_GROUP = 0, OUT_DONE = 1, OUT_ABORTED = 2, OUT_BUSY = 3, OUT_ACTIVE = 4,
                 OUT_ERROR = 5, OUT_ERROR_ID = 6;
// Room of the block's target and auxiliary arrays.
constexpr XLONG kTargetRoom = 16;

constexpr _XII kGroupIn = XInPin(u"uAxesGroup", XIF_CONNECTABLE, XTM_REFERENCE, mcpins::kRefDef);
constexpr _XII kExecIn = XInPinR(u"Execute", XIF_SIGNAL, XTM_INTEGER, 0, 1, XAVDefBool(0));
constexpr _XII RefIn(const XCHAR* pszName)
{
    return XInPin(pszName, XIF_CONNECTABLE, XTM_REFERENCE, mcpins::kRefDef);
}
// A connectable Double or integer input over the whole range, default 0.
constexpr _XII NumIn(const XCHAR* pszName) { return XInPin(pszName, XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)); }
constexpr _XII IntIn(const XCHAR* pszName) { return XInPin(pszName, XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)); }
constexpr _XII NumPar(const XCHAR* pszName) { return XInPin(pszName, XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)); }
constexpr _XII IntPar(const XCHAR* pszName, double dMin, double dMax, XLONG lDef)
{
    return XInPinR(pszName, XIF_PARAM, XTM_INTEGER, dMin, dMax, XAVDefLong(lDef));
}
constexpr _XII kSiIn = XInPinR(u"Superimposed", XIF_SIGNAL, XTM_INTEGER, 0, 1, XAVDefBool(0));
constexpr _XII kSiPar = XInPinR(u"Superimposed", XIF_PARAM, XTM_INTEGER, 0, 1, XAVDefBool(0));

// CoordSystem, BufferMode, TransitionMode, TransitionParameter, Superimposed.
constexpr auto kModesIn = XIns(IntIn(u"CoordSystem"), IntIn(u"BufferMode"), IntIn(u"TransitionMode"),
                               NumIn(u"TransitionParameter"), kSiIn);
constexpr auto ModesPar(XLONG lCoordDef)
{
    return XIns(IntPar(u"CoordSystem", 1, 3, lCoordDef), IntPar(u"BufferMode", 1, 6, 1),
                IntPar(u"TransitionMode", 0, 15, 1), NumPar(u"TransitionParameter"), kSiPar);
}
constexpr auto kDynIn = XIns(NumIn(u"Velocity"), NumIn(u"Acceleration"), NumIn(u"Jerk"));
constexpr auto kDynPar = XIns(NumPar(u"Velocity"), NumPar(u"Acceleration"), NumPar(u"Jerk"));

constexpr auto kOuts = XOuts(XOutPin(u"yAxesGroup", mcpins::kRefDef), mcpins::BoolOut(u"Done"),
                             mcpins::BoolOut(u"CommandAborted"), mcpins::BoolOut(u"Busy"),
                             mcpins::BoolOut(u"Active"), mcpins::BoolOut(u"Error"), mcpins::ErrorOut(u"ErrorID"));
constexpr auto kCmdStats = XOuts(XOutPin(u"xcmd", XAVDefLong(0)), mcpins::ErrorOut(u"errCode"));
constexpr auto kDynStats = XOuts(mcpins::DoubleOut(u"xv"), mcpins::DoubleOut(u"xa"), mcpins::DoubleOut(u"xj"),
                                 mcpins::DoubleOut(u"xtp"));

// A parameter array of 16 Doubles (six zeros by default) and a working array of 16.
constexpr _XABI ParArr(const XCHAR* pszName)
{
    return XArrPin(pszName, XAF_STORED | XAF_CLIENT_WRITE, XAV_DOUBLE, kTargetRoom,
                   u"[0.0 0.0 0.0 0.0 0.0 0.0]", 6);
}
constexpr _XABI WorkArr(const XCHAR* pszName) { return XArrPin(pszName, 0, XAV_DOUBLE, kTargetRoom); }

// The McCoordDef of a class from its tables.
template <class InTable, class StatTable, class ArrTable>
consteval McCoordDef Def(const InTable& in, const StatTable& st, const ArrTable& arr, McCoordFamily fam,
                         bool bRelative, McPathLink* (*pathLink)(XBlock*) = nullptr)
{
    using mcmove::PinOr;
    return McCoordDef{fam,
                      bRelative,
                      (in[static_cast<size_t>(PinOr(in, u"CoordSystem"))].Cfg.wFlags & XIF_PARAM) == XIF_PARAM,
                      fam == McCoordFamily::CIRCLE ? PinOr(in, u"EndPoint") : PinOr(in, u"Position"),
                      PinOr(in, u"AuxPoint"),
                      PinOr(in, u"CircMode"),
                      PinOr(in, u"PathChoice"),
                      PinOr(in, u"Velocity"),
                      PinOr(in, u"Acceleration"),
                      PinOr(in, u"Jerk"),
                      PinOr(in, u"CoordSystem"),
                      PinOr(in, u"BufferMode"),
                      PinOr(in, u"TransitionMode"),
                      PinOr(in, u"TransitionParameter"),
                      PinOr(in, u"Superimposed"),
                      PinOr(in, u"TotalTime"),
                      PinOr(in, u"RampTime"),
                      PinOr(st, u"xv"),
                      PinOr(st, u"xa"),
                      PinOr(st, u"xj"),
                      PinOr(st, u"xtp"),
                      PinOr(st, u"xtt"),
                      PinOr(st, u"xrt"),
                      XPin(st, u"xcmd"),
                      XPin(st, u"errCode"),
                      fam == McCoordFamily::CIRCLE ? PinOr(arr, u"pend") : PinOr(arr, u"pos"),
                      PinOr(arr, u"paux"),
                      fam == McCoordFamily::CIRCLE ? PinOr(arr, u"xend") : PinOr(arr, u"xs"),
                      PinOr(arr, u"xaux"),
                      pathLink};
}

}  // namespace mccoord

// Init after the input update: unless warm, xcmd and errCode 0 and the working arrays zero
// and full. -700 when a configuration gave a working array another type or less room.
XSHORT McCoordStart(XBlock* b, const McCoordDef& d, XBYTE bWarm);
// The cycle after the input update: 0 whatever the command's fate; -114 when a path starts
// without a block period.
XSHORT McCoordStep(XBlock* b, const McCoordDef& d);

// The group of a block's uAxesGroup input (null: none, or not a live group of its executive).
OM_AxesGroup* McCoordGroup(const XBlock* b);
// The outputs of a block without its group: all 0, Error = Execute, ErrorID -720.
void McCoordNoGroup(const XBlock* b);
// The outputs from xcmd and errCode (idle outputs when xcmd and Execute are 0).
void McCoordOutputs(const XBlock* b, uint32_t cmd, XSHORT err);

// Base of the move classes: outputs, Init and the cycle; D declares kIn, kStat, kArr, kDef and
// kCoord.
template <class D>
class McCoordBlock : public XBlockDef<D> {
public:
    static constexpr auto kOut = mccoord::kOuts;
    XSHORT Start(XBYTE bWarm) { return McCoordStart(this, D::kCoord, bWarm); }
    XSHORT Step() { return McCoordStep(this, D::kCoord); }
};

// ---- Linear moves ---------------------------------------------------------------------------

namespace mccoord {
constexpr auto kLinIn = XIns(kGroupIn, kExecIn, RefIn(u"Position"), kDynIn, kModesIn);
constexpr auto kLinPar = XIns(kGroupIn, kExecIn, kDynPar, ModesPar(1));
constexpr auto kLinStat = XOuts(kDynStats, kCmdStats);
constexpr auto kArrMc = XArrs(WorkArr(u"xs"));
constexpr auto kArrMcp = XArrs(ParArr(u"pos"), WorkArr(u"xs"));
}  // namespace mccoord

// ---- Direct moves ---------------------------------------------------------------------------

namespace mccoord {
constexpr auto kDirIn = XIns(kGroupIn, kExecIn, RefIn(u"Position"), kModesIn);
constexpr auto kDirPar = XIns(kGroupIn, kExecIn, ModesPar(1));
constexpr auto kDirStat = XOuts(mcpins::DoubleOut(u"xtp"), kCmdStats);
}  // namespace mccoord

// ---- Circular moves -------------------------------------------------------------------------

namespace mccoord {
constexpr auto kCircIn = XIns(kGroupIn, kExecIn, IntIn(u"CircMode"), RefIn(u"AuxPoint"), RefIn(u"EndPoint"),
                              IntIn(u"PathChoice"), kDynIn, kModesIn);
constexpr auto kCircPar = XIns(kGroupIn, kExecIn, IntPar(u"CircMode", 1, 3, 1), IntPar(u"PathChoice", 1, 2, 1),
                               kDynPar, ModesPar(1));
constexpr auto kCircArrMc = XArrs(WorkArr(u"xend"), WorkArr(u"xaux"));
constexpr auto kCircArrMcp = XArrs(ParArr(u"pend"), ParArr(u"paux"), WorkArr(u"xend"), WorkArr(u"xaux"));
}  // namespace mccoord

// ---- The move classes -----------------------------------------------------------------------

namespace mccoord {
// The tables of family K in form F.
template <McCoordFamily K, McForm F>
consteval auto MoveIns()
{
    if constexpr (K == McCoordFamily::LINEAR)
        return McPick<F>(kLinIn, kLinPar);
    else if constexpr (K == McCoordFamily::DIRECT)
        return McPick<F>(kDirIn, kDirPar);
    else
        return McPick<F>(kCircIn, kCircPar);
}
template <McCoordFamily K, McForm F>
consteval auto MoveArrs()
{
    if constexpr (K == McCoordFamily::CIRCLE)
        return McPick<F>(kCircArrMc, kCircArrMcp);
    else
        return McPick<F>(kArrMc, kArrMcp);
}
}  // namespace mccoord

// A linear, direct or circular move class (family K) in form F, absolute or relative (bRel):
// its tables and its cycle's record; the class itself (D) declares only kDef.
template <class D, McCoordFamily K, bool bRel, McForm F>
class McCoordMoveClass : public McCoordBlock<D> {
public:
    static constexpr auto kIn = mccoord::MoveIns<K, F>();
    static constexpr auto kStat = [] {
        if constexpr (K == McCoordFamily::DIRECT)
            return mccoord::kDirStat;
        else
            return mccoord::kLinStat;
    }();
    static constexpr auto kArr = mccoord::MoveArrs<K, F>();
    static constexpr McCoordDef kCoord = mccoord::Def(kIn, kStat, kArr, K, bRel);
};

// MC_MoveLinearAbsolute, MC_MoveLinearRelative: a straight line to the target of the array
// that Position references (relative: a displacement from where the command starts).
class MC_MoveLinearAbsolute : public McCoordMoveClass<MC_MoveLinearAbsolute, McCoordFamily::LINEAR, false, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_MoveLinearAbsolute", XLibClsid(0x5E7), 37297, kLibMcCoord, 0};
};
class MC_MoveLinearRelative : public McCoordMoveClass<MC_MoveLinearRelative, McCoordFamily::LINEAR, true, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_MoveLinearRelative", XLibClsid(0x5E8), 37298, kLibMcCoord, 0};
};
// MCP_MoveLinearAbsolute, MCP_MoveLinearRelative: the same from parameters and the array pos.
class MCP_MoveLinearAbsolute
    : public McCoordMoveClass<MCP_MoveLinearAbsolute, McCoordFamily::LINEAR, false, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_MoveLinearAbsolute", XLibClsid(0x5D6), 37346, kLibMcCoord, 0};
};
class MCP_MoveLinearRelative
    : public McCoordMoveClass<MCP_MoveLinearRelative, McCoordFamily::LINEAR, true, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_MoveLinearRelative", XLibClsid(0x5D7), 37347, kLibMcCoord, 0};
};
// MC_MoveDirectAbsolute, MC_MoveDirectRelative, MCP_MoveDirectAbsolute,
// MCP_MoveDirectRelative: to the target with the path and dynamics the group chooses.
class MC_MoveDirectAbsolute : public McCoordMoveClass<MC_MoveDirectAbsolute, McCoordFamily::DIRECT, false, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_MoveDirectAbsolute", XLibClsid(0x5EB), 37295, kLibMcCoord, 0};
};
class MC_MoveDirectRelative : public McCoordMoveClass<MC_MoveDirectRelative, McCoordFamily::DIRECT, true, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_MoveDirectRelative", XLibClsid(0x5EC), 37296, kLibMcCoord, 0};
};
class MCP_MoveDirectAbsolute
    : public McCoordMoveClass<MCP_MoveDirectAbsolute, McCoordFamily::DIRECT, false, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_MoveDirectAbsolute", XLibClsid(0x5DA), 37344, kLibMcCoord, 0};
};
class MCP_MoveDirectRelative
    : public McCoordMoveClass<MCP_MoveDirectRelative, McCoordFamily::DIRECT, true, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_MoveDirectRelative", XLibClsid(0x5DB), 37345, kLibMcCoord, 0};
};
// MC_MoveCircularAbsolute, MCP_MoveCircularAbsolute, and their relative twins: an arc to the
// end point, given by a point on it, its centre or a radius vector (CircMode 1, 2, 3).
class MC_MoveCircularAbsolute
    : public McCoordMoveClass<MC_MoveCircularAbsolute, McCoordFamily::CIRCLE, false, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_MoveCircularAbsolute", XLibClsid(0x5E9), 37291, kLibMcCoord, 0};
};
class MC_MoveCircularRelative
    : public McCoordMoveClass<MC_MoveCircularRelative, McCoordFamily::CIRCLE, true, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_MoveCircularRelative", XLibClsid(0x5EA), 37292, kLibMcCoord, 0};
};
class MCP_MoveCircularAbsolute
    : public McCoordMoveClass<MCP_MoveCircularAbsolute, McCoordFamily::CIRCLE, false, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_MoveCircularAbsolute", XLibClsid(0x5D8), 37340, kLibMcCoord, 0};
};
class MCP_MoveCircularRelative
    : public McCoordMoveClass<MCP_MoveCircularRelative, McCoordFamily::CIRCLE, true, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_MoveCircularRelative", XLibClsid(0x5D9), 37341, kLibMcCoord, 0};
};

// Whether the command word cmd, handed to the group, aborts a command of the group: an aborting
// command (BufferMode 1), not superimposed, while the group has an active or a superimposed one.
bool McAbortDisplaces(const OM_AxesGroup* g, uint32_t cmd);

// The arc of a circular command: centre and normal of its plane (0 for an arc in the plane of
// the first two coordinates), and the kind that CircMode 1 chooses (0: keep PathChoice's).
struct McArc {
    double q[3] = {};
    double nrm[3] = {};
    uint32_t kind = 0;
};
// The arc construction of the circular command cmd that starts from slot (0 active, 1 next, 2
// superimposed): 0 and the arc, -106 when there is none, -101 for another slot.
// McCoordArc.cpp.
XSHORT McArcOf(const XBlock* b, const McCoordDef& d, const OM_AxesGroup* g, uint32_t cmd, int slot, McArc& arc);
