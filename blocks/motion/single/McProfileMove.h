// The profile blocks of a single axis: the axis follows a position, velocity or acceleration
// given by the tables times and values (McProfileCurve.h). MC_PositionProfile,
// MC_VelocityProfile and MC_AccelerationProfile latch TimeScale, the value scale, Offset and
// BufferMode at the rising edge of Execute into their statics tsc, vsc, vof, mode (a scale
// about zero counts as 1, BufferMode 0 as Aborting); the MCP_ forms declare them as parameters
// and read them at every use. alg and cSeg are parameters of both, read at every use.
//
// At the edge the block checks the axis, the settings and the tables (McProfileCheck) and
// waits (-724) for its slot by BufferMode (McMoveSlots.h): aborting takes actMove at once, the
// others queue behind the commands there and blend the end velocity of the command ahead with
// their own start velocity. Holding actMove it starts the run (the profile must join the
// axis's commanded state, else -707 and the axis error-stops) and writes the state two ticks
// ahead every tick, until the last table time scaled by the time scale has passed; then it
// hands the axis on to the command queued behind.
#pragma once

#include "axis/McCommand.h"
#include "laws/McProfileCurve.h"

// What the common cycle needs to know of a class: its kind, its form and the pins whose
// place differs (-1: the class has no such pin).
struct McProfileDef {
    McProfileKind kind;
    bool bParams;  // MCP_ form
    XSHORT inTs, inVs, inOf, inMode, inAlg, inSeg;
    XSHORT stS0, stV0, stTsc, stVsc, stVof, stExec, stErr, stNn, stIAct, stITick, stMode;
};

// The last valid time scale, value scale and offset of a running command: an MCP_ parameter
// set to a scale below 1e-6 (or to no number) while the profile runs keeps these.
struct McProfileMem {
    double ts = 1.0, vs = 1.0, of = 0.0;
};

namespace mcprofile {

constexpr XSHORT ARR_TIMES = 0, ARR_VALUES = 1;

constexpr _XII Alg(XLONG lDefault)
{
    return XInPinR(u"alg", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 4, XAVDefLong(lDefault), XEnumHelp(XHELP_NONE, 37138));
}
constexpr _XII kSegPar = XInPin(u"cSeg", XIF_PARAM, XTM_INTEGER, XAVDefLong(3));
constexpr _XII ScalePar(const XCHAR* pszName, double dDefault)
{
    return XInPin(pszName, XIF_PARAM, XTM_NUMERIC, XAVDefDouble(dDefault));
}

// Inputs of the MC_ form (pszScale: the value scale of the kind) and of the MCP_ form.
constexpr auto In(const XCHAR* pszScale, XLONG lAlg)
{
    return XIns(mcmove::kAxisIn, mcmove::kExecIn, mcmove::In(u"TimeScale", -1), mcmove::In(pszScale, -1),
                mcmove::In(u"Offset", -1), mcmove::kModeIn, Alg(lAlg), kSegPar);
}
constexpr auto Par(const XCHAR* pszScale, XLONG lAlg)
{
    return XIns(mcmove::kAxisIn, mcmove::kExecIn, Alg(lAlg), kSegPar, ScalePar(u"TimeScale", 1.0),
                ScalePar(pszScale, 1.0), ScalePar(u"Offset", 0.0), mcmove::kModePar);
}

constexpr auto kStatRun = XOuts(mcpins::DoubleOut(u"s0"), mcpins::DoubleOut(u"v0"));
constexpr auto kStatCmd =
    XOuts(XOutPin(u"xExec", XAVDefBool(0)), mcpins::ErrorOut(u"errCode"), XOutPin(u"bNn", XAVDefBool(0)),
          XOutPin(u"iAct", XAVDefLong(0)), XOutPin(u"iTick", XAVDefLong(0)));
constexpr auto kStatMc = XOuts(kStatRun,
                               XOuts(mcpins::DoubleOut(u"tsc"), mcpins::DoubleOut(u"vsc"), mcpins::DoubleOut(u"vof")),
                               kStatCmd, XOuts(XOutPin(u"mode", XAVDefLong(0))));
constexpr auto kStatMcp = XOuts(kStatRun, kStatCmd);

// The tables: 600 Doubles each, stored with the configuration.
constexpr auto Arr(const XCHAR* pszTimes)
{
    return XArrs(XArrPin(u"times", XAF_STORED | XAF_CLIENT_WRITE, XAV_DOUBLE, kMcProfileRoom, pszTimes),
                 XArrPin(u"values", XAF_STORED | XAF_CLIENT_WRITE, XAV_DOUBLE, kMcProfileRoom, u"[0 100 100 50]"));
}

template <class InTable, class StatTable>
consteval McProfileDef Def(McProfileKind kind, const InTable& in, const StatTable& st)
{
    return McProfileDef{kind,
                        (in[XPin(in, u"TimeScale")].Cfg.wFlags & XIF_PARAM) != 0,
                        XPin(in, u"TimeScale"),
                        static_cast<XSHORT>(XPin(in, u"TimeScale") + 1),
                        XPin(in, u"Offset"),
                        XPin(in, u"BufferMode"),
                        XPin(in, u"alg"),
                        XPin(in, u"cSeg"),
                        XPin(st, u"s0"),
                        XPin(st, u"v0"),
                        mcmove::PinOr(st, u"tsc"),
                        mcmove::PinOr(st, u"vsc"),
                        mcmove::PinOr(st, u"vof"),
                        XPin(st, u"xExec"),
                        XPin(st, u"errCode"),
                        XPin(st, u"bNn"),
                        XPin(st, u"iAct"),
                        XPin(st, u"iTick"),
                        mcmove::PinOr(st, u"mode")};
}

}  // namespace mcprofile

