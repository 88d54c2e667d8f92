// The override blocks of a single axis, MC_SetOverride and MCP_SetOverride, and the rules that
// every override block (axis or axes group) applies to its factors.
//
// While Enable is true the block writes its velocity, acceleration and jerk factors into the
// axis's vMul, aMul, jMul at every tick, and raises the axis's override-changed bit (bufState
// 0x10000) for one tick when a factor has moved by more than the dead band diff from the factors
// of the last re-plan request (at a rising edge of Enable: from the axis's factors; the first
// enabled tick always raises it). Running halt, stop and move commands re-plan the rest of their
// motion when they see the bit. The bit is cleared by the block's next enabled tick without such
// a change, when Enable falls and at Init, so that it never stays set. The MC_ form takes the
// factors on connectable inputs (diff a parameter after them), the MCP_ form as parameters
// (diff before them).
#pragma once

#include "McAxis.h"
#include "McCommand.h"
#include "McLiveSet.h"

// The smallest acceleration and jerk factor, and the velocity factor below which the velocity
// override is 0.
constexpr double kMcFactorMin = 1e-6;

// Factors (velocity, acceleration, jerk) an override block may write: numbers, finite, the
// velocity factor not below -1e-6 and the others not below 1e-6.
inline bool McOverrideValid(const double (&f)[3])
{
    return XAllFinite(f, 3) && f[0] >= -kMcFactorMin && f[1] >= kMcFactorMin && f[2] >= kMcFactorMin;
}
// A factor has moved by more than diff from the reference of the last re-plan request.
inline bool McOverrideMoved(const double (&ref)[3], const double (&f)[3], double diff)
{
    return std::fabs(ref[0] - f[0]) > diff || std::fabs(ref[1] - f[1]) > diff || std::fabs(ref[2] - f[2]) > diff;
}
// The velocity factor as written: 0 below 1e-6.
inline double McOverrideVel(double f) { return f < kMcFactorMin ? 0.0 : f; }

namespace mcoverride {

constexpr _XII Factor(const XCHAR* pszName, XWORD wFlags, double dDef, XLONG lHelp)
{
    return XInPin(pszName, wFlags, XTM_NUMERIC, XAVDefDouble(dDef), lHelp);
}
constexpr _XII Diff(double dDef) { return XInPinR(u"diff", XIF_PARAM, XTM_NUMERIC, 0.0, 1.0, XAVDefDouble(dDef), 37740); }
constexpr _XII kAxisIn = XInPin(u"uAxis", XIF_CONNECTABLE, XTM_REFERENCE, mcpins::kRefDef, 37733);
constexpr _XII kEnableIn = mcpins::BoolIn(u"Enable", XIF_SIGNAL, 37746);
// Inputs of the MC_ form (factors 0, diff 0.1 by default) and of the MCP_ form (diff 0, factors 1).
constexpr auto kIn = XIns(kAxisIn, kEnableIn, Factor(u"VelFactor", XIF_SIGNAL, 0.0, 37741),
                          Factor(u"AccFactor", XIF_SIGNAL, 0.0, 37742), Factor(u"JerkFactor", XIF_SIGNAL, 0.0, 37743),
                          Diff(0.1));
constexpr auto kPar = XIns(kAxisIn, kEnableIn, Diff(0.0), Factor(u"VelFactor", XIF_PARAM, 1.0, 37741),
                           Factor(u"AccFactor", XIF_PARAM, 1.0, 37742), Factor(u"JerkFactor", XIF_PARAM, 1.0, 37743));
// Statics of every override block: the factors of the last re-plan request, Enable of the last
// tick.
constexpr auto kStat = XOuts(mcpins::DoubleOut(u"xv"), mcpins::DoubleOut(u"xa"), mcpins::DoubleOut(u"xj"),
                             XOutPin(u"xEnable", XAVDefBool(0)));

}  // namespace mcoverride

// An axis override class in form F: inputs, outputs, statics, Init and the cycle; the class
// itself (D) declares only kDef.
template <class D, McForm F>
class McAxisOverride : public XBlockDef<D> {
public:
    static constexpr auto kIn = McPick<F>(mcoverride::kIn, mcoverride::kPar);
    static constexpr auto kOut = XOuts(XOutPin(u"yAxis", mcpins::kRefDef, 0, 37733),
                                       XOutPin(u"Enabled", XAVDefBool(0), 0, 37746),
                                       XOutPin(u"Busy", XAVDefBool(0), 0, 37729),
                                       XOutPin(u"Error", XAVDefBool(0), 0, 37738), mcpins::ErrorOut(u"ErrorID", 37513));
    static constexpr auto kStat = mcoverride::kStat;
    static constexpr XSHORT IN_AXIS = 0, IN_ENABLE = 1;
    static constexpr XSHORT IN_VEL = XPin(kIn, u"VelFactor"), IN_ACC = XPin(kIn, u"AccFactor"),
                            IN_JERK = XPin(kIn, u"JerkFactor"), IN_DIFF = XPin(kIn, u"diff");
    static constexpr XSHORT OUT_AXIS = XPin(kOut, u"yAxis"), OUT_ENABLED = XPin(kOut, u"Enabled"),
                            OUT_BUSY = XPin(kOut, u"Busy"), OUT_ERROR = XPin(kOut, u"Error"),
                            OUT_ERROR_ID = XPin(kOut, u"ErrorID");
    static constexpr XSHORT ST_XV = XPin(kStat, u"xv"), ST_XA = XPin(kStat, u"xa"), ST_XJ = XPin(kStat, u"xj"),
                            ST_XENABLE = XPin(kStat, u"xEnable");
    // Init (any): the override-changed bit of the axis cleared; nothing else reset.
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();

private:
    McLiveMemo m_AxisMemo;  // the axis's lookup in Step
};

class MC_SetOverride : public McAxisOverride<MC_SetOverride, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_SetOverride", XLibClsid(0x59B), 37319, kLibMcSingle, 0};
};
class MCP_SetOverride : public McAxisOverride<MCP_SetOverride, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_SetOverride", XLibClsid(0x59C), 37356, kLibMcSingle, 0};
};
