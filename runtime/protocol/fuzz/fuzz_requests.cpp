// libFuzzer target over the request records that the interpreter reads from clients, and the
// item identifier's two entry points.
//
// Input: one byte that picks the record, then its bytes. A record read without a stream error
// is written again, read back and written once more: both writes must agree and be as long
// as what was read. An identifier read from the bytes directly and through a stream must be
// the same identifier, and both of its written forms the same bytes. Any crash, leak,
// sanitizer report or disagreement is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "blocks/XPins.h"
#include "protocol/DXdgRecords.h"
#include "streams/GMemStream.h"
#include "platform/XStrings.h"

namespace {

void Check(bool b)
{
    if (!b) std::abort();
}

std::vector<XBYTE> Take(GMemStream* s)
{
    std::vector<XBYTE> b(static_cast<size_t>(s->GetUsedStreamSpace()));
    if (!b.empty()) s->Read(b.data(), static_cast<XLONG>(b.size()));
    return b;
}

// Reads R from s; when that succeeds, writes it, reads that back and writes it again: the
// two writes agree and (bExact) are as long as what was read.
template <typename R>
void RoundTrip(GMemStream* s, XLONG (*pfnLoad)(GMemStream*, R*), XLONG (*pfnSave)(GMemStream*, const R*),
               void (*pfnFree)(R*), bool bExact = true)
{
    R a{};
    const XLONG n = pfnLoad(s, &a);
    if (XIsError(s->GetErrorCode()) || n < 0) {
        pfnFree(&a);
        return;
    }
    GMemStream w(nullptr, 70000);
    const XLONG n1 = pfnSave(&w, &a);
    Check(n1 >= 0 && (!bExact || n1 == n));
    const std::vector<XBYTE> first = Take(&w);
    R b{};
    w.Write(first.data(), static_cast<XLONG>(first.size()));
    Check(pfnLoad(&w, &b) == n1 && w.IsEmpty());
    Check(pfnSave(&w, &b) == n1);
    Check(Take(&w) == first);
    pfnFree(&a);
    pfnFree(&b);
}

template <typename R>
void NoFree(R*)
{
}
void FreeValue(_QSV* p) { ClearAnyVar(&p->Value); }
void FreeText(_QAW* p)
{
    deletestr(p->pszText);
    p->pszText = nullptr;
}

void ItemIdentifier(const uint8_t* p, size_t n)
{
    DItemID a;
    const XLONG k = a.FromBytes(p, static_cast<XLONG>(n));
    GMemStream s(nullptr, 64);
    s.Write(p, static_cast<XLONG>(n < 32 ? n : 32));
    DItemID b;
    const XLONG m = b.DLoad(&s);
    if (k < 0) {
        Check(XIsError(m));
        return;
    }
    Check(m == k && a.IsEqual(b));
    XBYTE raw[DItemID::kMaxStreamSize];
    Check(a.ToBytes(raw) == k && std::memcmp(raw, p, static_cast<size_t>(k)) == 0);
    GMemStream w(nullptr, 64);
    Check(b.DSave(&w) == k);
    const std::vector<XBYTE> bytes = Take(&w);
    Check(bytes == std::vector<XBYTE>(raw, raw + k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    ++data;
    --size;
    if (sel % 12 == 11) {
        ItemIdentifier(data, size);
        return 0;
    }
    GMemStream s(nullptr, 70000);
    if (size > 0) s.Write(data, static_cast<XLONG>(size < 65536 ? size : 65536));
    switch (sel % 12) {
    case 0: RoundTrip(&s, DLoad_CMD_SET_FLAGS, DSave_CMD_SET_FLAGS, NoFree<_QSF>); break;
    case 1: RoundTrip(&s, DLoad_CMD_BROWSE_SYMBOL, DSave_CMD_BROWSE_SYMBOL, NoFree<_QBS>); break;
    case 2: RoundTrip(&s, DLoad_CMD_SET_VALUE, DSave_CMD_SET_VALUE, FreeValue, false); break;
    case 3: RoundTrip(&s, DLoad_CMD_SET_ARRAY, DSave_CMD_SET_ARRAY, NoFree<_QSA>); break;
    case 4: RoundTrip(&s, DLoad_CMD_GET_BLOCK, DSave_CMD_GET_BLOCK, NoFree<_QGB>); break;
    case 5: RoundTrip(&s, DLoad_CMD_ARC_READ, DSave_CMD_ARC_READ, NoFree<_QAR>); break;
    case 6: RoundTrip(&s, DLoad_CMD_TRND_READ, DSave_CMD_TRND_READ, NoFree<_QTR>); break;
    // A text with a NUL character in it is read whole and written up to that character.
    case 7:
        RoundTrip(&s, DLoad_CMD_ARC_WRITE_STRING_ALARM, DSave_CMD_ARC_WRITE_STRING_ALARM, FreeText, false);
        break;
    case 8: RoundTrip(&s, DLoad_CMD_ARC_WRITE_ACKN, DSave_CMD_ARC_WRITE_ACKN, NoFree<_QAW>); break;
    case 9: RoundTrip(&s, DLoad_CMD_GET_IOCTL_STATUS, DSave_CMD_GET_IOCTL_STATUS, NoFree<_QIOC>); break;
    default: RoundTrip(&s, DLoad_CMD_SET_PRINT_FLAGS, DSave_CMD_SET_PRINT_FLAGS, NoFree<_QSPF>); break;
    }
    return 0;
}
