// The dispatch table is the one source of the commands' rights: over TCP, for every command
// that asks for rights, a logged-in user holding every other right is refused (-118) a
// well-formed request, and a user holding just the command's rights is not. Also the request
// records, byte-exact, and the item identifier's one wire form.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/OSSocket.h"  // before the protocol kit, which uses it
#include "ProtocolTestKit.h"
#include "archives/AReadState.h"
#include "blocks/XPins.h"
#include "items/DBrowser.h"
#include "items/DNamesAndIDs.h"
#include "protocol/DModList.h"
#include "protocol/DXdgRecords.h"
#include "streams/GMemStream.h"
#include "platform/XStrings.h"
#include "users/GUser.h"

namespace {

using namespace protokit;
using Bytes = std::vector<XBYTE>;

Bytes Take(GMemStream* s, XLONG n)
{
    Bytes b(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) s->Read(b.data(), n);
    return b;
}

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

// The bytes a saver writes into a fresh stream.
Bytes Saved(const std::function<XLONG(GMemStream*)>& save)
{
    GMemStream s(nullptr, 4096);
    return Take(&s, save(&s));
}

// A well-formed request for each command that asks for rights (the dispatcher refuses the
// commands it checks first before the request is read, so any request does for those).
std::map<XWORD, Bytes> Requests()
{
    const DItemID id;  // the empty identifier: read in full, found nowhere
    const Bytes bId = Saved([&](GMemStream* s) { return id.DSave(s); });
    DBrowser browser(256);
    DNamesAndIDs empty(&browser);
    const Bytes bList = Saved([&](GMemStream* s) { return empty.DSave(s, DNI_IDS); });
    AReadState rs;
    rs.ResetFilter();
    const _QAR ar{-1, 64};
    const _QSPF pf{GetPrintFlags(), 0};  // the flags as they are, not saved
    _QAW alarm{0, 0, 0, 1, nullptr};
    DModList mods;
    mods.AllocateMemory(1);
    mods.AddModule(u"NoSuchModule");
    std::map<XWORD, Bytes> m;
    for (XWORD c : {XWORD(XDG_CMD_GET_FLAGS), XWORD(XDG_CMD_GET_VALUE), XWORD(XDG_CMD_GET_ARRAY),
                    XWORD(XDG_CMD_GET_TRND_CFG), XWORD(XDG_CMD_GET_ARC_CFG)})
        m[c] = bId;
    for (XWORD c = XDG_CMD_GET_IODRV_CFG; c <= XDG_CMD_GET_EXEC_DGN; ++c) m[c] = bId;
    for (XWORD c : {XWORD(XDG_CMD_GET_PRINT_FLAGS), XWORD(XDG_CMD_RUN_EXEC), XWORD(XDG_CMD_PAUSE_EXEC),
                    XWORD(XDG_CMD_SWAP_EXECS), XWORD(XDG_CMD_REBOOT_PLATFORM), XWORD(XDG_CMD_LOAD_ALT_EXEC)})
        m[c] = Bytes{};  // nothing
    m[XDG_CMD_IDS_TO_NAMES] = bList;
    m[XDG_CMD_ADD_GROUP] = bList;
    m[XDG_CMD_WRITE_GROUP] = bList;
    m[XDG_CMD_READ_GROUP] = Hex("0000");
    m[XDG_CMD_REFRESH_GROUP] = Hex("0000");
    const _QBS bs{0, 4, id};
    m[XDG_CMD_BROWSE_SYMBOL] = Saved([&](GMemStream* s) { return DSave_CMD_BROWSE_SYMBOL(s, &bs); });
    const _QSV sv{id, XAVDefDouble(1.0)};
    m[XDG_CMD_SET_VALUE] = Saved([&](GMemStream* s) { return DSave_CMD_SET_VALUE(s, &sv); });
    const _QGB gb{id, 0x0F0F};
    m[XDG_CMD_GET_BLOCK] = Saved([&](GMemStream* s) { return DSave_CMD_GET_BLOCK(s, &gb); });
    m[XDG_CMD_ARC_READ_FIRST] =
        Saved([&](GMemStream* s) {
            const XLONG n = DSave_CMD_ARC_READ(s, &ar);
            return n + rs.DSave(s, ARS_PART_FILTER);
        });
    m[XDG_CMD_ARC_READ_NEXT] = Saved([&](GMemStream* s) { return DSave_CMD_ARC_READ(s, &ar); });
    m[XDG_CMD_ARC_READ] = Saved([&](GMemStream* s) {
        const XLONG n = DSave_CMD_ARC_READ(s, &ar);
        return n + rs.DSave(s, ARS_PART_POS | ARS_PART_FILTER);
    });
    const _QTR tr{id, _DTRS{0, -1, 64, 0}};
    m[XDG_CMD_TRND_READ] = Saved([&](GMemStream* s) { return DSave_CMD_TRND_READ(s, &tr); });
    m[XDG_CMD_ARC_WRITE_STRING_ALARM] =
        Saved([&](GMemStream* s) { return DSave_CMD_ARC_WRITE_STRING_ALARM(s, &alarm); });
    m[XDG_CMD_ARC_WRITE_ACKN] = Saved([&](GMemStream* s) { return DSave_CMD_ARC_WRITE_ACKN(s, &alarm); });
    m[XDG_CMD_SET_PRINT_FLAGS] = Saved([&](GMemStream* s) { return DSave_CMD_SET_PRINT_FLAGS(s, &pf); });
    m[XDG_CMD_REGISTER_MODULES] = Saved([&](GMemStream* s) { return mods.DSave(s, DMODLIST_NAMES); });
    return m;
}

class Rights : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ClientsAtMost(0)); }
    void TearDown() override
    {
        EXPECT_TRUE(ClientsAtMost(0));
        g_pAuth->DeleteUser(u"op");
        g_pAuth->DisableMode(0xFFFFFFFF);
        g_pAuth->EnableMode(XAUTH_DEFAULT_MODE);
    }
};

