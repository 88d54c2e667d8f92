// Sequences: stream form, variable memory, block cycle and diagnostics.
#include "executive/XSequence.h"

#include <cstring>
#include <new>

#include "blocks/XIORoot.h"
#include "executive/XExecutive.h"
#include "platform/OSFile.h"
#include "platform/XPrint.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"
#include "platform/XStrings.h"
#include "streams/XTime.h"

namespace {

// Builds a class ID whose first field alone varies; the remaining fields are fixed here, so
// classes made with it are told apart by dwData1.
constexpr _XCLSID SystemClsid(XDWORD dwData1)
{
    return _XCLSID{dwData1, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
}

// Upper limit of the 16-bit counts. Sums are kept in XLONG and compared with this value before
// they are narrowed to XSHORT, because a total of 32768 would otherwise turn negative.
constexpr XLONG kMaxShort = 32767;

// Null means that XExecCounter reads the platform counter. The pointer is atomic so that it can be
// replaced while another thread is timing a run.
std::atomic<PFN_XEXECCOUNTER> g_pfnCounter{nullptr};

// Sets the quality byte of a type word to good.
inline void SetGood(XWORD* pAvi) { *pAvi = static_cast<XWORD>((*pAvi & 0xFF00) | 0x00C0); }

// A child that is a sequence, or null.
XSequence* AsSequence(XBlock* pBlock)
{
    // The flag test comes first and spares ordinary blocks the dynamic_cast; the cast then
    // confirms the type, so a wrong flag yields null and not a bad pointer.
    if (pBlock == nullptr || (pBlock->GetClassFlags() & XCF_SEQUENCE) == 0)
        return nullptr;
    return dynamic_cast<XSequence*>(pBlock);
}

// ---- Services for the block layer -------------------------------------------------------

XSHORT SeqParFirst(XBlock* pBlock)
{
    // Parameters occupy the tail of the sequence's own inputs. With 5 inputs of which 2 are
    // parameters the result is 3, so indexes 3 and 4 are the parameters. A block that is not a
    // sequence, or that has no parameters, gives -1.
    XSequence* pSeq = dynamic_cast<XSequence*>(pBlock);
    if (pSeq == nullptr)
        return -1;
    XSHORT nIn = pSeq->GetExtraInCount();
    XSHORT nPar = pSeq->GetExtraParCount();
    if (nIn <= 0 || nPar <= 0 || nPar > nIn)
        return -1;
    return static_cast<XSHORT>(nIn - nPar);
}

XExecutive* TaskExec(XBlockCont* pTask)
{
    XSequence* pSeq = dynamic_cast<XSequence*>(pTask);
    return pSeq != nullptr ? pSeq->GetExecPtr() : nullptr;
}

XBOOL IsDriverIndex(XIORoot*, XSHORT nIndex)
{
    // While an executive is being loaded its own driver count is the limit. With none loading,
    // only the general limit XMAX_IODRIVERS can be checked, so a passing index does not yet prove
    // that the driver exists; FindDriver still has to be tested for null.
    XExecutive* pExec = XExecutive::GetLoadingExec();
    XSHORT nCount = pExec != nullptr ? pExec->GetIODriverCount() : XMAX_IODRIVERS;
    return (nIndex >= 0 && nIndex < nCount) ? 1 : 0;
}

XIODriver* FindDriver(XIORoot* pBlock, XSHORT nIndex)
{
    // Each step may end in null: a block without an owning executive, an index without a driver
    // entry, or an entry whose driver is not set. The caller receives null in each of these cases.
    XExecutive* pExec = pBlock->GetOwnerExec();
    _XIODP* pPar = pExec != nullptr ? pExec->GetIODriver(nIndex) : nullptr;
    return pPar != nullptr ? pPar->pDriver : nullptr;
}

// This and the next two functions are plain forwarders. They give kDriverSeam ordinary function
// addresses through which the calls of XIODriver can be made.
XRESULT DrvSetPeriod(XIODriver* pDrv, XLONG lAddress, XDWORD dwTickFactor, double dPeriod)
{
    return pDrv->SetPeriod(lAddress, dwTickFactor, dPeriod);
}

XRESULT DrvReadInputs(XIODriver* pDrv, XLONG lAddress, _XAV** ppValues, XSHORT nCount)
{
    return pDrv->ReadInputs(lAddress, ppValues, nCount);
}

XRESULT DrvWriteOutputs(XIODriver* pDrv, XLONG lAddress, _XAV** ppValues, _XAV** ppEcho,
                        XSHORT nCount)
{
    return pDrv->WriteOutputs(lAddress, ppValues, ppEcho, nCount);
}

// InitXSeq hands out the addresses of these two tables, so they need static lifetime. The
// initialisers are positional: the order of the entries must follow the order of the fields in the
// structures.
const XSeqHooks kSeqHooks = {&SeqParFirst, &TaskExec};
const XIODriverSeam kDriverSeam = {&IsDriverIndex, &FindDriver, &DrvSetPeriod, &DrvReadInputs,
                                   &DrvWriteOutputs};

}  // namespace

// ---- Performance counter ----------------------------------------------------------------

XLARGE XExecCounter()
{
    // The pointer is loaded once into a local, so a concurrent XSetExecCounter(nullptr) cannot
    // make it null between the test and the call. Relaxed order is enough because no other data is
    // published together with the pointer.
    PFN_XEXECCOUNTER pfn = g_pfnCounter.load(std::memory_order_relaxed);
    return pfn != nullptr ? pfn() : GetPerformanceCounter();
}

// Passing null restores the platform counter. A change between the start and the end of a run
// makes PostMainDgn subtract readings of two different counters.
void XSetExecCounter(PFN_XEXECCOUNTER pfn) { g_pfnCounter.store(pfn, std::memory_order_relaxed); }

// The rate comes from the device description and does not depend on XSetExecCounter, so a
// replacement counter has to tick at this rate if its readings are to be converted with it.
// GTS_SECOND is used when no positive frequency is known.
XLARGE XExecCounterFrequency()
{
    const _XDD* pDD = GetDeviceDescr();
    return (pDD != nullptr && pDD->llPerfFrequency > 0) ? pDD->llPerfFrequency : GTS_SECOND;
}

// ---- Class ------------------------------------------------------------------------------

const _XCR XSequence::s_XSequenceRgs = {u"Sequence", SystemClsid(0x34E2C3A0), -1, 0,
                                        &XSequence::NewInstance};
const XWORD XSequence::s_wXSequenceFlags = XCF_SEQUENCE;
const _XIC XSequence::s_seqInCfg = {0x0200, 0x2FFE, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDef(0))};

// Returns null when memory runs out, since the allocation does not throw.
GObject* XSequence::NewInstance() { return new (std::nothrow) XSequence(); }

// The counts begin at -1, meaning not known yet, which differs from a known count of zero. The
// pointers begin at null, so the freeing functions can run on an object that was never loaded or
// allocated.
XSequence::XSequence()
    : m_pExec(nullptr), m_pOwnerTask(nullptr), m_pLevel(nullptr), m_llRunCount(0),
      m_llStartCount(0), m_llEndCount(0), m_llLastRun(0), m_llMinRun(XDGN_MIN_INIT),
      m_llMaxRun(0), m_llTotalRun(0), m_nExtraIn(-1), m_nExtraOut(-1), m_nParCount(0),
      m_ppInNames(nullptr), m_ppOutNames(nullptr), m_pOutRefs(nullptr), m_nArcIDCount(-1),
      m_nErrBlkIndex(-1), m_nErrBlkCode(0), m_nSubTreeCount(-1), m_nSubTreeOffs(-1),
      m_ppSubTree(nullptr), m_pNormalPool(nullptr), m_pPermPool(nullptr),
      m_pszCfgFileName(nullptr), m_pAllIn(nullptr), m_pAllOut(nullptr), m_pAllStat(nullptr),
      m_pAllArr(nullptr), m_ppAllBlocks(nullptr)
{
    // One negative count is enough to make GetVariableCounts compute the totals on its first call.
    m_nInCount = m_nOutCount = m_nStatCount = m_nArrCount = -1;
    SetXBlkid(&s_XSequenceRgs.ClassID);
}

