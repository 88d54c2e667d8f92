// Block workspace.
#include "items/DBlockWS.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "blocks/XBlock.h"
#include "blocks/XPins.h"
#include "executive/XSequence.h"
#include "platform/OSSync.h"
#include "platform/XResult.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"
#include "platform/XStrings.h"

namespace {

// Atomic because the source can be exchanged while a Popup call is reading it; null means that no
// help texts are available.
std::atomic<PFN_DPOPUPTEXT> s_pfnPopup{nullptr};

// {34E2C41A-9D41-4E6B-A7C2-5B13E8F06D27}: the basic library's CNE block.
const _XCLSID kCneClsid = {0x34E2C41A, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};

void SetErrorValue(_XAV* p, XSHORT nCode)
{
    // The old content is released first, since overwriting the type of a string value would lose
    // its memory.
    ClearAnyVar(p);
    p->avi = XAviOfType(XAV_ERROR);
    XAVSetError(p, nCode);
}

// Adds the counts of the groups whose bit is set in wParts, where group g has the bit wFirstBit <<
// g. Counts 3, 2, 4, 1 with groups 0 and 2 requested give 7. An empty sum becomes -1, which means
// no array, and a sum too large for XSHORT is capped at 32767.
XSHORT Sum(XWORD wParts, XWORD wFirstBit, const XSHORT* pCounts, XSHORT nGroups)
{
    XLONG n = 0;
    for (XSHORT g = 0; g < nGroups; ++g) {
        if (wParts & (wFirstBit << g))
            n += pCounts[g];
    }
    return n == 0 ? XSHORT(-1) : static_cast<XSHORT>(std::min<XLONG>(n, 0x7FFF));
}

// nSize counts characters including the terminator, so "abcdef" into a buffer of 4 gives "abc". A
// null text gives an empty string.
void CopyText(XCHAR* buf, XLONG nSize, const XCHAR* s)
{
    if (buf == nullptr || nSize <= 0)
        return;
    XLONG i = 0;
    for (; s != nullptr && s[i] != 0 && i < nSize - 1; ++i)
        buf[i] = s[i];
    buf[i] = 0;
}

}  // namespace

// Returns the previous source, so that a caller can put it back later.
PFN_DPOPUPTEXT DSetPopupTextSource(PFN_DPOPUPTEXT pfn) { return s_pfnPopup.exchange(pfn); }

// Makes a workspace without arrays that only knows which parts it wants; CopyData or DLoad fills
// it later.
DBlockWS::DBlockWS(XWORD wParts) : m_pVars(nullptr), m_pCfgs(nullptr), m_ppNames(nullptr), m_pConns(nullptr)
{
    // Reset frees the arrays, so the pointers must have been set to null in the initializer list.
    // It also clears m_wParts, which is why the parts are stored after it.
    Reset();
    m_wParts = wParts;
}

DBlockWS::DBlockWS(DBrowser* pBrowser, const DItemID* pID, XWORD wParts)
    : m_pVars(nullptr), m_pCfgs(nullptr), m_ppNames(nullptr), m_pConns(nullptr)
{
    Reset();
    m_pBrowser = pBrowser;
    m_ID = *pID;
    m_wParts = wParts;
    // A constructor cannot return a code, so the outcome of Build is kept in m_nResult.
    m_nResult = Build(pBrowser);
}

