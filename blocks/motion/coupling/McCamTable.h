// MCP_CamTableSelect: a cam table held in two arrays and three parameters. The table is
// checked when the block is executed and whenever a parameter changes; once it has passed
// and the block has been executed, the block publishes itself on CamTableID, where the
// cam-in blocks take it and evaluate it with mcCamEvaluate (table kinds and their layout:
// McCam.h). The master and slave references only pass through; the block never touches an
// axis and is never busy.
#pragma once

#include "axis/McAxis.h"
#include "common/XArrPins.h"
#include "laws/McCam.h"

namespace mccam {

// An array of the table: 500 doubles, stored in the configuration and writable by clients,
// filled by the configuration (its default contents are the tools' default table).
constexpr _XABI TableArr(const XCHAR* pszName, const XCHAR* pszDefault)
{
    _XABI r = XArrPin(pszName, XAF_STORED | XAF_CLIENT_WRITE, XAV_DOUBLE, 500, pszDefault);
    r.Cfg.xDefault.avi = 0x8900;
    return r;
}

}  // namespace mccam

class MCP_CamTableSelect : public XBlockDef<MCP_CamTableSelect> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"uMaster", XIF_CONNECTABLE, XTM_REFERENCE, mcpins::kRefDef),
        XInPin(u"uSlave", XIF_CONNECTABLE, XTM_REFERENCE, mcpins::kRefDef),
        XInPinR(u"Execute", XIF_SIGNAL, XTM_INTEGER, 0, 1, XAVDefBool(0)),
        XInPinR(u"alg", XIF_WATCHED_PARAM | XIF_ENUM, XTM_INTEGER, 1, 4, XAVDefLong(2)),
        XInPinR(u"cSeg", XIF_WATCHED_PARAM, XTM_INTEGER, -2147483648.0, 2147483647.0, XAVDefLong(3)),
        XInPinR(u"Periodic", XIF_WATCHED_PARAM, XTM_INTEGER, 0, 1, XAVDefBool(1)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"yMaster", mcpins::kRefDef), XOutPin(u"ySlave", mcpins::kRefDef),
        mcpins::BoolOut(u"Done"), mcpins::BoolOut(u"Busy"), mcpins::BoolOut(u"Error"),
        mcpins::ErrorOut(u"ErrorID"), XOutPin(u"CamTableID", mcpins::kRefDef));
    static constexpr auto kStat =
        XOuts(XOutPin(u"PER", XAVDefBool(0)), XOutPin(u"xExec", XAVDefBool(0)),
              mcpins::ErrorOut(u"errCode"));
    static constexpr auto kArr = XArrs(mccam::TableArr(u"mvalues", u"[0 30]"),
                                       mccam::TableArr(u"svalues", u"[0 100 100 0]"));
    static constexpr XClassDef kDef = {u"MCP_CamTableSelect", XLibClsid(0x5B0), 37328, kLibMcMulti, 0};

    static constexpr XSHORT IN_MASTER = XPin(kIn, u"uMaster"), IN_SLAVE = XPin(kIn, u"uSlave"),
        IN_EXECUTE = XPin(kIn, u"Execute"), IN_ALG = XPin(kIn, u"alg"), IN_CSEG = XPin(kIn, u"cSeg"),
        IN_PERIODIC = XPin(kIn, u"Periodic");
    static constexpr XSHORT OUT_MASTER = XPin(kOut, u"yMaster"), OUT_SLAVE = XPin(kOut, u"ySlave"),
        OUT_DONE = XPin(kOut, u"Done"), OUT_BUSY = XPin(kOut, u"Busy"), OUT_ERROR = XPin(kOut, u"Error"),
        OUT_ERROR_ID = XPin(kOut, u"ErrorID"), OUT_TABLE = XPin(kOut, u"CamTableID");
    static constexpr XSHORT ST_PER = XPin(kStat, u"PER"), ST_EXEC = XPin(kStat, u"xExec"),
        ST_ERR = XPin(kStat, u"errCode");
    static constexpr XSHORT ARR_M = 0, ARR_S = 1;

    // Lists the block as one that CamTableID references may name (mcCamEvaluate).
    MCP_CamTableSelect();
    ~MCP_CamTableSelect() override;

    // The check of the table (McCamValidate) unless an error of the last one still stands;
    // publishes the block on CamTableID when it passes while Execute holds, withdraws it when
    // it fails. Always 0.
    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();

    // The table as it stands in the pins.
    McCamTable Table() const;
};

// The table block that pRef names: null unless it is a live MCP_CamTableSelect of pBlock's
// executive. Nothing is read through a reference before it passed this check.
// With a memo the list of live tables is asked only when the reference or the live objects
// changed since it last passed (as McAxisFromRef).
const MCP_CamTableSelect* McCamTableFromRef(const XBlock* pBlock, const void* pRef, McLiveMemo* pMemo = nullptr);

// The table of pTable at master coordinate x (McCamEvaluate): -720 when pTable is not a
// live table block of pCaller's executive.
XSHORT mcCamEvaluate(const XBlock* pCaller, const void* pTable, double x, McCamPoint* pOut);

// The ramp-in kept in a coupling block's states: r0..r5 from stR0 on, the duration at stRt.
McRampIn McRampInLoad(const XBlock* b, XSHORT stR0, XSHORT stRt);
void McRampInStore(const XBlock* b, XSHORT stR0, XSHORT stRt, const McRampIn& q);

// A trace message of mask is to be printed for block b (mask enabled, b's logging flag set).
bool McTraceOn(const XBlock* b, XDWORD mask);

// A slave that cannot join its coupling (without a ramp-in: -707; a target beyond its limits:
// -711, -712) stops in ErrorStop with the code, the axis's own stop ramp braking it from where
// it moves (after the coupling's Release, nothing else drives it).
void McJoinFailed(OM_Axis* slave, XLONG code = XR_MC_STEP_CHANGE);

// A parameter of a coupling block: the latched state st of the MC_ form, or input in of the
// MCP_ form (st -1), which reads it every tick.
inline double McParam(const XBlock* b, XSHORT st, XSHORT in) { return st >= 0 ? XStatDouble(b, st) : XInDouble(b, in); }
inline XLONG McParamL(const XBlock* b, XSHORT st, XSHORT in) { return st >= 0 ? XStatLong(b, st) : XInLong(b, in); }

// The last tick of a coupling whose master failed: the slave's row 2 goes on at the velocity
// of row 1 (acceleration 0).
inline void McCoastRow2(OM_Axis* slave, double T)
{
    slave->SetSt(OM_Axis::ST_S_T2, slave->St(OM_Axis::ST_S_T1) + slave->St(OM_Axis::ST_V_T1) * T);
    slave->SetSt(OM_Axis::ST_A_T2, 0.0);
}
