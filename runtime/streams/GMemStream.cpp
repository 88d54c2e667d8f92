// Typed big-endian stream: numbers, texts, class identifiers, any-values and inputs.
#include "streams/GMemStream.h"

#include <algorithm>
#include <cstring>

#include "platform/XPrint.h"
#include "streams/XBigEndian.h"
#include "platform/XStrings.h"

namespace {

// Largest capacity (in units) a text read from a stream may get.
constexpr int64_t kMaxTextUnits = 0x3FFFFFFF;
// Units converted per piece when a text is written.
constexpr XLONG kUnitChunk = 128;
// Scratch size for skipped bytes.
constexpr XLONG kSkipChunk = 256;

// Converts n units that were read as big-endian byte pairs into host order, in place.
void UnitsFromBigEndian(XCHAR* p, int64_t n)
{
    // Get16 has fetched both bytes before the unit is stored over them, so the conversion can run
    // in place: the bytes 00 41 become the unit 0x0041 on any host.
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(p + i);
        p[i] = static_cast<XCHAR>(xbe::Get16(b));
    }
}

}  // namespace

GMemStream::GMemStream(void* pBuffer, XLONG lSize) : GCycStream(pBuffer, lSize) {}

GMemStream::~GMemStream() = default;

// Returns nError even when an earlier error stays stored, since StoreError keeps the first one.
XERROR GMemStream::StoreFormatError(XERROR nError)
{
    StoreError(nError);
    return nError;
}

// ---- Pieces -----------------------------------------------------------------------------

bool GMemStream::WriteBytes(const void* p, XLONG n)
{
    if (n <= 0)
        return GetErrorCode() == 0;
    const XBYTE* s = static_cast<const XBYTE*>(p);
    // Write refuses more than size - 1 bytes at once, so longer data goes in pieces, and each
    // piece can make OnWrOverflow free some room. With a ring of size 101, 250 bytes go as 100,
    // 100 and 50. An unusable stream tries all n bytes at once, so that Write itself stores the
    // overflow.
    const XLONG piece = m_lSize > 1 ? m_lSize - 1 : n;
    while (n > 0) {
        XLONG k = std::min(n, piece);
        if (Write(s, k) != k)
            return false;
        s += k;
        n -= k;
    }
    return true;
}

// Splits the transfer as WriteBytes does. When a later piece fails, the earlier ones have already
// left the ring, so the content of p is incomplete and callers must discard it.
bool GMemStream::ReadBytes(void* p, XLONG n)
{
    if (n <= 0)
        return true;
    XBYTE* d = static_cast<XBYTE*>(p);
    const XLONG piece = m_lSize > 1 ? m_lSize - 1 : n;
    while (n > 0) {
        XLONG k = std::min(n, piece);
        if (Read(d, k) != k)
            return false;
        d += k;
        n -= k;
    }
    return true;
}

// The count is 64 bits wide because callers pass twice a unit count, which can exceed the range of
// XLONG.
bool GMemStream::SkipBytes(int64_t n)
{
    XBYTE scratch[kSkipChunk];
    XLONG piece = kSkipChunk;
    if (m_lSize > 1 && m_lSize - 1 < piece)
        piece = m_lSize - 1;
    while (n > 0) {
        XLONG k = static_cast<XLONG>(std::min<int64_t>(n, piece));
        if (Read(scratch, k) != k)
            return false;
        n -= k;
    }
    return true;
}

// Checks a length taken from the stream before memory is spent on it. True is a full promise only
// when n bytes are buffered or fit the ring; for more, just the first ringful is checked. With
// size 101, 30 bytes used and n = 1000, the subclass is asked for 100 bytes, and a base stream,
// which cannot supply any, fails with the underflow stored.
bool GMemStream::CanDeliver(int64_t n)
{
    if (n <= 0)
        return true;
    XLONG used = GetUsedStreamSpace();
    if (n <= used)
        return true;
    const XLONG ringCap = m_lSize - 1;  // the most the ring holds at once
    if (ringCap >= 1) {
        if (used >= ringCap)
            return true;  // full ring: more arrives only as it is consumed
        XLONG want = static_cast<XLONG>(std::min<int64_t>(n, ringCap));
        if (OnRdUnderflow(want) && GetUsedStreamSpace() >= want)
            return true;
    }
    XDPRINT(0x20, u"%s", u"GCycStream::Read - stream underflow!\n");
    StoreError(XR_STREAM_UNDERFLOW);
    return false;
}

