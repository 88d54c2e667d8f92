#include "TrendBlocks.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "archives/ACore.h"
#include "archives/AItems.h"
#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"
#include "executive/XSequence.h"
#include "platform/OSSync.h"
#include "platform/XPrint.h"
#include "platform/XStrings.h"
#include "platform/XTime.h"
#include "protocol/DXdgRecords.h"
#include "streams/GMemStream.h"

template class XBlockDef<TRND, XArcBlock>;
template class XBlockDef<TRNDV, XArcBlock>;

namespace {

constexpr XLONG kStampSize = 8;
constexpr XLONG kLockMs = 1000;
constexpr XLONG kMaxSamples = 268435455;

// The lock of the task that runs b; null when b runs in no task (nothing else can reach it).
OSMutex* TaskLock(XBlock* b)
{
    XSequence* pTask = dynamic_cast<XSequence*>(b->GetOwnerTask());
    return pTask != nullptr ? &pTask->GetRunLock() : nullptr;
}

// Holds the task lock of a block for a scope.
class TaskLockHold {
public:
    explicit TaskLockHold(XBlock* b) : m_pLock(TaskLock(b)), m_bHeld(m_pLock == nullptr || m_pLock->Take(kLockMs)) {}
    ~TaskLockHold()
    {
        if (m_pLock != nullptr && m_bHeld)
            m_pLock->Give();
    }
    TaskLockHold(const TaskLockHold&) = delete;
    TaskLockHold& operator=(const TaskLockHold&) = delete;
    bool Held() const { return m_bHeld; }

private:
    OSMutex* m_pLock;
    bool m_bHeld;
};

// Ring slot of a byte position counted in units of nUnit bytes; -1 for an empty ring.
int64_t Slot(XLONG lPos, int64_t nUnit) { return lPos < 0 ? -1 : lPos / nUnit; }

// 0 when p is a ring of nType elements of nSize bytes holding exactly llBytes bytes, in buffer
// mode without stop-when-full, both positions -1 or on nUnit boundaries inside the data, at
// the same slots as the stamp ring's; -209 for another element type or size, -213 otherwise.
XSHORT CheckRing(const _XABV* p, XSHORT nType, XSHORT nSize, int64_t llBytes, int64_t nUnit,
                 const _XABV* pStamps)
{
    if (XAviType(p->avi) != nType || p->nElemSize != nSize)
        return XR_INVALID_VAR_TYPE;
    if (p->pData == nullptr || p->lByteSize != llBytes || (p->wFlags & XAF_RING) == 0 ||
        (p->avi & XAE_ACTIVE) == 0 || (p->avi & XAE_STOP_FULL) != 0)
        return XR_RANGE_CHECK;
    auto posOk = [&](XLONG x) { return x == -1 || (x >= 0 && x < p->lByteSize && x % nUnit == 0); };
    if (!posOk(p->lHead) || !posOk(p->lTail) || (p->lHead < 0) != (p->lTail < 0))
        return XR_RANGE_CHECK;
    if (pStamps != nullptr && (Slot(p->lHead, nUnit) != Slot(pStamps->lHead, kStampSize) ||
                               Slot(p->lTail, nUnit) != Slot(pStamps->lTail, kStampSize)))
        return XR_RANGE_CHECK;
    return XR_OK;
}

// Ring geometry of a trend block: signals, samples per ring and the value type.
struct Geometry {
    XLONG n, l, nType;
    XSHORT s;  // bytes of one value
};

// 0 with the geometry read from the pins, -106 when one is out of its range.
XSHORT ReadGeometry(const XBlock* b, XSHORT inN, XSHORT inL, XSHORT inType, XLONG nMax, Geometry* g)
{
    g->n = XInLong(b, inN);
    g->l = XInLong(b, inL);
    g->nType = XInLong(b, inType);
    if (g->n < 1 || g->n > nMax || g->l < 1 || g->l > kMaxSamples || g->nType < XAV_BOOL ||
        g->nType > XAV_DOUBLE)
        return XR_INVALID_PARAM;
    g->s = SizeOfAnyVar(static_cast<XSHORT>(g->nType));
    return XR_OK;
}

XSHORT CheckStamps(const _XABV* pStamps, const Geometry& g)
{
    return CheckRing(pStamps, XAV_EMPTY, 1, static_cast<int64_t>(g.l) * kStampSize, kStampSize, nullptr);
}

// Pushes the current time, big-endian, into the stamp ring, dropping the oldest stamp of a
// full ring first.
void PushStamp(_XABV* pStamps)
{
    _GTS ts = 0;
    MakeTimeStamp(&ts);
    XBYTE be[kStampSize];
    for (int k = 0; k < kStampSize; ++k)
        be[k] = static_cast<XBYTE>(static_cast<uint64_t>(ts) >> (56 - 8 * k));
    if (pStamps->lHead >= 0 && pStamps->lHead == pStamps->lTail)
        XPopXUnknown(pStamps, nullptr, kStampSize);
    XPushXUnknown(pStamps, be, kStampSize);
}

// Counts one sample towards the archive factor and, every afac-th sample, writes the newest
// n values (item i at ring element pfnItem(i)) as one group; the counter is kept only while a
// core exists and afac > 0. False when the group had to be cut to the record's 200 bytes.
template <class F>
bool ArchiveSample(XBlock* b, XSHORT statAcnt, XSHORT inAfac, XSHORT inArc, XSHORT inId,
                   const Geometry& g, F pfnItem)
{
    ACore* pCore = arcpins::ActiveArcCore();
    const XLONG afac = XInLong(b, inAfac);
    if (pCore == nullptr || afac <= 0)
        return true;
    const XLONG acnt = XStatLong(b, statAcnt) + 1;
    if (acnt < afac) {
        XSetStatLong(b, statAcnt, acnt);
        return true;
    }
    XSetStatLong(b, statAcnt, 0);
    const XLONG nFit = g.nType == XAV_BOOL ? AGROUP_VALUE_SIZE * 8 : AGROUP_VALUE_SIZE / g.s;
    const XLONG nItems = g.n < nFit ? g.n : nFit;
    _AGC rec;
    ASetGroupAttributes(&rec, static_cast<XBYTE>(ATYPE_GROUP + g.nType), static_cast<XBYTE>(nItems),
                        static_cast<XWORD>(XInLong(b, inId) & 0xFFFF));
    for (XLONG i = 0; i < nItems; ++i)
        ASetGroupItemValue(&rec, static_cast<XBYTE>(i), pfnItem(i));
    pCore->WriteGroup(static_cast<XWORD>(XInLong(b, inArc) & 0xFFFF), &rec, nullptr);
    return nItems == g.n;
}

// Copy of a pin's text for the configuration record: true when there is none or it was copied.
bool CopyText(XCHAR** ppDst, const XCHAR* pszSrc)
{
    *ppDst = pszSrc != nullptr ? newstr(pszSrc) : nullptr;
    return pszSrc == nullptr || *ppDst != nullptr;
}

// The trend read-out of both blocks. The stamp ring and the value rings are read under the
// task lock, after the rings were checked against the geometry there (also whether they are
// empty: the task may reset them until the lock is held); pfnValues writes the
// values of count samples starting at stamp slot k0 and returns the bytes written.
template <class CheckFn, class ValuesFn>
XRESULT ReadTrend(XBlock* b, _XABV* pStamps, const Geometry& g, CheckFn check, ValuesFn pfnValues,
                  _DTRS* r, GMemStream* pStream, XLONG* plLen)
{
    // Positions and limits come from the client: a position must be -1, -2 or the start of a
    // stamp inside the ring, the limit not negative.
    if (r->lDataSize < 0 || (r->lTrPos < 0 && r->lTrPos != -1 && r->lTrPos != -2))
        return XR_INVALID_PARAM;
    TaskLockHold hold(b);
    if (!hold.Held())
        return XR_TIMEOUT;
    if (const XSHORT rc = check(); rc != XR_OK)
        return rc;
    const XLONG H = pStamps->lHead, T = pStamps->lTail, Z = pStamps->lByteSize;
    const XWORD W = pStamps->wTailCnt;
    if (H < 0) {  // tested under the lock only: a reset may empty the rings at any time
        *plLen = 0;
        return XR_NO_MORE_ITEMS;
    }
    if (r->lTrPos >= 0 && (r->lTrPos >= Z || r->lTrPos % kStampSize != 0))
        return XR_INVALID_PARAM;
    const int64_t lSample = kStampSize + static_cast<int64_t>(g.n) * g.s;
    const int64_t m = r->lDataSize / lSample;
    const XLONG lPresent = H == T ? Z : (H > T ? H - T : H + Z - T);
    XLONG p, a;
    if (r->lTrPos == -1) {
        p = T;
        a = lPresent;
    } else if (r->lTrPos == -2) {
        p = H;
        a = 0;
    } else {
        p = r->lTrPos;
        const XSHORT d = static_cast<XSHORT>(W - r->wTailCnt);
        a = H - p + (H < p ? Z : 0);
        // Overtaken, or a position outside the samples present: the reader starts again.
        if (d > 0 || (d == 0 && T > p) || a > lPresent) {
            if (XPrintEnabled(0x2000) && (b->GetRTFlags() & XRTF_TRACE))
                dPrint(0x2000,
                       u"Btrnd::ReadDataToStream() buffer underflow:\n  BTS->wTailCnt=%i, "
                       u"pTRS->wTailCnt=%i, BTS->lTail=%li, pTRS->lTrPos=%li\n",
                       static_cast<int>(W), static_cast<int>(r->wTailCnt), T, r->lTrPos);
            return XR_ARC_SEEK_UNDERFLOW;
        }
    }
    const XLONG k0 = p / kStampSize, q = a / kStampSize;
    const XLONG nCount = q < m ? q : static_cast<XLONG>(m);
    const XRESULT result = q < m ? XR_NO_MORE_ITEMS : XR_OK;
    XLONG p2 = p + kStampSize * nCount;
    if (p2 >= Z)
        p2 -= Z;
    r->lTrPos = p2;
    r->wTailCnt = static_cast<XWORD>(p2 <= T ? W + 1 : W);
    r->lDataSize = static_cast<XLONG>(nCount * lSample);
    r->lRemain = (H - p2 + (H < p2 ? Z : 0)) / kStampSize;
    XLONG n = DSave_DTR_READ_STATE(pStream, r);
    if (nCount > 0) {
        n += pStream->WriteXARRDataPart(pStamps, p, kStampSize * nCount);
        n += pfnValues(k0, nCount);
    }
    *plLen = n;
    return n == r->lDataSize + DTR_READ_STATE_SIZE ? result : static_cast<XRESULT>(XR_ASSERTION);
}

// Writes one ring element big-endian by the ring's element type; the bytes written.
XLONG WriteElement(GMemStream* s, const _XABV* pRing, const void* pElem)
{
    switch (XAviType(pRing->avi)) {
    case XAV_EMPTY:
    case XAV_BOOL:
    case XAV_BYTE: return s->Write(pElem, 1);
    case XAV_SHORT:
    case XAV_WORD:
    case XAV_ERROR: {
        XWORD w;
        std::memcpy(&w, pElem, sizeof w);
        return s->WriteXW(&w);
    }
    case XAV_LONG:
    case XAV_DWORD: {
        XDWORD dw;
        std::memcpy(&dw, pElem, sizeof dw);
        return s->WriteXDW(&dw);
    }
    case XAV_FLOAT: {
        XFLOAT f;
        std::memcpy(&f, pElem, sizeof f);
        return s->WriteXF(&f);
    }
    case XAV_DOUBLE:
    case XAV_TIME: {
        XDOUBLE d;
        std::memcpy(&d, pElem, sizeof d);
        return s->WriteXD(&d);
    }
    default: return 0;
    }
}

}  // namespace

