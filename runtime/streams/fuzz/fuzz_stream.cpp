// libFuzzer target over the typed stream's readers.
//
// Input: one byte that picks the ring size, then a sequence of operations, each an
// operation byte followed by whatever that reader takes from the stream. Small rings are
// refilled through the underflow hook, so piecewise reads and wrap-around are exercised as
// well. Where an encoder exists the value read is written again and read back, and the two
// reads must agree. Any crash, leak or sanitizer report is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "../tests/StreamTestUtil.h"
#include "platform/XStrings.h"

using namespace strmtest;

namespace {

// A stream fed from the fuzz input: the ring is filled as far as it goes, the rest
// arrives through the underflow hook.
class FeedStream : public GMemStream {
public:
    FeedStream(XLONG lSize, const uint8_t* p, size_t n) : GMemStream(nullptr, lSize), m_p(p), m_n(n)
    {
        Feed();
    }
    bool OnRdUnderflow(XLONG n) override
    {
        Feed();
        return GetUsedStreamSpace() >= n;
    }
    bool Exhausted() { return m_n == 0 && IsEmpty(); }

private:
    void Feed()
    {
        XLONG k = static_cast<XLONG>(std::min<size_t>(m_n, static_cast<size_t>(GetFreeStreamSpace())));
        if (k > 0) {
            Write(m_p, k);
            m_p += k;
            m_n -= static_cast<size_t>(k);
        }
    }
    const uint8_t* m_p;
    size_t m_n;
};

void Check(bool b)
{
    if (!b)
        std::abort();
}

bool SameAV(const _XAV& a, const _XAV& b)
{
    if (a.avi != b.avi)
        return false;
    if (XAVType(&a) == XAV_STRING) {
        const XCHAR* x = XAVGetString(&a);
        const XCHAR* y = XAVGetString(&b);
        if (!x || !y)
            return x == y;
        return xstrlen(x) == xstrlen(y) && std::memcmp(x, y, 2 * static_cast<size_t>(xstrlen(x))) == 0;
    }
    if (XAVType(&a) == XAV_REFERENCE)
        return true;
    // Compare the value's own bytes only (a Bool or Byte leaves the rest undefined).
    size_t n = static_cast<size_t>(SizeOfAnyVar(XAVType(&a)));
    return std::memcmp(a.av.aBytes, b.av.aBytes, n) == 0;
}

void FreeAV(_XAV& a)
{
    if (XAVType(&a) == XAV_STRING)
        deletestr(XAVGetString(&a));
}

// Reads one any-value; when it is valid, writes it again and reads it back.
void AnyValueRoundTrip(GMemStream& s)
{
    _XAV a;
    std::memset(&a, 0, sizeof(a));
    if (s.ReadXAV(&a) < 0) {
        FreeAV(a);
        return;
    }
    GMemStream w(nullptr, 70000);
    Check(w.WriteXAV(&a) > 0);
    _XAV b;
    std::memset(&b, 0, sizeof(b));
    Check(w.ReadXAV(&b) > 0 && w.IsEmpty());
    Check(SameAV(a, b));
    FreeAV(a);
    FreeAV(b);
}

// Reads an array header and, when it describes a modest array, its data; a valid pair is
// written again and read back.
void ArrayRoundTrip(GMemStream& s, bool bData)
{
    _XABV h{};
    if (s.ReadXARR(&h) < 0 || !bData)
        return;
    if (h.lByteSize > 65536)
        return;
    std::vector<XBYTE> mem(static_cast<size_t>(h.lByteSize) + 1, 0);
    h.pData = mem.data();
    XLONG r = s.ReadXARRData(&h, -1, 0);
    const bool bAnyVars = XAviType(h.avi) == XAV_ANYVAR;
    auto freeTexts = [&](std::vector<XBYTE>& m) {
        if (!bAnyVars)
            return;
        for (size_t i = 0; i + sizeof(_XAV) <= static_cast<size_t>(h.lByteSize); i += sizeof(_XAV)) {
            _XAV e;
            std::memcpy(&e, m.data() + i, sizeof(e));
            FreeAV(e);
        }
    };
    if (r >= 0 && !bAnyVars) {
        GMemStream w(nullptr, 200000);
        Check(w.WriteXARR(&h) == 22);
        XLONG lw = w.WriteXARRData(&h, -1, -1);
        _XABV g{};
        Check(w.ReadXARR(&g) == 22);
        Check(g.wFlags == h.wFlags && g.avi == h.avi && g.nElemSize == h.nElemSize &&
              g.lByteSize == h.lByteSize && g.lHead == h.lHead && g.lTail == h.lTail);
        if (lw > 0) {
            std::vector<XBYTE> mem2(mem.size(), 0);
            g.pData = mem2.data();
            Check(w.ReadXARRData(&g, -1, 0) == lw);
        }
    }
    freeTexts(mem);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::unique_ptr<GRegistry> s_pReg = MakeRegistry();
    if (size < 1)
        return 0;
    static const XLONG kRings[4] = {0, 7, 33, 4096};
    XLONG ring = kRings[data[0] & 3];
    if (ring == 0)
        ring = static_cast<XLONG>(size) + 1;
    FeedStream s(ring, data + 1, size - 1);

    s_pReg->ClearUsedFlags(0);
    _XCLSID nodeId = Clsid(kNodeId), leafId = Clsid(kLeafId);
    s_pReg->AddUsedObject(&nodeId);
    s_pReg->AddUsedObject(&leafId);
    GMemStream::SetExecutiveFactory((data[0] & 4) ? &NewExec : nullptr);

    for (int step = 0; step < 4096 && !XIsError(s.GetErrorCode()) && !s.Exhausted(); ++step) {
        XBYTE op = 0;
        if (s.Read(&op, 1) != 1)
            break;
        switch (op % 18) {
        case 0: { XSHORT v; s.ReadXS(&v); break; }
        case 1: { XWORD v; s.ReadXW(&v); break; }
        case 2: { XLONG v; s.ReadXL(&v); break; }
        case 3: { XDWORD v; s.ReadXDW(&v); break; }
        case 4: { XFLOAT v; s.ReadXF(&v); break; }
        case 5: { XDOUBLE v; s.ReadXD(&v); break; }
        case 6: { XLARGE v; s.ReadXLG(&v); break; }
        case 7: {
            XCHAR* t = nullptr;
            XSHORT block = static_cast<XSHORT>(op >> 5);
            s.ReadShortString(&t, &block);
            Check(t ? block > xstrlen(t) || block == 32767 : block == 0);
            deletestr(t);
            break;
        }
        case 8: {
            XCHAR* t = nullptr;
            XLONG block = op >> 5;
            s.ReadLongString(&t, &block);
            Check(t ? block > xstrlen(t) : block == 0);
            deletestr(t);
            break;
        }
        case 9: {
            XCHAR buf[9];
            std::memset(buf, 0x55, sizeof(buf));
            s.ReadShortStaticString(buf, 8);
            Check(buf[8] == 0x5555);
            break;
        }
        case 10: { _XCLSID id; s.ReadXCLSID(&id); break; }
        case 11: AnyValueRoundTrip(s); break;
        case 12: {
            _XIV iv;
            std::memset(&iv, 0, sizeof(iv));
            s.ReadXIV(&iv);
            FreeAV(iv.xav);
            break;
        }
        case 13: ArrayRoundTrip(s, false); break;
        case 14: ArrayRoundTrip(s, true); break;
        case 15:
        case 16: {
            GObject* p = nullptr;
            XLONG r = s.ReadXObj(s_pReg.get(), &p, op % 18 == 16);
            Check(r >= 0 || p == nullptr);
            delete p;
            break;
        }
        default: s.ReadDummy(op >> 4); break;
        }
    }
    GMemStream::SetExecutiveFactory(nullptr);
    return 0;
}