// ---- Numbers ----------------------------------------------------------------------------

XLONG GMemStream::WriteXS(const XSHORT* p)
{
    XBYTE b[2];
    xbe::Put16(b, static_cast<uint16_t>(*p));
    return Write(b, 2);
}

// Read takes both bytes or none, so a failed call consumes nothing. The value is then zeroed, as
// in the other number readers, so that callers that add up the counts without checking each one
// never use an unset variable.
XLONG GMemStream::ReadXS(XSHORT* p)
{
    XBYTE b[2];
    if (Read(b, 2) != 2) {
        *p = 0;
        return 0;
    }
    *p = static_cast<XSHORT>(xbe::Get16(b));
    return 2;
}

XLONG GMemStream::WriteXW(const XWORD* p)
{
    XBYTE b[2];
    xbe::Put16(b, *p);
    return Write(b, 2);
}

XLONG GMemStream::ReadXW(XWORD* p)
{
    XBYTE b[2];
    if (Read(b, 2) != 2) {
        *p = 0;
        return 0;
    }
    *p = xbe::Get16(b);
    return 2;
}

XLONG GMemStream::WriteXL(const XLONG* p)
{
    XBYTE b[4];
    xbe::Put32(b, static_cast<uint32_t>(*p));
    return Write(b, 4);
}

XLONG GMemStream::ReadXL(XLONG* p)
{
    XBYTE b[4];
    if (Read(b, 4) != 4) {
        *p = 0;
        return 0;
    }
    *p = static_cast<XLONG>(xbe::Get32(b));
    return 4;
}

XLONG GMemStream::WriteXDW(const XDWORD* p)
{
    XBYTE b[4];
    xbe::Put32(b, *p);
    return Write(b, 4);
}

XLONG GMemStream::ReadXDW(XDWORD* p)
{
    XBYTE b[4];
    if (Read(b, 4) != 4) {
        *p = 0;
        return 0;
    }
    *p = xbe::Get32(b);
    return 4;
}

XLONG GMemStream::WriteXF(const XFLOAT* p)
{
    uint32_t u;
    // The bit pattern is copied, not converted, so the value passes through the integer byte swap
    // unchanged.
    std::memcpy(&u, p, 4);
    XBYTE b[4];
    xbe::Put32(b, u);
    return Write(b, 4);
}

XLONG GMemStream::ReadXF(XFLOAT* p)
{
    XBYTE b[4];
    if (Read(b, 4) != 4) {
        *p = 0.0f;
        return 0;
    }
    uint32_t u = xbe::Get32(b);
    std::memcpy(p, &u, 4);
    return 4;
}

XLONG GMemStream::WriteXD(const XDOUBLE* p)
{
    uint64_t u;
    std::memcpy(&u, p, 8);
    XBYTE b[8];
    xbe::Put64(b, u);
    return Write(b, 8);
}

XLONG GMemStream::ReadXD(XDOUBLE* p)
{
    XBYTE b[8];
    if (Read(b, 8) != 8) {
        *p = 0.0;
        return 0;
    }
    uint64_t u = xbe::Get64(b);
    std::memcpy(p, &u, 8);
    return 8;
}

XLONG GMemStream::WriteXLG(const XLARGE* p)
{
    XBYTE b[8];
    xbe::Put64(b, static_cast<uint64_t>(*p));
    return Write(b, 8);
}

XLONG GMemStream::ReadXLG(XLARGE* p)
{
    XBYTE b[8];
    if (Read(b, 8) != 8) {
        *p = 0;
        return 0;
    }
    *p = static_cast<XLARGE>(xbe::Get64(b));
    return 8;
}

// ---- Texts ------------------------------------------------------------------------------

