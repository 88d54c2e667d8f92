// libFuzzer target over the server's frame parser and command dispatch.
//
// Input: one control byte, then the bytes a client sends. The control byte picks the users
// object's mode (plain, cipher required, login required) and whether the connection is
// already secured with a fixed AES key (so the encrypted framing parses the rest). The
// interpreter serves commands until its loop would end. Any crash, hang, leak or sanitizer
// report is a finding.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/AES.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DCmdIntp.h"
#include "users/GAuth.h"
#include "users/GUser.h"

namespace {

// Reads from the fuzz input, swallows what the server sends.
class InputProtocol : public DXdgProtocol {
public:
    InputProtocol(const uint8_t* p, size_t n) : DXdgProtocol(3), m_p(p), m_n(n) {}
    XLONG Close() override { return 0; }
    XLONG Send(const void*, XLONG n) override { return n; }
    XLONG Receive(void* pBuf, XLONG n) override
    {
        if (m_n == 0) return XR_COMM_CLOSED;
        const size_t k = std::min<size_t>(static_cast<size_t>(n), m_n);
        std::memcpy(pBuf, m_p, k);
        m_p += k;
        m_n -= k;
        return static_cast<XLONG>(k);
    }

private:
    const uint8_t* m_p;
    size_t m_n;
};

class Connection : public DCmdGenBase {
public:
    Connection(DCmdIntpBase* pIntp, const uint8_t* p, size_t n) : DCmdGenBase(pIntp, new InputProtocol(p, n)) {}
    bool SetWorkTaskPriority(XWORD) override { return true; }
};

const XBYTE kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

bool Setup()
{
    // Print flags a command may save go to a directory of this run.
    char sDir[] = "/tmp/orv_fuzz_dispatch_XXXXXX";
    if (mkdtemp(sDir) != nullptr) setenv("ORV_SETTINGS_DIR", sDir, 1);
    // A failed login is answered at once: the throttle's real wait would only slow the run
    // and make its pace depend on the machine.
    DCmdInterpreter::SetLoginDelayHook([](XLONG) {});
    InitGAuth();
    g_pAuth->CreatePrivateKey(13);
    GUser u(u"op");
    u.SetPassword(u"pw");
    u.AddRights(XRIGHT_READ);
    g_pAuth->AddUser(&u);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_bSetup = Setup();
    (void)s_bSetup;
    if (size == 0) return 0;
    const uint8_t ctl = data[0];
    const XDWORD modes[] = {XAUTH_DEFAULT_MODE, XAUTH_DEFAULT_MODE & ~XAUTH_MODE_PLAIN,
                            XAUTH_DEFAULT_MODE | XAUTH_MODE_LOGIN};
    g_pAuth->DisableMode(0xFFFFFFFF);
    g_pAuth->EnableMode(modes[ctl % 3]);
    // Each input starts without failed logins of earlier ones, whose turns would depend on
    // the time the run has taken.
    DCmdInterpreter::ResetLoginGuard();

    DCmdInterpreter intp(3, 0);
    Connection conn(&intp, data + 1, size - 1);
    intp.SetCmdGenerator(&conn);
    if (ctl & 0x80) {
        AES* pAes = new AES(16, XCIPHER_AES);
        pAes->SetKey(kKey, 16);
        intp.GetStream()->SetCryptObject(pAes, 1);
        intp.GetStream()->SetIV(kKey, 16);
    }
    XSHORT nCmd = 0;
    for (int i = 0; i < 64; ++i)
        if (XIsError(intp.WaitForCommand(&nCmd))) break;
    return 0;
}
