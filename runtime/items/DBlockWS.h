// Block workspace: a snapshot of one block, sequence or task as a client's block window shows
// it - values, configurations, names and connections of its inputs, outputs, parameters and
// states, its run-time flags and its class.
//
// The parts word selects what the workspace holds; each array is built from the selected
// groups in the order inputs, outputs, parameters, states:
//   0x0001-0x0008 values, 0x0010-0x0080 configurations, 0x0100-0x0800 names (of inputs,
//   outputs, parameters, states), 0x1000 class flags and identifier, 0x2000 connections of
//   inputs, 0x4000 of outputs (sequences and tasks only), 0x8000 of parameters.
// Construction reads only what does not change while the executive runs; GetWSValues reads
// the values under the owning task's run lock. A workspace belongs to one thread.
#pragma once

#include "items/DBrowser.h"
#include "platform/XTypes.h"
#include "registry/GObject.h"
#include "streams/XAnyVar.h"
#include "streams/XPinVars.h"
#include "streams/XTime.h"

class GMemStream;
class XBlock;
class XSequence;

// Configuration of one pin.
struct _DCP {
    XLONG lHelp;    // help-text identifier, -1 none
    XWORD wFlags;   // configuration flags
    XWORD wTypes;   // accepted-type mask (0 for outputs and states)
    XDOUBLE dMin;
    XDOUBLE dMax;
};

// Connection of one pin: source block and output.
struct _XOR {
    XSHORT nBlock;
    XSHORT nIndex;
};

// Parts word bits.
enum : XWORD {
    DWS_IN_VALUES = 0x0001,
    DWS_OUT_VALUES = 0x0002,
    DWS_PAR_VALUES = 0x0004,
    DWS_STAT_VALUES = 0x0008,
    DWS_IN_CFGS = 0x0010,
    DWS_OUT_CFGS = 0x0020,
    DWS_PAR_CFGS = 0x0040,
    DWS_STAT_CFGS = 0x0080,
    DWS_IN_NAMES = 0x0100,
    DWS_OUT_NAMES = 0x0200,
    DWS_PAR_NAMES = 0x0400,
    DWS_STAT_NAMES = 0x0800,
    DWS_CLASS = 0x1000,
    DWS_IN_CONNS = 0x2000,
    DWS_OUT_CONNS = 0x4000,
    DWS_PAR_CONNS = 0x8000,
    DWS_IN_OR_PAR = 0x0555,
};

// Texts of value pop-ups by string identifier (the high 16 bits of a pin's help-text
// identifier); null when there is none. Installed by the host.
typedef const XCHAR* (*PFN_DPOPUPTEXT)(XWORD wStringID);

extern "C" {

// Installs the host's pop-up texts (null removes them); the previous source.
ORV_API PFN_DPOPUPTEXT DSetPopupTextSource(PFN_DPOPUPTEXT pfn);

}  // extern "C"

class ORV_API DBlockWS {
public:
    // An empty workspace with that parts word.
    explicit DBlockWS(XWORD wParts);
    // The workspace of a task, sequence or block: see ConstructorResult.
    DBlockWS(DBrowser* pBrowser, const DItemID* pID, XWORD wParts);
    DBlockWS(const DBlockWS& o);
    DBlockWS& operator=(const DBlockWS&) = delete;
    ~DBlockWS();

    // 0, -208 not a task, sequence or block, the resolution's code, or -100.
    XSHORT ConstructorResult() const { return m_nResult; }

    // Frees the arrays (values cleared, names freed) and sets the parts word to 0.
    void FreeWS();
    // Every member empty (counts -1, pointers null, identifier empty).
    void Reset();
    // Sizes the four arrays from the parts word and the counts: 0 or -100. Values start as
    // Error(-216), configurations with help -1, names and connections zeroed.
    XSHORT AllocateWS();
    // Reads the run-time flags and the selected values under the owning task's run lock
    // (1000 ms, else -102): 0, -1 when the workspace holds no values, -211 when the executive
    // it was built from is gone.
    XSHORT GetWSValues();
    // Copies the contents into another workspace (its parts word too when bWithParts).
    XSHORT CopyData(DBlockWS* pTo, XBYTE bWithParts);

    XLONG DSave(GMemStream* pStream);
    // Reads a workspace: the arrays are sized anew from the parts and counts read. The bytes
    // read, or a code (-311 for counts no workspace can have).
    XLONG DLoad(GMemStream* pStream);

    // ---- Accessors ----------------------------------------------------------------------
    const DItemID* GetBlockIDPtr() const { return &m_ID; }
    XSHORT GetWSKind() const { return m_nKind; }
    XWORD GetWSFlags() const { return m_wParts; }
    XSHORT GetWSVarsCount() const { return m_nVars; }
    XSHORT GetWSCfgsCount() const { return m_nCfgs; }
    XSHORT GetWSNamesCount() const { return m_nNames; }
    XSHORT GetWSConnsCount() const { return m_nConns; }
    _GTS GetTimeStamp() const { return m_ts; }
    XSHORT GetInCount() const { return m_nIn; }
    XSHORT GetOutCount() const { return m_nOut; }
    XSHORT GetParCount() const { return m_nPar; }
    XSHORT GetStatCount() const { return m_nStat; }
    XSHORT GetFirstParIndex() const { return m_nFirstPar; }
    XWORD GetRTFlags() const { return m_wRTFlags; }
    bool IsBlockRunning() const { return (m_wRTFlags & 0x0001) != 0; }
    bool IsBlockLogging() const { return (m_wRTFlags & 0x0400) != 0; }
    XWORD GetClassFlags() const { return m_wClassFlags; }
    const _XCLSID* GetClassIDPtr() const { return &m_Clsid; }