// ---- TRND ---------------------------------------------------------------------------------

XSHORT TRND::CheckRings()
{
    Geometry g;
    XSHORT r = ReadGeometry(this, IN_N, IN_L, IN_BTYPE, 4, &g);
    if (r != XR_OK)
        return r;
    const _XABV* pStamps = GetArrAddr(ARR_BTS);
    if ((r = CheckStamps(pStamps, g)) != XR_OK)
        return r;
    for (XLONG i = 0; i < g.n; ++i) {
        r = CheckRing(GetArrAddr(static_cast<XSHORT>(ARR_B1 + i)), static_cast<XSHORT>(g.nType), g.s,
                      static_cast<int64_t>(g.l) * g.s, g.s, pStamps);
        if (r != XR_OK)
            return r;
    }
    return XR_OK;
}

void TRND::Reset()
{
    const XLONG n = XInLong(this, IN_N);
    for (XLONG i = 0; i < n; ++i) {
        XBufReset(GetArrAddr(static_cast<XSHORT>(ARR_B1 + i)));
        XSetStatDouble(this, static_cast<XSHORT>(STAT_XA1 + i), 0.0);
        XSetStatDouble(this, static_cast<XSHORT>(STAT_XB1 + i), 0.0);
    }
    XBufReset(GetArrAddr(ARR_BTS));
    XSetStatLong(this, STAT_PCNT, 0);
    XSetStatLong(this, STAT_ACNT, 0);
}

