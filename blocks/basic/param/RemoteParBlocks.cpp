/*
 * Writes to and reads from a parameter of another block, named by a text of the form "block:item".
 * ParseTarget splits the text and must run before any access; FindTarget turns the parts into item
 * pointers, and each access goes through Revalidate, which looks again when those pointers no
 * longer serve. Scalars then pass through SetParValue and GetParValue, arrays through CopyArray
 * or, in one mode of GETPA, by handing on the target's own array. The access methods return 0 for
 * success and 1 for failure, which the Step methods show on output E; the state E0 marks a text
 * that names no target.
 */
#include "RemoteParBlocks.h"

#include <cstring>
#include <string>

#include "blocks/XBlockCont.h"
#include "blocks/XBlockDefCycle.h"
#include "blocks/XPins.h"
#include "platform/XPrint.h"
#include "platform/XStrings.h"

template class XBlockDef<SETPB, XRemoteParBlock>;
template class XBlockDef<SETPI, XRemoteParBlock>;
template class XBlockDef<SETPR, XRemoteParBlock>;
template class XBlockDef<GETPB, XRemoteParBlock>;
template class XBlockDef<GETPI, XRemoteParBlock>;
template class XBlockDef<GETPR, XRemoteParBlock>;
template class XBlockDef<SETPA, XRemoteParBlock>;
template class XBlockDef<GETPA, XRemoteParBlock>;

namespace {

constexpr XSHORT kNotFound = XR_INVALID_PARAM;  // -106
// Longest "block:item" text that still leaves room for the terminating zero in a buffer of
// kPathSize characters.
constexpr size_t kMaxText = XRemoteParBlock::kPathSize - 1;

// Control characters count as blanks too, so tabs and line ends around the target text are trimmed
// like spaces.
bool IsBlank(XCHAR c) { return c <= 32; }

// The header describes a plain array whose data it owns: element size, capacity and used
// length consistent. A ring or a header that does not describe its data is refused.
bool PlainArray(const _XABV* a)
{
    return a != nullptr && a->pData != nullptr && a->nElemSize >= 1 && (a->wFlags & XAF_RING) == 0 &&
           a->lByteSize >= 0;
}

// A plain array that holds at least one element within its capacity.
bool FilledArray(const _XABV* a)
{
    // The upper bound matters to CopyArray: a used length beyond the capacity would make its
    // memmove read past the source's data.
    return PlainArray(a) && a->lHead >= a->nElemSize && a->lHead <= a->lByteSize;
}

template <class C>
void PutValue(_XAV* p, C v)
{
    if constexpr (std::is_same_v<C, bool>)
        XBool2AnyVar(p, v ? 1 : 0);
    else if constexpr (std::is_same_v<C, XLONG>)
        XLong2AnyVar(p, v);
    else
        XDouble2AnyVar(p, v);
}

// The auto return type depends on if constexpr: the branches not chosen are discarded, so each
// instantiation has a single return type. Plain ifs would not compile.
template <XSHORT T>
auto PinValue(const _XAV* p)
{
    if constexpr (T == XAV_BOOL)
        return XPinBool(p);
    else if constexpr (T == XAV_LONG)
        return XPinLong(p);
    else
        return XPinDouble(p);
}

template <XSHORT T, class V>
void SetPin(_XAV* p, V v)
{
    if constexpr (T == XAV_BOOL)
        XSetPinBool(p, v);
    else if constexpr (T == XAV_LONG)
        XSetPinLong(p, v);
    else
        XSetPinDouble(p, v);
}

}  // namespace

// ---- XRemoteParBlock ------------------------------------------------------------------------

XRemoteParBlock::XRemoteParBlock() : m_Browser(kPathSize), m_wTaskID(0xFFFF)
{
    // An empty block path means that there is no target; Revalidate then gives up without a
    // search.
    m_sBlockPath[0] = 0;
    m_sParName[0] = 0;
}

XRemoteParBlock::~XRemoteParBlock() = default;

