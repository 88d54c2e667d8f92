// RDC.
#include "RdcBlock.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "blocks/XBlockDefCycle.h"
#include "platform/OSSocket.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"

template class XBlockDef<RDC>;

namespace {

constexpr XDWORD kTraceProgress = 0x4000, kTraceFailure = 0x1000;
constexpr XDWORD kBroadcast = 0xFFFFFFFFu;

// One block's place in the shared table.
struct RdcSlot {
    XLONG id = 0;               // the owner's block id; 0 when free
    XLONG counter = 0;          // counter of the last datagram taken
    double time = 0.0;          // CurrentTime when the last datagram was taken (or the slot)
    double values[16] = {};     // values of the last datagram taken
    const RDC* pOwner = nullptr;
    bool bCheckSource = false;  // take datagrams only from the partner's address and port
    XDWORD dwSrcAddr = 0;
    XWORD wSrcPort = 0;
    XLONG lFlags = 0;           // iE bits for the owner (dropped datagrams) since its last step
    // Datagrams taken, and how many of them the owner has put on its outputs: new values are
    // told by this count, not by the time, which may not change between two datagrams.
    XDWORD dwTaken = 0;
    XDWORD dwSeen = 0;
};

// The socket and slots of all RDC blocks, guarded by one lock.
struct RdcShared {
    std::mutex lock;
    int fd = -1;
    XWORD wPort = 0;
    int nOwners = 0;  // slots taken; the socket closes when the last is freed
    RdcSlot slots[RDC::kSlots];

    RdcSlot* OwnSlot(const RDC* b)
    {
        for (RdcSlot& s : slots)
            if (s.pOwner == b)
                return &s;
        return nullptr;
    }
    void CloseIfUnused()
    {
        if (nOwners == 0 && fd >= 0) {
            OSSockClose(fd);
            fd = -1;
        }
    }
};

RdcShared& Shared()
{
    static RdcShared s_Shared;
    return s_Shared;
}

// Trace line of the block when both the print mask and its trace flag are on.
#define RDC_TRACE(mask, ...)                                                            \
    do {                                                                                \
        if (XPrintEnabled(mask) && (this->GetRTFlags() & XRTF_TRACE) != 0)              \
            dPrint((mask), __VA_ARGS__);                                                \
    } while (0)

void PutU32(XBYTE* p, XDWORD v)
{
    p[0] = static_cast<XBYTE>(v >> 24);
    p[1] = static_cast<XBYTE>(v >> 16);
    p[2] = static_cast<XBYTE>(v >> 8);
    p[3] = static_cast<XBYTE>(v);
}
XDWORD GetU32(const XBYTE* p)
{
    return (XDWORD{p[0]} << 24) | (XDWORD{p[1]} << 16) | (XDWORD{p[2]} << 8) | XDWORD{p[3]};
}

// The narrow form of a host name: ASCII as it stands, any other character '?' (no host).
void Narrow(const XCHAR* s, char* out, size_t nCap)
{
    size_t n = 0;
    for (; s != nullptr && s[n] != 0 && n + 1 < nCap; ++n)
        out[n] = s[n] < 0x80 ? static_cast<char>(s[n]) : '?';
    out[n] = 0;
}

}  // namespace

void RDC::Encode(const double* pValues, XDWORD dwCounter, XDWORD dwId, XBYTE* pOut)
{
    for (int i = 0; i < 16; ++i) {
        uint64_t bits;
        std::memcpy(&bits, &pValues[i], 8);
        PutU32(pOut + 8 * i, static_cast<XDWORD>(bits >> 32));
        PutU32(pOut + 8 * i + 4, static_cast<XDWORD>(bits));
    }
    PutU32(pOut + 128, dwCounter);
    PutU32(pOut + 132, dwId);
}

bool RDC::Decode(const XBYTE* pIn, XLONG nLen, double* pValues, XDWORD* pdwCounter, XDWORD* pdwId)
{
    if (nLen != kDatagramSize)
        return false;
    for (int i = 0; i < 16; ++i) {
        const uint64_t bits = (uint64_t{GetU32(pIn + 8 * i)} << 32) | GetU32(pIn + 8 * i + 4);
        std::memcpy(&pValues[i], &bits, 8);
    }
    *pdwCounter = GetU32(pIn + 128);
    *pdwId = GetU32(pIn + 132);
    return true;
}

