// libFuzzer target over the archive item parser (raw archive data as clients receive it).
//
// The input is parsed item by item as raw data. Every whole entry the parser accepts is then
// written into a small RAM ring, which is read back raw and parsed again: both passes must
// give the same items. Any crash, sanitizer report or disagreement is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archives/AArcBase.h"
#include "archives/ARamArc.h"
#include "platform/XResult.h"

namespace {

void Check(bool b)
{
    if (!b)
        std::abort();
}

struct Entry {
    XBYTE bKind, bLevel;
    XWORD wID, wDay;
    uint64_t tod;
};

// Items of a block of raw data, in order; stops at the first failure.
std::vector<Entry> Parse(const XBYTE* p, XLONG n, XRESULT* pr)
{
    std::vector<Entry> v;
    AReadState rs;
    _ACI it;
    XLONG l = n;
    XRESULT r = ReadFirstItemFromData(p, &l, &rs, &it);
    while (r == XR_OK) {
        Check(l > 0 && rs.GetRSBuffPos() <= n);
        v.push_back({it.bKind, it.bLevel, it.wID, rs.GetRSDate(),
                     (static_cast<uint64_t>(it.wTimeHi) << 32) | it.dwTimeLo});
        AClearAlarmItem(&it);
        l = n;
        r = ReadNextItemFromData(p, &l, &rs, &it);
    }
    *pr = r;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const XLONG n = static_cast<XLONG>(size);
    XRESULT r = XR_OK;
    std::vector<Entry> first = Parse(data, n, &r);
    Check(r == XR_NO_MORE_ITEMS || r == XR_ARC_INTEGRITY || r == XR_NO_MEMORY);

    // The accepted entries, whole, into a ring large enough for all of them.
    std::vector<XBYTE> accepted;
    XLONG lPos = 0;
    while (lPos < n && data[lPos] != 0xFF) {
        XLONG lSize = 0;
        if (AEntrySize(data + lPos, n - lPos, &lSize) != XR_OK || lSize > n - lPos)
            break;
        accepted.insert(accepted.end(), data + lPos, data + lPos + lSize);
        lPos += lSize;
    }
    if (accepted.empty())
        return 0;
    ARamArc ring(nullptr, 0, static_cast<XLONG>(accepted.size()) + 1, 8);
    Check(ring.ConstructorResult() == XR_OK);
    for (XLONG p = 0; p < static_cast<XLONG>(accepted.size());) {
        XLONG lSize = 0;
        Check(AEntrySize(accepted.data() + p, static_cast<XLONG>(accepted.size()) - p, &lSize) == XR_OK);
        Check(ring.Write(accepted.data() + p, lSize, 1) == XR_OK);
        p += lSize;
    }
    std::vector<XBYTE> back(accepted.size() + 16);
    AReadState rs;
    rs.ResetFilter();
    XLONG lLen = static_cast<XLONG>(back.size());
    const XRESULT rr = ring.ReadFirstData(&rs, back.data(), &lLen);
    Check(rr == XR_OK || rr == XR_NO_MORE_ITEMS);
    // A ring that starts with an item gets a leading date mark; the items are the same.
    XRESULT r2 = XR_OK;
    std::vector<Entry> second = Parse(back.data(), lLen, &r2);
    Check(second.size() == first.size());
    for (size_t i = 0; i < first.size(); ++i)
        Check(first[i].bKind == second[i].bKind && first[i].bLevel == second[i].bLevel &&
              first[i].wID == second[i].wID && first[i].tod == second[i].tod);
    return 0;
}
