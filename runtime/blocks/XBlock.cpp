// Function-block base: pins, descriptors, defaults and the input update.
#include "blocks/XBlock.h"

#include <algorithm>

#include "blocks/XBlockCont.h"
#include "platform/XStrings.h"

// ---- Default descriptors ------------------------------------------------------------------

const _XII XBlock::s_InInitDef = {
    u"", -1, {XIF_SIGNAL, XTM_ALL_BUT_STRING, -XPIN_MAX, XPIN_MAX, _XIV{-1, 0, XAVDef(0x0008)}}};
// Differs from s_InInitDef only in XIF_PARAM. GetInitInVar hands it out for inputs of a sequence
// at or after the first parameter index.
const _XII XBlock::s_ParInitDef = {
    u"", -1, {XIF_PARAM, XTM_ALL_BUT_STRING, -XPIN_MAX, XPIN_MAX, _XIV{-1, 0, XAVDef(0x0008)}}};
const _XOI XBlock::s_OutInitDef = {u"", -1, {XIF_HOLDABLE, 0, -XPIN_MAX, XPIN_MAX, XAVDef(0x0008)}};
const _XSI XBlock::s_StatInitDef = {u"", -1, {0, 0, -XPIN_MAX, XPIN_MAX, XAVDef(0x0008)}};
const _XABI XBlock::s_ArrInitDef = {u"", -1, {0xFFFF, 0, -XPIN_MAX, XPIN_MAX, _XABV{}}, nullptr};

namespace {

// Gives a String any-value copied from a descriptor its own text (the capacity becomes the
// copy's real size); other values are left alone.
void OwnDefaultText(_XAV* pAV)
{
    // The struct copy made by the Init...From methods leaves the pin sharing the table's text
    // pointer. Without a copy of its own, a later ReleaseText would free text that belongs to the
    // descriptor table.
    if (XAVType(pAV) != XAV_STRING)
        return;
    const XCHAR* s = pAV->av.xString;
    if (s == nullptr) {
        pAV->cap = 0;
        return;
    }
    XCHAR* pCopy = newstr(s);
    // The capacity counts the terminator, so "abc" gives 4. If newstr returns null, the pin gets a
    // null text with capacity 0.
    XLONG nCap = pCopy != nullptr ? xstrlen(s) + 1 : 0;
    // The capacity field is 16 bits wide, so a text of 70000 characters is recorded as 65535
    // instead of wrapping to a small number.
    XAVSetStringRaw(pAV, pCopy, static_cast<XWORD>(std::min<XLONG>(nCap, 0xFFFF)));
}

// The conversions of the per-tick path that need no saturation, done inline with exactly
// AnyVar2AnyVar's outcome (result 0, the destination's type word kept, the source's quality
// taken): the same numeric type (Bool excepted: its value is normalised), every integer
// or Float source into a Double, and an in-range Double into a Long. False for everything else.
inline bool FastConvert(_XAV* pDst, const _XAV* pSrc)
{
    const XSHORT nSrc = XAVType(pSrc);
    const XSHORT nDst = XAVType(pDst);
    // The range test relies on the numeric type codes lying without a gap from XAV_BYTE to
    // XAV_ERROR. Equal types outside that range, such as two Strings, end in one of the false
    // returns.
    if (nSrc == nDst && nSrc >= XAV_BYTE && nSrc <= XAV_ERROR) {
        pDst->av = pSrc->av;
    } else if (nDst == XAV_DOUBLE) {
        switch (nSrc) {
        case XAV_BYTE: pDst->av.xDouble = pSrc->av.xByte; break;
        case XAV_SHORT: pDst->av.xDouble = pSrc->av.xShort; break;
        case XAV_LONG: pDst->av.xDouble = pSrc->av.xLong; break;
        case XAV_WORD: pDst->av.xDouble = pSrc->av.xWord; break;
        case XAV_DWORD: pDst->av.xDouble = pSrc->av.xDWord; break;
        case XAV_FLOAT: pDst->av.xDouble = pSrc->av.xFloat; break;
        default: return false;
        }
    } else if (nDst == XAV_LONG && nSrc == XAV_DOUBLE) {
        const double v = pSrc->av.xDouble;
        // Written as a negated range so that NaN, which fails both comparisons, is turned away
        // too. 2147483647.5 lies above the upper limit and also goes to the general conversion.
        if (!(v >= -2147483648.0 && v <= 2147483647.0))
            return false;  // saturation and NaN: the general conversion
        // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2. The test above
        // keeps it in range, as an out-of-range cast would be undefined.
        pDst->av.xLong = static_cast<XLONG>(v);
    } else {
        return false;
    }
    // Reached only after a value was stored. Each false return leaves the destination untouched,
    // so the caller can pass the same pair on to AnyVar2AnyVar.
    XAVSetQuality(pDst, XAVQuality(pSrc));
    return true;
}

// Frees a String a live pin holds before it is overwritten with a default.
void ReleaseText(_XAV* pAV)
{
    if (XAVType(pAV) == XAV_STRING)
        ClearAnyVar(pAV);
}

}  // namespace