// Copies the arrays in depth, while the browser, object and task pointers are shared with the
// source and not owned by either. The counts, the kind and the parts must be copied before
// AllocateWS, which derives the array sizes from them.
DBlockWS::DBlockWS(const DBlockWS& o) : m_pVars(nullptr), m_pCfgs(nullptr), m_ppNames(nullptr), m_pConns(nullptr)
{
    Reset();
    m_nResult = o.m_nResult;
    m_pBrowser = o.m_pBrowser;
    m_ID = o.m_ID;
    m_Ptrs = o.m_Ptrs;
    m_nKind = o.m_nKind;
    m_pObj = o.m_pObj;
    m_pTask = o.m_pTask;
    m_wParts = o.m_wParts;
    m_ts = o.m_ts;
    m_nIn = o.m_nIn;
    m_nOut = o.m_nOut;
    m_nPar = o.m_nPar;
    m_nStat = o.m_nStat;
    m_nFirstPar = o.m_nFirstPar;
    m_wRTFlags = o.m_wRTFlags;
    m_wClassFlags = o.m_wClassFlags;
    m_Clsid = o.m_Clsid;
    if (AllocateWS() != XR_OK) {
        m_nResult = XR_NO_MEMORY;
        return;
    }
    for (XSHORT i = 0; i < m_nVars; ++i)
        CopyAnyVar(m_pVars + i, o.m_pVars + i);
    for (XSHORT i = 0; i < m_nCfgs; ++i)
        m_pCfgs[i] = o.m_pCfgs[i];
    for (XSHORT i = 0; i < m_nNames; ++i) {
        // A null name in the source stays null. A failed copy is noted in m_nResult and the loop
        // goes on, leaving the entry null for FreeWS to handle.
        if (o.m_ppNames[i] != nullptr && (m_ppNames[i] = newstr(o.m_ppNames[i])) == nullptr)
            m_nResult = XR_NO_MEMORY;
    }
    for (XSHORT i = 0; i < m_nConns; ++i)
        m_pConns[i] = o.m_pConns[i];
}

DBlockWS::~DBlockWS() { FreeWS(); }

// Releases the four arrays and returns to the state without any. The element counts are needed to
// clear the values and names, so they are reset last. The parts are cleared too, so a caller that
// still needs them must set them again afterwards, as DLoad does.
void DBlockWS::FreeWS()
{
    if (m_pVars != nullptr) {
        // Values can own memory, for instance strings, which delete[] on the array would not
        // release.
        for (XSHORT i = 0; i < m_nVars; ++i)
            ClearAnyVar(m_pVars + i);
        delete[] m_pVars;
    }
    if (m_ppNames != nullptr) {
        for (XSHORT i = 0; i < m_nNames; ++i)
            deletestr(m_ppNames[i]);
        delete[] m_ppNames;
    }
    delete[] m_pCfgs;
    delete[] m_pConns;
    m_pVars = nullptr;
    m_pCfgs = nullptr;
    m_ppNames = nullptr;
    m_pConns = nullptr;
    m_nVars = m_nCfgs = m_nNames = m_nConns = -1;
    m_wParts = 0;
}

void DBlockWS::Reset()
{
    FreeWS();
    m_nResult = 0;
    m_pBrowser = nullptr;
    m_ID.Reset();
    m_Ptrs.Reset();
    m_nKind = -1;
    m_pObj = nullptr;
    m_pTask = nullptr;
    m_ts = 0;
    m_nIn = m_nOut = m_nPar = m_nStat = m_nFirstPar = -1;
    m_wRTFlags = 0;
    m_wClassFlags = 0;
    m_Clsid = _XCLSID{};
}

// Groups are numbered 0 inputs, 1 outputs, 2 parameters and 3 states throughout this class. A
// count of -1, not yet known, reads as 0 here.
XSHORT DBlockWS::GroupCount(XSHORT g) const
{
    const XSHORT n = g == 0 ? m_nIn : g == 1 ? m_nOut : g == 2 ? m_nPar : m_nStat;
    return n < 0 ? XSHORT(0) : n;
}