XSequence::~XSequence()
{
    // Only this sequence's own names and memory are released here. FreeExtraMemory, which descends
    // into nested sequences, is not needed because each of them frees its names in its own
    // destructor.
    deletestr(m_pszCfgFileName);
    FreeVarMemory();
    FreeSeqMemory();
}

XSHORT XSequence::FindClass(GRegistry* pRegistry)
{
    return pRegistry->FindClassByClsid(&s_XSequenceRgs.ClassID);
}
XLONG XSequence::GetHelpRes() { return 37448; }
const XCHAR* XSequence::GetLibraryName() { return u"SYSTEM"; }
XWORD XSequence::GetClassFlags() { return s_wXSequenceFlags; }

// ---- Names and sources ------------------------------------------------------------------

XBOOL XSequence::AllocateSequenceMemory()
{
    // Existing names are released first, with the counts as they stand now. Code that changes
    // m_nExtraIn or m_nExtraOut must therefore call FreeSeqMemory before the change, as XLoad
    // does; otherwise the loops there would run over arrays of another length.
    FreeSeqMemory();
    const XSHORT nIn = m_nExtraIn > 0 ? m_nExtraIn : 0;
    const XSHORT nOut = m_nExtraOut > 0 ? m_nExtraOut : 0;
    // The trailing parentheses set the entries to null, so FreeSeqMemory may run over names that
    // were not filled in. The extra element keeps the arrays non-empty for a count of zero.
    m_ppInNames = new (std::nothrow) XCHAR*[nIn + 1]();
    m_ppOutNames = new (std::nothrow) XCHAR*[nOut + 1]();
    m_pOutRefs = new (std::nothrow) _XSOR[nOut + 1];
    if (m_ppInNames == nullptr || m_ppOutNames == nullptr || m_pOutRefs == nullptr) {
        FreeSeqMemory();
        return 0;
    }
    // The references were allocated without initial values, so they are set here, including the
    // spare last one. Zero would not do as a default block number, because 0 names the first
    // child.
    for (XSHORT i = 0; i <= nOut; ++i)
        m_pOutRefs[i] = _XSOR{XIV_NOT_CONNECTED, 0};
    return 1;
}

void XSequence::FreeSeqMemory()
{
    // The loops rely on m_nExtraIn and m_nExtraOut still being the sizes the arrays were allocated
    // with. A count of -1 simply runs no iteration. The pointers are cleared at the end, which
    // makes a second call harmless.
    if (m_ppInNames != nullptr) {
        for (XSHORT i = 0; i < m_nExtraIn; ++i)
            deletestr(m_ppInNames[i]);
    }
    if (m_ppOutNames != nullptr) {
        for (XSHORT i = 0; i < m_nExtraOut; ++i)
            deletestr(m_ppOutNames[i]);
    }
    delete[] m_ppInNames;
    delete[] m_ppOutNames;
    delete[] m_pOutRefs;
    m_ppInNames = nullptr;
    m_ppOutNames = nullptr;
    m_pOutRefs = nullptr;
}

// Works down the tree, the sequence itself before its children. It stops at the first failure and
// leaves what was allocated so far in place; FreeExtraMemory on the same sequence releases it.
XBOOL XSequence::AllocateExtraMemory()
{
    if (!AllocateSequenceMemory())
        return 0;
    for (XSHORT i = 0; i < GetBlkCount(); ++i) {
        XSequence* pSeq = AsSequence(GetBlkAddr(i));
        if (pSeq != nullptr && !pSeq->AllocateExtraMemory())
            return 0;
    }
    return 1;
}

void XSequence::FreeExtraMemory()
{
    FreeSeqMemory();
    for (XSHORT i = 0; i < GetBlkCount(); ++i) {
        XSequence* pSeq = AsSequence(GetBlkAddr(i));
        if (pSeq != nullptr)
            pSeq->FreeExtraMemory();
    }
}

XBOOL XSequence::SetExtraInName(XSHORT i, const XCHAR* pszName)
{
    // Names can be stored only after AllocateSequenceMemory has made the table for the current
    // count.
    if (m_ppInNames == nullptr || i < 0 || i >= m_nExtraIn)
        return 0;
    // The copy is made before the old name is deleted. A failed copy thus leaves the old name in
    // place, and a caller may pass the very pointer that GetExtraInName returned. A null name
    // clears the entry.
    XCHAR* p = pszName != nullptr ? newstr(pszName) : nullptr;
    if (pszName != nullptr && p == nullptr)
        return 0;
    deletestr(m_ppInNames[i]);
    m_ppInNames[i] = p;
    return 1;
}

// The returned text stays owned by the sequence and is valid until the name is replaced or the
// tables are freed. Null stands for a bad index as well as for an unnamed input.
const XCHAR* XSequence::GetExtraInName(XSHORT i) const
{
    return (m_ppInNames != nullptr && i >= 0 && i < m_nExtraIn) ? m_ppInNames[i] : nullptr;
}

XBOOL XSequence::SetExtraOutName(XSHORT i, const XCHAR* pszName)
{
    if (m_ppOutNames == nullptr || i < 0 || i >= m_nExtraOut)
        return 0;
    // As with input names, the copy comes first so that a failure keeps the old text.
    XCHAR* p = pszName != nullptr ? newstr(pszName) : nullptr;
    if (pszName != nullptr && p == nullptr)
        return 0;
    deletestr(m_ppOutNames[i]);
    m_ppOutNames[i] = p;
    return 1;
}

const XCHAR* XSequence::GetExtraOutName(XSHORT i) const
{
    return (m_ppOutNames != nullptr && i >= 0 && i < m_nExtraOut) ? m_ppOutNames[i] : nullptr;
}

XBOOL XSequence::SetExtraOutRef(XSHORT i, XSHORT nBlock, XSHORT nIndex)
{
    if (m_pOutRefs == nullptr || i < 0 || i >= m_nExtraOut)
        return 0;
    // The reference is stored unchecked, since the child it names may not have been added yet.
    // OwnOutRefsValid checks it on load and save, and UpdateSeqOutputs tests it again when it
    // copies.
    m_pOutRefs[i] = _XSOR{nBlock, nIndex};
    return 1;
}

// Either result pointer may be null when the caller needs just one of the two numbers.
XBOOL XSequence::GetExtraOutRef(XSHORT i, XSHORT* pnBlock, XSHORT* pnIndex) const
{
    if (m_pOutRefs == nullptr || i < 0 || i >= m_nExtraOut)
        return 0;
    if (pnBlock != nullptr)
        *pnBlock = m_pOutRefs[i].nBlock;
    if (pnIndex != nullptr)
        *pnIndex = m_pOutRefs[i].nIndex;
    return 1;
}

const XCHAR* XSequence::GetInName(XSHORT i) { return GetExtraInName(i); }
const XCHAR* XSequence::GetOutName(XSHORT i) { return GetExtraOutName(i); }

XBOOL XSequence::SetCfgFileName(const XCHAR* pszName)
{
    // The copy is taken before the deletion, so the current name may be passed in. Unlike the pin
    // names, the old file name is dropped even when the copy fails; the name is then null and the
    // result 0.
    XCHAR* p = pszName != nullptr ? newstr(pszName) : nullptr;
    deletestr(m_pszCfgFileName);
    m_pszCfgFileName = p;
    return (pszName == nullptr || p != nullptr) ? 1 : 0;
}

void XSequence::GetCfgFileName(XCHAR* buf, XLONG n) const
{
    if (buf == nullptr || n <= 0)
        return;
    // The buffer is ended before the null test, so a sequence without a name gives an empty text.
    // Longer names are cut: with n = 4 the name "abcdef" gives "abc" and the closing zero.
    buf[0] = 0;
    if (m_pszCfgFileName == nullptr)
        return;
    XLONG i = 0;
    for (; i < n - 1 && m_pszCfgFileName[i] != 0; ++i)
        buf[i] = m_pszCfgFileName[i];
    buf[i] = 0;
}