XLONG GMemStream::GetShortStringSize(const XCHAR* s) { return 2 + 2 * xstrlen(s); }

// Counts the 4-byte length and two bytes per unit, without a terminator: "abc" takes 10 bytes here
// and 8 as a short string.
XLONG GMemStream::GetLongStringSize(const XCHAR* s) { return 4 + 2 * xstrlen(s); }

// Converts through a small stack buffer, so the text needs no second copy: 300 units go as 128,
// 128 and 44. On failure the result covers complete chunks only; if the second one fails it is
// 256, even if some bytes of that chunk went out.
XLONG GMemStream::WriteUnits(const XCHAR* s, XLONG n)
{
    XBYTE b[2 * kUnitChunk];
    XLONG done = 0;
    while (done < n) {
        XLONG k = std::min(n - done, kUnitChunk);
        for (XLONG i = 0; i < k; ++i)
            xbe::Put16(b + 2 * i, s[done + i]);
        if (!WriteBytes(b, 2 * k))
            return 2 * done;
        done += k;
    }
    return 2 * n;
}

XLONG GMemStream::WriteShortString(const XCHAR* s)
{
    if (!s) {
        XSHORT c = -1;
        return WriteXS(&c);
    }
    XLONG n = xstrlen(s);
    // The count travels as a signed 16-bit number in which -1 means null. A longer text is refused
    // before any byte is written, so no wrong count enters the stream.
    if (n > 32767) {
        StoreError(XR_OUT_OF_RANGE);
        return 0;
    }
    XSHORT c = static_cast<XSHORT>(n);
    XLONG r = WriteXS(&c);
    if (r != 2)
        return 0;
    return r + WriteUnits(s, n);
}

XLONG GMemStream::WriteLongString(const XCHAR* s)
{
    // Null is sent as the count -1 and an empty text as 0, each without units, so ReadLongString
    // can tell them apart.
    XLONG n = s ? xstrlen(s) : -1;
    XLONG r = WriteXL(&n);
    if (r != 4 || n <= 0)
        return r;
    return r + WriteUnits(s, n);
}

// Reads n units into a new buffer of the capacity the block size gives. Returns the units
// stored (0 with a null text when memory is exhausted: the units are skipped), or -1 when
// the stream failed (error stored, nothing kept).
XLONG GMemStream::ReadTextAlloc(int64_t n, XLONG lBlock, XCHAR** ppText, XLONG* plCap)
{
    *ppText = nullptr;
    *plCap = 0;
    // Refuse what the stream cannot deliver before anything is allocated.
    if (!CanDeliver(2 * n))
        return -1;
    // The capacity is the next multiple of lBlock that leaves room for the terminator: with lBlock
    // 16, 15 units give 16, while 16 units give 32. Without a block it is exactly n + 1.
    const int64_t cap = lBlock > 0 ? (n / lBlock + 1) * lBlock : n + 1;
    auto skipRest = [&](int64_t units) -> XLONG { return SkipBytes(2 * units) ? 0 : -1; };
    // The text is dropped but its units are still consumed, so the next value is read from the
    // right position.
    if (cap > kMaxTextUnits)
        return skipRest(n);

    // A text that is in the ring already gets its buffer at once. A longer one (the
    // subclass supplies it piece by piece) grows its buffer with the units that really
    // arrived, so the allocation never runs ahead of the input.
    const int64_t piece = m_lSize > 2 ? (m_lSize - 1) / 2 : 1;
    const int64_t avail = GetUsedStreamSpace() / 2;
    int64_t bufCap = (n <= avail) ? cap : std::min<int64_t>(cap, avail + 1);
    XCHAR* buf = allocstr(static_cast<XLONG>(bufCap));
    if (!buf)
        return skipRest(n);
    int64_t got = 0;
    // Grows by doubling, up to cap. With 1000 units, no block, a ring of size 201 and 100 units
    // already buffered, the capacity goes 101, 202, 404, 808, 1001. The second condition lets one
    // more pass, with k = 0, raise the buffer to the full block capacity once all units are in.
    while (got < n || bufCap < cap) {
        int64_t k = std::min(n - got, piece);
        if (got + k + 1 > bufCap || (got == n && bufCap < cap)) {
            int64_t newCap = (got == n) ? cap : std::min(cap, std::max(2 * bufCap, got + k + 1));
            XCHAR* nb = allocstr(static_cast<XLONG>(newCap));
            if (!nb) {
                deletestr(buf);
                return skipRest(n - got);
            }
            std::memcpy(nb, buf, static_cast<size_t>(got) * 2);
            deletestr(buf);
            buf = nb;
            bufCap = newCap;
        }
        if (k == 0)
            continue;
        if (!ReadBytes(buf + got, static_cast<XLONG>(2 * k))) {
            deletestr(buf);
            return -1;
        }
        // Only the units just read are converted; running over earlier ones again would swap them
        // back on a little-endian host.
        UnitsFromBigEndian(buf + got, k);
        got += k;
    }
    buf[n] = 0;
    *ppText = buf;
    *plCap = static_cast<XLONG>(cap);
    return static_cast<XLONG>(n);
}

