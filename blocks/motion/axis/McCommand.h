// The pins and helpers that the single-axis command blocks share (the move blocks of
// single/McMove.h, the other command blocks of single/ and the coupling blocks of coupling/):
// the axis reference in and out, Execute, the limit inputs and parameters, BufferMode and
// Direction, the handshake outputs (Done, CommandAborted, Busy, Active, Error, ErrorID), the
// planning statics, the breakpoint arrays tSeq and aSeq, and the preamble of a command's tick.
#pragma once

#include <iterator>

#include "McAxis.h"
#include "McLiveSet.h"
#include "common/XArrPins.h"

// The form of a class: MC_ takes its limits on connectable inputs and latches them, MCP_
// declares them as parameters.
enum class McForm : XBYTE { MC, MCP };

// Of a family's two values (pin tables, mostly), the one of form F.
template <McForm F, class Mc, class Mcp>
consteval auto McPick(const Mc& mc, const Mcp& mcp)
{
    if constexpr (F == McForm::MC)
        return mc;
    else
        return mcp;
}

namespace mcmove {

// Pins at the same place in every class.
constexpr XSHORT IN_AXIS = 0, IN_EXEC = 1, IN_TARGET = 2, IN_V = 3, IN_A = 4, IN_D = 5, IN_J = 6,
                 IN_MODE = 7;
constexpr XSHORT OUT_AXIS = 0, OUT_DONE = 1, OUT_ABORTED = 2, OUT_BUSY = 3, OUT_ACTIVE = 4,
                 OUT_ERROR = 5, OUT_ERROR_ID = 6;
constexpr XSHORT ARR_T = 0, ARR_A = 1;
// Breakpoints of a plan: the room of tSeq and aSeq.
constexpr XLONG kSeqCount = 16;

constexpr _XII kAxisIn = XInPin(u"uAxis", XIF_CONNECTABLE, XTM_REFERENCE, mcpins::kRefDef, 37733);
constexpr _XII kExecIn = XInPin(u"Execute", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37734);

// A Double input (MC_ form) or parameter (MCP_ form) over the whole range.
constexpr _XII In(const XCHAR* pszName, XLONG lHelp)
{
    return XInPin(pszName, XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), lHelp);
}
constexpr _XII Par(const XCHAR* pszName, XLONG lHelp)
{
    return XInPin(pszName, XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0), lHelp);
}
// A limit parameter: not below 0.
constexpr _XII LimPar(const XCHAR* pszName, XLONG lHelp)
{
    return XInPinR(pszName, XIF_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(0.0), lHelp);
}

constexpr auto kLimitsIn = XIns(In(u"Velocity", 37760), In(u"Acceleration", 37758),
                                In(u"Deceleration", 37759), In(u"Jerk", 37761));
constexpr auto kSuperLimitsIn = XIns(In(u"VelocityDiff", 37760), In(u"Acceleration", 37758),
                                     In(u"Deceleration", 37759), In(u"Jerk", 37761));
constexpr auto kSuperLimitsPar = XIns(LimPar(u"VelocityDiff", 37760), LimPar(u"Acceleration", 37758),
                                      LimPar(u"Deceleration", 37759), LimPar(u"Jerk", 37761));
constexpr auto kLimitsPar = XIns(LimPar(u"Velocity", 37760), LimPar(u"Acceleration", 37758),
                                 LimPar(u"Deceleration", 37759), LimPar(u"Jerk", 37761));
constexpr XLONG kModeHelp = XEnumHelp(37735, 37136), kDirHelp = XEnumHelp(37744, 37137);
constexpr _XII kModeIn =
    XInPin(u"BufferMode", XIF_SIGNAL | XIF_ENUM, XTM_INTEGER, XAVDefLong(0), kModeHelp);
constexpr _XII kModePar =
    XInPinR(u"BufferMode", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 6, XAVDefLong(1), kModeHelp);
constexpr _XII kDirIn =
    XInPin(u"Direction", XIF_SIGNAL | XIF_ENUM, XTM_INTEGER, XAVDefLong(0), kDirHelp);
constexpr _XII kDirPar =
    XInPinR(u"Direction", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 4, XAVDefLong(1), kDirHelp);
constexpr XLONG kPosHelp = 37765, kRelHelp = 37766, kAddHelp = 37767, kEndVelHelp = 37825, kSuperHelp = 37768;

constexpr _XOI BoolOut(const XCHAR* pszName, XLONG lHelp)
{
    return XOutPin(pszName, XAVDefBool(0), 0, lHelp);
}
// Outputs; the continuous classes name output 1 InEndVelocity.
constexpr auto Outs(const XCHAR* pszDone)
{
    return XOuts(XOutPin(u"yAxis", mcpins::kRefDef, 0, 37733), BoolOut(pszDone, 37737),
                 BoolOut(u"CommandAborted", 37730), BoolOut(u"Busy", 37729),
                 BoolOut(u"Active", 37728), BoolOut(u"Error", 37738),
                 mcpins::ErrorOut(u"ErrorID", 37513));
}

// Statics: the planning state, the latched limits of the MC_ form (and its end velocity in
// the continuous classes), the command state.
constexpr auto kStatHead = XOuts(mcpins::DoubleOut(u"si"), mcpins::DoubleOut(u"vi"),
                                 mcpins::DoubleOut(u"xvf"), mcpins::DoubleOut(u"ps"));