// ---- Counts and pointers ----------------------------------------------------------------

void XSequence::GetVariableCounts(XSHORT* pnIn, XSHORT* pnOut, XSHORT* pnStat, XSHORT* pnArr)
{
    // The totals are cached and reused while the four of them are non-negative. A total of -1 for
    // overflow is not kept as an answer: the next call walks the children again.
    if (m_nInCount < 0 || m_nOutCount < 0 || m_nStatCount < 0 || m_nArrCount < 0) {
        // Totals of a kind: own pins plus every child's. A total that does not fit 16 bits
        // (or a child whose total did not) is -1, never a clamped value: memory sized from
        // a clamped count would be overrun when the pointers are handed out.
        XLONG aTotal[4] = {m_nExtraIn > 0 ? m_nExtraIn : 0, m_nExtraOut > 0 ? m_nExtraOut : 0, 0, 0};
        bool aBad[4] = {false, false, false, false};
        XLONG arc = 0;
        for (XSHORT i = 0; i < GetBlkCount(); ++i) {
            XBlock* b = GetBlkAddr(i);
            if (b == nullptr)
                continue;
            // For a nested sequence this call returns the totals of its whole subtree, so adding
            // up the direct children covers the tree. With 2 own inputs and children reporting 3
            // and 4, the total is 9.
            XSHORT c[4] = {0, 0, 0, 0};
            b->GetVariableCounts(&c[0], &c[1], &c[2], &c[3]);
            for (int k = 0; k < 4; ++k) {
                // The bad mark is kept apart from the sum, because adding a child's -1 would
                // merely make the total one smaller and hide the overflow.
                aBad[k] = aBad[k] || c[k] < 0;
                aTotal[k] += c[k] > 0 ? c[k] : 0;
            }
            // The archive count is built from the direct children with XCF_ARCHIVE plus the counts
            // of nested sequences. A nested count may be read only after the GetVariableCounts
            // call above, which is what fills it in if it was not yet known.
            if (b->GetClassFlags() & XCF_ARCHIVE)
                ++arc;
            XSequence* pSeq = AsSequence(b);
            if (pSeq != nullptr && pSeq->m_nArcIDCount > 0)
                arc += pSeq->m_nArcIDCount;
        }
        auto total = [&](int k) { return static_cast<XSHORT>(aBad[k] || aTotal[k] > kMaxShort ? -1 : aTotal[k]); };
        m_nInCount = total(0);
        m_nOutCount = total(1);
        m_nStatCount = total(2);
        m_nArrCount = total(3);
        // This count is clamped rather than marked as bad; the allocations below are not sized
        // from it.
        m_nArcIDCount = static_cast<XSHORT>(arc > kMaxShort ? kMaxShort : arc);
    }
    if (pnIn != nullptr)
        *pnIn = m_nInCount;
    if (pnOut != nullptr)
        *pnOut = m_nOutCount;
    if (pnStat != nullptr)
        *pnStat = m_nStatCount;
    if (pnArr != nullptr)
        *pnArr = m_nArrCount;
}

void XSequence::SetVariablePointers(_XIV** ppIn, _XOV** ppOut, _XSV** ppStat, _XABV** ppArr,
                                    XBYTE bInit)
{
    XDPRINT(0x80, u"XSequence::SetVariablePointers() for %s\n", GetBlockName());
    // The sequence takes the front of the remaining slice for its own pins and then moves the
    // shared cursor, so its children follow directly. With 2 own inputs and a first child with 3,
    // the sequence holds entries 0 and 1, the child 2 to 4, and the next block starts at 5.
    m_pInVars = *ppIn;
    if (m_nExtraIn > 0)
        *ppIn += m_nExtraIn;
    m_pOutVars = *ppOut;
    if (m_nExtraOut > 0)
        *ppOut += m_nExtraOut;
    // A sequence has no states or arrays of its own, so these two cursors are recorded but not
    // moved: they mark where those of its children begin.
    m_pStatVars = *ppStat;
    m_pArrVars = *ppArr;
    for (XSHORT i = 0; i < GetBlkCount(); ++i) {
        XBlock* b = GetBlkAddr(i);
        if (b != nullptr)
            b->SetVariablePointers(ppIn, ppOut, ppStat, ppArr, bInit);
    }
}

void XSequence::GetSubTreeBlockCount(XLONG* pnCounter)
{
    // The counter holds the number of blocks already placed in the flat table, so its value on
    // entry is the index of this sequence's first child. For children A, S and B, where S holds
    // two blocks, the order is A, S, its two blocks, B: S gets offset 2 and count 2, and the task
    // gets offset 0 and count 5.
    const XLONG nOffs = *pnCounter;
    for (XSHORT i = 0; i < GetBlkCount(); ++i) {
        ++*pnCounter;
        XSequence* pSeq = AsSequence(GetBlkAddr(i));
        if (pSeq != nullptr)
            pSeq->GetSubTreeBlockCount(pnCounter);
    }
    // Both values are clamped to stay positive in 16 bits. The clamped figures do not fit the
    // table, so callers that go on to use it first test the full counter against kMaxShort.
    m_nSubTreeOffs = static_cast<XSHORT>(nOffs > kMaxShort ? kMaxShort : nOffs);
    const XLONG nCount = *pnCounter - nOffs;
    m_nSubTreeCount = static_cast<XSHORT>(nCount > kMaxShort ? kMaxShort : nCount);
}

// Fills the table in the same order in which GetSubTreeBlockCount counted: each child, then its
// subtree. The two walks have to be changed together, or the stored offsets and counts would point
// at other blocks. A null child still takes up its place.
void XSequence::SetSubTreeBlockPointers(XBlock*** pppCursor)
{
    m_ppSubTree = *pppCursor;
    for (XSHORT i = 0; i < GetBlkCount(); ++i) {
        XBlock* b = GetBlkAddr(i);
        **pppCursor = b;
        ++*pppCursor;
        XSequence* pSeq = AsSequence(b);
        if (pSeq != nullptr)
            pSeq->SetSubTreeBlockPointers(pppCursor);
    }
}

XBOOL XSequence::AllocateMemory(XBYTE bInit)
{
    XDPRINT(0x80, u"AllocateMemory() for %s\n", GetBlockName());
    // The sizes are settled before anything is freed, so a tree whose counts do not fit is refused
    // with the present memory untouched.
    XSHORT nIn = 0, nOut = 0, nStat = 0, nArr = 0;
    GetVariableCounts(&nIn, &nOut, &nStat, &nArr);
    XLONG nBlocks = 0;
    GetSubTreeBlockCount(&nBlocks);
    if (nBlocks > kMaxShort || nIn < 0 || nOut < 0 || nStat < 0 || nArr < 0)
        return 0;
    FreeVarMemory();
    // The parentheses clear the elements, so a later ClearAnyVar meets zeroed values and not
    // leftover bytes. The extra element keeps the pointer non-null for a count of zero, which
    // matters because a null m_pAllIn elsewhere means that there is no variable memory.
    m_pAllIn = new (std::nothrow) _XIV[nIn + 1]();
    m_pAllOut = new (std::nothrow) _XOV[nOut + 1]();
    m_pAllStat = new (std::nothrow) _XSV[nStat + 1]();
    m_pAllArr = new (std::nothrow) _XABV[nArr + 1]();
    m_ppAllBlocks = new (std::nothrow) XBlock*[nBlocks + 1]();
    if (m_pAllIn == nullptr || m_pAllOut == nullptr || m_pAllStat == nullptr ||
        m_pAllArr == nullptr || m_ppAllBlocks == nullptr) {
        FreeVarMemory();
        return 0;
    }
    // The cleared value 0 would name the first block as source, so the inputs are marked as
    // unconnected explicitly.
    for (XSHORT i = 0; i < nIn; ++i)
        m_pAllIn[i].nSrcBlock = XIV_NOT_CONNECTED;
    // The walks advance the cursors they are given. Copies are passed so that the members keep the
    // start of each array, which is the address that has to be deleted.
    _XIV* pIn = m_pAllIn;
    _XOV* pOut = m_pAllOut;
    _XSV* pStat = m_pAllStat;
    _XABV* pArr = m_pAllArr;
    SetVariablePointers(&pIn, &pOut, &pStat, &pArr, bInit);
    XBlock** ppCursor = m_ppAllBlocks;
    SetSubTreeBlockPointers(&ppCursor);
    return 1;
}