XSHORT TRND::Start(XBYTE bWarm)
{
    if (const XSHORT r = CheckRings(); r != XR_OK)
        return r;
    if (bWarm == 0)
        Reset();
    return XR_OK;
}

XSHORT TRND::Step()
{
    if (const XSHORT r = CheckRings(); r != XR_OK)
        return r;
    if (XInBool(this, IN_R1)) {
        // From the task's own thread the lock is taken again (it allows that); elsewhere a
        // read-out in progress delays the reset, at most by the time-out.
        TaskLockHold hold(this);
        if (hold.Held())
            Reset();
        return XR_OK;
    }
    if (!XInBool(this, IN_RUN))
        return XR_OK;
    Geometry g;
    ReadGeometry(this, IN_N, IN_L, IN_BTYPE, 4, &g);
    const XLONG pfac = XInLong(this, IN_PFAC);
    const XLONG pcnt = XStatLong(this, STAT_PCNT) + 1;
    for (XLONG i = 0; i < g.n; ++i) {
        const XSHORT sa = static_cast<XSHORT>(STAT_XA1 + i), sb = static_cast<XSHORT>(STAT_XB1 + i);
        const double v = XInDouble(this, static_cast<XSHORT>(IN_U1 + i));
        double xa = XStatDouble(this, sa), xb = XStatDouble(this, sb);
        switch (XInLong(this, static_cast<XSHORT>(IN_PTYPE1 + i))) {
        case 1:  // store
            if (pcnt == pfac)
                xa = v;
            break;
        case 2:  // minimum
            if (pcnt == 1 || v < xa)
                xa = v;
            break;
        case 3:  // maximum
            if (pcnt == 1 || v > xa)
                xa = v;
            break;
        case 4:  // sum
        case 5:  // average
            xa = pcnt == 1 ? v : xa + v;
            if (XInLong(this, static_cast<XSHORT>(IN_PTYPE1 + i)) == 5 && pcnt >= pfac)
                xa /= pcnt;
            break;
        case 6:  // standard deviation of the period
        case 7:  // sample variance of the period
            if (pcnt == 1) {
                xa = v;
                xb = v * v;
            } else {
                xa += v;
                xb += v * v;
            }
            if (pcnt >= pfac) {
                xa = pcnt >= 2 ? (xb - xa * xa / pcnt) / (pcnt - 1) : 0.0;
                if (XInLong(this, static_cast<XSHORT>(IN_PTYPE1 + i)) == 6)
                    xa = xa < 0.0 ? 0.0 : std::sqrt(xa);
            }
            break;
        default: break;
        }
        XSetStatDouble(this, sa, xa);
        XSetStatDouble(this, sb, xb);
    }
    if (pcnt < pfac) {
        XSetStatLong(this, STAT_PCNT, pcnt);
        return XR_OK;
    }
    XSetStatLong(this, STAT_PCNT, 0);
    XLONG iE = XOutLong(this, OUT_IE);
    for (XLONG i = 0; i < g.n; ++i) {
        const double xa = XStatDouble(this, static_cast<XSHORT>(STAT_XA1 + i));
        const XSHORT r = XPushDouble(GetArrAddr(static_cast<XSHORT>(ARR_B1 + i)), xa);
        XSetOutDouble(this, static_cast<XSHORT>(OUT_Y1 + i), xa);
        const XLONG low = 1L << i, high = 1L << (8 + i);
        if (r == XR_TOO_SMALL)
            iE = (iE | low) & ~high;
        else if (r == XR_TOO_BIG)
            iE = (iE | high) & ~low;
        else if (r == XR_OK)
            iE &= ~(low | high);
    }
    XSetOutLong(this, OUT_IE, iE);
    ArchiveSample(this, STAT_ACNT, IN_AFAC, IN_ARC, IN_ID, g, [this](XLONG i) {
        return XBufItem(GetArrAddr(static_cast<XSHORT>(ARR_B1 + i)), -1);
    });
    PushStamp(GetArrAddr(ARR_BTS));
    return XR_OK;
}