// Starts with no pins and no slices. The counts must be set before SetVariablePointers runs,
// because it takes a slice only for a count above zero.
XBlock::XBlock()
    : m_pInVars(nullptr), m_pOutVars(nullptr), m_pStatVars(nullptr), m_pArrVars(nullptr),
      m_nInCount(0), m_nOutCount(0), m_nStatCount(0), m_nArrCount(0)
{
}

// Frees neither the slices nor the texts in them: the pointers come from the caller of
// SetVariablePointers, which provides the storage.
XBlock::~XBlock() = default;

// ---- Paths ----------------------------------------------------------------------------------

XBOOL XBlock::GetBlockPath(XCHAR* buf, XSHORT size, XSHORT pin)
{
    if (!GetRootPath(buf, size))
        return 0;
    if (pin == -1)
        return 1;
    XLONG n = pin;
    const XCHAR* pszPin = nullptr;
    if (n < 0)
        return 0;
    // Pins are numbered through all four kinds: inputs, outputs, states, arrays. Each failed test
    // subtracts the count of the kind just passed. With 2 inputs and 3 outputs, pin 4 becomes 4 -
    // 2 = 2, which is output 2.
    if (n < m_nInCount) {
        pszPin = GetInName(static_cast<XSHORT>(n));
    } else if ((n -= m_nInCount) < m_nOutCount) {
        pszPin = GetOutName(static_cast<XSHORT>(n));
    } else if ((n -= m_nOutCount) < m_nStatCount) {
        pszPin = GetStatName(static_cast<XSHORT>(n));
    } else if ((n -= m_nStatCount) < m_nArrCount) {
        pszPin = GetArrName(static_cast<XSHORT>(n));
    } else {
        return 0;
    }
    // When the text does not fit the call returns 0, but buf may already hold the first part of
    // the path, so callers must go by the result.
    if (xstrcat(buf, static_cast<size_t>(size), u":") < 0)
        return 0;
    return xstrcat(buf, static_cast<size_t>(size), pszPin) < 0 ? 0 : 1;
}

XBOOL XBlock::GetBlockInPath(XCHAR* buf, XSHORT size, XSHORT i)
{
    if (buf == nullptr || size <= 0)
        return 0;
    // Cleared first so that an input without a connection yields 1 with an empty text, while a bad
    // index or an unresolved source yields 0.
    buf[0] = 0;
    if (i < 0 || i >= m_nInCount || m_pInVars == nullptr)
        return 0;
    const _XIV* pIn = m_pInVars + i;
    if (pIn->nSrcBlock == XIV_NOT_CONNECTED)
        return 1;
    XBlockCont* pSeq = GetOwnerSeq();
    if (pSeq == nullptr)
        return 0;
    // The source is an input of the owning sequence. Inputs come first in the numbering of
    // GetBlockPath, so the index serves as the pin number without an offset.
    if (pIn->nSrcBlock == XIV_SEQUENCE_INPUT)
        return pSeq->GetBlockPath(buf, size, pIn->nSrcIndex);
    XBlock* pSrc = pSeq->GetBlkAddr(pIn->nSrcBlock);
    if (pSrc == nullptr || pIn->nSrcIndex < 0 || pIn->nSrcIndex >= pSrc->GetOutCount())
        return 0;
    // Outputs follow the inputs in the pin numbering, hence the offset: output 1 of a source with
    // 4 inputs is pin 5.
    return pSrc->GetBlockPath(buf, size,
                              static_cast<XSHORT>(pIn->nSrcIndex + pSrc->GetInCount()));
}

// ---- Names and descriptors ------------------------------------------------------------------

