// SRTF: switches run-time flags of a task, a sequence or a block of its own configuration,
// found once by its symbol path, on changes of its inputs.
#pragma once

#include "BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"
#include "items/DBrowser.h"

// SRTF: EXDIS disables and enables the target's execution, a rising EXOSH runs a disabled
// task once, DGEN switches the target's timing diagnostics on and off and a rising DGRES
// resets them. An empty bname targets the sequence that holds the block. Targets are looked
// up only in the block's own executive: a path into the alternate executive ("~") is not
// found, so the block never keeps pointers into an executive that a download replaces.
class SRTF : public XBlockDef<SRTF> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"EXDIS", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"EXOSH", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"DGEN", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"DGRES", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"bname", XIF_PARAM, XTM_STRING, XAVDefText(nullptr)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"E", XAVDefBool(0)),
        XOutPin(u"iE", XAVDefLong(0), XIF_ENUM));
    static constexpr auto kStat = XOuts(
        XOutPin(u"EXDIS0", XAVDefBool(0)),
        XOutPin(u"EXOSH0", XAVDefBool(0)),
        XOutPin(u"DGEN0", XAVDefBool(0)),
        XOutPin(u"DGRES0", XAVDefBool(0)),
        XOutPin(u"E0", XAVDefBool(0)),
        XOutPin(u"iE0", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"SRTF", XLibClsid(0x3BD), 37445, kLibExec, 0};
    static constexpr XSHORT IN_EXDIS = XPin(kIn, u"EXDIS");
    static constexpr XSHORT IN_EXOSH = XPin(kIn, u"EXOSH");
    static constexpr XSHORT IN_DGEN = XPin(kIn, u"DGEN");
    static constexpr XSHORT IN_DGRES = XPin(kIn, u"DGRES");
    static constexpr XSHORT IN_BNAME = XPin(kIn, u"bname");
    static constexpr XSHORT OUT_E = XPin(kOut, u"E");
    static constexpr XSHORT OUT_IE = XPin(kOut, u"iE");
    static constexpr XSHORT STAT_EXDIS0 = XPin(kStat, u"EXDIS0");
    static constexpr XSHORT STAT_EXOSH0 = XPin(kStat, u"EXOSH0");
    static constexpr XSHORT STAT_DGEN0 = XPin(kStat, u"DGEN0");
    static constexpr XSHORT STAT_DGRES0 = XPin(kStat, u"DGRES0");
    static constexpr XSHORT STAT_E0 = XPin(kStat, u"E0");
    static constexpr XSHORT STAT_IE0 = XPin(kStat, u"iE0");

    SRTF() : m_Browser(256) {}

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();

private:
    // Sets and clears flags of the target under its task's run lock (1000 ms).
    bool ChangeFlags(XWORD wSet, XWORD wClear);

    DBrowser m_Browser;
    DItemPtrs m_Ptrs;
    XSHORT m_nKind = -1;
};