// Creates one array per kind of part, each holding its requested groups one after another in group
// order. It does not free earlier arrays, so it may be called only when there are none. On failure
// the arrays made so far stay and are released by FreeWS.
XSHORT DBlockWS::AllocateWS()
{
    const XSHORT counts[4] = {GroupCount(0), GroupCount(1), GroupCount(2), GroupCount(3)};
    m_nVars = Sum(m_wParts, DWS_IN_VALUES, counts, 4);
    m_nCfgs = Sum(m_wParts, DWS_IN_CFGS, counts, 4);
    m_nNames = Sum(m_wParts, DWS_IN_NAMES, counts, 4);
    // The outputs of a plain block have no source connection; only those of a task or sequence
    // refer to an inner block. States have none at all, hence three groups.
    const XSHORT conns[3] = {counts[0], static_cast<XSHORT>(m_nKind == DIK_BLOCK ? 0 : counts[1]), counts[2]};
    m_nConns = Sum(m_wParts, DWS_IN_CONNS, conns, 3);
    if (m_nVars > 0) {
        m_pVars = new (std::nothrow) _XAV[static_cast<size_t>(m_nVars)]();
        if (m_pVars == nullptr)
            return XR_NO_MEMORY;
        // Until GetWSValues has run, a reader sees an error value and not a plausible zero.
        for (XSHORT i = 0; i < m_nVars; ++i)
            SetErrorValue(m_pVars + i, XR_DATA_NOT_READY);
    }
    if (m_nCfgs > 0) {
        m_pCfgs = new (std::nothrow) _DCP[static_cast<size_t>(m_nCfgs)]();
        if (m_pCfgs == nullptr)
            return XR_NO_MEMORY;
        // Help number -1 stays in place for pins whose configuration cannot be read.
        for (XSHORT i = 0; i < m_nCfgs; ++i)
            m_pCfgs[i].lHelp = -1;
    }
    if (m_nNames > 0) {
        m_ppNames = new (std::nothrow) XCHAR*[static_cast<size_t>(m_nNames)]();
        if (m_ppNames == nullptr)
            return XR_NO_MEMORY;
    }
    if (m_nConns > 0) {
        m_pConns = new (std::nothrow) _XOR[static_cast<size_t>(m_nConns)]();
        if (m_pConns == nullptr)
            return XR_NO_MEMORY;
    }
    return XR_OK;
}

// Returns null when the group was not requested, has no connections or does not reach index i.
// Otherwise it skips the requested groups before g. With 3 inputs, 2 outputs and all parts
// requested, parameter 1 of a sequence is at 3 + 2 + 1 = 6, and that of a plain block at 3 + 1 =
// 4.
_XOR* DBlockWS::ConnAt(XSHORT g, XSHORT i)
{
    if (m_pConns == nullptr || !(m_wParts & (DWS_IN_CONNS << g)) || (g == 1 && m_nKind == DIK_BLOCK) || i < 0 ||
        i >= GroupCount(g))
        return nullptr;
    XSHORT pos = i;
    for (XSHORT k = 0; k < g; ++k) {
        if ((m_wParts & (DWS_IN_CONNS << k)) && !(k == 1 && m_nKind == DIK_BLOCK))
            pos = static_cast<XSHORT>(pos + GroupCount(k));
    }
    // The total can have been capped by Sum, so the position is checked against the real array
    // size as well.
    return pos < m_nConns ? m_pConns + pos : nullptr;
}

