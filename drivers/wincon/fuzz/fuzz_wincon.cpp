// libFuzzer target over the configuration reader of the WinCon driver.
//
// Input: the bytes of the driver's configuration record. A record that loads is written
// again (its byte fields keep their low byte, a task name ends at an embedded zero); that
// record must load, and writing it once more must give the same bytes. Any crash, leak, sanitizer report or
// disagreement is a finding.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "WinconIo.h"
#include "platform/XPrint.h"
#include "streams/GMemStream.h"

namespace {

void Check(bool b)
{
    if (!b)
        std::abort();
}

// A record written again is never longer than the one read (lSize).
std::vector<uint8_t> Save(WinconIo& d, XLONG lSize, XLONG* pn)
{
    GMemStream out(nullptr, lSize + 16);
    *pn = d.XSave(&out);
    std::vector<uint8_t> b(static_cast<size_t>(*pn > 0 ? *pn : 0));
    if (*pn > 0)
        Check(out.Read(b.data(), *pn) == *pn);
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bQuiet = (SetPrintFlags(0), true);  // no message per rejected input
    (void)s_bQuiet;
    if (size > 1 << 18)
        return 0;
    GMemStream in(nullptr, static_cast<XLONG>(size) + 16);
    if (size > 0)
        Check(in.Write(data, static_cast<XLONG>(size)) == static_cast<XLONG>(size));
    WinconIo drv;
    const XLONG n = drv.XLoad(&in);
    if (n < 0) {
        Check(XIsError(n));
        return 0;
    }
    XLONG n1 = 0, n2 = 0;
    const std::vector<uint8_t> once = Save(drv, n, &n1);
    Check(n1 > 0 && n1 <= n);
    GMemStream again(nullptr, n1 + 16);
    Check(again.Write(once.data(), n1) == n1);
    WinconIo drv2;
    Check(drv2.XLoad(&again) == n1);
    Check(Save(drv2, n1, &n2) == once);
    return 0;
}