XLONG GMemStream::ReadShortText(XCHAR** ppText, XLONG lBlock, XLONG* plCap)
{
    *ppText = nullptr;
    *plCap = 0;
    XSHORT n = 0;
    if (ReadXS(&n) != 2)
        return 0;
    XLONG stored = 0;
    if (n >= 0)
        stored = ReadTextAlloc(n, lBlock, ppText, plCap);
    // A negative count yields a null text and the result 2. So does a failed or skipped text, so
    // callers that must tell these cases apart need the error code as well.
    return 2 + 2 * std::max<XLONG>(stored, 0);
}

XLONG GMemStream::ReadShortString(XCHAR** ppText, XSHORT* pnBlock)
{
    XCHAR* s = nullptr;
    XLONG cap = 0;
    // pnBlock carries the block size in and the capacity out. The capacity is clipped to the
    // XSHORT range: 32767 units without a block need 32768, which is reported as 32767.
    XLONG r = ReadShortText(&s, pnBlock ? *pnBlock : 0, &cap);
    if (pnBlock)
        *pnBlock = static_cast<XSHORT>(std::min<XLONG>(cap, 32767));
    if (ppText)
        *ppText = s;
    else
        deletestr(s);
    return r;
}

// Refuses a text with an embedded NUL. Five units "ab", NUL, "cd" give r = 12, but the length
// found is 2 and 2 + 2 * 2 = 6, so the text is freed and pbNul set. The byte count is returned all
// the same, as the units were consumed.
XLONG GMemStream::ReadShortName(XCHAR** ppText, bool* pbNul)
{
    XCHAR* s = nullptr;
    const XLONG r = ReadShortString(&s);
    // Every unit read is stored: a text shorter than them held a NUL.
    *pbNul = s != nullptr && r != 2 + 2 * xstrlen(s);
    if (*pbNul) {
        deletestr(s);
        s = nullptr;
    }
    *ppText = s;
    return r;
}

XLONG GMemStream::ReadLongString(XCHAR** ppText, XLONG* plBlock)
{
    XCHAR* dummy = nullptr;
    XCHAR** pp = ppText ? ppText : &dummy;
    *pp = nullptr;
    XLONG n = 0;
    if (ReadXL(&n) != 4) {
        if (plBlock)
            *plBlock = 0;
        return 0;
    }
    XLONG stored = 0;
    XLONG cap = 0;
    // The count comes from the stream and can be any positive XLONG; ReadTextAlloc takes it as 64
    // bits, so doubling it to bytes cannot overflow there.
    if (n >= 0)
        stored = ReadTextAlloc(n, plBlock ? *plBlock : 0, pp, &cap);
    if (plBlock)
        *plBlock = cap;
    if (!ppText)
        deletestr(dummy);
    return 4 + 2 * std::max<XLONG>(stored, 0);
}