XSHORT XRemoteParBlock::ParseTarget(XSHORT nSc, XSHORT nE0, bool bArray)
{
    XBlock::OnParamChange();  // clears the inputs' changed marks
    m_bArray = bArray;
    m_sBlockPath[0] = 0;
    m_sParName[0] = 0;
    m_ItemPtrs.Reset();
    m_nKind = -1;
    // E0 is cleared first and set again only for an empty text or one without a colon. A
    // well-formed text whose target is not found leaves it clear, so later accesses can still
    // search for the target.
    XSetPinBool(GetStatAddr(nE0), false);

    const XCHAR* sc = XPinText(&GetInAddr(nSc)->xav);
    const XCHAR* p = sc;
    while (p != nullptr && *p != 0 && IsBlank(*p))
        ++p;
    if (p == nullptr || *p == 0) {
        XSetPinBool(GetStatAddr(nE0), true);
        return XR_OK;
    }
    std::u16string text(p);
    while (!text.empty() && IsBlank(text.back()))
        text.pop_back();
    // The first colon splits the text, so "a:b:c" gives block "a" and item "b:c".
    const size_t nColon = text.find(u':');
    if (nColon == std::u16string::npos) {
        XSetPinBool(GetStatAddr(nE0), true);
        return XR_OK;
    }
    std::u16string block = text.substr(0, nColon);
    const std::u16string item = text.substr(nColon + 1);
    if (!block.empty() && block[0] == u'.') {
        // Relative to the sequence that holds this block.
        XCHAR own[kPathSize] = {0};
        XBlockCont* pSeq = GetOwnerSeq();
        if (pSeq == nullptr || !pSeq->GetBlockPath(own, kPathSize, -1))
            own[0] = 0;
        // With the own path "T", the text ".B:par" gives the block "T.B". If the own path cannot
        // be had, the block becomes empty and FindTarget refuses it, so the rest is not looked up
        // as an absolute name.
        block = own[0] != 0 ? std::u16string(own) + block : std::u16string();
    } else if (!block.empty() && (block[0] == u'/' || block[0] == u'\\')) {
        // Only one leading slash is dropped: "/T.B" becomes "T.B".
        block.erase(0, 1);
    }
    // A text that does not fit is never cut (a cut path could name another block): the
    // lookup then finds nothing.
    if (block.size() + 1 + item.size() <= kMaxText) {
        // Both parts are stored separately but limited together, because FindTarget joins them
        // with a colon in one buffer of kPathSize characters.
        std::memcpy(m_sBlockPath, block.data(), block.size() * sizeof(XCHAR));
        m_sBlockPath[block.size()] = 0;
        std::memcpy(m_sParName, item.data(), item.size() * sizeof(XCHAR));
        m_sParName[item.size()] = 0;
    } else {
        // The block path is still empty from the reset above, so Revalidate will not search for
        // this text either.
        m_sParName[0] = 0;
    }
    if (XPrintEnabled(0x8000) && (GetRTFlags() & 0x400) != 0)
        dPrint(0x8000, u"Block = '%s', Parameter = '%s'\n", m_sBlockPath, m_sParName);
    // The result is ignored on purpose of the flow: a target missing now leaves m_nKind at -1, and
    // Revalidate repeats the search at the next access.
    FindTarget(bArray);
    return XR_OK;
}

