// Sequences: ordered lists of blocks with inputs and outputs of their own.
//
// A sequence is itself a block (a block container). Sequences nest; the top of every tree is
// a task (an executable sequence, class flag XCF_EXECUTABLE), which owns one variable memory
// for the whole tree: all inputs, outputs, states and arrays of every block below it lie in
// four arrays laid out in depth-first pre-order, and a flat table lists every block of the
// tree in the same order. For a sequence the four pin counts of the block are totals: its own
// inputs and outputs plus everything below it.
//
// Main runs the enabled children in order between the update of the sequence's own inputs and
// the update of its own outputs, records the first failure and, with timing on, measures the
// run in performance-counter units.
#pragma once

#include <atomic>

#include "blocks/XBlockCont.h"
#include "platform/OSSync.h"
#include "platform/XTypes.h"

class XExecutive;
class XLevel;

// Source of one own output: a block of the sequence and its output, or (block -1) an own
// input of the sequence; block -32768 when not connected.
struct _XSOR {
    XSHORT nBlock;
    XSHORT nIndex;
};

// The performance counter used by every timing diagnostic of the run loop.
typedef XLARGE (*PFN_XEXECCOUNTER)();

extern "C" {

// The performance counter of the run loop (the platform's, unless replaced).
ORV_API XLARGE XExecCounter();
// Replaces the performance counter of the run loop (null restores the platform's). For
// hosts and tests that drive the diagnostics with a counter of their own; set it while the
// run loop is stopped.
ORV_API void XSetExecCounter(PFN_XEXECCOUNTER pfn);
// Counts per second of the performance counter (the device description's, 1e9 when it is
// not known yet).
ORV_API XLARGE XExecCounterFrequency();

}  // extern "C"

// Minimum of the run-time diagnostics before the first run.
constexpr XLARGE XDGN_MIN_INIT = 0x7FFFFFFFFFFFFFFFLL;

// Applies the diagnostic requests of an RT-flags word: 0x80 switches timing on, 0x100 off,
// 0x200 makes a reset pending (in this order).
template <class T>
inline void XApplyDgnRequests(T* pObj)
{
    XWORD f = pObj->GetRTFlags();
    if (f & XRTF_REQ_DGN_ON) {
        pObj->RemoveRTFlags(XRTF_REQ_DGN_ON);
        pObj->AddRTFlags(XRTF_DGN_ON);
    }
    f = pObj->GetRTFlags();
    if (f & XRTF_REQ_DGN_OFF)
        pObj->RemoveRTFlags(XRTF_REQ_DGN_OFF | XRTF_DGN_ON);
    f = pObj->GetRTFlags();
    if (f & XRTF_REQ_DGN_RESET) {
        pObj->RemoveRTFlags(XRTF_REQ_DGN_RESET);
        pObj->AddRTFlags(XRTF_DGN_RESET);
    }
}

class ORV_API XSequence : public XBlockCont {
public:
    XSequence();
    // Frees the file name; the container deletes the children. The variable memory is freed
    // only by a task.
    ~XSequence() override;

    // ---- Class ------------------------------------------------------------------------
    static const _XCR s_XSequenceRgs;
    static const XWORD s_wXSequenceFlags;  // 0x4
    static XWORD GetXSequenceFlags() { return s_wXSequenceFlags; }
    static GObject* NewInstance();

    XSHORT FindClass(GRegistry* pRegistry) override;
    XLONG GetHelpRes() override;
    const XCHAR* GetLibraryName() override;
    XWORD GetClassFlags() override;

    // ---- Stream form ------------------------------------------------------------------
    // Block root, totals, own counts, child count, archive item count, own pin names and
    // output sources, the children; an executable sequence then all pin values and arrays of
    // its tree. Every count and index is checked: -311 for a bad one, -218 for a connection
    // that names nothing, -100 when memory runs out.
    XLONG XSave(GMemStream* pStream) override;
    XLONG XLoad(GMemStream* pStream) override;

    // ---- Block cycle ------------------------------------------------------------------
    // A task sets the quality of all its values to good; then every child is initialised.
    // A child error (-100 and below) stops and marks the sequence failed (0x40); the first
    // other non-zero result is stored and returned, and the children after it are still
    // initialised.
    XSHORT Init(XBYTE bWarm) override;
    // One run: own inputs, the enabled children in order, own outputs, diagnostics.
    XSHORT Main() override;
    // Ends every child; the first error is stored and returned.
    XSHORT Exit() override;
    XSHORT OnParamChange() override { return XR_OK; }

