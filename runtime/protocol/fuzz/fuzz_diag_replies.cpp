// libFuzzer target over the client's readers of configuration, diagnostics, archive and
// trend replies.
//
// Input: one byte that picks the method, one that picks the runtime's result code, then the
// reply's payload. A relay in process answers the method's command with that reply; the
// method reads it into its records and buffers, and a trend read is printed. Any crash, leak
// or sanitizer report is a finding.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "archives/AReadState.h"
#include "protocol/DFormat.h"
#include "items/DBlockWS.h"
#include "items/DItemID.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DCmdIntp.h"
#include "platform/XPrint.h"
#include "protocol/DXdgRecords.h"

namespace {

// Answers every command with the fuzz reply.
class Canned : public DCmdIntpBase {
public:
    Canned() : DCmdIntpBase(3, -1) {}
    XSHORT InterpretCommand() override
    {
        DXdgStream* s = GetStream();
        s->Reset(1);
        s->WrLock(1);
        const XLONG n = s->Write(pReply, lReply);
        s->WrUnlock();
        s->SetRepDataSize(n);
        s->SetRepError(nResult);
        return nResult;
    }
    bool SetWorkTaskPriority(XWORD) override { return true; }
    XSHORT OnDnUploadFinished() override { return XR_NOT_IMPLEMENTED; }

    const XBYTE* pReply = nullptr;
    XLONG lReply = 0;
    XSHORT nResult = 0;
};

FILE* Sink()
{
    static FILE* s_pFile = fopen("/dev/null", "w");
    return s_pFile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bQuiet = (SetPrintFlags(0), true);  // no message per refused reply
    (void)s_bQuiet;
    if (size < 2) return 0;
    const XSHORT results[] = {0, XR_FALSE, XR_NO_MORE_ITEMS, XR_INVALID_OBJECT_TYPE};
    // One relay and generator for the whole run (each command starts from empty streams).
    static Canned relay;
    static DCmdGenerator gen(&relay);
    static const bool s_bLinked = (relay.SetCmdGenerator(&gen), true);
    (void)s_bLinked;
    relay.pReply = data + 2;
    relay.lReply = static_cast<XLONG>(std::min<size_t>(size - 2, 16000));
    relay.nResult = results[data[1] % 4];

    const DItemID id(0x2000 | 3, 4);
    XSHORT n = 0;
    std::vector<XBYTE> buf(4096);
    XLONG lSize = 4096;
    AReadState rs;
    rs.ResetFilter();
    switch (data[0] % 12) {
    case 0: {
        _RGDC r{};
        gen.GetIODrvCfg(&n, id, &r);
        DClean_RPL_GET_IODRV_CFG(&r);
        break;
    }
    case 1: {
        _RGTD r{};
        gen.GetTaskDgn(&n, id, &r);
        break;
    }
    case 2: {
        _RGEC r{};
        gen.GetExecCfg(&n, id, &r);
        break;
    }
    case 3: {
        _RGAC r{};
        gen.GetArcCfg(&n, id, &r);
        break;
    }
    case 4: {
        _RTGC r;
        Init_RPL_GET_TRND_CFG(&r);
        gen.GetTrndCfg(&n, id, &r);
        Clear_RPL_GET_TRND_CFG(&r);
        break;
    }
    case 5: {
        DBlockWS ws(0);
        gen.GetBlock(&n, id, 0xFFFF, &ws);
        break;
    }
    case 6:
        gen.ArcReadFirst(&n, 0, buf.data(), &lSize, &rs);
        break;
    case 7:
        gen.ArcReadNext(&n, -1, buf.data(), &lSize);
        break;
    case 8:
        gen.ArcRead(&n, 1, buf.data(), &lSize, &rs);
        break;
    case 9: {
        // Samples printed with a configuration of two Double signals, then of two Bool ones.
        _DTRS st{0, -1, 4096, 0};
        gen.TrndRead(&n, id, &st, buf.data());
        _RTGC cfg;
        Init_RPL_GET_TRND_CFG(&cfg);
        cfg.nSignals = 2;
        cfg.nType = 8;
        PrintTrendData(Sink(), buf.data(), &st, &cfg, true);
        cfg.nType = 1;
        PrintTrendData(Sink(), buf.data(), &st, &cfg, true);
        break;
    }
    case 10: {
        _RGQTD r{};
        gen.GetQTaskDgn(&n, id, &r);
        break;
    }
    default:
        gen.ArcWriteAckn(&n, 1, 0, 0, 1, 1);
        break;
    }
    return 0;
}