XSHORT XRemoteParBlock::FindTarget(bool bArray)
{
    // The old pointers and kind are dropped before the search, and m_nKind is set last, so every
    // failing return leaves -1, the mark for "no target".
    m_bArray = bArray;
    m_ItemPtrs.Reset();
    m_nKind = -1;
    const XLONG nBlock = xstrlen(m_sBlockPath), nItem = xstrlen(m_sParName);
    if (nBlock == 0 || nItem == 0 || static_cast<size_t>(nBlock + 1 + nItem) > kMaxText)
        return kNotFound;
    XCHAR text[kPathSize];
    std::memcpy(text, m_sBlockPath, static_cast<size_t>(nBlock) * sizeof(XCHAR));
    text[nBlock] = u':';
    std::memcpy(text + nBlock + 1, m_sParName, static_cast<size_t>(nItem) * sizeof(XCHAR));
    text[nBlock + 1 + nItem] = 0;

    DItemID id;
    void* pObj = nullptr;
    const XSHORT nKind = m_Browser.FindExactSymbol(text, &id, &pObj);
    if (nKind < 0)
        return kNotFound;
    // An array block accepts only a whole array, neither one element nor a part. A scalar block is
    // the reverse: of an array it accepts only a single element.
    const bool bWhole = nKind == DIK_ARRAY && !id.IsArrElement() && !id.IsArrSubArray();
    if (bArray ? !bWhole : (nKind == DIK_ARRAY && !id.IsArrElement()))
        return kNotFound;
    if (m_Browser.FindItemPtrs(&id, &m_ItemPtrs) < 0) {
        m_ItemPtrs.Reset();
        return kNotFound;
    }
    m_wTaskID = id.GetTaskID();
    m_nKind = nKind;
    return nKind;
}

bool XRemoteParBlock::Revalidate()
{
    // The caller holds the executives' lock for a target of the alternate executive.
    XExecutive* pOwn = GetOwnerExec();
    // Pointers into the alternate executive are checked by the browser. Others must belong to the
    // executive that owns this block; a block without an owner executive accepts them as they are.
    auto usable = [&] {
        if (m_nKind < 0)
            return false;
        if (m_ItemPtrs.IsAlternative())
            return DBrowser::CheckItemPtrs(&m_ItemPtrs) == XR_OK;
        return pOwn == nullptr || m_ItemPtrs.GetExecutive() == pOwn;
    };
    if (usable())
        return true;
    // Found in an executive that has since been replaced (the alternate one after a
    // download), or while this configuration was not yet the active one: look again.
    if (m_sBlockPath[0] == 0)
        return false;
    // The return value is not needed, since usable() judges the new pointers by the same rules as
    // the old ones.
    FindTarget(m_bArray);
    return usable();
}

XSHORT XRemoteParBlock::SetParValue(_XAV* pValue)
{
    // The guard comes before Revalidate, which relies on the lock for a target of the alternate
    // executive, marked by a path that starts with '~'.
    DExecGuard guard;
    if (!guard.Take(m_sBlockPath[0] == u'~'))
        return 1;
    if (!Revalidate() || !DItemID::IsReadWrite(m_wTaskID) || m_nKind > DIK_SPECIAL ||
        m_ItemPtrs.GetExecutive() == nullptr)
        return 1;
    XAVSetQuality(pValue, XAVQ_GOOD);
    // Only results of -100 and below count as failures; a result such as -1 is still reported as
    // success.
    return m_Browser.SetValue(&m_ItemPtrs, m_nKind, pValue, nullptr, 1) <= -100 ? 1 : 0;
}

XSHORT XRemoteParBlock::GetParValue(_XAV* pValue)
{
    DExecGuard guard;
    if (!guard.Take(m_sBlockPath[0] == u'~'))
        return 1;
    // Reading, unlike SetParValue, asks neither for a read-write task nor for a limit on the
    // item's kind.
    if (!Revalidate() || m_ItemPtrs.GetExecutive() == nullptr)
        return 1;
    return m_Browser.GetValue(&m_ItemPtrs, m_nKind, pValue, nullptr, 1) <= -100 ? 1 : 0;
}

XSHORT XRemoteParBlock::SetParArray(_XABV* pSrc, bool bSetSize) { return CopyArray(Dir::Set, pSrc, bSetSize); }

XSHORT XRemoteParBlock::GetParArray(_XABV* pDst) { return CopyArray(Dir::Get, pDst, true); }