// Stores what fits and consumes the rest. Ten units into a buffer of 8 store 7 and a terminator,
// skip 6 bytes and return 16: skipped units are not counted. With no usable buffer, the whole text
// is skipped and the result is 2.
XLONG GMemStream::ReadShortStaticString(XCHAR* pBuffer, XLONG nCapacity)
{
    const bool bCanStore = pBuffer && nCapacity > 0;
    if (bCanStore)
        pBuffer[0] = 0;
    XSHORT n = 0;
    if (ReadXS(&n) != 2)
        return 0;
    if (n < 0)
        return 2;
    XLONG store = bCanStore ? std::min<XLONG>(n, nCapacity - 1) : 0;
    if (!ReadBytes(pBuffer, 2 * store)) {
        if (bCanStore)
            pBuffer[0] = 0;
        return 2;
    }
    if (bCanStore) {
        UnitsFromBigEndian(pBuffer, store);
        pBuffer[store] = 0;
    }
    SkipBytes(2 * static_cast<int64_t>(n - store));
    return 2 + 2 * store;
}

XLONG GMemStream::ReadDummy(XLONG n)
{
    if (n <= 0)
        return Return(0);
    // The result is not needed, because a failed skip stores its error and Return hands that back
    // in place of n.
    SkipBytes(n);
    return Return(n);
}

// ---- Class identifier -------------------------------------------------------------------

XLONG GMemStream::WriteXCLSID(const _XCLSID* p)
{
    XBYTE b[16];
    xbe::Put32(b, p->Data1);
    xbe::Put16(b + 4, p->Data2);
    xbe::Put16(b + 6, p->Data3);
    // Data4 is a plain byte array, so it keeps its order; only the three numeric fields are
    // swapped.
    std::memcpy(b + 8, p->Data4, 8);
    return Write(b, 16);
}

XLONG GMemStream::ReadXCLSID(_XCLSID* p)
{
    XBYTE b[16];
    if (Read(b, 16) != 16) {
        std::memset(p, 0, sizeof(*p));
        return 0;
    }
    p->Data1 = xbe::Get32(b);
    p->Data2 = xbe::Get16(b + 4);
    p->Data3 = xbe::Get16(b + 6);
    std::memcpy(p->Data4, b + 8, 8);
    return 16;
}

// ---- Any-values and inputs --------------------------------------------------------------

XLONG GMemStream::WriteXAV(const _XAV* p)
{
    const XSHORT t = XAVType(p);
    // Checked before the first write, so an unsupported type leaves no stray type word in the
    // stream.
    if (t == XAV_EMPTY || t > XAV_REFERENCE)
        return StoreFormatError(XR_INVALID_OBJECT_TYPE);
    XWORD w = p->avi;
    // A bool has no value bytes: its state travels in the XAVI_TEST_FLAG bit of the type word,
    // which is set or cleared here whatever avi held before.
    if (t == XAV_BOOL) {
        w = XAVGetBool(p) ? static_cast<XWORD>(w | XAVI_TEST_FLAG)
                          : static_cast<XWORD>(w & ~XAVI_TEST_FLAG);
        return Return(WriteXW(&w));
    }
    XLONG n = WriteXW(&w);
    switch (t) {
    case XAV_BYTE: {
        XBYTE v = XAVGetByte(p);
        n += Write(&v, 1);
        break;
    }
    case XAV_SHORT:
    case XAV_ERROR: {
        XSHORT v = XAVGetShort(p);
        n += WriteXS(&v);
        break;
    }
    case XAV_LONG: {
        XLONG v = XAVGetLong(p);
        n += WriteXL(&v);
        break;
    }
    case XAV_WORD: {
        XWORD v = XAVGetWord(p);
        n += WriteXW(&v);
        break;
    }
    case XAV_DWORD: {
        XDWORD v = XAVGetDWord(p);
        n += WriteXDW(&v);
        break;
    }
    case XAV_FLOAT: {
        XFLOAT v = XAVGetFloat(p);
        n += WriteXF(&v);
        break;
    }
    case XAV_DOUBLE:
    case XAV_TIME: {
        XDOUBLE v = XAVGetDouble(p);
        n += WriteXD(&v);
        break;
    }
    case XAV_LARGE: {
        XLARGE v = XAVGetLarge(p);
        n += WriteXLG(&v);
        break;
    }
    case XAV_STRING:
        n += WriteShortString(XAVGetString(p));
        break;
    default:  // Reference: the type word alone
        break;
    }
    // A value that failed part-way still has a positive count in n; Return replaces it with the
    // stored error.
    return Return(n);
}