// Init after the input update: unless warm, the command state reset (bNn, xExec, errCode). 0.
XSHORT McProfileStart(XBlock* b, const McProfileDef& d, XBYTE bWarm);
// The cycle after the input update (see the top of this file): 0, or -114 without a period.
XSHORT McProfileStep(XBlock* b, const McProfileDef& d, McProfileMem* mem, McLiveMemo* pMemo);

namespace mcprofile {

// The scale input of kind K and its default algorithm (Alg).
constexpr const XCHAR* ScaleName(McProfileKind k)
{
    return k == McProfileKind::POSITION ? u"PositionScale" : k == McProfileKind::VELOCITY ? u"VelocityScale"
                                                                                            : u"AccelerationScale";
}
constexpr XLONG AlgOf(McProfileKind k) { return k == McProfileKind::VELOCITY ? 1 : 2; }

}  // namespace mcprofile

// A profile class of kind K in form F: its pin tables, its default breakpoints and its
// cycle's record; the class itself (D) declares only kDef.
template <class D, McProfileKind K, McForm F>
class McProfileBlock : public XBlockDef<D> {
public:
    static constexpr auto kIn = McPick<F>(mcprofile::In(mcprofile::ScaleName(K), mcprofile::AlgOf(K)),
                                          mcprofile::Par(mcprofile::ScaleName(K), mcprofile::AlgOf(K)));
    static constexpr auto kStat = McPick<F>(mcprofile::kStatMc, mcprofile::kStatMcp);
    static constexpr auto kArr = mcprofile::Arr(K == McProfileKind::VELOCITY ? u"[0 15 25 30]" : u"[0 30]");
    static constexpr McProfileDef kProf = mcprofile::Def(K, kIn, kStat);
    static constexpr auto kOut = mcmove::Outs(u"Done");
    XSHORT Start(XBYTE bWarm) { return McProfileStart(this, kProf, bWarm); }
    XSHORT Step() { return McProfileStep(this, kProf, &m_Mem, &m_AxisMemo); }

private:
    McProfileMem m_Mem;
    McLiveMemo m_AxisMemo;  // the axis's lookup
};

class MC_PositionProfile : public McProfileBlock<MC_PositionProfile, McProfileKind::POSITION, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_PositionProfile", XLibClsid(0x586), 37305, kLibMcSingle, 0};
};
class MC_VelocityProfile : public McProfileBlock<MC_VelocityProfile, McProfileKind::VELOCITY, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_VelocityProfile", XLibClsid(0x587), 37323, kLibMcSingle, 0};
};
class MC_AccelerationProfile : public McProfileBlock<MC_AccelerationProfile, McProfileKind::ACCELERATION, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_AccelerationProfile", XLibClsid(0x588), 37272, kLibMcSingle, 0};
};
class MCP_PositionProfile : public McProfileBlock<MCP_PositionProfile, McProfileKind::POSITION, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_PositionProfile", XLibClsid(0x595), 37354, kLibMcSingle, 0};
};
class MCP_VelocityProfile : public McProfileBlock<MCP_VelocityProfile, McProfileKind::VELOCITY, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_VelocityProfile", XLibClsid(0x596), 37359, kLibMcSingle, 0};
};
class MCP_AccelerationProfile : public McProfileBlock<MCP_AccelerationProfile, McProfileKind::ACCELERATION, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_AccelerationProfile", XLibClsid(0x597), 37326, kLibMcSingle, 0};
};