XSHORT XRemoteParBlock::CopyArray(Dir dir, _XABV* pOther, bool bSetSize)
{
    if (pOther == nullptr)
        return 1;
    DExecGuard guard;
    if (!guard.Take(m_sBlockPath[0] == u'~'))
        return 1;
    if (!Revalidate() || m_nKind != DIK_ARRAY || m_ItemPtrs.GetExecutive() == nullptr ||
        (dir == Dir::Set && !DItemID::IsReadWrite(m_wTaskID)))
        return 1;
    // The target belongs to its task: copied only while that task does not run.
    if (!m_Browser.TakeObjSem(&m_ItemPtrs, DIK_ARRAY))
        return 1;
    // The direction only decides which side is source and which is destination; the checks and
    // copying below are shared. From here to GiveObjSem there must be no early return, or the
    // target's semaphore would stay taken.
    _XABV* pTarget = static_cast<_XABV*>(m_ItemPtrs.GetData());
    _XABV* pS = dir == Dir::Set ? pOther : pTarget;
    _XABV* pD = dir == Dir::Set ? pTarget : pOther;
    XSHORT r = 0;
    // The source reference can lead to the target itself; nothing needs copying then, and that is
    // a success.
    if (pS == pD) {
        r = 0;
    } else if (!PlainArray(pD) || !FilledArray(pS)) {
        r = 1;  // a ring, an empty source or a header that does not describe its data
    } else if (XAviType(pS->avi) == XAviType(pD->avi) && pS->nElemSize == pD->nElemSize) {
        // Same element type and size, so bytes are copied as they are, cut to the destination's
        // capacity: 48 used bytes into 32 give n = 32.
        const XLONG n = pS->lHead < pD->lByteSize ? pS->lHead : pD->lByteSize;
        std::memmove(pD->pData, pS->pData, static_cast<size_t>(n));
        if (bSetSize) {
            pD->lHead = n;
            pD->lTail = 0;
            pD->nRows = pS->nRows;
        }
    } else {
        // Types differ, so the limit is counted in elements: 20 used bytes of 4-byte elements are
        // 5, a 32-byte destination of 8-byte elements holds 4, so 4 are converted and lHead
        // becomes 32 if the size is set.
        XLONG n = pS->lHead / pS->nElemSize;
        const XLONG m = pD->lByteSize / pD->nElemSize;
        if (n > m)
            n = m;
        for (XLONG i = 0; i < n; ++i) {
            _XAV e{};
            if (XArrGetItem(pS, i, &e) <= -100 || XArrSetItem(&e, pD, i) <= -100)
                r = 1;  // this element keeps its value
            ClearAnyVar(&e);
        }
        // A converting read leaves the destination's used length alone, even though GetParArray
        // passes true for bSetSize.
        if (bSetSize && dir == Dir::Set) {
            pD->lHead = n * pD->nElemSize;
            pD->lTail = 0;
            pD->nRows = pS->nRows;
        }
    }
    // Only the quality bits follow the source; the destination keeps its type and other flags.
    if (pS != pD)
        pD->avi = static_cast<XWORD>((pD->avi & ~XAVI_QUALITY_MASK) | (pS->avi & XAVI_QUALITY_MASK));
    m_Browser.GiveObjSem();
    return r;
}

_XABV* XRemoteParBlock::TargetArray()
{
    // No guard is taken here and the pointer outlives the call, so a target of the alternate
    // executive is refused; GETPA copies such an array instead.
    if (m_sBlockPath[0] == u'~' || !Revalidate() || m_nKind != DIK_ARRAY)
        return nullptr;
    return static_cast<_XABV*>(m_ItemPtrs.GetData());
}

// ---- Scalar writers -------------------------------------------------------------------------

template <class C>
XSHORT XSetParBlock<C>::Start(XBYTE bWarm)
{
    // A warm start keeps icycle, so an unchanged value is not written again merely because of the
    // restart.
    if (!bWarm)
        XSetStatLong(this, ST_ICYCLE, 0);
    return XR_OK;
}