// Finds the item and reads everything about it that does not change with each run: counts, class,
// connections, configurations and names. The values are left to GetWSValues. Every early return
// leaves a state that the destructor can release.
XSHORT DBlockWS::Build(DBrowser* pBrowser)
{
    m_nKind = m_ID.GetKind();
    if (m_ID.IsError() || m_nKind < DIK_TASK || m_nKind > DIK_BLOCK)
        return XR_INVALID_OBJECT_TYPE;
    DExecGuard guard;
    if (!guard.Take(m_ID.IsAlternative() != 0))
        return XR_TIMEOUT;
    const XSHORT r = pBrowser->FindItemPtrs(&m_ID, &m_Ptrs);
    if (XIsError(r))
        return r;
    // A sequence nested in a task is replaced by its owner task, whose run lock GetWSValues will
    // take.
    m_pTask = m_Ptrs.GetSequence();
    if (m_pTask != nullptr && m_pTask->GetOwnerTask() != nullptr)
        m_pTask = m_pTask->GetOwnerTask();
    m_pObj = (m_nKind == DIK_TASK || m_nKind == DIK_QTASK) ? m_Ptrs.GetSequence() : m_Ptrs.GetBlock();
    if (m_pObj == nullptr)
        return XR_INVALID_OBJECT_TYPE;
    // From here on a null pSeq stands for a plain block. Tasks and sequences are described by
    // their extra pins, blocks by their ordinary ones.
    XSequence* pSeq = m_nKind == DIK_BLOCK ? nullptr : dynamic_cast<XSequence*>(m_pObj);
    if (m_nKind != DIK_BLOCK && pSeq == nullptr)
        return XR_INVALID_OBJECT_TYPE;

    m_nIn = m_nPar = 0;
    if (m_wParts & DWS_IN_OR_PAR) {
        if (pSeq != nullptr) {
            // Parameters are counted among the inputs and follow them: 5 inputs of which 2 are
            // parameters give m_nIn = 3, m_nPar = 2 and a first parameter index of 3.
            m_nPar = pSeq->GetExtraParCount();
            m_nIn = static_cast<XSHORT>(pSeq->GetExtraInCount() - m_nPar);
        } else {
            m_nPar = m_pObj->GetInParCount();
            m_nIn = static_cast<XSHORT>(m_pObj->GetInCount() - m_nPar);
        }
        if (m_nIn < 0 || m_nPar < 0)
            return XR_INVALID_PARAM;
    }
    m_nFirstPar = m_nIn;
    m_nOut = pSeq != nullptr ? pSeq->GetExtraOutCount() : m_pObj->GetOutCount();
    m_nStat = pSeq != nullptr ? XSHORT(0) : m_pObj->GetStatCount();
    if (AllocateWS() != XR_OK)
        return XR_NO_MEMORY;

    if (m_wParts & DWS_CLASS) {
        m_wClassFlags = m_pObj->GetClassFlags();
        const _XCLSID* p = m_pObj->GetClassClsid(&g_Registry);
        m_Clsid = p != nullptr ? *p : _XCLSID{};
    }
    // Connections.
    for (XSHORT i = 0; i < m_nIn; ++i) {
        // GetInConn gives null when the connections of this group were not requested, so the loops
        // need no test of the parts.
        if (_XOR* c = GetInConn(i))
            *c = _XOR{m_pObj->GetInAddr(i)->nSrcBlock, m_pObj->GetInAddr(i)->nSrcIndex};
    }
    for (XSHORT i = 0; i < m_nPar; ++i) {
        if (_XOR* c = GetParConn(i))
            *c = _XOR{m_pObj->GetInAddr(static_cast<XSHORT>(m_nFirstPar + i))->nSrcBlock,
                      m_pObj->GetInAddr(static_cast<XSHORT>(m_nFirstPar + i))->nSrcIndex};
    }
    for (XSHORT i = 0; pSeq != nullptr && i < m_nOut; ++i) {
        if (_XOR* c = GetOutConn(i)) {
            XSHORT b = 0, k = 0;
            pSeq->GetExtraOutRef(i, &b, &k);
            *c = _XOR{b, k};
        }
    }
    // Configurations, with the range of an untyped default narrowed to the live type's.
    auto narrow = [](_DCP* c, XWORD wDefaultAvi, const _XAV* pLive) {
        double lo = 0, hi = 0;
        if (wDefaultAvi <= 0x0FFF && GetTypeRange(XAVType(pLive), &lo, &hi)) {
            c->dMin = std::max(c->dMin, lo);
            c->dMax = std::min(c->dMax, hi);
        }
    };
    // nPin counts over inputs and parameters together, so parameters are passed with m_nFirstPar
    // added. A pin without initial data keeps the defaults from AllocateWS.
    auto inCfg = [&](_DCP* c, XSHORT nPin) {
        _XII d;
        if (c == nullptr || !m_pObj->GetInitInVar(nPin, &d))
            return;
        *c = _DCP{d.lHelp, d.Cfg.wFlags, d.Cfg.wTypes, d.Cfg.dMin, d.Cfg.dMax};
        narrow(c, d.Cfg.xDefault.xav.avi, &m_pObj->GetInAddr(nPin)->xav);
    };
    for (XSHORT i = 0; i < m_nIn; ++i)
        inCfg(GetInCfg(i), i);
    for (XSHORT i = 0; i < m_nPar; ++i)
        inCfg(GetParCfg(i), static_cast<XSHORT>(m_nFirstPar + i));
    for (XSHORT i = 0; i < m_nOut; ++i) {
        _DCP* c = GetOutCfg(i);
        _XOI d;
        // Outputs and states have no set of accepted types, so wTypes is 0 for them.
        if (c != nullptr && m_pObj->GetInitOutVar(i, &d)) {
            *c = _DCP{d.lHelp, d.Cfg.wFlags, 0, d.Cfg.dMin, d.Cfg.dMax};
            narrow(c, d.Cfg.xDefault.avi, m_pObj->GetOutAddr(i));
        }
    }
    for (XSHORT i = 0; i < m_nStat; ++i) {
        _DCP* c = GetStatCfg(i);
        _XSI d;
        if (c != nullptr && m_pObj->GetInitStatVar(i, &d)) {
            *c = _DCP{d.lHelp, d.Cfg.wFlags, 0, d.Cfg.dMin, d.Cfg.dMax};
            narrow(c, d.Cfg.xDefault.avi, m_pObj->GetStatAddr(i));
        }
    }
    // Names.
    auto setName = [&](XSHORT g, XSHORT i, const XCHAR* s) -> bool {
        XCHAR** pp = Group(m_ppNames, m_nNames, DWS_IN_NAMES, g, i);
        if (pp == nullptr)
            return true;
        *pp = newstr(s != nullptr ? s : u"");
        return *pp != nullptr;
    };
    for (XSHORT i = 0; i < m_nIn; ++i) {
        if (!setName(0, i, pSeq != nullptr ? pSeq->GetExtraInName(i) : m_pObj->GetInName(i)))
            return XR_NO_MEMORY;
    }
    for (XSHORT i = 0; i < m_nOut; ++i) {
        if (!setName(1, i, pSeq != nullptr ? pSeq->GetExtraOutName(i) : m_pObj->GetOutName(i)))
            return XR_NO_MEMORY;
    }
    for (XSHORT i = 0; i < m_nPar; ++i) {
        const XSHORT k = static_cast<XSHORT>(m_nFirstPar + i);
        if (!setName(2, i, pSeq != nullptr ? pSeq->GetExtraInName(k) : m_pObj->GetInName(k)))
            return XR_NO_MEMORY;
    }
    for (XSHORT i = 0; i < m_nStat; ++i) {
        if (!setName(3, i, m_pObj->GetStatName(i)))
            return XR_NO_MEMORY;
    }
    return XR_OK;
}