    // ---- Pins -------------------------------------------------------------------------
    // Totals (computed first when not known yet; see the counts above).
    void GetVariableCounts(XSHORT* pnIn, XSHORT* pnOut, XSHORT* pnStat, XSHORT* pnArr) override;
    // Own inputs and outputs from the cursors (advanced), states and arrays at the cursors
    // (not advanced), then the children with the same cursors.
    void SetVariablePointers(_XIV** ppIn, _XOV** ppOut, _XSV** ppStat, _XABV** ppArr,
                             XBYTE bInit) override;
    // Own pin names (inputs and outputs); null beyond the own counts.
    const XCHAR* GetInName(XSHORT i) override;
    const XCHAR* GetOutName(XSHORT i) override;

    // ---- Slots 32 and 33 --------------------------------------------------------------
    virtual void ResetDgnData();
    virtual void PostMainDgn();

    // ---- Variable memory (tasks) ------------------------------------------------------
    // Allocates the four variable arrays and the flat block table of the tree and hands them
    // out; bInit initialises the pins from their descriptors. False when out of memory, when
    // the tree has more than 32767 blocks or more than 32767 pins of a kind.
    XBOOL AllocateMemory(XBYTE bInit);
    // Allocates the normal and persistent array pools and hands them out; false when out of
    // memory or larger than 2^31 - 1 bytes.
    XBOOL AllocateArrayMemory();
    // Names and output sources of this sequence (zeroed, sources not connected).
    XBOOL AllocateSequenceMemory();
    // The same for this sequence and every nested sequence.
    XBOOL AllocateExtraMemory();
    // Frees the pools, the variable arrays (strings first), the block table and the names;
    // true when anything was freed.
    XBOOL FreeMemory();
    void FreeExtraMemory();
    // Flat block table: counts the subtree (offset := counter, then one per child, nested
    // sequences recursively) and stores the pointers.
    void GetSubTreeBlockCount(XLONG* pnCounter);
    void SetSubTreeBlockPointers(XBlock*** pppCursor);
    void GetTotalArraySize(XLONG* plNormal, XLONG* plPersistent);
    void SetArrayDataPointers(XBYTE** ppNormal, XBYTE** ppPersistent);
    // Binds the tree to its owner task and level: 0, -101 for a missing child, or the first
    // error of a nested sequence.
    XSHORT SetTaskOwners(XSequence* pOwner, XLevel* pLevel);

    // ---- Fields -----------------------------------------------------------------------
    void SetExecPtr(XExecutive* pExec) { m_pExec = pExec; }
    XExecutive* GetExecPtr() const { return m_pExec; }
    void SetOwnerTask(XSequence* pTask) { m_pOwnerTask = pTask; }
    XSequence* GetOwnerTask() const { return m_pOwnerTask; }
    XLevel* GetLevel() const { return m_pLevel; }
    void SetLevel(XLevel* pLevel) { m_pLevel = pLevel; }

    void SetExtraInCount(XSHORT n) { m_nExtraIn = n; }
    XSHORT GetExtraInCount() const { return m_nExtraIn; }
    void SetExtraOutCount(XSHORT n) { m_nExtraOut = n; }
    XSHORT GetExtraOutCount() const { return m_nExtraOut; }
    void SetParCount(XSHORT n) { m_nParCount = n; }
    XSHORT GetExtraParCount() const { return m_nParCount; }
    // Stores a copy of the name of own input or output i; false for a bad index, before
    // AllocateSequenceMemory, or when out of memory.
    XBOOL SetExtraInName(XSHORT i, const XCHAR* pszName);
    const XCHAR* GetExtraInName(XSHORT i) const;
    XBOOL SetExtraOutName(XSHORT i, const XCHAR* pszName);
    const XCHAR* GetExtraOutName(XSHORT i) const;
    XBOOL SetExtraOutRef(XSHORT i, XSHORT nBlock, XSHORT nIndex);
    XBOOL GetExtraOutRef(XSHORT i, XSHORT* pnBlock, XSHORT* pnIndex) const;

    XSHORT GetArcIDCount() const { return m_nArcIDCount; }
    XSHORT GetErrBlkIndex() const { return m_nErrBlkIndex; }
    XSHORT GetErrBlkCode() const { return m_nErrBlkCode; }
    XSHORT GetSubTreeBlkCount() const { return m_nSubTreeCount; }
    XSHORT GetSubTreeBlkOffs() const { return m_nSubTreeOffs; }
    XBlock** GetSubTreeBlkAddr() const { return m_ppSubTree; }