XSHORT RDC::Start(XBYTE)
{
    RdcShared& sh = Shared();
    std::lock_guard<std::mutex> guard(sh.lock);
    const XLONG lport = XInLong(this, IN_LPORT);
    if (sh.fd < 0) {
        char host[256];
        if (OSSockHostName(host, sizeof host) != 0) {
            XSetOutLong(this, OUT_IE, kNoSockets);
            return XR_SOCKET;
        }
        RDC_TRACE(kTraceProgress, u"RDC: Local IP address: %s\n", u"0.0.0.0");
        const int fd = OSSockUdp();
        if (fd < 0) {
            XSetOutLong(this, OUT_IE, kNoSockets);
            return XR_SOCKET;
        }
        OSSockSetReuseAddr(fd);
        if (OSSockBind(fd, 0, static_cast<XWORD>(lport)) != 0) {
            RDC_TRACE(kTraceFailure, u"RDC: error bind socket\n");
            OSSockClose(fd);
            return XR_SOCKET;
        }
        if (OSSockSetNonBlocking(fd) != 0) {
            RDC_TRACE(kTraceFailure, u"RDC: set non-blocking mod failed\n");
            OSSockClose(fd);
            return XR_SOCKET;
        }
        OSSockSetBroadcast(fd);  // a broadcast address may serve as target
        sh.fd = fd;
        sh.wPort = static_cast<XWORD>(lport);
    }
    if (lport != sh.wPort) {
        RDC_TRACE(kTraceFailure, u"RDC: parameter lport must be same in all rdc blocks in aplication\n");
        sh.CloseIfUnused();
        return XR_INVALID_PARAM;
    }
    // An id outside 1..32767 would pass for a free slot (0) or for no block at all.
    const XLONG id = XInLong(this, IN_ID);
    if (id < 1 || id > 32767) {
        sh.CloseIfUnused();
        return XR_INVALID_PARAM;
    }
    // A block initialised again keeps the slot it owns.
    RdcSlot* pSlot = sh.OwnSlot(this);
    if (pSlot == nullptr) {
        for (RdcSlot& s : sh.slots) {
            if (s.id == 0) {
                pSlot = &s;
                break;
            }
        }
        if (pSlot == nullptr) {
            RDC_TRACE(kTraceFailure, u"RDC: Too many rdc blocks in aplication\n");
            sh.CloseIfUnused();
            return XR_ASSERTION;
        }
        *pSlot = RdcSlot{};
        pSlot->pOwner = this;
        ++sh.nOwners;
    }
    pSlot->id = id;
    pSlot->lFlags = 0;
    pSlot->dwSeen = pSlot->dwTaken;
    XSetStatLong(this, STAT_IBLK, static_cast<XLONG>(pSlot - sh.slots));
    const double now = CurrentTime();
    XSetStatDouble(this, STAT_LTIME, now);
    pSlot->time = now;
    XSetStatLong(this, STAT_INVOKE, 0);

    XDWORD ip = 0;
    const XCHAR* pszTarget = XInText(this, IN_TARGET);
    if (pszTarget != nullptr && pszTarget[0] != 0) {
        RDC_TRACE(kTraceProgress, u"RDC: target = '%s'\n", pszTarget);
        char host[256];
        Narrow(pszTarget, host, sizeof host);
        int a[4];
        if (std::sscanf(host, " %d.%d.%d.%d", &a[0], &a[1], &a[2], &a[3]) == 4 && a[0] >= 0 &&
            a[0] <= 255 && a[1] >= 0 && a[1] <= 255 && a[2] >= 0 && a[2] <= 255 && a[3] >= 0 &&
            a[3] <= 255) {
            ip = (XDWORD(a[0]) << 24) | (XDWORD(a[1]) << 16) | (XDWORD(a[2]) << 8) | XDWORD(a[3]);
        } else {
            const int r = OSSockResolve(host, &ip);
            if (r != 0) {
                RDC_TRACE(kTraceFailure, r == -1 ? u"RDC: target not found\n" : u"RDC: target not found2\n");
                XSetStatLong(this, STAT_IP, 0);
                pSlot->bCheckSource = false;
                XSetOutLong(this, OUT_IE, r == -1 ? kNoHost : kNoAddress);
                return XR_SOCKET;
            }
        }
        RDC_TRACE(kTraceProgress, u"RDC: target ip = %d.%d.%d.%d\n", int(ip >> 24), int((ip >> 16) & 0xFF),
                  int((ip >> 8) & 0xFF), int(ip & 0xFF));
    }
    // The partner's datagrams come from its local port, which is this block's rport.
    pSlot->bCheckSource = ip != 0 && ip != kBroadcast;
    pSlot->dwSrcAddr = ip;
    pSlot->wSrcPort = static_cast<XWORD>(XInLong(this, IN_RPORT));
    // The state holds the address in network byte order, as a Long.
    XBYTE net[4];
    PutU32(net, ip);
    XLONG lNet;
    std::memcpy(&lNet, net, 4);
    XSetStatLong(this, STAT_IP, lNet);
    XSetOutLong(this, OUT_IE, kReady);
    return XR_OK;
}