namespace {

// Sizes of the two pools over every array of a task's flat block table.
void SumArraySizes(XBlock** ppBlocks, XSHORT nBlocks, int64_t* pNormal, int64_t* pPerm)
{
    *pNormal = 0;
    *pPerm = 0;
    // Sequences are skipped because the blocks inside them stand in the flat table themselves;
    // counting both would count those arrays twice. The sums are 64-bit so that many large arrays
    // cannot wrap before the caller compares them with the 31-bit limit.
    for (XSHORT b = 0; b < nBlocks; ++b) {
        XBlock* pBlock = ppBlocks[b];
        if (pBlock == nullptr || (pBlock->GetClassFlags() & XCF_SEQUENCE))
            continue;
        for (XSHORT i = 0; i < pBlock->GetArrCount(); ++i) {
            XLONG n = 0, p = 0;
            pBlock->GetArrSize(i, &n, &p);
            *pNormal += n > 0 ? n : 0;
            *pPerm += p > 0 ? p : 0;
        }
    }
}

}  // namespace

void XSequence::GetTotalArraySize(XLONG* plNormal, XLONG* plPersistent)
{
    // Without a block table both sizes are reported as 0. Sums too large for XLONG are clamped
    // here: two arrays of 1500000000 bytes give 2147483647. AllocateArrayMemory refuses such a sum
    // instead, so the clamped figure is not used for an allocation there.
    int64_t n = 0, p = 0;
    if (m_ppAllBlocks != nullptr)
        SumArraySizes(m_ppAllBlocks, m_nSubTreeCount, &n, &p);
    if (plNormal != nullptr)
        *plNormal = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<XLONG>(n);
    if (plPersistent != nullptr)
        *plPersistent = p > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<XLONG>(p);
}

void XSequence::SetArrayDataPointers(XBYTE** ppNormal, XBYTE** ppPersistent)
{
    if (m_ppAllBlocks == nullptr)
        return;
    // The blocks, the skipped entries and the arrays follow the same order as in SumArraySizes.
    // The pools were sized by that walk, so a block handled here but left out there would be given
    // space beyond their end.
    for (XSHORT b = 0; b < m_nSubTreeCount; ++b) {
        XBlock* pBlock = m_ppAllBlocks[b];
        if (pBlock == nullptr || (pBlock->GetClassFlags() & XCF_SEQUENCE))
            continue;
        for (XSHORT i = 0; i < pBlock->GetArrCount(); ++i)
            pBlock->SetArrDataPtr(i, ppNormal, ppPersistent);
    }
}

XBOOL XSequence::AllocateArrayMemory()
{
    // The flat block table is needed to find the arrays, so AllocateMemory has to come first.
    if (m_ppAllBlocks == nullptr)
        return 0;
    int64_t n = 0, p = 0;
    SumArraySizes(m_ppAllBlocks, m_nSubTreeCount, &n, &p);
    if (n > 0x7FFFFFFF || p > 0x7FFFFFFF)
        return 0;
    delete[] m_pNormalPool;
    deletePerm(m_pPermPool);
    m_pNormalPool = nullptr;
    m_pPermPool = nullptr;
    // An empty pool stays null, which is why the failure test below also looks at the size. The
    // limit checked above lets the persistent size fit the XDWORD parameter.
    XBYTE* pNormal = n > 0 ? new (std::nothrow) XBYTE[n]() : nullptr;
    XBYTE* pPerm = p > 0 ? static_cast<XBYTE*>(newPerm(static_cast<XDWORD>(p))) : nullptr;
    if ((n > 0 && pNormal == nullptr) || (p > 0 && pPerm == nullptr)) {
        // If one of the pools cannot be had, the other is given back too, so the object holds both
        // or neither. Both deletions accept the null pointer of the pool that failed.
        delete[] pNormal;
        deletePerm(pPerm);
        return 0;
    }
    // The members are set before the pointers are handed out, because SetArrayDataPointers moves
    // the local cursors away from the start of the pools.
    m_pNormalPool = pNormal;
    m_pPermPool = pPerm;
    SetArrayDataPointers(&pNormal, &pPerm);
    return 1;
}

XBOOL XSequence::FreeMemory()
{
    // The result tells whether variable memory existed; the release of the names, which goes down
    // the tree, does not affect it.
    XBOOL bAny = FreeVarMemory();
    FreeExtraMemory();
    return bAny;
}

XBOOL XSequence::FreeVarMemory()
{
    bool bAny = false;
    // Whole any-value elements of arrays in the normal pool may own texts.
    if (m_pAllArr != nullptr && m_pNormalPool != nullptr) {
        // This must run while both the array descriptors and the normal pool still exist, since
        // the elements are found through pData. The other arrays need no such pass and are
        // skipped, as are persistent ones, whose data lies in the other pool.
        for (XSHORT i = 0; i < m_nArrCount; ++i) {
            _XABV& a = m_pAllArr[i];
            if (XAviType(a.avi) != XAV_ANYVAR || (a.wFlags & XAF_PERSISTENT) || a.pData == nullptr ||
                a.nElemSize != static_cast<XSHORT>(sizeof(_XAV)))
                continue;
            // The condition admits whole elements only, so a remainder at the end is left alone:
            // with elements of 16 bytes and 40 bytes of data, offsets 0 and 16 are handled. The
            // copy out and back avoids assuming that the byte pool is aligned for _XAV.
            for (XLONG off = 0; off + a.nElemSize <= a.lByteSize; off += a.nElemSize) {
                _XAV v;
                std::memcpy(&v, a.pData + off, sizeof(v));
                ClearAnyVar(&v);
                std::memcpy(a.pData + off, &v, sizeof(v));
            }
        }
    }
    if (m_pNormalPool != nullptr || m_pPermPool != nullptr)
        bAny = true;
    delete[] m_pNormalPool;
    deletePerm(m_pPermPool);
    m_pNormalPool = nullptr;
    m_pPermPool = nullptr;
    if (m_pAllIn != nullptr) {
        // Values may own texts, which deleting the array would not release, so they are cleared
        // one by one first. The count must be the one the array was allocated with.
        for (XSHORT i = 0; i < m_nInCount; ++i)
            ClearAnyVar(&m_pAllIn[i].xav);
        bAny = true;
    }
    if (m_pAllOut != nullptr) {
        for (XSHORT i = 0; i < m_nOutCount; ++i)
            ClearAnyVar(&m_pAllOut[i]);
        bAny = true;
    }
    if (m_pAllStat != nullptr) {
        for (XSHORT i = 0; i < m_nStatCount; ++i)
            ClearAnyVar(&m_pAllStat[i]);
        bAny = true;
    }
    if (m_pAllArr != nullptr || m_ppAllBlocks != nullptr)
        bAny = true;
    // The slices handed out by SetVariablePointers lie in these arrays and are not reset here.
    // Pins must not be touched through them until AllocateMemory has run again.
    delete[] m_pAllIn;
    delete[] m_pAllOut;
    delete[] m_pAllStat;
    delete[] m_pAllArr;
    delete[] m_ppAllBlocks;
    m_pAllIn = nullptr;
    m_pAllOut = nullptr;
    m_pAllStat = nullptr;
    m_pAllArr = nullptr;
    m_ppAllBlocks = nullptr;
    return bAny ? 1 : 0;
}