const XCHAR* XBlock::GetInName(XSHORT i)
{
    // The range check comes before the lookup, so an override of GetInitInAddr is not asked here
    // for an index outside the inputs.
    const _XII* d = (i >= 0 && i < m_nInCount) ? GetInitInAddr(i) : nullptr;
    return d != nullptr ? d->pszName : nullptr;
}

const XCHAR* XBlock::GetOutName(XSHORT i)
{
    const _XOI* d = (i >= 0 && i < m_nOutCount) ? GetInitOutAddr(i) : nullptr;
    return d != nullptr ? d->pszName : nullptr;
}

const XCHAR* XBlock::GetStatName(XSHORT i)
{
    const _XSI* d = (i >= 0 && i < m_nStatCount) ? GetInitStatAddr(i) : nullptr;
    return d != nullptr ? d->pszName : nullptr;
}

const XCHAR* XBlock::GetArrName(XSHORT i)
{
    const _XABI* d = (i >= 0 && i < m_nArrCount) ? GetInitArrAddr(i) : nullptr;
    return d != nullptr ? d->pszName : nullptr;
}

// The base has no descriptor tables. Null here makes the name getters return null and makes the
// GetInit...Var methods build a descriptor from the generic defaults and the live pin.
const _XII* XBlock::GetInitInAddr(XSHORT) { return nullptr; }
const _XOI* XBlock::GetInitOutAddr(XSHORT) { return nullptr; }
const _XSI* XBlock::GetInitStatAddr(XSHORT) { return nullptr; }
const _XABI* XBlock::GetInitArrAddr(XSHORT) { return nullptr; }

// SetVariablePointers calls these four when bInit is set. Left empty, they keep whatever the
// slices already contain.
void XBlock::InitBlockInputs() {}
void XBlock::InitBlockOutputs() {}
void XBlock::InitBlockStatVars() {}
void XBlock::InitBlockArrays() {}

XSHORT XBlock::GetInParCount()
{
    // Counts from the first input flagged XIF_PARAM to the end, so parameters are expected to come
    // last. With 5 inputs and the first flag at index 3 the result is 2.
    for (XSHORT i = 0; i < m_nInCount; ++i) {
        const _XII* d = GetInitInAddr(i);
        if (d != nullptr && (d->Cfg.wFlags & XIF_PARAM))
            return static_cast<XSHORT>(m_nInCount - i);
    }
    return 0;
}

XBOOL XBlock::GetInitInVar(XSHORT i, _XII* pOut)
{
    if (pOut == nullptr || i < 0 || i >= m_nInCount)
        return 0;
    if (const _XII* d = GetInitInAddr(i)) {
        *pOut = *d;
        return 1;
    }
    bool bPar = false;
    // A sequence without a descriptor for the pin learns from the hook where its parameters begin;
    // a negative index means it has none.
    if (GetClassFlags() & XCF_SEQUENCE) {
        XSHORT nFirst = XGetSeqHooks()->pfnSeqParFirst(this);
        bPar = nFirst >= 0 && i >= nFirst;
    }
    *pOut = bPar ? s_ParInitDef : s_InInitDef;
    // Only the type word comes from the live pin, so the descriptor reports the pin's real type
    // while the value and limits stay those of the generic default.
    if (m_pInVars != nullptr)
        pOut->Cfg.xDefault.xav.avi = m_pInVars[i].xav.avi;
    return 1;
}

XBOOL XBlock::GetInitOutVar(XSHORT i, _XOI* pOut)
{
    if (pOut == nullptr || i < 0 || i >= m_nOutCount)
        return 0;
    if (const _XOI* d = GetInitOutAddr(i)) {
        *pOut = *d;
        return 1;
    }
    *pOut = s_OutInitDef;
    if (m_pOutVars != nullptr)
        pOut->Cfg.xDefault.avi = m_pOutVars[i].avi;
    return 1;
}

XBOOL XBlock::GetInitStatVar(XSHORT i, _XSI* pOut)
{
    if (pOut == nullptr || i < 0 || i >= m_nStatCount)
        return 0;
    if (const _XSI* d = GetInitStatAddr(i)) {
        *pOut = *d;
        return 1;
    }
    *pOut = s_StatInitDef;
    if (m_pStatVars != nullptr)
        pOut->Cfg.xDefault.avi = m_pStatVars[i].avi;
    return 1;
}

