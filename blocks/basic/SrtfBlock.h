// SRTF: switches run-time flags of a task, a sequence or a block of its own configuration,
// found once by its symbol path, on changes of its inputs.
#pragma once

#include "blocks/XBlockClass.h"
#include "items/DBrowser.h"

// SRTF: EXDIS disables and enables the target's execution, a rising EXOSH runs a disabled
// task once, DGEN switches the target's timing diagnostics on and off and a rising DGRES
// resets them. An empty bname targets the sequence that holds the block. Targets are looked
// up only in the block's own executive: a path into the alternate executive ("~") is not
// found, so the block never keeps pointers into an executive that a download replaces.
class SRTF : public XBlockClass<SRTF> {
public:
    enum : XSHORT { IN_EXDIS, IN_EXOSH, IN_DGEN, IN_DGRES, IN_BNAME };
    enum : XSHORT { OUT_E, OUT_IE };
    enum : XSHORT { STAT_EXDIS0, STAT_EXOSH0, STAT_DGEN0, STAT_DGRES0, STAT_E0, STAT_IE0 };
    XBLOCK_CLASS(SRTF, In, Out, Stat);

    SRTF() : m_Browser(256) {}

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;

private:
    // Sets and clears flags of the target under its task's run lock (1000 ms).
    bool ChangeFlags(XWORD wSet, XWORD wClear);

    DBrowser m_Browser;
    DItemPtrs m_Ptrs;
    XSHORT m_nKind = -1;
};