XSHORT RDC::Step()
{
    RdcShared& sh = Shared();
    if (XInBool(this, IN_HLD) || XOutLong(this, OUT_IE) < 0)
        return XR_OK;
    std::lock_guard<std::mutex> guard(sh.lock);
    RdcSlot* pOwn = sh.OwnSlot(this);
    if (sh.fd < 0 || pOwn == nullptr)
        return XR_OK;
    const double period = XInDouble(this, IN_PERIOD);
    if (period > 0.0) {
        if (ElapsedTime(XStatDouble(this, STAT_LRUN)) < period)
            return XR_OK;
        XSetStatDouble(this, STAT_LRUN, CurrentTime());
    }
    XLONG iE = XOutLong(this, OUT_IE);

    XBYTE dg[kDatagramSize];
    XBYTE net[4];
    const XLONG lNet = XStatLong(this, STAT_IP);
    std::memcpy(net, &lNet, 4);
    const XDWORD ip = GetU32(net);
    if (ip != 0) {
        const XDWORD invoke = static_cast<XDWORD>(XStatLong(this, STAT_INVOKE)) + 1;
        XSetStatLong(this, STAT_INVOKE, static_cast<XLONG>(invoke));
        double u[16];
        for (int i = 0; i < 16; ++i)
            u[i] = XInDouble(this, static_cast<XSHORT>(IN_U0 + i));
        Encode(u, invoke, static_cast<XDWORD>(XInLong(this, IN_ID)), dg);
        const XLONG r = OSSockSendTo(sh.fd, dg, kDatagramSize, ip, static_cast<XWORD>(XInLong(this, IN_RPORT)));
        if (r != kDatagramSize) {
            iE |= kSendFailed;
            RDC_TRACE(kTraceFailure, u"RDC: send packet error (res=%i, errcode=%i)\n", int(r), int(r < 0 ? -r : 0));
        }
    }

    // Up to kMaxReceives datagrams from partners of this runtime's blocks per exchange, and
    // kMaxReads datagrams in all. A datagram of another length, for no block or from a source
    // other than its block's partner is dropped without counting toward the first limit, so a
    // flood of them cannot keep the partner's datagram from being read; the second bounds the
    // work such a flood makes in one step.
    int nReceived = 0;
    for (int nRead = 0; nRead < kMaxReads && nReceived < kMaxReceives; ++nRead) {
        XDWORD dwFrom = 0;
        XWORD wFrom = 0;
        const XLONG r = OSSockRecvFrom(sh.fd, dg, kDatagramSize, &dwFrom, &wFrom);
        if (r == OSSOCK_WOULDBLOCK)
            break;
        if (r < 0) {
            XSetOutDouble(this, OUT_FRESH, ElapsedTime(pOwn->time));
            XSetOutLong(this, OUT_IE, iE | kRecvFailed);
            RDC_TRACE(kTraceFailure, u"RDC: receive packet error (res=%i, errcode=%i)\n", int(r), int(-r));
            return XR_FALSE;
        }
        double v[16];
        XDWORD dwCounter, dwId;
        if (!Decode(dg, r, v, &dwCounter, &dwId)) {
            iE |= kBadLength;
            continue;
        }
        RdcSlot* pSlot = nullptr;
        for (RdcSlot& s : sh.slots) {
            if (s.id != 0 && static_cast<XDWORD>(s.id) == dwId) {
                pSlot = &s;
                break;
            }
        }
        if (pSlot == nullptr)
            continue;
        if (pSlot->bCheckSource && (dwFrom != pSlot->dwSrcAddr || wFrom != pSlot->wSrcPort)) {
            pSlot->lFlags |= kWrongSource;
            continue;
        }
        ++nReceived;
        bool bFinite = true;
        for (double x : v)
            bFinite = bFinite && std::isfinite(x);
        if (!bFinite) {
            pSlot->lFlags |= kNotFinite;
            continue;
        }
        const XLONG d = static_cast<XLONG>(dwCounter - static_cast<XDWORD>(pSlot->counter));
        if (d > 0 || d < -9) {
            pSlot->counter = static_cast<XLONG>(dwCounter);
            pSlot->time = CurrentTime();
            std::memcpy(pSlot->values, v, sizeof v);
            ++pSlot->dwTaken;
        }
    }

    if (pOwn->dwSeen != pOwn->dwTaken) {
        pOwn->dwSeen = pOwn->dwTaken;
        XSetStatDouble(this, STAT_LTIME, pOwn->time);
        XSetOutDouble(this, OUT_FRESH, 0.0);
        iE = 0;
        for (int i = 0; i < 16; ++i)
            XSetOutDouble(this, static_cast<XSHORT>(OUT_Y0 + i), pOwn->values[i]);
    } else {
        XSetOutDouble(this, OUT_FRESH, ElapsedTime(XStatDouble(this, STAT_LTIME)));
    }
    XSetOutLong(this, OUT_IE, iE | pOwn->lFlags);
    pOwn->lFlags = 0;
    return XR_OK;
}

XSHORT RDC::Exit()
{
    RdcShared& sh = Shared();
    std::lock_guard<std::mutex> guard(sh.lock);
    if (RdcSlot* pSlot = sh.OwnSlot(this); pSlot != nullptr) {
        *pSlot = RdcSlot{};
        --sh.nOwners;
        sh.CloseIfUnused();
    }
    return XR_OK;
}
