// RDC, the remote data connection (special blocks): exchanges 16 values with a partner block
// on another controller over UDP. Each exchange sends u0..u15 in one 136-byte datagram (16
// big-endian doubles, the sender's counter and block id, both big-endian u32) to the partner
// (target, rport), receives what arrived since, and puts the values of the newest datagram
// that carries the block's id on y0..y15; fresh is the time since they arrived.
//
// All RDC blocks of the runtime share one UDP socket bound to one local port (lport) and a
// table of 64 slots, one per block: whichever block receives a datagram files it into the
// slot of its id, where the owner takes it at its next step. The socket is opened by the first
// block's Init and closed when the last block that owns a slot exits. Slots are read and
// written under one lock, so blocks of different tasks never see half a datagram.
//
// UDP carries no authentication: RDC trusts its network. When a block has a unicast target,
// datagrams for its id are taken only from the target's address and rport; a datagram from
// another source is dropped (iE bit 32). A datagram holding a value that is not finite is
// dropped (iE bit 16 on the owner). A datagram of another length sets bit 2 (the receive asks
// for the datagram's full length, so a longer one is seen too) and is dropped. An exchange
// receives up to kMaxReceives datagrams from partners of the runtime's blocks and reads
// kMaxReads at most: dropped datagrams of another length, for no block or from a foreign
// source count only toward the second, so a flood of them holds the partner's datagram back
// for a step or two, not for as long as it lasts.
#pragma once

#include <array>

#include "ExtraLib.h"
#include "blocks/XBlockClass.h"
#include "common/XArrPins.h"
#include "common/XLibPins.h"

namespace rdcpins {

constexpr const XCHAR* kUNames[16] = {u"u0", u"u1", u"u2",  u"u3",  u"u4",  u"u5",  u"u6",  u"u7",
                                      u"u8", u"u9", u"u10", u"u11", u"u12", u"u13", u"u14", u"u15"};
constexpr const XCHAR* kYNames[16] = {u"y0", u"y1", u"y2",  u"y3",  u"y4",  u"y5",  u"y6",  u"y7",
                                      u"y8", u"y9", u"y10", u"y11", u"y12", u"y13", u"y14", u"y15"};
constexpr XWORD kInitParam = XIF_INIT_ONLY | XIF_PARAM;  // 0x1400: read at Init only

constexpr _XAV WordDef(XWORD v)
{
    _XAV a = XAVDef(XAviOfType(XAV_WORD));
    a.av.xWord = v;
    return a;
}

constexpr auto Ins()
{
    std::array<_XII, 22> r{};
    r[0] = XInPin(u"HLD", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37652);
    for (size_t i = 0; i < 16; ++i)
        r[1 + i] = XInPin(kUNames[i], XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37718);
    r[17] = XInPin(u"target", kInitParam, XTM_STRING, XAVDefText(nullptr), 38368);
    r[18] = XInPin(u"rport", kInitParam, XTM_INTEGER, WordDef(1288), 38369);
    r[19] = XInPin(u"lport", kInitParam, XTM_INTEGER, WordDef(1288), 38370);
    r[20] = XInPinR(u"id", kInitParam, XTM_INTEGER, 1, 32767, XAVDefLong(1), 37819);
    r[21] = XInPin(u"period", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0), 37820);
    return r;
}

constexpr auto Outs()
{
    std::array<_XOI, 18> r{};
    r[0] = XOutPin(u"iE", XAVDefLong(0), XIF_ENUM, XEnumHelp(37513, 37088));
    r[1] = XOutPin(u"fresh", XAVDefDouble(0.0), 0, 37818);
    for (size_t i = 0; i < 16; ++i)
        r[2 + i] = XOutPin(kYNames[i], XAVDefDouble(0.0), 0, 37719);
    return r;
}

}  // namespace rdcpins

class RDC : public XBlockDef<RDC> {
public:
    static constexpr auto kIn = rdcpins::Ins();
    static constexpr auto kOut = rdcpins::Outs();
    static constexpr auto kStat =
        XOuts(XOutPin(u"ltime", XAVDefDouble(0.0)), XOutPin(u"lrun", XAVDefDouble(0.0)),
              XOutPin(u"ip", XAVDefLong(0)), XOutPin(u"iblk", XAVDefLong(0)),
              XOutPin(u"invoke", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"RDC", XLibClsid(0x541), 37399, kLibSpec, 0};
    static constexpr XSHORT IN_HLD = XPin(kIn, u"HLD"), IN_U0 = XPinRun(kIn, u"u", 0, 16),
                            IN_TARGET = XPin(kIn, u"target"), IN_RPORT = XPin(kIn, u"rport"),
                            IN_LPORT = XPin(kIn, u"lport"), IN_ID = XPin(kIn, u"id"),
                            IN_PERIOD = XPin(kIn, u"period");
    static constexpr XSHORT OUT_IE = XPin(kOut, u"iE"), OUT_FRESH = XPin(kOut, u"fresh"),
                            OUT_Y0 = XPinRun(kOut, u"y", 0, 16);
    static constexpr XSHORT STAT_LTIME = XPin(kStat, u"ltime"), STAT_LRUN = XPin(kStat, u"lrun"),
                            STAT_IP = XPin(kStat, u"ip"), STAT_IBLK = XPin(kStat, u"iblk"),
                            STAT_INVOKE = XPin(kStat, u"invoke");

    // Bits of iE.
    static constexpr XLONG kReady = 1;        // Init done, nothing received yet
    static constexpr XLONG kBadLength = 2;    // a datagram of another length arrived
    static constexpr XLONG kRecvFailed = 4;   // receiving failed
    static constexpr XLONG kSendFailed = 8;   // sending failed
    static constexpr XLONG kNotFinite = 16;   // a datagram for this block held a non-finite value
    static constexpr XLONG kWrongSource = 32; // a datagram for this block came from another source
    // Negative iE after a failed Init.
    static constexpr XLONG kNoSockets = -10, kNoHost = -11, kNoAddress = -12;

    static constexpr int kDatagramSize = 136;
    static constexpr int kSlots = 64;
    // Datagrams from the blocks' partners received per exchange, and datagrams read in all.
    static constexpr int kMaxReceives = 10;
    static constexpr int kMaxReads = 128;

    ~RDC() override { Exit(); }

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
    // Frees the block's slot; the last owner closes the socket. Always 0.
    XSHORT Exit() override;

    // The datagram of 16 values, a counter and a block id (big-endian), and back: false when
    // the buffer is not exactly one datagram long.
    static void Encode(const double* pValues, XDWORD dwCounter, XDWORD dwId, XBYTE* pOut);
    static bool Decode(const XBYTE* pIn, XLONG nLen, double* pValues, XDWORD* pdwCounter,
                       XDWORD* pdwId);
};