XBOOL XBlock::GetInitArrVar(XSHORT i, _XABI* pOut)
{
    if (pOut == nullptr || i < 0 || i >= m_nArrCount)
        return 0;
    if (const _XABI* d = GetInitArrAddr(i)) {
        *pOut = *d;
        return 1;
    }
    *pOut = s_ArrInitDef;
    // Unlike the other three kinds, the whole live array record is copied, so the result's data
    // pointer refers to the running array and not to a copy of it.
    if (m_pArrVars != nullptr)
        pOut->Cfg.xDefault = m_pArrVars[i];
    return 1;
}

// ---- Slices -------------------------------------------------------------------------------

void XBlock::GetVariableCounts(XSHORT* pnIn, XSHORT* pnOut, XSHORT* pnStat, XSHORT* pnArr)
{
    if (pnIn != nullptr)
        *pnIn = m_nInCount;
    if (pnOut != nullptr)
        *pnOut = m_nOutCount;
    if (pnStat != nullptr)
        *pnStat = m_nStatCount;
    if (pnArr != nullptr)
        *pnArr = m_nArrCount;
}

void XBlock::SetVariablePointers(_XIV** ppIn, _XOV** ppOut, _XSV** ppStat, _XABV** ppArr,
                                 XBYTE bInit)
{
    // Each block takes its slice at the shared cursor and moves it past its own pins: after a
    // block with 3 inputs the next one starts 3 entries on. Blocks must therefore be passed in a
    // fixed order, over arrays sized for the sum of their counts.
    if (m_nInCount > 0 && ppIn != nullptr) {
        m_pInVars = *ppIn;
        *ppIn += m_nInCount;
    }
    if (m_nOutCount > 0 && ppOut != nullptr) {
        m_pOutVars = *ppOut;
        *ppOut += m_nOutCount;
    }
    if (m_nStatCount > 0 && ppStat != nullptr) {
        m_pStatVars = *ppStat;
        *ppStat += m_nStatCount;
    }
    if (m_nArrCount > 0 && ppArr != nullptr) {
        m_pArrVars = *ppArr;
        *ppArr += m_nArrCount;
    }
    // Runs after all four slices are set, since the Init methods write through these pointers and
    // may touch more than one kind.
    if (bInit) {
        InitBlockInputs();
        InitBlockOutputs();
        InitBlockStatVars();
        InitBlockArrays();
    }
}

void XBlock::GetVariablePointers(_XIV** ppIn, _XOV** ppOut, _XSV** ppStat, _XABV** ppArr)
{
    if (ppIn != nullptr)
        *ppIn = m_pInVars;
    if (ppOut != nullptr)
        *ppOut = m_pOutVars;
    if (ppStat != nullptr)
        *ppStat = m_pStatVars;
    if (ppArr != nullptr)
        *ppArr = m_pArrVars;
}

void XBlock::GetArrSize(XSHORT i, XLONG* plNormal, XLONG* plPersistent)
{
    XLONG lNormal = 0;
    XLONG lPersistent = 0;
    // A bad index or a missing slice reports 0 for both sizes. Otherwise at most one of them is
    // nonzero, chosen by XAF_PERSISTENT, and a negative byte size counts as 0.
    if (i >= 0 && i < m_nArrCount && m_pArrVars != nullptr) {
        const _XABV* a = m_pArrVars + i;
        XLONG lSize = std::max<XLONG>(a->lByteSize, 0);
        (a->wFlags & XAF_PERSISTENT ? lPersistent : lNormal) = lSize;
    }
    if (plNormal != nullptr)
        *plNormal = lNormal;
    if (plPersistent != nullptr)
        *plPersistent = lPersistent;
}

void XBlock::SetArrDataPtr(XSHORT i, XBYTE** ppNormal, XBYTE** ppPersistent)
{
    if (i < 0 || i >= m_nArrCount || m_pArrVars == nullptr)
        return;
    _XABV* a = m_pArrVars + i;
    // Uses the same flag and the same clamping as GetArrSize, so buffers sized from its sums match
    // the cursor movement here. Changing one method without the other would make arrays overrun
    // their buffer.
    XBYTE** ppCursor = (a->wFlags & XAF_PERSISTENT) ? ppPersistent : ppNormal;
    if (ppCursor == nullptr)
        return;
    // Arrays are packed end to end with no padding: one of 100 bytes moves the cursor by exactly
    // 100.
    a->pData = *ppCursor;
    *ppCursor += std::max<XLONG>(a->lByteSize, 0);
}

// ---- Defaults from tables -------------------------------------------------------------------