XRESULT TRND::GetCfg(_RTGC* pCfg)
{
    pCfg->nSignals = static_cast<XSHORT>(XInLong(this, IN_N));
    pCfg->lBufLen = XInLong(this, IN_L);
    pCfg->nType = static_cast<XSHORT>(XInLong(this, IN_BTYPE));
    pCfg->dPeriod = XInLong(this, IN_PFAC) * GetPeriod();
    pCfg->pszTitle = nullptr;
    const XCHAR* pszTitle = XInText(this, IN_TITLE);
    if (pszTitle == nullptr)
        return XR_OK;
    bool bOk = CopyText(&pCfg->pszTitle, pszTitle);
    const XLONG n = pCfg->nSignals < 4 ? pCfg->nSignals : 4;
    for (XLONG i = 0; i < n; ++i) {
        XCHAR buf[256] = {};
        GetBlockInPath(buf, 256, static_cast<XSHORT>(IN_U1 + i));
        bOk = CopyText(&pCfg->apszNames[i], buf) && bOk;
    }
    return bOk ? XR_OK : XR_NO_MEMORY;
}

XRESULT TRND::ReadDataToStream(_DTRS* pReader, GMemStream* pStream, XLONG* plLen)
{
    Geometry g{};
    auto check = [&] {
        const XSHORT r = CheckRings();
        if (r == XR_OK)
            ReadGeometry(this, IN_N, IN_L, IN_BTYPE, 4, &g);
        return r;
    };
    auto values = [&](XLONG k0, XLONG nCount) {
        XLONG n = 0;
        for (XLONG i = 0; i < g.n; ++i)
            n += pStream->WriteXARRDataPart(GetArrAddr(static_cast<XSHORT>(ARR_B1 + i)), k0 * g.s,
                                            nCount * g.s);
        return n;
    };
    return ReadTrend(this, GetArrAddr(ARR_BTS), g, check, values, pReader, pStream, plLen);
}