TEST_F(Rights, EveryRowRefusesWithoutItsRightsAndAsksNoMore)
{
    const std::map<XWORD, Bytes> requests = Requests();
    int nRows = 0;
    const DCmdRow* rows = DCmdInterpreter::GetTable(&nRows);
    int nChecked = 0;
    for (int i = 0; i < nRows; ++i) {
        const DCmdRow& row = rows[i];
        if (row.dwRights == XDG_RIGHTS_NONE) continue;
        SCOPED_TRACE(row.wCode);
        const auto it = requests.find(row.wCode);
        // Only the rows the dispatcher checks first may do without a well-formed request.
        ASSERT_TRUE(it != requests.end() || row.bCheck == XDG_CHECK_FIRST);
        const Bytes payload = it != requests.end() ? it->second : Bytes{};
        {
            LoggedIn c(kAllRights & ~row.dwRights);
            ASSERT_TRUE(c.ok);
            EXPECT_EQ(c.Raw(row.wCode, payload), XR_ACCESS_DENIED);
            // A refusal does not end the connection.
            XSHORT n = 1;
            EXPECT_EQ(c.gen.Idle(&n), 0);
            EXPECT_EQ(n, 0);
        }
        ASSERT_TRUE(ClientsAtMost(0));
        {
            LoggedIn c(row.dwRights);
            ASSERT_TRUE(c.ok);
            EXPECT_NE(c.Raw(row.wCode, payload), XR_ACCESS_DENIED);
        }
        ASSERT_TRUE(ClientsAtMost(0));
        ++nChecked;
    }
    EXPECT_GT(nChecked, 0);
}

