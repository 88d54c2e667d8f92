// libFuzzer target over the users-file reader.
//
// Input: one byte that picks the ring size (and, with bit 0x80, the login form of a user in
// place of a users file), then the bytes the reader takes. Small rings are refilled through
// the underflow hook, so records split across refills are exercised as well. A users file
// that is accepted is written again and read back, and both writes must agree. Any crash,
// leak, sanitizer report or disagreement is a finding.
#include <cstdint>
#include <cstdlib>

#include "../tests/UsersTestUtil.h"

using namespace userstest;

namespace {

constexpr XLONG kRings[] = {2, 3, 7, 16, 64, 257, 10240};

void Check(bool b)
{
    if (!b) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const XLONG ring = kRings[data[0] % (sizeof kRings / sizeof kRings[0])];
    const bool bLoginForm = (data[0] & 0x80) != 0;
    ++data;
    --size;

    if (bLoginForm) {
        GUser user(nullptr);
        FeedStream s(ring, data, size);
        const XLONG n = user.XLoad(&s, true);
        Check(n >= 0 || XIsError(n));
        if (n >= 0) Check(user.GetStreamSize(true) <= n);
        return 0;
    }

    GAuth auth;
    FeedStream s(ring, data, size);
    const XLONG n = auth.XLoad(&s);
    Check(n > 0 || XIsError(n));
    if (n < 0) return 0;
    XLONG nSaved = 0;
    const Bytes once = SaveAuth(auth, &nSaved);
    Check(nSaved == static_cast<XLONG>(once.size()));
    GAuth again;
    Check(LoadAuth(again, once, ring) == nSaved);
    Check(SaveAuth(again) == once);
    return 0;
}