// Refreshes the values, run-time flags and time stamp from the live object and can be called
// repeatedly after Build. XR_FALSE says that the workspace holds no values to refresh.
XSHORT DBlockWS::GetWSValues()
{
    if (m_pVars == nullptr || !(m_wParts & 0x000F))
        return XR_FALSE;
    // A workspace filled by DLoad has no live object, so it ends here.
    if (m_pObj == nullptr || m_pTask == nullptr)
        return XR_INVALID_OBJECT_TYPE;
    DExecGuard guard;
    if (!guard.Take(m_Ptrs.IsAlternative() != 0))
        return XR_TIMEOUT;
    // The pointers were found in an earlier call, under a guard that has ended since, so they are
    // checked again before use.
    const XSHORT c = DBrowser::CheckItemPtrs(&m_Ptrs);
    if (XIsError(c))
        return c;
    OSMutex& lock = m_pTask->GetRunLock();
    // One hold of the run lock covers all groups, so the values belong together. The lock is given
    // back by hand below, so a return added in between would leave it taken.
    if (!lock.Take(DITEM_LOCK_TIMEOUT))
        return XR_TIMEOUT;
    m_wRTFlags = m_pObj->GetRTFlags();
    for (XSHORT i = 0; i < m_nIn; ++i) {
        if (_XAV* p = GetInAvAddr(i))
            CopyAnyVar(p, &m_pObj->GetInAddr(i)->xav);
    }
    for (XSHORT i = 0; i < m_nOut; ++i) {
        if (_XAV* p = GetOutAvAddr(i))
            CopyAnyVar(p, m_pObj->GetOutAddr(i));
    }
    for (XSHORT i = 0; i < m_nPar; ++i) {
        // The array has parameters in a group of their own, but the object keeps them behind its
        // inputs, hence the shifted index.
        if (_XAV* p = GetParAvAddr(i))
            CopyAnyVar(p, &m_pObj->GetInAddr(static_cast<XSHORT>(m_nFirstPar + i))->xav);
    }
    for (XSHORT i = 0; i < m_nStat; ++i) {
        if (_XAV* p = GetStatAvAddr(i))
            CopyAnyVar(p, m_pObj->GetStatAddr(i));
    }
    // Stamped while the lock is still held, so that the time belongs to the values just copied.
    MakeTimeStamp(&m_ts);
    lock.Give();
    return XR_OK;
}