XSHORT XSequence::SetTaskOwners(XSequence* pOwner, XLevel* pLevel)
{
    m_pLevel = pLevel;
    // A task is its own owner; a sequence further down takes over its parent's owner task. The
    // field has to be set before the children are visited, because they read it from this object.
    if (GetClassFlags() & XCF_LEVEL_TASK)
        m_pOwnerTask = this;
    else
        m_pOwnerTask = pOwner != nullptr ? pOwner->m_pOwnerTask : nullptr;
    // The executive is inherited from above. For a sequence without an owner, or one passed itself
    // as owner, m_pExec keeps its value, so it must be set beforehand for the tree to receive it.
    if (pOwner != nullptr && pOwner != this)
        m_pExec = pOwner->m_pExec;
    SetOwnerSeq(pOwner);
    XSHORT nRes = XR_OK;
    for (XSHORT i = 0; i < GetBlkCount(); ++i) {
        XBlock* b = GetBlkAddr(i);
        // A gap in the block array is reported as XR_ASSERTION, but the walk goes on so that the
        // remaining blocks still get their owner. Once an error is recorded, later results do not
        // replace it.
        if (b == nullptr) {
            if (!XIsError(nRes))
                nRes = XR_ASSERTION;
            continue;
        }
        XSequence* pSeq = AsSequence(b);
        if (pSeq != nullptr) {
            XSHORT r = pSeq->SetTaskOwners(this, pLevel);
            if (!XIsError(nRes))
                nRes = r;
        } else {
            b->SetOwnerSeq(this);
        }
    }
    return nRes;
}

// ---- Stream form ------------------------------------------------------------------------

XLONG XSequence::RefuseLoad(GMemStream* pStream, XSHORT nCode)
{
    // The first error in the stream wins, so the cause nearest to the fault is what the caller
    // sees. Returning the stream's code lets XLoad and XSave refuse in a single statement.
    if (!XIsError(pStream->GetErrorCode()))
        pStream->SetErrorCode(nCode);
    return pStream->GetErrorCode();
}

bool XSequence::OwnOutRefsValid()
{
    // An own output may be unconnected, pass on one of the sequence's own inputs, or show an
    // output of a direct child. The method reads m_pOutRefs without a test, so it must exist when
    // there are outputs; CheckBeforeSave tests this before calling.
    for (XSHORT o = 0; o < m_nExtraOut; ++o) {
        const _XSOR& r = m_pOutRefs[o];
        if (r.nBlock == XIV_NOT_CONNECTED)
            continue;
        if (r.nBlock == XIV_SEQUENCE_INPUT) {
            if (r.nIndex < 0 || r.nIndex >= m_nExtraIn)
                return false;
            continue;
        }
        XBlock* b = GetBlkAddr(r.nBlock);
        if (b == nullptr || r.nIndex < 0 || r.nIndex >= b->GetOutCount())
            return false;
    }
    return true;
}

// Every input of the tree names a source that exists: in a sequence, a sibling's output or
// an own input of the owning sequence; for the task's own inputs, a task number and an
// output index (the task itself is resolved once the executive is complete).
XSHORT XSequence::CheckConnections()
{
    // The inputs are read from variable memory, so AllocateMemory must have run. Only a task's
    // inputs are checked here; those of a nested sequence are checked by its parent in the loop
    // below, since their sources are the parent's blocks.
    if (IsTask()) {
        for (XSHORT i = 0; i < m_nExtraIn; ++i) {
            const _XIV& in = m_pInVars[i];
            if (in.nSrcBlock == XIV_NOT_CONNECTED)
                continue;
            if (in.nSrcBlock < 0 || in.nSrcBlock > XTASK_QUICK || in.nSrcIndex < 0)
                return XR_INPUT_CONNECTION;
        }
    }
    for (XSHORT c = 0; c < GetBlkCount(); ++c) {
        XBlock* b = GetBlkAddr(c);
        if (b == nullptr)
            continue;
        XSequence* pSeq = AsSequence(b);
        // A nested sequence's own inputs are its slice's first inputs.
        XSHORT nIn = pSeq != nullptr ? (pSeq->m_nExtraIn > 0 ? pSeq->m_nExtraIn : 0)
                                     : b->GetInCount();
        for (XSHORT i = 0; i < nIn; ++i) {
            const _XIV* pIn = b->GetInAddr(i);
            if (pIn->nSrcBlock == XIV_NOT_CONNECTED)
                continue;
            // The index refers to the inputs of the sequence that contains the block, not to those
            // of the task. With 2 own inputs, 0 and 1 are accepted and 2 is refused.
            if (pIn->nSrcBlock == XIV_SEQUENCE_INPUT) {
                if (pIn->nSrcIndex < 0 || pIn->nSrcIndex >= m_nExtraIn)
                    return XR_INPUT_CONNECTION;
                continue;
            }
            XBlock* pSrc = GetBlkAddr(pIn->nSrcBlock);
            if (pSrc == nullptr || pIn->nSrcIndex < 0 || pIn->nSrcIndex >= pSrc->GetOutCount())
                return XR_INPUT_CONNECTION;
        }
        // The nested sequence checks the blocks inside it against its own children. The first bad
        // connection ends the whole check.
        if (pSeq != nullptr) {
            XSHORT r = pSeq->CheckConnections();
            if (r != XR_OK)
                return r;
        }
    }
    return XR_OK;
}

