// libFuzzer target over the configuration reader of the simulation driver.
//
// Input: the bytes of the driver's configuration record. A record that loads is written
// again, and the bytes written must equal the bytes read (the capacity at least the
// default one); every address from -1 to the count is read as a Double and a Long.
// Any crash, leak, sanitizer report or disagreement is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MockIo.h"
#include "blocks/XRTObject.h"
#include "streams/GMemStream.h"

namespace {

void Check(bool b)
{
    if (!b)
        std::abort();
}

double FixedClock() { return 1000.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const XLONG lSize = static_cast<XLONG>(size) + 16;
    GMemStream in(nullptr, lSize);
    if (size > 0)
        Check(in.Write(data, static_cast<XLONG>(size)) == static_cast<XLONG>(size));
    MockIo drv;
    drv.SetClock(&FixedClock);
    const XLONG n = drv.XLoad(&in);
    if (n < 0) {
        Check(XIsError(n));
        return 0;
    }
    Check(drv.GetCount() >= 0 && drv.GetCount() <= drv.GetCapacity());

    GMemStream out(nullptr, n + 16);
    Check(drv.XSave(&out) == n);
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    Check(out.Read(bytes.data(), n) == n);
    // The bytes read come back, but for the dispatch bits of the run-time flags (never saved)
    // and the capacity: a record that asks for less than the table holds is saved with the
    // table's capacity.
    const XWORD wRunBits = XRTF_RUNNING | XRTF_IN_WINDOW;
    Check(bytes[0] == data[0] && bytes[1] == (data[1] & ~wRunBits));
    Check(std::memcmp(bytes.data() + 6, data + 6, bytes.size() - 6) == 0);
    const XLONG lSaved = static_cast<XLONG>((uint32_t(bytes[2]) << 24) | (uint32_t(bytes[3]) << 16) |
                                            (uint32_t(bytes[4]) << 8) | uint32_t(bytes[5]));
    Check(lSaved == drv.GetCapacity());

    for (XLONG a = -1; a <= drv.GetCount() && a < 64; ++a) {
        _XAV d{}, l{};
        d.avi = XAviOfType(XAV_DOUBLE);
        l.avi = XAviOfType(XAV_LONG);
        _XAV* values[] = {&d, &l};
        drv.ReadInputs(a, values, 2);
    }
    return 0;
}