template <class C>
XSHORT XSetParBlock<C>::Step()
{
    // The pin numbers are constants shared by all the writers, while each class has its own pin
    // tables; a table in another order fails to compile here instead of using the wrong pin.
    static_assert(XPin(C::kIn, u"sc") == IN_SC && XPin(C::kIn, u"SETF") == IN_SETF &&
                  XPin(C::kOut, u"E") == OUT_E && XPin(C::kStat, u"icycle") == ST_ICYCLE &&
                  XPin(C::kStat, u"E0") == ST_E0 && XPin(C::kStat, u"SET0") == ST_SET0);
    if (XStatBool(this, ST_E0)) {
        XSetOutBool(this, OUT_E, true);
        return XR_OK;
    }
    const auto v = PinValue<C::kType>(&this->GetInAddr(IN_VAL)->xav);
    auto write = [&] {
        _XAV a = XAVDef(XAviOfType(C::kType));
        PutValue(&a, v);
        const bool bFail = this->SetParValue(&a) != 0;
        if (!bFail)
            SetPin<C::kType>(this->GetOutAddr(OUT_VAL), v);
        XSetOutBool(this, OUT_E, bFail);
    };
    // With SETF on, only a rising edge of SET writes. Otherwise a write follows the first tick or
    // a changed value: inputs 5, 5, 7 after a cold start write on the first and third tick.
    // Between writes E keeps the last result.
    if (XInBool(this, IN_SETF)) {
        const bool bSet = XInBool(this, IN_SET);
        if (bSet && !XStatBool(this, ST_SET0))
            write();
        XSetStatBool(this, ST_SET0, bSet);
    } else if (XStatLong(this, ST_ICYCLE) == 0 || !(v == PinValue<C::kType>(this->GetStatAddr(ST_VAL0)))) {
        write();  // a NaN never equals its state: written every tick
        XSetStatLong(this, ST_ICYCLE, 2);
    }
    // The value is stored in both modes, so when SETF goes off, an input that has not changed
    // since the last tick counts as unchanged.
    SetPin<C::kType>(this->GetStatAddr(ST_VAL0), v);
    return XR_OK;
}

// ---- Scalar readers -------------------------------------------------------------------------

template <class C>
XSHORT XGetParBlock<C>::Start(XBYTE bWarm)
{
    if (!bWarm)
        XSetStatLong(this, ST_ICYCLE, 0);
    return XR_OK;
}

template <class C>
XSHORT XGetParBlock<C>::Step()
{
    static_assert(XPin(C::kIn, u"sc") == IN_SC && XPin(C::kIn, u"GETF") == IN_GETF &&
                  XPin(C::kOut, u"E") == OUT_E && XPin(C::kStat, u"icycle") == ST_ICYCLE &&
                  XPin(C::kStat, u"E0") == ST_E0 && XPin(C::kStat, u"GET0") == ST_GET0);
    if (XStatBool(this, ST_E0)) {
        XSetOutBool(this, OUT_E, true);
        return XR_OK;
    }
    // Reads the target and converts it into the output's type: Bool and Long fail on any
    // conversion that is not exact (saturation included); the output keeps its value then.
    auto read = [&] {
        _XAV v{};
        bool bFail = this->GetParValue(&v) != 0;
        if (!bFail) {
            if constexpr (C::kType == XAV_DOUBLE) {
                XSetPinDouble(this->GetOutAddr(OUT_VAL), GetDoubleFromAnyVar(&v));
            } else {
                _XAV c = XAVDef(XAviOfType(C::kType));
                // A target of 2.5 read by GETPI, for example, sets E and leaves the output as it
                // was.
                bFail = AnyVar2AnyVar(&c, &v) != XR_OK;
                if (!bFail)
                    SetPin<C::kType>(this->GetOutAddr(OUT_VAL), PinValue<C::kType>(&c));
            }
        }
        ClearAnyVar(&v);
        XSetOutBool(this, OUT_E, bFail);
    };
    if (XInBool(this, IN_GETF)) {
        const bool bGet = XInBool(this, IN_GET);
        if (bGet && !XStatBool(this, ST_GET0))
            read();
        XSetStatBool(this, ST_GET0, bGet);
    } else if (XStatLong(this, ST_ICYCLE) == 0) {
        // Without GETF the first tick after a cold start only reports E; reading starts on the
        // second and then happens every tick.
        XSetOutBool(this, OUT_E, true);
        XSetStatLong(this, ST_ICYCLE, 1);
    } else {
        read();
    }
    return XR_OK;
}