// Copies this workspace into pTo, which may hold other parts. Identity, pointers, flags and time
// stamp are copied in any case, the class data only if the target asks for them. Running out of
// memory leaves the target partly filled.
XSHORT DBlockWS::CopyData(DBlockWS* pTo, XBYTE bWithParts)
{
    if (bWithParts)
        pTo->m_wParts = m_wParts;
    pTo->m_ID = m_ID;
    pTo->m_Ptrs = m_Ptrs;
    pTo->m_nKind = m_nKind;
    pTo->m_pObj = m_pObj;
    pTo->m_pTask = m_pTask;
    pTo->m_wRTFlags = m_wRTFlags;
    pTo->m_ts = m_ts;
    if (pTo->m_wParts & DWS_CLASS) {
        pTo->m_wClassFlags = m_wClassFlags;
        pTo->m_Clsid = m_Clsid;
    }
    // A target without arrays takes over the counts and is allocated to fit its own parts. One
    // that has arrays keeps its size.
    if (pTo->m_pVars == nullptr && pTo->m_pCfgs == nullptr && pTo->m_ppNames == nullptr && pTo->m_pConns == nullptr) {
        pTo->m_nIn = m_nIn;
        pTo->m_nOut = m_nOut;
        pTo->m_nPar = m_nPar;
        pTo->m_nStat = m_nStat;
        pTo->m_nFirstPar = m_nFirstPar;
        const XWORD wParts = pTo->m_wParts;
        if (pTo->AllocateWS() != XR_OK)
            return XR_NO_MEMORY;
        pTo->m_wParts = wParts;
    }
    for (XSHORT g = 0; g < 4; ++g) {
        // Only the overlap is copied: from 5 inputs to a target with 3, the first three arrive.
        const XSHORT n = std::min(GroupCount(g), pTo->GroupCount(g));
        for (XSHORT i = 0; i < n; ++i) {
            // Source and target positions are looked up separately, because the same pin lies
            // elsewhere in an array that holds other groups. Parts present on one side only are
            // skipped.
            _XAV* s = Group(m_pVars, m_nVars, DWS_IN_VALUES, g, i);
            _XAV* d = pTo->Group(pTo->m_pVars, pTo->m_nVars, DWS_IN_VALUES, g, i);
            if (s != nullptr && d != nullptr && CopyAnyVar(d, s) == XR_NO_MEMORY)
                return XR_NO_MEMORY;
            _DCP* sc = Group(m_pCfgs, m_nCfgs, DWS_IN_CFGS, g, i);
            _DCP* dc = pTo->Group(pTo->m_pCfgs, pTo->m_nCfgs, DWS_IN_CFGS, g, i);
            if (sc != nullptr && dc != nullptr)
                *dc = *sc;
            XCHAR** sn = Group(m_ppNames, m_nNames, DWS_IN_NAMES, g, i);
            XCHAR** dn = pTo->Group(pTo->m_ppNames, pTo->m_nNames, DWS_IN_NAMES, g, i);
            if (sn != nullptr && dn != nullptr) {
                // The target owns its names, so the old one is released before it is replaced.
                deletestr(*dn);
                *dn = *sn != nullptr ? newstr(*sn) : nullptr;
                if (*sn != nullptr && *dn == nullptr)
                    return XR_NO_MEMORY;
            }
            // States have no connections, so group 3 has no place in that array.
            if (g < 3) {
                _XOR* so = ConnAt(g, i);
                _XOR* d2 = pTo->ConnAt(g, i);
                if (so != nullptr && d2 != nullptr)
                    *d2 = *so;
            }
        }
    }
    return XR_OK;
}