XLONG XSequence::XLoad(GMemStream* pStream)
{
    // The stream holds, in this order: the base part, four totals, own counts, names with output
    // references, the children, and for an executable sequence the values and array data. XSave
    // writes the same order, so a change in one has to be made in both.
    XLONG n = XBlockRoot::XLoad(pStream);
    if (n < 0)
        return n;
    XSHORT tot[4] = {0, 0, 0, 0};
    XSHORT nOwnIn = 0, nOwnOut = 0, nPar = 0, nChildren = 0, nArc = 0;
    for (XSHORT& t : tot)
        n += pStream->ReadXS(&t);
    n += pStream->ReadXS(&nOwnIn);
    n += pStream->ReadXS(&nOwnOut);
    n += pStream->ReadXS(&nPar);
    n += pStream->ReadXS(&nChildren);
    n += pStream->ReadXS(&nArc);
    // A failed read may leave some counts unset, so the error is tested before they are used for
    // checks or allocations.
    if (XIsError(pStream->GetErrorCode()))
        return pStream->GetErrorCode();
    // Parameters are part of the own inputs, hence nPar cannot exceed nOwnIn. A block count of
    // zero or more means that a block array is already there, so loading into a filled sequence is
    // refused.
    if (tot[0] < 0 || tot[1] < 0 || tot[2] < 0 || tot[3] < 0 || nOwnIn < 0 || nOwnOut < 0 ||
        nPar < 0 || nPar > nOwnIn || nChildren < 0 || nArc < -1 || GetBlkCount() >= 0)
        return RefuseLoad(pStream, XR_INVALID_FORMAT);

    // The old names are freed while the old counts still apply; after the assignments below the
    // loops there would use the new sizes.
    FreeSeqMemory();
    m_nExtraIn = nOwnIn;
    m_nExtraOut = nOwnOut;
    m_nParCount = nPar;
    m_nArcIDCount = nArc;
    if (!AllocateSequenceMemory())
        return RefuseLoad(pStream, XR_NO_MEMORY);
    for (XSHORT i = 0; i < nOwnIn; ++i)
        n += pStream->ReadShortString(&m_ppInNames[i]);
    for (XSHORT o = 0; o < nOwnOut; ++o) {
        n += pStream->ReadShortString(&m_ppOutNames[o]);
        n += pStream->ReadXS(&m_pOutRefs[o].nBlock);
        n += pStream->ReadXS(&m_pOutRefs[o].nIndex);
    }
    if (XIsError(pStream->GetErrorCode()))
        return pStream->GetErrorCode();

    if (!AllocateBlockArray(nChildren))
        return RefuseLoad(pStream, XR_NO_MEMORY);
    XLONG sum[4] = {0, 0, 0, 0};
    for (XSHORT i = 0; i < nChildren; ++i) {
        GObject* pObj = nullptr;
        XLONG r = pStream->ReadXObj(&g_Registry, &pObj);
        if (XIsError(r) || XIsError(pStream->GetErrorCode())) {
            // Until AddBlock is called the new object belongs to this function, so the refusals
            // before that point delete it. Later ones must not, because the sequence then holds
            // the block.
            delete pObj;
            return XIsError(pStream->GetErrorCode()) ? pStream->GetErrorCode() : r;
        }
        XBlock* b = dynamic_cast<XBlock*>(pObj);
        if (b == nullptr || (b->GetClassFlags() & XCF_NOT_IN_SEQUENCE)) {
            delete pObj;
            return RefuseLoad(pStream, XR_INVALID_FORMAT);
        }
        AddBlock(b);
        b->SetOwnerSeq(this);
        XSHORT ci = 0, co = 0, cs = 0, ca = 0;
        // The child has just been loaded, so a nested sequence already has its totals checked and
        // cached. The check thus builds up from the innermost sequences outward.
        b->GetVariableCounts(&ci, &co, &cs, &ca);
        if (ci < 0 || co < 0 || cs < 0 || ca < 0)
            return RefuseLoad(pStream, XR_INVALID_FORMAT);
        sum[0] += ci;
        sum[1] += co;
        sum[2] += cs;
        sum[3] += ca;
        if (r > 0)
            n += r;
    }
    // The announced totals must equal what was really read: with 2 own inputs and children holding
    // 3 and 1, the stream has to say 6. The references of the outputs can be checked only now,
    // when the children are known.
    if (tot[0] != nOwnIn + sum[0] || tot[1] != nOwnOut + sum[1] || tot[2] != sum[2] ||
        tot[3] != sum[3] || !OwnOutRefsValid())
        return RefuseLoad(pStream, XR_INVALID_FORMAT);
    // Storing the checked totals lets GetVariableCounts answer from the cache, so the memory below
    // is sized with these numbers.
    m_nInCount = tot[0];
    m_nOutCount = tot[1];
    m_nStatCount = tot[2];
    m_nArrCount = tot[3];

    // Only an executable sequence owns variable memory. The sequences nested in it receive slices,
    // and their values are read here together with those of the whole tree.
    if (GetClassFlags() & XCF_EXECUTABLE) {
        XLONG nBlocks = 0;
        GetSubTreeBlockCount(&nBlocks);
        // AllocateMemory would refuse this too, but with the same result as a lack of memory. The
        // test here lets a tree that is too large be reported as a format error.
        if (nBlocks > kMaxShort)
            return RefuseLoad(pStream, XR_INVALID_FORMAT);
        if (!AllocateMemory(0))
            return RefuseLoad(pStream, XR_NO_MEMORY);
        for (XSHORT i = 0; i < m_nInCount && !XIsError(pStream->GetErrorCode()); ++i)
            n += pStream->ReadXIV(&m_pAllIn[i]);
        for (XSHORT i = 0; i < m_nOutCount && !XIsError(pStream->GetErrorCode()); ++i)
            n += pStream->ReadXOV(&m_pAllOut[i]);
        for (XSHORT i = 0; i < m_nStatCount && !XIsError(pStream->GetErrorCode()); ++i)
            n += pStream->ReadXSV(&m_pAllStat[i]);
        for (XSHORT i = 0; i < m_nArrCount && !XIsError(pStream->GetErrorCode()); ++i)
            n += pStream->ReadXARR(&m_pAllArr[i]);
        if (XIsError(pStream->GetErrorCode()))
            return pStream->GetErrorCode();
        // The connections came in with the inputs just read. They are checked before anything
        // runs, so that a bad index is refused with the load.
        XSHORT rc = CheckConnections();
        if (rc != XR_OK)
            return RefuseLoad(pStream, rc);
        if (m_nArrCount > 0) {
            // The sizes are tested before the allocation for the same reason as the block count:
            // too large a sum is a format error, a failed allocation is XR_NO_MEMORY.
            int64_t nNormal = 0, nPerm = 0;
            SumArraySizes(m_ppAllBlocks, m_nSubTreeCount, &nNormal, &nPerm);
            if (nNormal > 0x7FFFFFFF || nPerm > 0x7FFFFFFF)
                return RefuseLoad(pStream, XR_INVALID_FORMAT);
            if (!AllocateArrayMemory())
                return RefuseLoad(pStream, XR_NO_MEMORY);
            // Array data follows after all the descriptors and exists only for arrays with
            // XAF_STORED. The pools must be in place by now, as they hold the data.
            for (XSHORT i = 0; i < m_nArrCount && !XIsError(pStream->GetErrorCode()); ++i) {
                if (m_pAllArr[i].wFlags & XAF_STORED)
                    n += pStream->ReadXARRData(&m_pAllArr[i], 0);
            }
            if (XIsError(pStream->GetErrorCode()))
                return pStream->GetErrorCode();
        }
    }
    return pStream->Return(n);
}

// Applies the reader's rules to the object before a byte of the sequence's own part is written. A
// rule added to XLoad belongs here as well, or a stream could be saved that cannot be loaded.
XSHORT XSequence::CheckBeforeSave(const XSHORT* tot)
{
    const XSHORT nOwnIn = m_nExtraIn > 0 ? m_nExtraIn : 0;
    const XSHORT nOwnOut = m_nExtraOut > 0 ? m_nExtraOut : 0;
    if (tot[0] < 0 || tot[1] < 0 || tot[2] < 0 || tot[3] < 0 || m_nParCount < 0 || m_nParCount > nOwnIn ||
        m_nArcIDCount < -1)
        return XR_INVALID_FORMAT;
    // Every child is a block that may stand in a sequence, and the totals are the sums
    // the reader computes.
    XLONG sum[4] = {nOwnIn, nOwnOut, 0, 0};
    for (XSHORT i = 0; i < GetBlkCount(); ++i) {
        XBlock* b = GetBlkAddr(i);
        if (b == nullptr || (b->GetClassFlags() & XCF_NOT_IN_SEQUENCE))
            return XR_INVALID_FORMAT;
        XSHORT c[4] = {0, 0, 0, 0};
        b->GetVariableCounts(&c[0], &c[1], &c[2], &c[3]);
        for (int k = 0; k < 4; ++k) {
            if (c[k] < 0)
                return XR_INVALID_FORMAT;
            sum[k] += c[k];
        }
    }
    // The totals may be cached while the children are asked afresh, so a block added after the
    // counting shows up here as a difference.
    for (int k = 0; k < 4; ++k) {
        if (sum[k] != tot[k])
            return XR_INVALID_FORMAT;
    }
    if (nOwnOut > 0 && m_pOutRefs != nullptr && !OwnOutRefsValid())
        return XR_INVALID_FORMAT;
    // Connections and array sizes can be checked only where variable memory exists; without it
    // there are no input records to look at.
    if ((GetClassFlags() & XCF_EXECUTABLE) && m_pAllIn != nullptr) {
        XLONG nBlocks = 0;
        GetSubTreeBlockCount(&nBlocks);
        if (nBlocks > kMaxShort)
            return XR_INVALID_FORMAT;
        const XSHORT rc = CheckConnections();
        if (rc != XR_OK)
            return rc;
        int64_t nNormal = 0, nPerm = 0;
        if (m_ppAllBlocks != nullptr)
            SumArraySizes(m_ppAllBlocks, m_nSubTreeCount, &nNormal, &nPerm);
        if (nNormal > 0x7FFFFFFF || nPerm > 0x7FFFFFFF)
            return XR_INVALID_FORMAT;
    }
    return XR_OK;
}

