// The function-block base: pins, pin descriptors and the input update.
//
// Every block of every library derives from XBlock, and the executive runs blocks only
// through its 32 virtual slots (0-5 GObject, 6 XRTObject, 7-15 XBlockRoot, 16-31 here).
// A block's live pins lie in the variable memory of its task; the block points at its four
// slices (inputs, outputs, states, arrays) and knows their counts. Its class describes the
// pins by static descriptor tables returned by slots 24-27; block classes normally get those
// slots, the defaults (slots 28-31), the class constants and the factory from the template
// XBlockClass (blocks/XBlockClass.h).
//
// The input update (UpdateBlockInputs) runs at the start of every Init and Main: it refreshes
// each connected, not held input from its source in the owning sequence, converting to the
// input's own type, and reports parameter changes through OnParamChange. It never allocates
// except for String inputs.
#pragma once

#include "streams/XArrVar.h"
#include "blocks/XBlockRoot.h"
#include "blocks/XPins.h"
#include "platform/XTypes.h"

// 0 <= i < n in one compare: a negative i, taken as unsigned, lies above every count.
constexpr bool XIndexBelow(XSHORT i, XSHORT n)
{
    return static_cast<int>(static_cast<XWORD>(i)) < n;
}

class ORV_API XBlock : public XBlockRoot {
public:
    // No pins: null slices, counts 0. A block class sets its counts in its constructor.
    XBlock();
    ~XBlock() override;

    // ---- Virtual slots 10 and 16 to 31 --------------------------------------------------
    // Slot 7: the path of the block and, for pin >= 0, ":" and the pin's name. Pins are
    // numbered over inputs, outputs, states and arrays in this order; a number beyond them
    // gives false. Names come from slots 17 to 20 (a sequence answers its own pin names
    // there). False when cut.
    XBOOL GetBlockPath(XCHAR* buf, XSHORT size, XSHORT pin) override;
    // Slot 10: clears the written-from-outside bit of every input and returns -4.
    XSHORT OnParamChange() override;
    // Slot 16: path of the output (or sequence input) that feeds input i; the empty text and
    // true for an input that is not connected; false for an unknown input or source.
    virtual XBOOL GetBlockInPath(XCHAR* buf, XSHORT size, XSHORT i);
    // Slots 17 to 20: pin names from the descriptors (slots 24 to 27); null when none.
    virtual const XCHAR* GetInName(XSHORT i);
    virtual const XCHAR* GetOutName(XSHORT i);
    virtual const XCHAR* GetStatName(XSHORT i);
    virtual const XCHAR* GetArrName(XSHORT i);
    // Slot 21: the four counts (any pointer may be null).
    virtual void GetVariableCounts(XSHORT* pnIn, XSHORT* pnOut, XSHORT* pnStat,
                                   XSHORT* pnArr);
    // Slot 22: takes the block's slices from the four cursors: for each kind with a count
    // other than 0 the pointer is set to the cursor and the cursor advanced by the count.
    // With bInit the defaults are then set (slots 28, 29, 30, 31 in this order).
    virtual void SetVariablePointers(_XIV** ppIn, _XOV** ppOut, _XSV** ppStat, _XABV** ppArr,
                                     XBYTE bInit);
    // Slot 23: the four slice pointers (any pointer may be null).
    virtual void GetVariablePointers(_XIV** ppIn, _XOV** ppOut, _XSV** ppStat,
                                     _XABV** ppArr);
    // Slots 24 to 27: descriptor i of the class's tables; null when the class has none.
    virtual const _XII* GetInitInAddr(XSHORT i);
    virtual const _XOI* GetInitOutAddr(XSHORT i);
    virtual const _XSI* GetInitStatAddr(XSHORT i);
    virtual const _XABI* GetInitArrAddr(XSHORT i);
    // Slots 28 to 31: copy the default images into the live pins; the base does nothing.
    virtual void InitBlockInputs();
    virtual void InitBlockOutputs();
    virtual void InitBlockStatVars();
    virtual void InitBlockArrays();

    // ---- Pins ---------------------------------------------------------------------------
    XSHORT GetInCount() const { return m_nInCount; }
    XSHORT GetOutCount() const { return m_nOutCount; }
    XSHORT GetStatCount() const { return m_nStatCount; }
    XSHORT GetArrCount() const { return m_nArrCount; }
    // Address of live pin i; no range check: callers stay below the count.
    _XIV* GetInAddr(XSHORT i) const { return m_pInVars + i; }
    _XOV* GetOutAddr(XSHORT i) const { return m_pOutVars + i; }
    _XSV* GetStatAddr(XSHORT i) const { return m_pStatVars + i; }
    _XABV* GetArrAddr(XSHORT i) const { return m_pArrVars + i; }