// Writes the time stamp, a fixed header, the class data if requested, then the four arrays. The
// order and types are the stream format, so any change must be made in DLoad as well.
XLONG DBlockWS::DSave(GMemStream* pStream)
{
    XLONG n = DSave_XTSTAMP(pStream, &m_ts);
    if (XIsError(n))
        return n;
    n += pStream->WriteXW(&m_wParts);
    n += pStream->WriteXS(&m_nKind);
    n += pStream->WriteXS(&m_nIn);
    n += pStream->WriteXS(&m_nOut);
    n += pStream->WriteXS(&m_nPar);
    n += pStream->WriteXS(&m_nStat);
    n += pStream->WriteXS(&m_nFirstPar);
    n += pStream->WriteXW(&m_wRTFlags);
    if (m_wParts & DWS_CLASS) {
        n += pStream->WriteXW(&m_wClassFlags);
        n += pStream->WriteXCLSID(&m_Clsid);
    }
    // Array lengths are not written; the reader derives them from the parts, kind and group counts
    // of the header.
    for (XSHORT i = 0; i < m_nVars; ++i)
        n += pStream->WriteXAV(m_pVars + i);
    for (XSHORT i = 0; i < m_nCfgs; ++i) {
        n += pStream->WriteXL(&m_pCfgs[i].lHelp);
        n += pStream->WriteXW(&m_pCfgs[i].wFlags);
        n += pStream->WriteXW(&m_pCfgs[i].wTypes);
        n += pStream->WriteXD(&m_pCfgs[i].dMin);
        n += pStream->WriteXD(&m_pCfgs[i].dMax);
    }
    for (XSHORT i = 0; i < m_nNames; ++i)
        n += pStream->WriteShortString(m_ppNames[i]);
    for (XSHORT i = 0; i < m_nConns; ++i) {
        n += pStream->WriteXS(&m_pConns[i].nBlock);
        n += pStream->WriteXS(&m_pConns[i].nIndex);
    }
    return pStream->Return(n);
}

XLONG DBlockWS::DLoad(GMemStream* pStream)
{
    // The header is read into local variables, so that a failed read or a refused count leaves the
    // workspace as it was.
    _GTS ts = 0;
    XWORD wParts = 0, wRT = 0, wClass = 0;
    XSHORT nKind = 0, nIn = 0, nOut = 0, nPar = 0, nStat = 0, nFirst = 0;
    _XCLSID clsid{};
    XLONG n = DLoad_XTSTAMP(pStream, &ts);
    if (XIsError(n))
        return n;
    n += pStream->ReadXW(&wParts);
    n += pStream->ReadXS(&nKind);
    n += pStream->ReadXS(&nIn);
    n += pStream->ReadXS(&nOut);
    n += pStream->ReadXS(&nPar);
    n += pStream->ReadXS(&nStat);
    n += pStream->ReadXS(&nFirst);
    n += pStream->ReadXW(&wRT);
    if (wParts & DWS_CLASS) {
        n += pStream->ReadXW(&wClass);
        n += pStream->ReadXCLSID(&clsid);
    }
    // One test after the header is enough, since the stream keeps its error code; none of the
    // values is used before it.
    if (XIsError(pStream->GetErrorCode()))
        return pStream->GetErrorCode();
    // Counts no workspace can have: refused before anything is allocated.
    if (nIn < -1 || nOut < -1 || nPar < -1 || nStat < -1 || static_cast<XLONG>(std::max<XSHORT>(nIn, 0)) +
        std::max<XSHORT>(nOut, 0) + std::max<XSHORT>(nPar, 0) + std::max<XSHORT>(nStat, 0) > 0x7FFF) {
        // A count of -1 passes, as a workspace that was never built has it. The sum is formed in
        // XLONG, so four groups of 10000 give 40000 and are refused instead of wrapping.
        pStream->SetErrorCode(XR_INVALID_FORMAT);
        return XR_INVALID_FORMAT;
    }
    // Must come before the assignments, because it clears m_wParts and needs the old counts to
    // release the old arrays.
    FreeWS();
    m_ts = ts;
    m_wParts = wParts;
    m_nKind = nKind;
    m_nIn = nIn;
    m_nOut = nOut;
    m_nPar = nPar;
    m_nStat = nStat;
    m_nFirstPar = nFirst;
    m_wRTFlags = wRT;
    m_wClassFlags = wClass;
    m_Clsid = clsid;
    // Loaded data describe an object that may live elsewhere, so no live pointers are kept and
    // GetWSValues will refuse to refresh them.
    m_pObj = nullptr;
    m_pTask = nullptr;
    m_Ptrs.Reset();
    if (AllocateWS() != XR_OK) {
        m_nResult = XR_NO_MEMORY;
        return XR_NO_MEMORY;
    }
    for (XSHORT i = 0; i < m_nVars && !XIsError(pStream->GetErrorCode()); ++i) {
        // Removes the error value that AllocateWS put there before the stream fills the entry.
        ClearAnyVar(m_pVars + i);
        n += pStream->ReadXAV(m_pVars + i);
    }
    for (XSHORT i = 0; i < m_nCfgs; ++i) {
        n += pStream->ReadXL(&m_pCfgs[i].lHelp);
        n += pStream->ReadXW(&m_pCfgs[i].wFlags);
        n += pStream->ReadXW(&m_pCfgs[i].wTypes);
        n += pStream->ReadXD(&m_pCfgs[i].dMin);
        n += pStream->ReadXD(&m_pCfgs[i].dMax);
    }
    for (XSHORT i = 0; i < m_nNames && !XIsError(pStream->GetErrorCode()); ++i) {
        n += pStream->ReadShortString(m_ppNames + i);
        // A name that arrives as null without a stream error is turned into an empty string, as
        // Build does.
        if (m_ppNames[i] == nullptr && !XIsError(pStream->GetErrorCode()))
            m_ppNames[i] = newstr(u"");
        if (m_ppNames[i] == nullptr)
            m_nResult = XR_NO_MEMORY;
    }
    for (XSHORT i = 0; i < m_nConns; ++i) {
        n += pStream->ReadXS(&m_pConns[i].nBlock);
        n += pStream->ReadXS(&m_pConns[i].nIndex);
    }
    if (XIsError(m_nResult))
        return m_nResult;
    return pStream->Return(n);
}

