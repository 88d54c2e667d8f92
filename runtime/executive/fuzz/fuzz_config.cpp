// libFuzzer target over the configuration reader (exec.orv).
//
// Input: one byte that picks the ring size of the reading stream (at least 17 bytes: the ring
// must hold one 16-byte class identifier), then the bytes of a
// configuration file. Small rings are refilled through the stream's underflow hook, so items
// split across refills are exercised as well. A configuration that is accepted is written
// again; that file must load, and writing it once more must give the same bytes. Any crash,
// leak, sanitizer report or disagreement is a finding.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ConfigBuilder.h"
#include "executive/XCore.h"
#include "platform/XPrint.h"
#include "startup/XStartup.h"

namespace {

constexpr XLONG kRings[] = {17, 32, 64, 1024, 10240};

void Check(bool b)
{
    if (!b)
        std::abort();
}

// The core without timer and servers, with the demo plug-in, for the whole run.
bool StartCore()
{
    Check(InitCore(0) != 0);
    Check(orvcfg::LoadDemoLib() >= 0);
    SetPrintFlags(0);  // refusals are expected here: no message per rejected input
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bUp = StartCore();
    (void)s_bUp;
    if (size == 0)
        return 0;
    const XLONG ring = kRings[data[0] % (sizeof kRings / sizeof kRings[0])];
    const std::vector<uint8_t> input(data + 1, data + size);

    XExecutive* pExec = nullptr;
    const XLONG n = orvcfg::LoadFromBytes(input, &pExec, ring);
    Check((n >= 0) == (pExec != nullptr));
    Check(n >= 0 || XIsError(n));
    if (pExec == nullptr)
        return 0;
    const std::vector<uint8_t> once = orvcfg::SaveToBytes(pExec);
    delete pExec;
    Check(!once.empty());
    XExecutive* pAgain = nullptr;
    Check(orvcfg::LoadFromBytes(once, &pAgain, ring) == static_cast<XLONG>(once.size()));
    Check(orvcfg::SaveToBytes(pAgain) == once);
    delete pAgain;
    return 0;
}
