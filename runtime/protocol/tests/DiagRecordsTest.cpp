// Wire records of the configuration, diagnostics, archive and trend replies (byte-exact), and
// the client methods against a relay that answers with canned replies: requests byte-exact,
// replies checked against the records and the caller's buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archives/AReadState.h"
#include "items/DItemID.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DCmdIntp.h"
#include "protocol/DXdgRecords.h"
#include "streams/GMemStream.h"
#include "platform/XStrings.h"

namespace {

using Bytes = std::vector<XBYTE>;

// Drops the spaces, then turns each pair of digits into a byte, so the spaces in the expected
// strings can mark field borders: "0105 FF" gives 01 05 FF. A single digit left over at the end is
// ignored.
Bytes Hex(const std::string& s)
{
    Bytes b;
    std::string digits;
    for (char c : s)
        if (c != ' ') digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        b.push_back(static_cast<XBYTE>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return b;
}

// Runs the record's writer on a fresh stream and takes out as many bytes as the writer says it
// wrote. When that count is zero or negative the result is empty, and only pn still shows the
// writer's own return value.
template <typename R>
Bytes Save(XLONG (*pfnSave)(GMemStream*, const R*), const R& rec, XLONG* pn = nullptr)
{
    GMemStream s(nullptr, 4096);
    const XLONG n = pfnSave(&s, &rec);
    if (pn != nullptr) *pn = n;
    Bytes b(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) s.Read(b.data(), n);
    return b;
}

// Hands back the reader's return value unchanged: the number of bytes it consumed, or a stream
// error when b is too short.
template <typename R>
XLONG Load(XLONG (*pfnLoad)(GMemStream*, R*), const Bytes& b, R* rec)
{
    GMemStream s(nullptr, 4096);
    s.Write(b.data(), static_cast<XLONG>(b.size()));
    return pfnLoad(&s, rec);
}

// Known answers: every field in its place, most significant byte first.
TEST(DiagRecords, KnownAnswers)
{
    // Negative values go out in two's complement at the width of their field, so -101 in 16 bits
    // is 0x10000 - 101 = FF9B.
    const _RGSD sd{0x0105, 4, -101, 1, 2, 3, 4, 5};
    EXPECT_EQ(Save(DSave_RPL_GET_SEQ_DGN, sd),
              Hex("0105 0004 FF9B 0000000000000001 0000000000000002 0000000000000003 0000000000000004"
                  "0000000000000005"));
    const _RGAC ac{2, 8192, 30, 1048576, 60.0};
    EXPECT_EQ(Save(DSave_RPL_GET_ARC_CFG, ac), Hex("0002 00002000 0000001E 0000000000100000 404E000000000000"));
    const _DTRS tr{0x0102, -1, 48, 3};
    EXPECT_EQ(Save(DSave_DTR_READ_STATE, tr), Hex("0102 FFFFFFFF 00000030 00000003"));
    const _RGLC lc{0.5, 1000000, 2, 4, 12};
    EXPECT_EQ(Save(DSave_RPL_GET_LEVEL_CFG, lc), Hex("3FE0000000000000 00000000000F4240 0002 00000004 000C"));
    // The two strings left null show the difference between absent and present text: a string is a
    // 16-bit character count followed by 16-bit characters, and a null pointer is the count FFFF
    // alone.
    _RGDC dc{0x0021, 0.002, 1000000, 32000, 2, 6, 1, nullptr, nullptr, nullptr, nullptr};
    dc.pszModule = newstr(u"M");
    dc.pszPrefix = newstr(u"DRV");
    EXPECT_EQ(Save(DSave_RPL_GET_IODRV_CFG, dc),
              Hex("0021 3F60624DD2F1A9FC 00000000000F4240 00007D00 00000002 0006 0001"
                  "0001 004D FFFF 0003 0044 0052 0056 FFFF"));
    _RGDC back{};
    // 46 bytes: the 30 of the fixed fields, 2 + 2 for "M", 2 for a null string, 2 + 6 for "DRV"
    // and 2 for the other null string.
    EXPECT_EQ(Load(DLoad_RPL_GET_IODRV_CFG, Save(DSave_RPL_GET_IODRV_CFG, dc), &back), 30 + 4 + 2 + 8 + 2);
    EXPECT_EQ(Save(DSave_RPL_GET_IODRV_CFG, back), Save(DSave_RPL_GET_IODRV_CFG, dc));
    // Both records own their strings, since the reader allocated a second set for back, so each is
    // cleaned on its own.
    DClean_RPL_GET_IODRV_CFG(&dc);
    DClean_RPL_GET_IODRV_CFG(&back);
    EXPECT_EQ(back.pszModule, nullptr);
    EXPECT_EQ(back.pszPrefix, nullptr);
}

// Every fixed record has its size, and reads back into the same bytes.
TEST(DiagRecords, SizesAndRoundTrips)
{
    // A record filled with a byte pattern (so no field is zero), saved, loaded, saved again.
    auto check = [](auto pfnSave, auto pfnLoad, auto rec, XLONG lSize, const char* name) {
        // Overwriting the whole struct works for the records listed below because they own no
        // strings. A record with string pointers must not be passed here: its writer would follow
        // addresses made of 5A bytes.
        std::memset(&rec, 0x5A, sizeof rec);
        XLONG n = 0;
        const Bytes b = Save(pfnSave, rec, &n);
        EXPECT_EQ(n, lSize) << name;
        decltype(rec) back{};
        EXPECT_EQ(Load(pfnLoad, b, &back), lSize) << name;
        // Compares the bytes of a second save instead of the structs, whose padding may differ:
        // memset filled it in rec but nothing sets it in back.
        EXPECT_EQ(Save(pfnSave, back), b) << name;
        // One byte short: the stream's underflow (the trend read state gives the plain sum of
        // what it read).
        const XLONG lShort = Load(pfnLoad, Bytes(b.begin(), b.end() - 1), &back);
        EXPECT_TRUE(lShort == XR_STREAM_UNDERFLOW || (lShort >= 0 && lShort < lSize)) << name;
    };
    // The third argument only supplies the record type; its contents are overwritten inside check.
    check(DSave_RPL_GET_IODRV_DGN, DLoad_RPL_GET_IODRV_DGN, _RGDD{}, RPL_GET_IODRV_DGN_SIZE, "IODRV_DGN");
    check(DSave_RPL_GET_SEQ_CFG, DLoad_RPL_GET_SEQ_CFG, _RGSC{}, RPL_GET_SEQ_CFG_SIZE, "SEQ_CFG");
    check(DSave_RPL_GET_SEQ_DGN, DLoad_RPL_GET_SEQ_DGN, _RGSD{}, RPL_GET_SEQ_DGN_SIZE, "SEQ_DGN");
    check(DSave_RPL_GET_TASK_CFG, DLoad_RPL_GET_TASK_CFG, _RGTC{}, RPL_GET_TASK_CFG_SIZE, "TASK_CFG");
    check(DSave_RPL_GET_TASK_DGN, DLoad_RPL_GET_TASK_DGN, _RGTD{}, RPL_GET_TASK_DGN_SIZE, "TASK_DGN");
    check(DSave_RPL_GET_QTASK_CFG, DLoad_RPL_GET_QTASK_CFG, _RGQTC{}, RPL_GET_QTASK_CFG_SIZE, "QTASK_CFG");
    check(DSave_RPL_GET_QTASK_DGN, DLoad_RPL_GET_QTASK_DGN, _RGQTD{}, RPL_GET_QTASK_DGN_SIZE, "QTASK_DGN");
    check(DSave_RPL_GET_LEVEL_CFG, DLoad_RPL_GET_LEVEL_CFG, _RGLC{}, RPL_GET_LEVEL_CFG_SIZE, "LEVEL_CFG");
    check(DSave_RPL_GET_LEVEL_DGN, DLoad_RPL_GET_LEVEL_DGN, _RGLD{}, RPL_GET_LEVEL_DGN_SIZE, "LEVEL_DGN");
    check(DSave_RPL_GET_EXEC_CFG, DLoad_RPL_GET_EXEC_CFG, _RGEC{}, RPL_GET_EXEC_CFG_SIZE, "EXEC_CFG");
    check(DSave_RPL_GET_EXEC_DGN, DLoad_RPL_GET_EXEC_DGN, _RGED{}, RPL_GET_EXEC_DGN_SIZE, "EXEC_DGN");
    check(DSave_RPL_GET_ARC_CFG, DLoad_RPL_GET_ARC_CFG, _RGAC{}, RPL_GET_ARC_CFG_SIZE, "ARC_CFG");
    check(DSave_DTR_READ_STATE, DLoad_DTR_READ_STATE, _DTRS{}, DTR_READ_STATE_SIZE, "DTR_READ_STATE");
}

// A trend configuration carries min(n, 8) names; its reader frees what the record held.
TEST(DiagRecords, TrendConfigurationNames)
{
    struct Row {
        XSHORT nSignals;
        int nNames;
    };
    // Covers a count above the limit, one within it, zero and a negative one, which must write no
    // names.
    for (const Row& r : {Row{10, 8}, Row{3, 3}, Row{0, 0}, Row{-2, 0}}) {
        _RTGC cfg;
        // The structure starts uninitialized, so its pointers have to be set to a known state
        // before any is assigned or freed.
        Init_RPL_GET_TRND_CFG(&cfg);
        cfg.nSignals = r.nSignals;
        cfg.lBufLen = 100;
        cfg.nType = 8;
        cfg.dPeriod = 0.1;
        cfg.pszTitle = newstr(u"T");
        // All eight names are set in every row, so the number written must come from nSignals and
        // not from which pointers are non-null.
        for (int i = 0; i < 8; ++i)
            cfg.apszNames[i] = newstr(u"ab");
        XLONG n = 0;
        const Bytes b = Save(DSave_RPL_GET_TRND_CFG, cfg, &n);
        // 16 bytes of fixed fields, 4 for the title "T" (count and one character) and 6 for each
        // "ab". Ten signals give 16 + 4 + 48 = 68 bytes, three give 38.
        EXPECT_EQ(n, 16 + 4 + 6 * r.nNames) << r.nSignals;
        _RTGC back;
        Init_RPL_GET_TRND_CFG(&back);
        // Gives the reader old strings to replace. If it kept or appended to them, the second save
        // below would differ from b.
        back.pszTitle = newstr(u"old title");
        back.apszNames[0] = newstr(u"old name");
        EXPECT_EQ(Load(DLoad_RPL_GET_TRND_CFG, b, &back), n) << r.nSignals;
        EXPECT_EQ(Save(DSave_RPL_GET_TRND_CFG, back), b) << r.nSignals;
        Clear_RPL_GET_TRND_CFG(&cfg);
        Clear_RPL_GET_TRND_CFG(&back);
        EXPECT_EQ(back.pszTitle, nullptr);
    }
}

// A relay that answers every command with the reply it is given and keeps the last command.
class Canned : public DCmdIntpBase {
public:
    Canned() : DCmdIntpBase(3, -1) {}
    // Copies the command out and releases the read lock before the reply is written, then
    // announces the reply's size and result. The result is both stored in the stream and returned.
    XSHORT InterpretCommand() override
    {
        DXdgStream* s = GetStream();
        wCode = s->GetCmdCode();
        // A negative size would turn into a huge one in the cast below, so it counts as no data.
        const XLONG n = std::max<XLONG>(s->GetCmdDataSize(), 0);
        command.assign(static_cast<size_t>(n), 0);
        s->RdLock(1);
        if (n > 0) s->Read(command.data(), n);
        s->RdUnlock();
        s->WrLock(1);
        if (!reply.empty()) s->Write(reply.data(), static_cast<XLONG>(reply.size()));
        s->WrUnlock();
        s->SetRepDataSize(static_cast<XLONG>(reply.size()));
        s->SetRepError(nResult);
        return nResult;
    }
    bool SetWorkTaskPriority(XWORD) override { return true; }
    XSHORT OnDnUploadFinished() override { return XR_NOT_IMPLEMENTED; }

    // Code of the last command. A test sets it to 0 beforehand to find out whether a call reached
    // the relay at all.
    XWORD wCode = 0;
    Bytes command;
    // Stays in force for later commands until a test replaces it; empty means a reply without
    // data.
    Bytes reply;
    XSHORT nResult = 0;
};

// Links client and relay in both directions. relay is declared first so that it is constructed
// before gen, which takes its address, and destroyed after it.
struct CannedClient {
    CannedClient() : gen(&relay) { relay.SetCmdGenerator(&gen); }
    Canned relay;
    DCmdGenerator gen;
};

TEST(DiagClient, RequestsAreByteExact)
{
    CannedClient c;
    XSHORT n = 0;
    ASSERT_EQ(c.gen.ArcWriteStringAlarm(&n, 0x0003, 2, 7, 0x0102, u"ab"), 0);
    EXPECT_EQ(c.relay.wCode, XDG_CMD_ARC_WRITE_STRING_ALARM);
    // The third and fourth arguments share one word, a byte each: 2 and 7 become 0207. The text
    // follows as its character count and characters, without a terminator.
    EXPECT_EQ(c.relay.command, Hex("0003 0207 0102 0002 0061 0062"));
    ASSERT_EQ(c.gen.ArcWriteAckn(&n, 0x8000, 1, 255, 9, -2), 0);
    EXPECT_EQ(c.relay.wCode, XDG_CMD_ARC_WRITE_ACKN);
    EXPECT_EQ(c.relay.command, Hex("8000 01FF 0009 FFFFFFFE"));

    AReadState rs;
    ASSERT_EQ(rs.SetIDInterval(3, 4, 1), 0);
    XBYTE buf[100];
    XLONG lSize = 100;
    ASSERT_EQ(c.gen.ArcReadFirst(&n, -1, buf, &lSize, &rs), 0);
    EXPECT_EQ(c.relay.wCode, XDG_CMD_ARC_READ_FIRST);
    // Archive -1 as FFFF, the buffer size 100 as 00000064, then the filter, which ends with the
    // identifier interval 3 to 4 set above.
    EXPECT_EQ(c.relay.command, Hex("FFFF 00000064 0008 0000000000000000 8FFFFFFFFFFFFFFF FF001F00 0003 0004"));
    // A read stores the received size in lSize, so the capacity has to be set again before the
    // next call.
    lSize = 100;
    rs.SetRSDate(0x1234);
    rs.SetRSTailCnt(2);
    rs.SetRSBuffPos(96);
    ASSERT_EQ(c.gen.ArcRead(&n, 1, buf, &lSize, &rs), 0);
    EXPECT_EQ(c.relay.wCode, XDG_CMD_ARC_READ);
    // Unlike the first read, this one sends the cursor (date, tail count and buffer position 96 =
    // 0x60) between the buffer size and the same filter.
    EXPECT_EQ(c.relay.command,
              Hex("0001 00000064 1234 0002 00000060 0008 0000000000000000 8FFFFFFFFFFFFFFF FF001F00 0003 0004"));
    lSize = 100;
    ASSERT_EQ(c.gen.ArcReadNext(&n, 2, buf, &lSize), 0);
    EXPECT_EQ(c.relay.command, Hex("0002 00000064"));

    const DItemID id(0x2000 | 3, 4);  // block 4 of task 3
    _DTRS st{7, -1, 96, 0};
    ASSERT_EQ(c.gen.TrndRead(&n, id, &st, buf), 0);
    EXPECT_EQ(c.relay.wCode, XDG_CMD_TRND_READ);
    // Three words of the identifier, then the 14-byte read state: 7, -1, the buffer size 96 =
    // 0x60, and 0.
    EXPECT_EQ(c.relay.command, Hex("2003 0004 FFFF 0007 FFFFFFFF 00000060 00000000"));
    EXPECT_EQ(st.lDataSize, 0);  // no reply data
    // Argument checks send nothing.
    c.relay.wCode = 0;
    lSize = -1;
    EXPECT_EQ(c.gen.ArcReadNext(&n, 0, buf, &lSize), XR_INVALID_PARAM);
    lSize = 10;
    EXPECT_EQ(c.gen.ArcReadNext(&n, 0, nullptr, &lSize), XR_INVALID_PARAM);
    // The relay would have stored a command code, so the 0 set above proves that neither refused
    // call sent anything.
    EXPECT_EQ(c.relay.wCode, 0);
}

// Replies are checked: a record must be exactly the record, archive and trend data must fit
// the caller's buffer. A refused reply stores nothing and gives -101 locally and as result.
TEST(DiagClient, RepliesAreChecked)
{
    CannedClient c;
    XSHORT n = 0;
    const DItemID id(0x1C00 | 0, -1);
    // A complete record of 18 bytes: 0.5 as a double, 1000000 = 0xF4240 in 8 bytes, and the block
    // count 7.
    const Bytes seqCfg = Hex("3FE0000000000000 00000000000F4240 0007");
    struct RecordRow {
        Bytes reply;
        XSHORT nLocal;
    };
    // The exact 18 bytes are accepted, 17 run out while being read, and with 19 the record loads
    // but the byte left over makes the reply invalid.
    for (const RecordRow& r : {RecordRow{seqCfg, 0},
                               RecordRow{Bytes(seqCfg.begin(), seqCfg.end() - 1), XR_STREAM_UNDERFLOW},
                               RecordRow{Hex("3FE0000000000000 00000000000F4240 0007 00"), XR_ASSERTION}}) {
        c.relay.reply = r.reply;
        _RGSC sc{};
        EXPECT_EQ(c.gen.GetSeqCfg(&n, id, &sc), r.nLocal) << r.reply.size();
        // The return value tells how the reply was handled here, n what the command resulted in.
        // For a short record they differ: the underflow is returned while n becomes XR_ASSERTION.
        EXPECT_EQ(n, r.nLocal == 0 ? XSHORT(0) : XSHORT(XR_ASSERTION));
        if (r.nLocal == 0) {
            EXPECT_EQ(sc.dPeriod, 0.5);
            EXPECT_EQ(sc.llBaseTick, 1000000);
            EXPECT_EQ(sc.nBlkCount, 7);
        }
    }
    // A failure of the runtime comes as the result, with nothing read.
    c.relay.reply.clear();
    c.relay.nResult = XR_INVALID_OBJECT_TYPE;
    _RGSC sc{};
    // The exchange itself worked, so the call returns 0 although the reply is empty; callers have
    // to look at n as well.
    EXPECT_EQ(c.gen.GetSeqCfg(&n, id, &sc), 0);
    EXPECT_EQ(n, XR_INVALID_OBJECT_TYPE);
    // The relay is shared by the rest of the test, so a result left in place would reach every
    // later reply.
    c.relay.nResult = 0;

    // Archive data: the data part must fit the caller's 10 bytes.
    struct ArcRow {
        int nMethod;  // 0 first, 1 next, 2 read
        size_t nData;
        XSHORT nLocal;
    };
    const ArcRow rows[] = {
        {0, 10, 0}, {0, 11, XR_ASSERTION}, {1, 10, 0}, {1, 11, XR_ASSERTION},
        {2, 10, 0}, {2, 11, XR_ASSERTION},
    };
    for (const ArcRow& r : rows) {
        // Bytes that follow the data: a 2-byte date after a first read, the 8-byte cursor (2 + 2 +
        // 4) after a read, nothing after a next. Ten data bytes thus make replies of 12, 18 and 10
        // bytes.
        const size_t nTail = r.nMethod == 0 ? 2 : r.nMethod == 2 ? 8 : 0;
        c.relay.reply.assign(r.nData + nTail, 0x11);
        XBYTE buf[10] = {};
        XLONG lSize = sizeof buf;
        AReadState rs;
        rs.ResetFilter();
        XSHORT local = 0;
        if (r.nMethod == 0) local = c.gen.ArcReadFirst(&n, 0, buf, &lSize, &rs);
        if (r.nMethod == 1) local = c.gen.ArcReadNext(&n, 0, buf, &lSize);
        if (r.nMethod == 2) local = c.gen.ArcRead(&n, 0, buf, &lSize, &rs);
        EXPECT_EQ(local, r.nLocal) << r.nMethod << " " << r.nData;
        EXPECT_EQ(n, r.nLocal == 0 ? XSHORT(0) : XSHORT(XR_ASSERTION));
        // On success lSize is the reply without its tail, for example 18 - 8 = 10. A refusal sets
        // it to 0, so a caller cannot take the old capacity for received data.
        EXPECT_EQ(lSize, r.nLocal == 0 ? XLONG(r.nData) : XLONG(0));
        if (r.nLocal == 0 && r.nMethod == 0) {
            EXPECT_EQ(rs.GetRSDate(), 0x1111);
        }
        if (r.nMethod == 2) {  // a refused reply leaves the cursor untouched
            EXPECT_EQ(rs.GetRSBuffPos(), r.nLocal == 0 ? 0x11111111 : -1);
        }
    }
    // A reply shorter than what follows the data.
    c.relay.reply.assign(1, 0);
    XBYTE buf[10];
    XLONG lSize = sizeof buf;
    AReadState rs;
    // One byte cannot hold the 2-byte date, so the data size would come out as 1 - 2 = -1.
    EXPECT_EQ(c.gen.ArcReadFirst(&n, 0, buf, &lSize, &rs), XR_ASSERTION);
    EXPECT_EQ(lSize, 0);

    // Trend samples: the read state's data size must fit the buffer and the reply.
    struct TrendRow {
        XLONG lAnnounced;
        size_t nSent;
        XSHORT nLocal;
    };
    // Row by row: a fit; 48 bytes that are all sent but exceed the 24-byte buffer; 24 that fit the
    // buffer but of which 16 arrive; and a negative size, which a plain upper limit would let
    // through.
    for (const TrendRow& r : {TrendRow{24, 24, 0}, TrendRow{48, 48, XR_ASSERTION}, TrendRow{24, 16, XR_ASSERTION},
                              TrendRow{-8, 0, XR_ASSERTION}}) {
        _DTRS sent{1, 8, r.lAnnounced, 0};
        GMemStream s(nullptr, 128);
        DSave_DTR_READ_STATE(&s, &sent);
        Bytes b(14);
        s.Read(b.data(), 14);
        // Keeps the 14 bytes of the read state and appends nSent sample bytes, whatever size the
        // state announces.
        b.resize(14 + r.nSent, 0x22);
        c.relay.reply = b;
        XBYTE tb[24] = {};
        // lDataSize goes in as the capacity of tb and comes back as the size received, or 0 after
        // a refusal.
        _DTRS st{0, -1, 24, 0};
        EXPECT_EQ(c.gen.TrndRead(&n, id, &st, tb), r.nLocal) << r.lAnnounced << " " << r.nSent;
        EXPECT_EQ(st.lDataSize, r.nLocal == 0 ? 24 : 0);
        if (r.nLocal == 0) {
            EXPECT_EQ(st.lTrPos, 8);
            // The last byte of the buffer shows that the samples were copied in full.
            EXPECT_EQ(tb[23], 0x22);
        }
    }
}

}  // namespace