// A malformed request is reported before a refused one where the handler checks the rights,
// and a refused one first where the dispatcher does.
TEST_F(Rights, MalformedBeforeRefusedFollowsTheRow)
{
    struct Case {
        XWORD wCode;
        Bytes payload;
        XSHORT nResult;
    };
    const Case cases[] = {
        {XDG_CMD_GET_VALUE, Hex("FFFF FFFF FFFF 00"), XR_ASSERTION},     // one byte too many
        {XDG_CMD_IDS_TO_NAMES, Hex("0001"), XR_ASSERTION},                // a list cut short
        {XDG_CMD_RUN_EXEC, Hex("00"), XR_ASSERTION},                      // a payload where none goes
        {XDG_CMD_GET_PRINT_FLAGS, Hex("00"), XR_ASSERTION},
        {XDG_CMD_SET_FLAGS, Hex("FFFF FFFF FFFF 00"), XR_ACCESS_DENIED},  // checked first
        {XDG_CMD_SET_ARRAY, Hex("00"), XR_ACCESS_DENIED},
        {XDG_CMD_NAMES_TO_IDS, Hex("0001"), XR_ACCESS_DENIED},
        {XDG_CMD_DOWNLOAD, Hex("00"), XR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wCode);
        LoggedIn client(0);
        ASSERT_TRUE(client.ok);
        EXPECT_EQ(client.Raw(c.wCode, c.payload), c.nResult);
    }
}

// Reads the record R from a stream and writes it back into the same stream: what the read
// returned.
template <typename R>
std::function<XLONG(GMemStream*)> Again(XLONG (*pfnLoad)(GMemStream*, R*), XLONG (*pfnSave)(GMemStream*, const R*),
                                        void (*pfnFree)(R*) = nullptr)
{
    return [=](GMemStream* s) {
        R r{};
        const XLONG n = pfnLoad(s, &r);
        if (n >= 0) pfnSave(s, &r);
        if (pfnFree != nullptr) pfnFree(&r);
        return n;
    };
}

void FreeValue(_QSV* p) { ClearAnyVar(&p->Value); }
void FreeText(_QAW* p) { deletestr(p->pszText); }