void XBlock::InitInputsFrom(const _XII* pTable, XSHORT n)
{
    if (pTable == nullptr || m_pInVars == nullptr)
        return;
    // A table longer than the block's pin count is cut off, and pins beyond a shorter table keep
    // their values.
    n = std::min(n, m_nInCount);
    for (XSHORT i = 0; i < n; ++i) {
        _XIV* p = m_pInVars + i;
        // Must come before the assignment, which would otherwise lose the only pointer to the old
        // text. It reads the pin's type word, so the slice has to hold valid values already. The
        // assignment replaces the connection along with the value.
        ReleaseText(&p->xav);
        *p = pTable[i].Cfg.xDefault;
        OwnDefaultText(&p->xav);
    }
}

void XBlock::InitOutputsFrom(const _XOI* pTable, XSHORT n)
{
    if (pTable == nullptr || m_pOutVars == nullptr)
        return;
    n = std::min(n, m_nOutCount);
    for (XSHORT i = 0; i < n; ++i) {
        // Same order as for inputs: free the old text, copy the default, then give the pin its own
        // text.
        ReleaseText(m_pOutVars + i);
        m_pOutVars[i] = pTable[i].Cfg.xDefault;
        OwnDefaultText(m_pOutVars + i);
    }
}

void XBlock::InitStatsFrom(const _XSI* pTable, XSHORT n)
{
    if (pTable == nullptr || m_pStatVars == nullptr)
        return;
    n = std::min(n, m_nStatCount);
    for (XSHORT i = 0; i < n; ++i) {
        ReleaseText(m_pStatVars + i);
        m_pStatVars[i] = pTable[i].Cfg.xDefault;
        OwnDefaultText(m_pStatVars + i);
    }
}

void XBlock::InitArraysFrom(const _XABI* pTable, XSHORT n)
{
    if (pTable == nullptr || m_pArrVars == nullptr)
        return;
    // Arrays need no text handling, but the copy replaces the data pointer too, so SetArrDataPtr
    // has to run after this.
    n = std::min(n, m_nArrCount);
    for (XSHORT i = 0; i < n; ++i)
        m_pArrVars[i] = pTable[i].Cfg.xDefault;
}

// ---- Input update ---------------------------------------------------------------------------

const _XAV* XBlock::SourceOf(const _XIV* pIn) const
{
    const XBlockCont* pSeq = GetOwnerSeq();
    if (pSeq == nullptr)
        return nullptr;
    const XSHORT nIdx = pIn->nSrcIndex;
    // An input can be fed by an input of the owning sequence or by an output of a block inside it.
    // The result points at the live value, and null tells UpdateInput that the connection cannot
    // be resolved.
    if (pIn->nSrcBlock == XIV_SEQUENCE_INPUT) {
        if (nIdx < 0 || nIdx >= pSeq->m_nInCount || pSeq->m_pInVars == nullptr)
            return nullptr;
        return &pSeq->m_pInVars[nIdx].xav;
    }
    const XBlock* pSrc = pSeq->GetBlkAddr(pIn->nSrcBlock);
    if (pSrc == nullptr || nIdx < 0 || nIdx >= pSrc->m_nOutCount || pSrc->m_pOutVars == nullptr)
        return nullptr;
    return pSrc->m_pOutVars + nIdx;
}