// Start and Step of both templates are defined only in this source, so they are instantiated here
// for each class, for the linker to find.
template class XSetParBlock<SETPB>;
template class XSetParBlock<SETPI>;
template class XSetParBlock<SETPR>;
template class XGetParBlock<GETPB>;
template class XGetParBlock<GETPI>;
template class XGetParBlock<GETPR>;

// ---- Arrays ---------------------------------------------------------------------------------

XSHORT SETPA::Start(XBYTE bWarm)
{
    if (!bWarm)
        XSetStatBool(this, ST_SET0, false);
    return XR_OK;
}

XSHORT SETPA::Step()
{
    _XABV* pSrc = XInRef(this, IN_ARRREF);
    // SET0 is not updated on this path, so a SET that rises while the reference is missing still
    // triggers the write once the reference appears.
    if (XStatBool(this, ST_E0) || pSrc == nullptr) {
        XSetOutBool(this, OUT_E, true);
        return XR_OK;
    }
    const bool bSets = XInBool(this, IN_SETS);
    if (XInBool(this, IN_SETF)) {
        const bool bSet = XInBool(this, IN_SET);
        if (bSet && !XStatBool(this, ST_SET0))
            XSetOutBool(this, OUT_E, SetParArray(pSrc, bSets) != 0);
        XSetStatBool(this, ST_SET0, bSet);
    } else {
        // Without SETF the array is written every tick, with no comparison as in the scalar
        // writers. SET0 is held true, so switching SETF on while SET is high writes nothing until
        // SET falls and rises again.
        XSetOutBool(this, OUT_E, SetParArray(pSrc, bSets) != 0);
        XSetStatBool(this, ST_SET0, true);
    }
    return XR_OK;
}

XSHORT GETPA::Start(XBYTE bWarm)
{
    if (!bWarm) {
        _XABV* pData = GetArrAddr(ARR_DATA);
        if (pData->pData != nullptr && pData->lByteSize > 0)
            std::memset(pData->pData, 0, static_cast<size_t>(pData->lByteSize));
        pData->lTail = 0;
        // The used length covers the whole capacity, so before the first read the array shows
        // zeros at full length instead of being empty.
        pData->lHead = pData->pData != nullptr ? pData->lByteSize : 0;
        XSetStatBool(this, ST_GET0, false);
    }
    return XR_OK;
}

XSHORT GETPA::Step()
{
    if (XStatBool(this, ST_E0)) {
        XSetOutBool(this, OUT_E, true);
        XSetOutRef(this, OUT_ARRREF, nullptr);
        return XR_OK;
    }
    _XABV* pData = GetArrAddr(ARR_DATA);
    if (XInBool(this, IN_GETF)) {
        // The block's own array is output on every tick, holding the last copy between two edges
        // of GET.
        XSetOutRef(this, OUT_ARRREF, pData);
        const bool bGet = XInBool(this, IN_GET);
        if (bGet && !XStatBool(this, ST_GET0))
            XSetOutBool(this, OUT_E, GetParArray(pData) != 0);
        XSetStatBool(this, ST_GET0, bGet);
    } else if (!XStatBool(this, ST_GET0)) {
        // Without GETF, GET0 serves as a first-tick mark: this tick only reports E, and later ones
        // go on to the branches below.
        XSetOutBool(this, OUT_E, true);
        XSetStatBool(this, ST_GET0, true);
    } else if (GetBlockPathText()[0] == u'~') {
        // The alternate executive can be replaced between two ticks: its array is copied
        // instead of handed on.
        XSetOutBool(this, OUT_E, GetParArray(pData) != 0);
        XSetOutRef(this, OUT_ARRREF, pData);
    } else {
        // The reference leads straight to the target's data without a copy. It is fetched anew
        // each tick, and a lost target gives a null reference together with E.
        _XABV* pTarget = TargetArray();
        XSetOutRef(this, OUT_ARRREF, pTarget);
        XSetOutBool(this, OUT_E, pTarget == nullptr);
    }
    return XR_OK;
}