XLONG XSequence::XSave(GMemStream* pStream)
{
    // The base part is already in the stream when the checks below run. A refusal therefore sets
    // the stream's error code, and the caller has to discard what was written.
    XLONG n = XBlockRoot::XSave(pStream);
    if (n < 0)
        return n;
    XSHORT tot[4] = {0, 0, 0, 0};
    GetVariableCounts(&tot[0], &tot[1], &tot[2], &tot[3]);
    // What XLoad would refuse is not written.
    const XSHORT nCheck = CheckBeforeSave(tot);
    if (nCheck != XR_OK)
        return RefuseLoad(pStream, nCheck);
    // An executable sequence writes its values from its variable memory; without that memory
    // the file would announce values it does not hold and could not be read back.
    if ((GetClassFlags() & XCF_EXECUTABLE) && m_pAllIn == nullptr &&
        (tot[0] > 0 || tot[1] > 0 || tot[2] > 0 || tot[3] > 0)) {
        if (!XIsError(pStream->GetErrorCode()))
            pStream->SetErrorCode(XR_ASSERTION);
        return pStream->GetErrorCode();
    }
    const XSHORT nOwnIn = m_nExtraIn > 0 ? m_nExtraIn : 0;
    const XSHORT nOwnOut = m_nExtraOut > 0 ? m_nExtraOut : 0;
    // A sequence without a block array has a negative count. It is written as 0, since the reader
    // refuses negative numbers.
    const XSHORT nChildren = GetBlkCount() > 0 ? GetBlkCount() : 0;
    for (XSHORT& t : tot)
        n += pStream->WriteXS(&t);
    n += pStream->WriteXS(&nOwnIn);
    n += pStream->WriteXS(&nOwnOut);
    n += pStream->WriteXS(&m_nParCount);
    n += pStream->WriteXS(&nChildren);
    n += pStream->WriteXS(&m_nArcIDCount);
    for (XSHORT i = 0; i < nOwnIn; ++i)
        n += pStream->WriteShortString(GetExtraInName(i));
    for (XSHORT o = 0; o < nOwnOut; ++o) {
        // Without a reference table the outputs are written as unconnected, so the number of
        // records still matches nOwnOut.
        _XSOR r = m_pOutRefs != nullptr ? m_pOutRefs[o] : _XSOR{XIV_NOT_CONNECTED, 0};
        n += pStream->WriteShortString(GetExtraOutName(o));
        n += pStream->WriteXS(&r.nBlock);
        n += pStream->WriteXS(&r.nIndex);
    }
    if (XIsError(pStream->GetErrorCode()))
        return pStream->GetErrorCode();
    for (XSHORT i = 0; i < nChildren; ++i) {
        XLONG r = pStream->WriteXObj(&g_Registry, GetBlkAddr(i));
        if (XIsError(pStream->GetErrorCode()))
            return pStream->GetErrorCode();
        if (r > 0)
            n += r;
    }
    if ((GetClassFlags() & XCF_EXECUTABLE) && m_pAllIn != nullptr) {
        for (XSHORT i = 0; i < m_nInCount; ++i)
            n += pStream->WriteXIV(&m_pAllIn[i]);
        for (XSHORT i = 0; i < m_nOutCount; ++i)
            n += pStream->WriteXOV(&m_pAllOut[i]);
        for (XSHORT i = 0; i < m_nStatCount; ++i)
            n += pStream->WriteXSV(&m_pAllStat[i]);
        for (XSHORT i = 0; i < m_nArrCount; ++i)
            n += pStream->WriteXARR(&m_pAllArr[i]);
        for (XSHORT i = 0; i < m_nArrCount; ++i) {
            const _XABV& a = m_pAllArr[i];
            if ((a.wFlags & XAF_STORED) == 0)
                continue;
            // A stored array without data still gets a length of zero. The reader expects an entry
            // for each array with XAF_STORED, and leaving one out would shift everything after it.
            if (a.pData == nullptr || a.lByteSize <= 0) {
                XLONG lZero = 0;
                n += pStream->WriteXL(&lZero);
            } else {
                n += pStream->WriteXARRData(&a, 0, a.lByteSize);
            }
        }
    }
    return pStream->Return(n);
}

// ---- Block cycle ------------------------------------------------------------------------

void XSequence::StoreError(XSHORT nIndex, XSHORT nCode)
{
    // Index and code are changed together under the lock, so a reader that takes the same lock
    // does not see the index of one error with the code of another. An index of -1 stands for the
    // sequence's own inputs or outputs.
    m_DgnLock.Take();
    m_nErrBlkIndex = nIndex;
    m_nErrBlkCode = nCode;
    m_DgnLock.Give();
}

XSHORT XSequence::Init(XBYTE)
{
    if ((GetClassFlags() & XCF_EXECUTABLE) && m_pAllIn != nullptr) {
        // The executable sequence covers the values of its whole tree here, before the blocks' own
        // Init, so that a block can still set another quality. SetGood replaces the low byte
        // alone: 0x1234 becomes 0x12C0.
        for (XSHORT i = 0; i < m_nInCount; ++i)
            SetGood(&m_pAllIn[i].xav.avi);
        for (XSHORT i = 0; i < m_nOutCount; ++i)
            SetGood(&m_pAllOut[i].avi);
        for (XSHORT i = 0; i < m_nStatCount; ++i)
            SetGood(&m_pAllStat[i].avi);
        for (XSHORT i = 0; i < m_nArrCount; ++i)
            SetGood(&m_pAllArr[i].avi);
    }
    XSHORT nFirst = XR_OK;
    bool bFailed = false;
    for (XSHORT i = 0; i < GetBlkCount(); ++i) {
        XBlock* b = GetBlkAddr(i);
        if (b == nullptr)
            continue;
        XSHORT r = b->Init(0);
        // An error stops the start at this block and the following ones are not initialised. It
        // also replaces an earlier warning: if block 2 warns and block 5 fails, index 5 and its
        // code are kept.
        if (XIsError(r)) {
            StoreError(i, r);
            nFirst = r;
            bFailed = true;
            break;
        }
        // Of several results that are not errors, just the first is recorded, and the loop goes
        // on.
        if (r != XR_OK && nFirst == XR_OK) {
            StoreError(i, r);
            nFirst = r;
        }
    }
    // Main tests this flag and refuses to run the blocks while it is set. A later successful Init
    // clears it again.
    if (bFailed)
        AddRTFlags(XRTF_INIT_FAILED);
    else
        RemoveRTFlags(XRTF_INIT_FAILED);
    return nFirst;
}

namespace {

// How many blocks ahead of the running one the sequence asks for memory: far enough that a
// block fetched from main memory has arrived when its turn comes (a GAIN block runs in about
// 6 ns, a miss to memory takes 100 ns and more).
constexpr int kAhead = 48;

// Prefetch of a block object's first two cache lines (all that the cycle reads of it). A
// prefetch never faults, so a null entry needs no test (the address is computed as an
// integer: no arithmetic on a null pointer).
inline void PrefetchBlock(const XBlock* b)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(b);
    __builtin_prefetch(reinterpret_cast<const void*>(a));
    __builtin_prefetch(reinterpret_cast<const void*>(a + 64));
}

}  // namespace