// ---- TRNDV --------------------------------------------------------------------------------

XSHORT TRNDV::CheckRings()
{
    Geometry g;
    XSHORT r = ReadGeometry(this, IN_N, IN_L, IN_BTYPE, 64, &g);
    if (r != XR_OK)
        return r;
    const _XABV* pStamps = GetArrAddr(ARR_BTS);
    if ((r = CheckStamps(pStamps, g)) != XR_OK)
        return r;
    const int64_t lSampleBytes = static_cast<int64_t>(g.n) * g.s;
    return CheckRing(GetArrAddr(ARR_BVAL), static_cast<XSHORT>(g.nType), g.s, lSampleBytes * g.l,
                     lSampleBytes, pStamps);
}

namespace {

// 0 when a vector's elements can be read as numbers: a numeric element type in its natural
// size, with data; -209 for another element type, -213 for no data.
XSHORT CheckVector(const _XABV* pVec)
{
    const XSHORT nType = XAviType(pVec->avi);
    if (nType < XAV_BOOL || nType > XAV_LARGE || nType == XAV_TIME || pVec->nElemSize != SizeOfAnyVar(nType))
        return XR_INVALID_VAR_TYPE;
    return pVec->pData == nullptr || pVec->lByteSize < pVec->nElemSize ? XR_RANGE_CHECK : XR_OK;
}

// The stored result r joins iE: the first non-zero result is kept, an error only gives way
// to a result that is not one.
XSHORT KeepResult(XSHORT iE, XSHORT r)
{
    if (r == 0)
        return iE;
    if (iE == 0 || (XIsError(iE) && !XIsError(r)))
        return r;
    return iE;
}

}  // namespace