XSHORT DBlockWS::Popup(XSHORT g, DBlockWS* pValues, XSHORT i, XCHAR* buf, XLONG nSize)
{
    // The buffer is emptied first, so it holds a valid string on every way out.
    CopyText(buf, nSize, u"");
    _DCP* c = Group(m_pCfgs, m_nCfgs, DWS_IN_CFGS, g, i);
    if (!(m_wParts & (DWS_IN_CFGS << g)))
        return XR_ASSERTION;
    // The text for the first output of this class is the string value of its parameter 1, taken
    // from pValues. The class identifier is filled only if DWS_CLASS was requested; without it the
    // comparison fails and the general way below is taken.
    if (g == 1 && i == 0 && IsEqualXClsid(&m_Clsid, &kCneClsid) && pValues != nullptr) {
        const _XAV* v = pValues->GetParAvAddr(1);
        if (v != nullptr && XAVType(v) == XAV_STRING)
            CopyText(buf, nSize, XAVGetString(v));
        return XR_OK;
    }
    // Loaded once, so that the pointer tested is also the one called, even if the source is
    // exchanged meanwhile.
    PFN_DPOPUPTEXT pfn = s_pfnPopup.load();
    if (c != nullptr && pfn != nullptr)
        CopyText(buf, nSize, pfn(static_cast<XWORD>(static_cast<XDWORD>(c->lHelp) >> 16)));
    return XR_OK;
}

// These four differ only in the group number, which decides whose configurations must have been
// requested; without them the result is XR_ASSERTION.
XSHORT DBlockWS::GetInPopup(DBlockWS* pValues, XSHORT i, XCHAR* buf, XLONG nSize) { return Popup(0, pValues, i, buf, nSize); }
XSHORT DBlockWS::GetOutPopup(DBlockWS* pValues, XSHORT i, XCHAR* buf, XLONG nSize) { return Popup(1, pValues, i, buf, nSize); }
XSHORT DBlockWS::GetParPopup(DBlockWS* pValues, XSHORT i, XCHAR* buf, XLONG nSize) { return Popup(2, pValues, i, buf, nSize); }
XSHORT DBlockWS::GetStatPopup(DBlockWS* pValues, XSHORT i, XCHAR* buf, XLONG nSize) { return Popup(3, pValues, i, buf, nSize); }