    // Number of parameters: the input count minus the index of the first input whose
    // descriptor has XIF_PARAM; 0 when none has.
    XSHORT GetInParCount();
    // Copy of descriptor i into *pOut. When the class has none, a default descriptor whose
    // value takes the live pin's type word (arrays: the whole live header). Pointers in the
    // copy (name, default text) belong to the class. False (nothing copied) when i is not
    // below the count.
    XBOOL GetInitInVar(XSHORT i, _XII* pOut);
    XBOOL GetInitOutVar(XSHORT i, _XOI* pOut);
    XBOOL GetInitStatVar(XSHORT i, _XSI* pOut);
    XBOOL GetInitArrVar(XSHORT i, _XABI* pOut);

    // Refreshes one input with its configuration: 0, -4 (watched parameter changed or
    // written from outside), -209 (source type not accepted: value and quality unchanged),
    // -218 (the connection names no source of the owning sequence), or the conversion's
    // result.
    XSHORT UpdateInput(_XIV* pIn, const _XIC* pCfg);
    // Refreshes every input i with table[i] (a null table: the default input
    // configuration). The first result other than 0 and -4; when some input gave -4 and that
    // result is -99 or above, the result of OnParamChange (slot 10).
    XSHORT UpdateBlockInputs(const _XII* pTable);
    // The fast path of the input update for one input of the block owned by pSeq, configured
    // with flags wFlags and accepted types wTypes: true when the input needs nothing more,
    // that is, UpdateInput would give 0 and it has been done: an input that is not connected
    // (or is held) and not a written watched parameter keeps its value; a signal connected
    // to a block output of its own numeric type, accepted by wTypes, takes the value and its
    // quality. False (nothing changed) for every other case, which UpdateInput handles.
    // Defined in blocks/XBlockCont.h and always inlined (folded where flags and types are
    // constants), so that no plug-in exports a copy.
    [[gnu::always_inline]] static inline bool FastUpdateInput(const XBlockCont* pSeq,
                                                              _XIV* pIn, XWORD wFlags,
                                                              XWORD wTypes);

    // Array i's data size in bytes: to *plPersistent when its data lives in the persistent
    // pool (XAF_PERSISTENT), else to *plNormal; the other gets 0.
    void GetArrSize(XSHORT i, XLONG* plNormal, XLONG* plPersistent);
    // Points array i's data at the cursor of its pool and advances that cursor by its size.
    void SetArrDataPtr(XSHORT i, XBYTE** ppNormal, XBYTE** ppPersistent);

    // Default descriptors for pins the class does not describe.
    static const _XII s_InInitDef;
    static const _XII s_ParInitDef;
    static const _XOI s_OutInitDef;
    static const _XSI s_StatInitDef;
    static const _XABI s_ArrInitDef;

protected:
    // Table-driven defaults for slots 28 to 31: copy n descriptors' images into the live
    // pins. Strings get their own copy (newstr); a String the pin held before is freed.
    void InitInputsFrom(const _XII* pTable, XSHORT n);
    void InitOutputsFrom(const _XOI* pTable, XSHORT n);
    void InitStatsFrom(const _XSI* pTable, XSHORT n);
    void InitArraysFrom(const _XABI* pTable, XSHORT n);

    _XIV* m_pInVars;      // slice of the task's inputs
    _XOV* m_pOutVars;     // outputs
    _XSV* m_pStatVars;    // states and parameters
    _XABV* m_pArrVars;    // array variables
    XSHORT m_nInCount;
    XSHORT m_nOutCount;
    XSHORT m_nStatCount;
    XSHORT m_nArrCount;

    // The general path of UpdateBlockInputs for inputs nFirst and after (every input before
    // nFirst took a fast path and gave 0).
    XSHORT UpdateInputsFrom(const _XII* pTable, XSHORT nFirst);

private:
    // The value that feeds a connected input; null when the connection names nothing.
    const _XAV* SourceOf(const _XIV* pIn) const;
};

extern "C" {

// Start-up and shut-down hooks of the block layer: do nothing, return true.
ORV_API XBOOL InitXBlock(GRegistry* pRegistry);
ORV_API XBOOL ExitXBlock(GRegistry* pRegistry);

}  // extern "C"