XLONG GMemStream::ReadXAV(_XAV* p)
{
    XWORD w = 0;
    if (ReadXW(&w) != 2)
        return Return(0);
    const XSHORT t = XAviType(w);
    // The type is checked before p is touched, so a bad type word leaves the caller's value as it
    // was.
    if (t == XAV_EMPTY || t > XAV_REFERENCE)
        return StoreFormatError(XR_INVALID_OBJECT_TYPE);
    p->av.xLarge = 0;
    p->cap = 0;
    XLONG n = 2;
    switch (t) {
    case XAV_BOOL:
        XAVSetBool(p, (w & XAVI_TEST_FLAG) ? 1 : 0);
        w = static_cast<XWORD>(w & ~XAVI_TEST_FLAG);
        break;
    case XAV_BYTE: {
        XBYTE v = 0;
        if (Read(&v, 1) == 1) {
            XAVSetByte(p, v);
            n += 1;
        }
        break;
    }
    case XAV_SHORT:
    case XAV_ERROR: {
        XSHORT v;
        n += ReadXS(&v);
        XAVSetShort(p, v);
        break;
    }
    case XAV_LONG: {
        XLONG v;
        n += ReadXL(&v);
        XAVSetLong(p, v);
        break;
    }
    case XAV_WORD: {
        XWORD v;
        n += ReadXW(&v);
        XAVSetWord(p, v);
        break;
    }
    case XAV_DWORD: {
        XDWORD v;
        n += ReadXDW(&v);
        XAVSetDWord(p, v);
        break;
    }
    case XAV_FLOAT: {
        XFLOAT v;
        n += ReadXF(&v);
        XAVSetFloat(p, v);
        break;
    }
    case XAV_DOUBLE:
    case XAV_TIME: {
        XDOUBLE v;
        n += ReadXD(&v);
        XAVSetDouble(p, v);
        break;
    }
    case XAV_LARGE: {
        XLARGE v;
        n += ReadXLG(&v);
        XAVSetLarge(p, v);
        break;
    }
    case XAV_STRING: {
        XCHAR* s = nullptr;
        XLONG cap = 0;
        // Blocks of 16 units make a 20-unit text get a capacity of 32; a null or failed text gets
        // 0.
        n += ReadShortText(&s, 16, &cap);  // capacity at most 32768: fits the word
        XAVSetStringRaw(p, s, static_cast<XWORD>(cap));
        break;
    }
    default:  // Reference: no value; a pointer never comes from a stream
        XAVSetRef(p, nullptr);
        break;
    }
    // Set last, so the word from the stream decides the type. This matters for XAV_ERROR and
    // XAV_TIME, which go through the setters for short and double.
    p->avi = w;
    return Return(n);
}

XLONG GMemStream::WriteXIV(const _XIV* p)
{
    XSHORT blk = p->nSrcBlock;
    XSHORT idx = p->nSrcIndex;
    XLONG n = WriteXS(&blk);
    n += WriteXS(&idx);
    XLONG r = WriteXAV(&p->xav);
    // A negative result is already an error code; adding it to n would turn it into a different
    // number.
    if (r < 0)
        return r;
    return Return(n + r);
}

XLONG GMemStream::ReadXIV(_XIV* p)
{
    XSHORT blk;
    XSHORT idx;
    XLONG n = ReadXS(&blk);
    n += ReadXS(&idx);
    p->nSrcBlock = blk;
    p->nSrcIndex = idx;
    // Without both source numbers the any-value is not attempted, and p->xav stays unchanged.
    if (n != 4)
        return Return(n);
    XLONG r = ReadXAV(&p->xav);
    if (r < 0)
        return r;
    return Return(n + r);
}

// ---- Start-up ---------------------------------------------------------------------------

XBOOL InitGStream(GRegistry*) { return 1; }