    _XAV* GetInAvAddr(XSHORT i) { return Group(m_pVars, m_nVars, DWS_IN_VALUES, 0, i); }
    _XAV* GetOutAvAddr(XSHORT i) { return Group(m_pVars, m_nVars, DWS_IN_VALUES, 1, i); }
    _XAV* GetParAvAddr(XSHORT i) { return Group(m_pVars, m_nVars, DWS_IN_VALUES, 2, i); }
    _XAV* GetStatAvAddr(XSHORT i) { return Group(m_pVars, m_nVars, DWS_IN_VALUES, 3, i); }
    _DCP* GetInCfg(XSHORT i) { return Group(m_pCfgs, m_nCfgs, DWS_IN_CFGS, 0, i); }
    _DCP* GetOutCfg(XSHORT i) { return Group(m_pCfgs, m_nCfgs, DWS_IN_CFGS, 1, i); }
    _DCP* GetParCfg(XSHORT i) { return Group(m_pCfgs, m_nCfgs, DWS_IN_CFGS, 2, i); }
    _DCP* GetStatCfg(XSHORT i) { return Group(m_pCfgs, m_nCfgs, DWS_IN_CFGS, 3, i); }
    const XCHAR* GetInName(XSHORT i) { return NameAt(Group(m_ppNames, m_nNames, DWS_IN_NAMES, 0, i)); }
    const XCHAR* GetOutName(XSHORT i) { return NameAt(Group(m_ppNames, m_nNames, DWS_IN_NAMES, 1, i)); }
    const XCHAR* GetParName(XSHORT i) { return NameAt(Group(m_ppNames, m_nNames, DWS_IN_NAMES, 2, i)); }
    const XCHAR* GetStatName(XSHORT i) { return NameAt(Group(m_ppNames, m_nNames, DWS_IN_NAMES, 3, i)); }
    _XOR* GetInConn(XSHORT i) { return ConnAt(0, i); }
    _XOR* GetOutConn(XSHORT i) { return ConnAt(1, i); }
    _XOR* GetParConn(XSHORT i) { return ConnAt(2, i); }
    _XAV* GetWSAvAddr(XSHORT i) { return (i >= 0 && i < m_nVars) ? m_pVars + i : nullptr; }
    _DCP* GetWSCfgAddr(XSHORT i) { return (i >= 0 && i < m_nCfgs) ? m_pCfgs + i : nullptr; }
    const XCHAR* GetWSName(XSHORT i) { return (i >= 0 && i < m_nNames) ? m_ppNames[i] : nullptr; }
    _XOR* GetWSConnAddr(XSHORT i) { return (i >= 0 && i < m_nConns) ? m_pConns + i : nullptr; }

    // Pop-up texts of pin i of a group, from the values workspace pValues (for the CNE
    // block's output 0): 0, or -101 with an empty text when the group's configurations are
    // not in this workspace. At most nSize - 1 characters, always terminated.
    XSHORT GetInPopup(DBlockWS* pValues, XSHORT i, XCHAR* buf, XLONG nSize);
    XSHORT GetOutPopup(DBlockWS* pValues, XSHORT i, XCHAR* buf, XLONG nSize);
    XSHORT GetParPopup(DBlockWS* pValues, XSHORT i, XCHAR* buf, XLONG nSize);
    XSHORT GetStatPopup(DBlockWS* pValues, XSHORT i, XCHAR* buf, XLONG nSize);

private:
    XSHORT GroupCount(XSHORT g) const;
    // Element i of group g (0 in, 1 out, 2 par, 3 stat) of an array whose first group bit is
    // wFirstBit; null when the group is not selected or i is out of range.
    template <class T>
    T* Group(T* p, XSHORT nLen, XWORD wFirstBit, XSHORT g, XSHORT i)
    {
        if (p == nullptr || !(m_wParts & (wFirstBit << g)) || i < 0 || i >= GroupCount(g))
            return nullptr;
        XSHORT pos = i;
        for (XSHORT k = 0; k < g; ++k)
            pos = static_cast<XSHORT>(pos + ((m_wParts & (wFirstBit << k)) ? GroupCount(k) : 0));
        return pos < nLen ? p + pos : nullptr;
    }
    static const XCHAR* NameAt(XCHAR** pp) { return pp != nullptr ? *pp : nullptr; }
    _XOR* ConnAt(XSHORT g, XSHORT i);
    XSHORT Popup(XSHORT g, DBlockWS* pValues, XSHORT i, XCHAR* buf, XLONG nSize);
    XSHORT Build(DBrowser* pBrowser);

    XSHORT m_nResult;
    DBrowser* m_pBrowser;
    DItemID m_ID;
    DItemPtrs m_Ptrs;
    XSHORT m_nKind;
    XBlock* m_pObj;
    XSequence* m_pTask;
    XWORD m_wParts;
    XSHORT m_nVars;
    XSHORT m_nCfgs;
    XSHORT m_nNames;
    XSHORT m_nConns;
    _GTS m_ts;
    XSHORT m_nIn;
    XSHORT m_nOut;
    XSHORT m_nPar;
    XSHORT m_nStat;
    XSHORT m_nFirstPar;
    XWORD m_wRTFlags;
    XWORD m_wClassFlags;
    _XCLSID m_Clsid;
    _XAV* m_pVars;
    _DCP* m_pCfgs;
    XCHAR** m_ppNames;
    _XOR* m_pConns;
};