    // Copies the name (null clears it); false when out of memory.
    XBOOL SetCfgFileName(const XCHAR* pszName);
    // Copies at most n - 1 characters into buf and terminates it.
    void GetCfgFileName(XCHAR* buf, XLONG n) const;

    // Timing diagnostics (read them under the diagnostics lock).
    XLARGE GetRunCount() const { return m_llRunCount; }
    XLARGE GetStartCount() const { return m_llStartCount; }
    XLARGE GetEndCount() const { return m_llEndCount; }
    XLARGE GetLastRunTime() const { return m_llLastRun; }
    XLARGE GetMinRunTime() const { return m_llMinRun; }
    XLARGE GetMaxRunTime() const { return m_llMaxRun; }
    XLARGE GetTotalRunTime() const { return m_llTotalRun; }

    // Held by a task for each run; readers of a task's values take it with a time-out.
    OSMutex& GetRunLock() { return m_RunLock; }
    // Held while the sequence's own outputs are written.
    OSMutex& GetOutputLock() { return m_OutLock; }
    // Held while the diagnostics and the error fields change.
    OSMutex& GetDgnLock() { return m_DgnLock; }

    // Configuration of a nested sequence's own inputs.
    static const _XIC s_seqInCfg;

protected:
    // Own inputs: a task takes them from other tasks' outputs, a nested sequence from its
    // owning sequence. The first non-zero result.
    XSHORT UpdateSeqInputs();
    // Own outputs from own inputs or children's outputs, under the output lock.
    XSHORT UpdateSeqOutputs();
    // Stores a failure under the diagnostics lock.
    void StoreError(XSHORT nIndex, XSHORT nCode);
    // True when the object is a task (level, quick or driver task).
    bool IsTask() { return (GetClassFlags() & (XCF_LEVEL_TASK | XCF_QUICK_TASK)) != 0; }

private:
    // Load checks: own output sources (-311) and, for a task, every connection of the tree
    // (-218).
    bool OwnOutRefsValid();
    XSHORT CheckConnections();
    // Every rule XLoad applies to the sequence as written from tot (the totals it writes):
    // XR_OK, or the code the reader would refuse it with.
    XSHORT CheckBeforeSave(const XSHORT* tot);
    XLONG RefuseLoad(GMemStream* pStream, XSHORT nCode);
    void FreeSeqMemory();
    // The variable memory alone (pools, arrays, block table).
    XBOOL FreeVarMemory();

    XExecutive* m_pExec;
    XSequence* m_pOwnerTask;
    XLevel* m_pLevel;

protected:
    XLARGE m_llRunCount;
    XLARGE m_llStartCount;
    XLARGE m_llEndCount;
    XLARGE m_llLastRun;
    XLARGE m_llMinRun;
    XLARGE m_llMaxRun;
    XLARGE m_llTotalRun;

private:
    OSMutex m_RunLock;
    OSMutex m_OutLock;
    OSMutex m_DgnLock;

    XSHORT m_nExtraIn;
    XSHORT m_nExtraOut;
    XSHORT m_nParCount;
    XCHAR** m_ppInNames;
    XCHAR** m_ppOutNames;
    _XSOR* m_pOutRefs;
    XSHORT m_nArcIDCount;
    XSHORT m_nErrBlkIndex;
    XSHORT m_nErrBlkCode;
    XSHORT m_nSubTreeCount;
    XSHORT m_nSubTreeOffs;
    XBlock** m_ppSubTree;
    XBYTE* m_pNormalPool;
    XBYTE* m_pPermPool;
    XCHAR* m_pszCfgFileName;

    // The variable memory of a task (null for a nested sequence).
    _XIV* m_pAllIn;
    _XOV* m_pAllOut;
    _XSV* m_pAllStat;
    _XABV* m_pAllArr;
    XBlock** m_ppAllBlocks;
};

extern "C" {

// Registers "Sequence" and installs the services the block layer asks of the sequence and
// executive layers (owner task's executive, parameter ranges, driver binding of the I/O
// blocks): true when the registration succeeded.
ORV_API XBOOL InitXSeq(GRegistry* pRegistry);
// Does nothing; true.
ORV_API XBOOL ExitXSeq(GRegistry* pRegistry);

}  // extern "C"