XSHORT TRNDV::Start(XBYTE bWarm)
{
    if (const XSHORT r = CheckRings(); r != XR_OK)
        return r;
    // The vector of an unconnected input or of a source that sets it later is checked at each
    // sample; one present now must already be readable.
    if (const _XABV* pVec = XInRef(this, IN_UVEC); pVec != nullptr) {
        if (const XSHORT r = CheckVector(pVec); r != XR_OK)
            return r;
    }
    if (bWarm == 0) {
        XBufReset(GetArrAddr(ARR_BVAL));
        XBufReset(GetArrAddr(ARR_BTS));
        XSetStatLong(this, STAT_PCNT, 0);
        XSetStatLong(this, STAT_ACNT, 0);
    }
    return XR_OK;
}

XSHORT TRNDV::Step()
{
    if (const XSHORT r = CheckRings(); r != XR_OK)
        return r;
    if (XInBool(this, IN_HLD)) {
        XSetPinLong(GetOutAddr(OUT_IE), -1);
        return XR_OK;
    }
    const XLONG pcnt = XStatLong(this, STAT_PCNT) + 1;
    if (pcnt < XInLong(this, IN_PFAC)) {
        XSetStatLong(this, STAT_PCNT, pcnt);
        return XR_OK;
    }
    XSetStatLong(this, STAT_PCNT, 0);
    Geometry g;
    ReadGeometry(this, IN_N, IN_L, IN_BTYPE, 64, &g);
    // Elements present: a plain vector's used length; none for a ring, an empty vector, no
    // vector or one that cannot be read (then iE tells why).
    XSHORT iE = 0;
    const _XABV* pVec = XInRef(this, IN_UVEC);
    XLONG lCount = -1;
    if (pVec == nullptr) {
        iE = XR_INVALID_PARAM;
    } else if (const XSHORT r = CheckVector(pVec); r != XR_OK) {
        iE = r;
    } else if (pVec->lTail == 0) {
        lCount = pVec->lHead / pVec->nElemSize;
    }
    _XABV* pVal = GetArrAddr(ARR_BVAL);
    for (XLONG i = 0; i < g.n; ++i) {
        double v = 0.0;
        if (i < lCount) {
            _XAV e;
            if (const XSHORT r = XArrGetItem(pVec, i, &e); r == XR_OK)
                v = GetDoubleFromAnyVar(&e);
            else
                iE = KeepResult(iE, r);
        }
        iE = KeepResult(iE, XPushDouble(pVal, v));
    }
    const bool bWhole = ArchiveSample(this, STAT_ACNT, IN_AFAC, IN_ARC, IN_ID, g,
                                      [&](XLONG i) { return XBufItem(pVal, i - g.n); });
    if (!bWhole)
        iE = KeepResult(iE, XR_RANGE_CHECK);
    XSetPinLong(GetOutAddr(OUT_IE), iE);
    PushStamp(GetArrAddr(ARR_BTS));
    return XR_OK;
}

XRESULT TRNDV::GetCfg(_RTGC* pCfg)
{
    pCfg->nSignals = static_cast<XSHORT>(XInLong(this, IN_N));
    pCfg->lBufLen = XInLong(this, IN_L);
    pCfg->nType = static_cast<XSHORT>(XInLong(this, IN_BTYPE));
    pCfg->dPeriod = XInLong(this, IN_PFAC) * GetPeriod();
    pCfg->pszTitle = nullptr;
    for (XCHAR*& p : pCfg->apszNames)
        p = nullptr;
    return CopyText(&pCfg->pszTitle, XInText(this, IN_TITLE)) ? XR_OK : XR_NO_MEMORY;
}

XRESULT TRNDV::ReadDataToStream(_DTRS* pReader, GMemStream* pStream, XLONG* plLen)
{
    Geometry g{};
    auto check = [&] {
        const XSHORT r = CheckRings();
        if (r == XR_OK)
            ReadGeometry(this, IN_N, IN_L, IN_BTYPE, 64, &g);
        return r;
    };
    const _XABV* pVal = GetArrAddr(ARR_BVAL);
    auto values = [&](XLONG k0, XLONG nCount) {
        // Bval holds the n values of the sample of stamp slot k at elements k n .. k n + n - 1.
        XLONG n = 0;
        for (XLONG i = 0; i < g.n; ++i)
            for (XLONG j = 0; j < nCount; ++j)
                n += WriteElement(pStream, pVal, XArrItem(pVal, ((k0 + j) % g.l) * g.n + i));
        return n;
    };
    return ReadTrend(this, GetArrAddr(ARR_BTS), g, check, values, pReader, pStream, plLen);
}