constexpr auto kStatLimits =
    XOuts(mcpins::DoubleOut(u"pv", 37760), mcpins::DoubleOut(u"pa", 37758),
          mcpins::DoubleOut(u"pd", 37759), mcpins::DoubleOut(u"pj", 37761));
constexpr auto kStatTail = XOuts(
    XOutPin(u"xExec", XAVDefBool(0)), XOutPin(u"bNn", XAVDefBool(0)), mcpins::ErrorOut(u"errCode"),
    XOutPin(u"iAct", XAVDefLong(0)), XOutPin(u"iLast", XAVDefLong(0)),
    XOutPin(u"iTick", XAVDefLong(0)), XOutPin(u"mode", XAVDefLong(0)),
    XOutPin(u"dir", XAVDefLong(0)));
constexpr auto kStatMc = XOuts(kStatHead, kStatLimits, kStatTail);
constexpr auto kStatMcCont = XOuts(kStatHead, kStatLimits, mcpins::DoubleOut(u"pvf"), kStatTail);
constexpr auto kStatMcp = XOuts(kStatHead, kStatTail);

constexpr auto kArr = XArrs(XArrPin(u"tSeq", 0, XAV_DOUBLE, kSeqCount),
                            XArrPin(u"aSeq", 0, XAV_DOUBLE, kSeqCount));

// Index of the pin named pszName, -1 when the table has none.
template <class Table>
consteval XSHORT PinOr(const Table& table, const XCHAR* pszName)
{
    for (size_t i = 0; i < std::size(table); ++i)
        if (xblockdef::NameIs(table[i].pszName, pszName))
            return static_cast<XSHORT>(i);
    return -1;
}

}  // namespace mcmove

struct McProfile;

// The breakpoint arrays tSeq, aSeq (array pins 0 and 1) of a planning block: both hold
// Doubles with room for 16 breakpoints; their data cleared (the cold Init); bound to a
// planning record (tSeq, aSeq, nSeq).
bool McSeqArraysOk(const XBlock* b);
void McSeqClear(XBlock* b);
void McSeqBind(McProfile* p, XBlock* b);

// Where a planning block keeps its plan among its statics: the index of each field of
// McProfile it keeps, -1 for a field it does not. Load reads the kept fields and binds the
// breakpoint arrays (McSeqBind); Store writes the kept fields back.
struct McProfileStats {
    XSHORT si = -1, vi = -1, xvf = -1, ps = -1;             // Doubles
    XSHORT err = -1, iAct = -1, iLast = -1, iTick = -1, dir = -1;  // Longs
    void Load(McProfile* p, XBlock* b) const;
    void Store(const McProfile& p, XBlock* b) const;
};

// The preamble of a command block's tick: uAxis passed on to yAxis; without an axis the outputs of
// McShowNoAxis and null with *pRes 0, without a period null with *pRes -114; else the axis, with
// the period in *pT. The block's memo pMemo (McLiveSet.h), when given, keeps the axis's lookup.
OM_Axis* McCommandAxis(XBlock* b, double* pT, XSHORT* pRes, McLiveMemo* pMemo = nullptr);

// How Busy follows a command; the other handshake outputs follow one rule in every block.
enum class McBusyRule {
    // "Busy: not done and no failure": Busy falls in the tick Done rises (the discrete
    // commands: moves, halt and stop, homing, phasing, coordinated moves, the NC program, and
    // group tracking with its release as the end).
    kUntilDone,
    // "Busy: no failure": Busy stays beside InVelocity while the command keeps the axis (the
    // velocity move).
    kWhileOk,
    // "Busy: waiting for activation (-724) or no failure; the end is not tested": Busy stays
    // beside Done or InTorque, and a waiting command is no error (torque, profile moves).
    kWaitingOrOk,
};

// The places of the handshake outputs; the single-axis blocks' by default. done < 0: the
// block writes its own Done-like output.
struct McHandshakePins {
    XSHORT done = mcmove::OUT_DONE, aborted = mcmove::OUT_ABORTED, busy = mcmove::OUT_BUSY,
           active = mcmove::OUT_ACTIVE, error = mcmove::OUT_ERROR, errorId = mcmove::OUT_ERROR_ID;
};

// The command as its block sees it this tick.
struct McHandshake {
    bool bShow = false;    // a command to show: Execute high or a command latched
    bool bDone = false;    // Done (InVelocity, InTorque) before the failure test
    bool bActive = false;  // the block drives the axis or group, before the failure test
    XLONG e = XR_OK;       // the command's code: -722 aborted, -100 or below failed
};

// The handshake outputs of a command block: all false when !h.bShow; else CommandAborted
// for -722, Done and Active as given while e >= -99, Busy by rule, Error for any other code of
// -100 or below (-724 under kWaitingOrOk is waiting, no error). ErrorID shows e in either case.
void McShowHandshake(const XBlock* b, McBusyRule rule, const McHandshake& h, const McHandshakePins& pins = {});

// A command block whose uAxis holds no axis: Error follows Execute, the other flags fall,
// ErrorID -720 (the outputs of every single-axis command block, mcmove::Outs).
void McShowNoAxis(XBlock* b);