// Known answers of the request records, and each read back into the same bytes.
TEST(RequestRecords, KnownAnswersAndRoundTrips)
{
    const DItemID sub(0x3005, 3, 0x8400, 2, 7);  // a sub-array identifier: 14 bytes
    const DItemID plain(0x0001, -1, 0x0002);
    const _QSF sf{plain, 0x0100, 0x0300};
    const _QBS bs{2, 10, plain};
    const _QSA sa{sub, -1, 40};
    const _QGB gb{plain, 0x0F0F};
    const _QAR ar{-1, 4096};
    const _QTR tr{plain, _DTRS{0x0102, -2, 48, 0}};
    const _QIOC io{plain, 0x40000};
    const _QSPF pf{0x40000F00, 1};
    const _QSV sv{plain, XAVDefDouble(1.5)};
    XCHAR sText[] = u"Hi";
    const _QAW aw{0x0003, 0x0201, 7, -2, sText};
    struct Case {
        const char* name;
        std::function<XLONG(GMemStream*)> save;
        std::function<XLONG(GMemStream*)> again;
        Bytes wire;  // empty: not compared
    };
    const Case cases[] = {
        {"SET_FLAGS", [&](GMemStream* s) { return DSave_CMD_SET_FLAGS(s, &sf); },
         Again(DLoad_CMD_SET_FLAGS, DSave_CMD_SET_FLAGS), Hex("0001 FFFF 0002 0100 0300")},
        {"BROWSE_SYMBOL", [&](GMemStream* s) { return DSave_CMD_BROWSE_SYMBOL(s, &bs); },
         Again(DLoad_CMD_BROWSE_SYMBOL, DSave_CMD_BROWSE_SYMBOL), Hex("0002 000A 0001 FFFF 0002")},
        {"SET_ARRAY", [&](GMemStream* s) { return DSave_CMD_SET_ARRAY(s, &sa); },
         Again(DLoad_CMD_SET_ARRAY, DSave_CMD_SET_ARRAY), Hex("3005 0003 8400 00000002 00000007 FFFF 00000028")},
        {"GET_BLOCK", [&](GMemStream* s) { return DSave_CMD_GET_BLOCK(s, &gb); },
         Again(DLoad_CMD_GET_BLOCK, DSave_CMD_GET_BLOCK), Hex("0001 FFFF 0002 0F0F")},
        {"ARC_READ", [&](GMemStream* s) { return DSave_CMD_ARC_READ(s, &ar); },
         Again(DLoad_CMD_ARC_READ, DSave_CMD_ARC_READ), Hex("FFFF 00001000")},
        {"TRND_READ", [&](GMemStream* s) { return DSave_CMD_TRND_READ(s, &tr); },
         Again(DLoad_CMD_TRND_READ, DSave_CMD_TRND_READ), Hex("0001 FFFF 0002 0102 FFFFFFFE 00000030 00000000")},
        {"GET_IOCTL_STATUS", [&](GMemStream* s) { return DSave_CMD_GET_IOCTL_STATUS(s, &io); },
         Again(DLoad_CMD_GET_IOCTL_STATUS, DSave_CMD_GET_IOCTL_STATUS), Hex("0001 FFFF 0002 00040000")},
        {"SET_PRINT_FLAGS", [&](GMemStream* s) { return DSave_CMD_SET_PRINT_FLAGS(s, &pf); },
         Again(DLoad_CMD_SET_PRINT_FLAGS, DSave_CMD_SET_PRINT_FLAGS), Hex("40000F00 0001")},
        {"SET_VALUE", [&](GMemStream* s) { return DSave_CMD_SET_VALUE(s, &sv); },
         Again(DLoad_CMD_SET_VALUE, DSave_CMD_SET_VALUE, FreeValue), Bytes{}},
        {"ARC_WRITE_ACKN", [&](GMemStream* s) { return DSave_CMD_ARC_WRITE_ACKN(s, &aw); },
         Again(DLoad_CMD_ARC_WRITE_ACKN, DSave_CMD_ARC_WRITE_ACKN), Hex("0003 0201 0007 FFFFFFFE")},
        {"ARC_WRITE_STRING_ALARM", [&](GMemStream* s) { return DSave_CMD_ARC_WRITE_STRING_ALARM(s, &aw); },
         Again(DLoad_CMD_ARC_WRITE_STRING_ALARM, DSave_CMD_ARC_WRITE_STRING_ALARM, FreeText),
         Hex("0003 0201 0007 0002 0048 0069")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes b = Saved(c.save);
        if (!c.wire.empty()) {
            EXPECT_EQ(b, c.wire);
        }
        // Read back and written again: all the bytes taken, the same bytes written.
        GMemStream s(nullptr, 4096);
        s.Write(b.data(), static_cast<XLONG>(b.size()));
        EXPECT_EQ(c.again(&s), static_cast<XLONG>(b.size()));
        EXPECT_EQ(Take(&s, static_cast<XLONG>(b.size())), b);
        EXPECT_TRUE(s.IsEmpty());
        // One byte short: the stream's underflow.
        GMemStream t(nullptr, 4096);
        t.Write(b.data(), static_cast<XLONG>(b.size()) - 1);
        c.again(&t);
        EXPECT_EQ(t.GetErrorCode(), XR_STREAM_UNDERFLOW);
    }
}

// The identifier's byte form and its stream form are one: the same bytes both ways, for each
// size; a cut byte form is refused and leaves the identifier as it was.
TEST(RequestRecords, ItemIdentifierOneWireForm)
{
    const DItemID ids[] = {DItemID(), DItemID(0x0102, 7, 0x3004), DItemID(0x3001, 2, 0x8801, 5),
                           DItemID(0x3005, 3, 0x8400, 2, 7)};
    for (const DItemID& id : ids) {
        XBYTE raw[DItemID::kMaxStreamSize] = {};
        const XLONG n = id.ToBytes(raw);
        EXPECT_EQ(n, id.GetStreamSize());
        EXPECT_EQ(Saved([&](GMemStream* s) { return id.DSave(s); }), Bytes(raw, raw + n));
        DItemID back(0x0001, 1, 0x0001);
        EXPECT_EQ(back.FromBytes(raw, n - 1), -1);
        EXPECT_TRUE(back.IsEqual(DItemID(0x0001, 1, 0x0001)));
        EXPECT_EQ(back.FromBytes(raw, n), n);
        EXPECT_TRUE(back.IsEqual(id));
        GMemStream s(nullptr, 64);
        s.Write(raw, n);
        DItemID fromStream;
        EXPECT_EQ(fromStream.DLoad(&s), n);
        EXPECT_TRUE(fromStream.IsEqual(id));
    }
}

}  // namespace