XSHORT XSequence::Main()
{
    // The code of the failed block is returned if it is still stored. ResetDgnData sets it to 0,
    // which is no error, and XR_INIT_FAILED then takes its place.
    if (GetRTFlags() & XRTF_INIT_FAILED)
        return XIsError(m_nErrBlkCode) ? m_nErrBlkCode : static_cast<XSHORT>(XR_INIT_FAILED);
    // The reset comes before the start time is taken, because ResetDgnData also clears
    // m_llStartCount.
    if (GetRTFlags() & XRTF_DGN_RESET) {
        RemoveRTFlags(XRTF_DGN_RESET);
        m_DgnLock.Take();
        ResetDgnData();
        m_DgnLock.Give();
    }
    if (GetRTFlags() & XRTF_DGN_ON)
        m_llStartCount = XExecCounter();
    // Inputs are brought in before the blocks run and outputs are published after them, so the
    // blocks inside work with this cycle's inputs.
    XSHORT r = UpdateSeqInputs();
    if (XIsError(r)) {
        StoreError(-1, r);
        return r;
    }
    // The block array and its size are read once: no block's Main changes the sequence it
    // runs in (a new configuration is swapped in between two runs, under the run lock).
    const int nBlocks = GetBlkCount();
    XBlock* const* const ppBlocks = GetBlkPtrAddr(0);
    // Runs the block of entry pb; false (with r its error) when it stops the sequence. The
    // loops walk the entries by pointer: the position is worked out only for an error.
    auto runBlock = [&](XBlock* const* pb) __attribute__((always_inline)) {
        XBlock* b = *pb;
        // A disabled block is passed over without an error; its outputs keep their last values and
        // the blocks after it still run.
        if (b == nullptr || (b->GetRTFlags() & XRTF_ENABLED) == 0)
            return true;
        const XSHORT rb = b->Main();
        if (XIsError(rb)) {
            // The run ends at the failing block. The later blocks, the sequence's outputs and the
            // timing of this run are skipped, so the outputs keep the values of an earlier run.
            r = rb;
            StoreError(static_cast<XSHORT>(pb - ppBlocks), rb);
            return false;
        }
        return true;
    };
    // A periodic task finds its blocks out of the core's caches: ask for the objects of the
    // first kAhead blocks at once, then, as each block runs, for the object kAhead places on,
    // so that their misses overlap the blocks before them (the pins lie in the task's arrays
    // in block order, which the processor's own prefetch follows). The last kAhead blocks run
    // in a loop of their own, without the prefetch and its test.
    for (int j = 0; j < nBlocks && j < kAhead; ++j)
        PrefetchBlock(ppBlocks[j]);
    XBlock* const* pb = ppBlocks;
    // A count that is not positive gives pEnd equal to ppBlocks, so neither loop runs. With 100
    // blocks, pLast is entry 52: the first loop runs 0 to 51 and prefetches 48 to 99, staying
    // inside the array, and the second runs 52 to 99. With 48 or fewer the first loop is empty.
    XBlock* const* const pEnd = nBlocks > 0 ? ppBlocks + nBlocks : ppBlocks;
    XBlock* const* const pLast = nBlocks > kAhead ? pEnd - kAhead : ppBlocks;
    for (; pb < pLast; ++pb) {
        PrefetchBlock(pb[kAhead]);
        if (!runBlock(pb))
            return r;
    }
    for (; pb < pEnd; ++pb)
        if (!runBlock(pb))
            return r;
    r = UpdateSeqOutputs();
    if (XIsError(r))
        StoreError(-1, r);
    if (GetRTFlags() & XRTF_DGN_ON) {
        m_DgnLock.Take();
        PostMainDgn();
        m_DgnLock.Give();
    }
    XApplyDgnRequests(this);
    return r;
}

XSHORT XSequence::Exit()
{
    XSHORT nRes = XR_OK;
    for (XSHORT i = 0; i < GetBlkCount(); ++i) {
        XBlock* b = GetBlkAddr(i);
        if (b == nullptr)
            continue;
        // Unlike Init, an error does not end the loop: the remaining blocks still get their Exit.
        // The first error is recorded and returned.
        XSHORT r = b->Exit();
        if (XIsError(r) && nRes == XR_OK) {
            StoreError(i, r);
            nRes = r;
        }
    }
    return nRes;
}

XSHORT XSequence::UpdateSeqInputs()
{
    if (m_nExtraIn <= 0 || m_pInVars == nullptr)
        return XR_OK;
    // Inside a task, the sources are blocks of the same task, so UpdateInput needs no lock here.
    // The first result other than XR_OK is returned, after the remaining inputs have been updated
    // too.
    if (!IsTask()) {
        XSHORT nFirst = XR_OK;
        for (XSHORT i = 0; i < m_nExtraIn; ++i) {
            XSHORT r = UpdateInput(m_pInVars + i, &s_seqInCfg);
            if (r != XR_OK && nFirst == XR_OK)
                nFirst = r;
        }
        return nFirst;
    }
    XSequence* pLocked = nullptr;
    for (XSHORT i = 0; i < m_nExtraIn; ++i) {
        _XIV& in = m_pInVars[i];
        // Held inputs keep their present value, as do those whose source task or output is not
        // found below; neither case is reported as an error.
        if (in.nSrcBlock == XIV_NOT_CONNECTED || (in.xav.avi & XAVI_HELD))
            continue;
        XSequence* pSrc = m_pExec != nullptr ? m_pExec->GetAnyTask(in.nSrcBlock) : nullptr;
        if (pSrc == nullptr || in.nSrcIndex < 0 || in.nSrcIndex >= pSrc->m_nOutCount ||
            pSrc->m_pOutVars == nullptr)
            continue;
        // The lock is kept while consecutive inputs come from the same task, which gives them
        // values of one publication and saves lock calls: sources 1, 1, 2 need two takes. The old
        // lock is given back before the next is taken, so two are not held at once and tasks
        // reading each other cannot block one another here.
        if (pSrc != pLocked) {
            if (pLocked != nullptr)
                pLocked->m_OutLock.Give();
            pSrc->m_OutLock.Take();
            pLocked = pSrc;
        }
        AnyVar2AnyVar(&in.xav, pSrc->m_pOutVars + in.nSrcIndex);
    }
    if (pLocked != nullptr)
        pLocked->m_OutLock.Give();
    return XR_OK;
}

XSHORT XSequence::UpdateSeqOutputs()
{
    if (m_nExtraOut <= 0 || m_pOutRefs == nullptr || m_pOutVars == nullptr)
        return XR_OK;
    XSHORT nRes = XR_OK;
    // The own outputs are written as one group under this lock. UpdateSeqInputs of a reading task
    // takes the same lock, so it does not see a half-written value.
    m_OutLock.Take();
    for (XSHORT o = 0; o < m_nExtraOut; ++o) {
        const _XSOR& ref = m_pOutRefs[o];
        if (ref.nBlock == XIV_NOT_CONNECTED || (m_pOutVars[o].avi & XAVI_HELD))
            continue;
        const _XAV* pSrc = nullptr;
        // An output may pass on an input of the sequence directly, with no block between them.
        if (ref.nBlock == XIV_SEQUENCE_INPUT) {
            if (ref.nIndex >= 0 && ref.nIndex < m_nExtraIn && m_pInVars != nullptr)
                pSrc = &m_pInVars[ref.nIndex].xav;
        } else {
            XBlock* b = GetBlkAddr(ref.nBlock);
            if (b != nullptr && ref.nIndex >= 0 && ref.nIndex < b->GetOutCount())
                pSrc = b->GetOutAddr(ref.nIndex);
        }
        if (pSrc == nullptr)
            continue;
        // A failed copy does not stop the others; the first error is returned, and Main stores it
        // with index -1.
        XSHORT r = CopyAnyVar(&m_pOutVars[o], pSrc);
        if (XIsError(r) && nRes == XR_OK)
            nRes = r;
    }
    m_OutLock.Give();
    return nRes;
}

// ---- Diagnostics ------------------------------------------------------------------------

void XSequence::ResetDgnData()
{
    // Main calls this with m_DgnLock held, and other callers should do the same, since the fields
    // are cleared one after another.
    m_nErrBlkIndex = -1;
    m_nErrBlkCode = 0;
    m_llRunCount = 0;
    m_llStartCount = 0;
    m_llEndCount = 0;
    m_llLastRun = 0;
    m_llMinRun = XDGN_MIN_INIT;
    m_llMaxRun = 0;
    m_llTotalRun = 0;
}

void XSequence::PostMainDgn()
{
    // Needs the start time taken by Main in the same run and is called under m_DgnLock. After a
    // reset, runs of 50 and then 30 ticks leave a count of 2, a last run of 30, a total of 80 and
    // a maximum of 50. The average can be had as total divided by count.
    ++m_llRunCount;
    m_llEndCount = XExecCounter();
    m_llLastRun = m_llEndCount - m_llStartCount;
    m_llTotalRun += m_llLastRun;
    if (m_llLastRun < m_llMinRun)
        m_llMinRun = m_llLastRun;
    if (m_llLastRun > m_llMaxRun)
        m_llMaxRun = m_llLastRun;
}

// ---- Start-up ---------------------------------------------------------------------------

XBOOL InitXSeq(GRegistry* pRegistry)
{
    // The hooks and the driver seam are set before the class is registered, so they are in place
    // by the time the registry can create a sequence. A negative result of the registration is
    // turned into 0.
    XSetSeqHooks(&kSeqHooks);
    XSetIODriverSeam(&kDriverSeam);
    return pRegistry->RegisterClassW(&XSequence::s_XSequenceRgs) >= 0 ? 1 : 0;
}

XBOOL ExitXSeq(GRegistry*) { return 1; }