XSHORT XBlock::UpdateInput(_XIV* pIn, const _XIC* pCfg)
{
    // Compares against the whole mask, so every bit of XIF_WATCHED_PARAM must be set, not just one
    // of them.
    const bool bWatched = (pCfg->wFlags & XIF_WATCHED_PARAM) == XIF_WATCHED_PARAM;
    const XWORD avi = pIn->xav.avi;
    bool bChanged = false;
    // The written mark is consumed here, so one write to the parameter is reported as one change,
    // even when the input is held or not connected.
    if (bWatched && (avi & XAVI_WRITTEN)) {
        bChanged = true;
        pIn->xav.avi = static_cast<XWORD>(avi & ~XAVI_WRITTEN);
    }
    if (pIn->nSrcBlock == XIV_NOT_CONNECTED || (avi & XAVI_HELD))
        return bChanged ? XR_PARAM_CHANGED : XR_OK;

    const _XAV* pSrc = SourceOf(pIn);
    // A change already noted takes precedence over the connection error, and over the type error
    // below.
    if (pSrc == nullptr)
        return bChanged ? XR_PARAM_CHANGED : XR_INPUT_CONNECTION;
    // wTypes has one bit per type code: a source of type 5 is accepted only if bit 5 (0x20) is
    // set.
    if (((pCfg->wTypes >> XAVType(pSrc)) & 1) == 0)
        return bChanged ? XR_PARAM_CHANGED : XR_INVALID_VAR_TYPE;

    if (!bWatched)
        return FastConvert(&pIn->xav, pSrc) ? XRESULT{XR_OK} : AnyVar2AnyVar(&pIn->xav, pSrc);

    _XAV old{};
    // Keeps the value from before the conversion for the comparison. It may own a text, so every
    // path from here must reach the ClearAnyVar below.
    CopyAnyVar(&old, &pIn->xav);
    XSHORT nRes = AnyVar2AnyVar(&pIn->xav, pSrc);
    if (nRes == XR_OK && !bChanged) {
        // Two null Strings count as equal without asking AnyVarCompare.
        const bool bBothNull = XAVType(&old) == XAV_STRING && old.av.xString == nullptr &&
                               XAVType(&pIn->xav) == XAV_STRING &&
                               pIn->xav.av.xString == nullptr;
        // Any result other than XR_OK counts as a change, not only a plain difference.
        if (!bBothNull && AnyVarCompare(&old, &pIn->xav) != XR_OK)
            bChanged = true;
    }
    ClearAnyVar(&old);
    return bChanged ? static_cast<XSHORT>(XR_PARAM_CHANGED) : nRes;
}

XSHORT XBlock::UpdateBlockInputs(const _XII* pTable)
{
    if (m_nInCount > 0 && m_pInVars == nullptr)
        return XR_ASSERTION;
    // Fast paths of the common cases, with UpdateInput's results: an input that is not
    // connected (or is held) and not a written watched parameter keeps its value (0); a signal
    // connected to a block output of its own numeric type takes the value and its quality
    // (0). The first input that needs more goes with the rest to the general path. The loop
    // makes no call, so a block whose inputs all take a fast path costs a few loads each.
    const XBlockCont* pSeq = GetOwnerSeq();
    const XSHORT nInCount = m_nInCount;
    _XIV* const pInVars = m_pInVars;
    for (XSHORT i = 0; i < nInCount; ++i) {
        // Without a table every input is treated as an unwatched signal with the generic type
        // mask.
        const _XIC* pCfg = pTable != nullptr ? &pTable[i].Cfg : &s_InInitDef.Cfg;
        // Inputs before i are finished and gave 0, so the general path resumes at i and its result
        // can stand for the whole block.
        if (!FastUpdateInput(pSeq, pInVars + i, pCfg->wFlags, pCfg->wTypes))
            return UpdateInputsFrom(pTable, i);
    }
    return XR_OK;
}

XSHORT XBlock::UpdateInputsFrom(const _XII* pTable, XSHORT nFirst)
{
    bool bAnyChanged = false;
    // Holds the first result that is neither XR_OK nor a parameter change. Later inputs are still
    // updated, so one bad connection does not stop the rest.
    XSHORT nKept = XR_OK;
    for (XSHORT i = nFirst; i < m_nInCount; ++i) {
        const _XIC* pCfg = pTable != nullptr ? &pTable[i].Cfg : &s_InInitDef.Cfg;
        XSHORT r = UpdateInput(m_pInVars + i, pCfg);
        if (r == XR_PARAM_CHANGED)
            bAnyChanged = true;
        else if (r != XR_OK && nKept == XR_OK)
            nKept = r;
    }
    // Many changed parameters lead to a single OnParamChange call. A kept error suppresses the
    // call and is returned instead; a kept result that is not an error gives way to what
    // OnParamChange returns.
    if (bAnyChanged && !XIsError(nKept))
        return OnParamChange();
    return nKept;
}

XSHORT XBlock::OnParamChange()
{
    // Clears the written mark on all inputs, including those UpdateInput leaves alone because they
    // are not watched.
    if (m_pInVars != nullptr) {
        for (XSHORT i = 0; i < m_nInCount; ++i)
            m_pInVars[i].xav.avi = static_cast<XWORD>(m_pInVars[i].xav.avi & ~XAVI_WRITTEN);
    }
    return XR_PARAM_CHANGED;
}

// The base class registers nothing, so both only report success.
XBOOL InitXBlock(GRegistry*) { return 1; }
XBOOL ExitXBlock(GRegistry*) { return 1; }
