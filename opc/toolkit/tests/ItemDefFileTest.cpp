// The item-definition file: the writer's exact form, save and load round trips, the
// reader's rules for missing fields and the malformed-file table.
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ComTestUtil.h"
#include "platform/XStrings.h"
#include "toolkit/ItemDefFile.h"

namespace {

using namespace com_test;

// The stored form of the address that WriterForm builds.
const std::string kAddr40 = "0104FEFF03800000050000000000008003000000";

std::string MakeTempDir()
{
    // An unset variable and an empty one both fall back to /tmp; without the second test an empty
    // value would put the directory at the file system root.
    const char* sRoot = getenv("ORV_TEST_TMP");
    std::string sBase = sRoot != nullptr && sRoot[0] != 0 ? sRoot : "/tmp";
    // The result is ignored because the base directory usually exists already. If it truly cannot
    // be made, mkdtemp fails below and the caller gets an empty string, which it must check for.
    mkdir(sBase.c_str(), 0755);
    std::string sTemplate = sBase + "/opc_itemdefXXXXXX";
    // mkdtemp writes the chosen name over the six X characters in place, so it needs a writable,
    // null-terminated copy of the template.
    std::vector<char> buf(sTemplate.begin(), sTemplate.end());
    buf.push_back(0);
    const char* p = mkdtemp(buf.data());
    return p != nullptr ? std::string(p) : std::string();
}

// UTF-16 never needs more units than the UTF-8 text has bytes, so size plus one for the terminator
// is always enough room. The result ends at the first null.
std::u16string Wide(const std::string& s)
{
    std::vector<XCHAR> buf(s.size() + 1);
    XUtf8ToUtf16(s.c_str(), buf.data(), buf.size());
    return std::u16string(buf.data());
}

class ItemDefFileTest : public ComTest {
protected:
    // The length is passed along, so the text may be cut anywhere and may be empty. A successful
    // load replaces what m_space held; a failed one leaves it as it was.
    HRESULT Load(const std::string& text) { return LoadItemDefText(m_space, text.data(), text.size()); }
    // A failed format marks the test as failed but does not stop it; the caller then goes on with
    // whatever text was written.
    std::string Save(bool bUsedOnly = false)
    {
        std::string s;
        EXPECT_EQ(S_OK, FormatItemDefText(m_space, bUsedOnly, &s));
        return s;
    }
    // The table's values are task memory: empty it before the leak check.
    void TearDown() override
    {
        m_space.ClearItemDefs();
        ComTest::TearDown();
    }
    AddressSpace m_space;
};

TEST_F(ItemDefFileTest, WriterForm)
{
    // Each field is stored low byte first: 0x0401 gives 0104, -2 gives FEFF, 0x8003 gives 0380 and
    // the index 5 gives 05000000. Fields left unset keep their defaults, one of which shows as
    // 00000080.
    ItemAddress a;
    a.wTask = 0x0401;
    a.nBlock = -2;
    a.wItem = 0x8003;
    a.lArrIndex = 5;
    a.wTarget = 3;
    ASSERT_EQ(S_OK, m_space.AddItemDef(u"opc://h/x.y", a, VT_R8, 0x403, 250, false));
    // The name tests the narrowing to one byte per character: U+00E9 becomes the byte E9, while
    // U+4E00 has no such byte and becomes an underscore. The default address carries 00000080
    // twice, since here lArrIndex is unset too.
    ASSERT_EQ(S_OK, m_space.AddItemDef(u"b\u00e9\u4e00", ItemAddress{}, VT_UI4, 1, 1000, false));
    const struct {
        DWORD id;
        Var v;
    } props[] = {{100, Str(u"m/s")}, {101, R4(1.5f)}, {102, R8(-0.25)}, {103, I2(-7)}, {104, I4(70000)}, {105, Bool(true)}};
    for (const auto& p : props) ASSERT_EQ(S_OK, m_space.SetItemPropertyByName(u"opc://h/x.y", p.id, &p.v.v));
    // This definition comes first though it was added second, so the file does not follow the
    // order of adding. VT_UI4 is written as its number 19, while VT_R8 is written by name and
    // padded. Flags are decimal (0x403 is 1027), reals have six decimals and a true Bool is -1.
    EXPECT_EQ("b\xe9_ 0000000000000000000000800000008000000000 19 1 1000 ;\r\n"
              "end\r\n"
              "opc://h/x.y 0104FEFF03800000050000000000008003000000 VT_R8    1027 250 ;\r\n"
              " 100 VT_BSTR m/s\r\n"
              " 101 VT_R4 1.500000\r\n"
              " 102 VT_R8 -0.250000\r\n"
              " 103 VT_I2 -7\r\n"
              " 104 VT_I4 70000\r\n"
              " 105 VT_BOOL -1\r\n"
              "end\r\n",
              Save());
    // The lookup needs no results, hence the null pointers; it is made only so that the definition
    // counts as used for the save that follows.
    ASSERT_EQ(S_OK, m_space.FindItemDef(u"opc://h/x.y", nullptr, nullptr, true));
    std::string used = Save(true);
    EXPECT_EQ(0u, used.find("opc://h/x.y ")) << "only the definition found since it was added";
    EXPECT_EQ(std::string::npos, used.find("b\xe9"));

    Var date;
    date.v.vt = VT_DATE;
    // Setting the property succeeds; the type is refused only when the table is formatted.
    ASSERT_EQ(S_OK, m_space.SetItemPropertyByName(u"opc://h/x.y", 200, &date.v));
    std::string s;
    EXPECT_EQ(E_FAIL, FormatItemDefText(m_space, false, &s)) << "a DATE property has no line form";
}

TEST_F(ItemDefFileTest, SaveLoadRoundTrip)
{
    // The list mixes types from the writer's named form with others such as an array type, so both
    // ways of writing the type must read back.
    const VARTYPE types[] = {VT_I2, VT_I4, VT_R4, VT_R8, VT_BSTR, VT_BOOL, VT_UI1, VT_CY, VT_ARRAY | VT_R8};
    int i = 0;
    for (VARTYPE vt : types) {
        // Each pass gives every field its own value. For i = 3: task 3, index -3, target 21, name
        // t.itemd, flags 0x404 and scan rate 400. Flags and scan rate are never 0, because the
        // reader treats 0 specially.
        ItemAddress a;
        a.wTask = static_cast<uint16_t>(i);
        a.lArrIndex = -i;
        a.wTarget = static_cast<uint16_t>(7 * i);
        std::u16string name = u"t.item" + std::u16string(1, static_cast<char16_t>(u'a' + i));
        ASSERT_EQ(S_OK, m_space.AddItemDef(name.c_str(), a, vt, 0x401 + i, 100 * (i + 1), false));
        // The fraction 0.125 is exact both in binary and in the six decimals of the file, so the
        // value can be compared without a tolerance.
        Var p = R8(i + 0.125), s = Str(u"text with blanks"), b = Bool(i % 2 == 0);
        ASSERT_EQ(S_OK, m_space.SetItemPropertyByName(name.c_str(), 100, &p.v));
        ASSERT_EQ(S_OK, m_space.SetItemPropertyByName(name.c_str(), 101, &s.v));
        ASSERT_EQ(S_OK, m_space.SetItemPropertyByName(name.c_str(), 102, &b.v));
        ++i;
    }
    std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    std::u16string path = Wide(dir + "/items.txt");
    ASSERT_EQ(S_OK, SaveItemDefFile(m_space, path.c_str(), false));

    AddressSpace loaded;
    ASSERT_EQ(S_OK, LoadItemDefFile(loaded, path.c_str()));
    // This must stop the test on a mismatch, because the loop below indexes both lists by the size
    // of the first.
    ASSERT_EQ(m_space.Count(), loaded.Count());
    // These pointers refer to definitions inside the two tables, so they are good only until a
    // table is cleared or loaded again, as happens after the loop.
    std::vector<const ItemDef*> a, b;
    m_space.ForEach([&a](const ItemDef& d) { a.push_back(&d); });
    loaded.ForEach([&b](const ItemDef& d) { b.push_back(&d); });
    for (size_t k = 0; k < a.size(); ++k) {
        const ItemDef& x = *a[k];
        const ItemDef& y = *b[k];
        EXPECT_EQ(x.sName, y.sName);
        EXPECT_EQ(0, std::memcmp(&x.address, &y.address, sizeof x.address));
        EXPECT_EQ(x.value.vt, y.value.vt);
        EXPECT_EQ(x.dwFlags, y.dwFlags);
        EXPECT_EQ(x.dwScanRate, y.dwScanRate);
        ASSERT_EQ(3u, y.properties.size());
        EXPECT_EQ(Describe(x.properties.at(100)), Describe(y.properties.at(100)));
        EXPECT_EQ("BSTR \"text with blanks\"", Describe(y.properties.at(101)));
        // Bool properties come back as VT_I4 1 or 0.
        EXPECT_EQ(x.properties.at(102).boolVal != 0 ? "I4 1" : "I4 0", Describe(y.properties.at(102)));
    }
    // A save over an existing file replaces it.
    m_space.ClearItemDefs();
    // The table is empty now, so the file becomes empty. Loading it still succeeds and takes the
    // nine definitions out of the loaded table, which shows that a load replaces and does not
    // merge.
    ASSERT_EQ(S_OK, SaveItemDefFile(m_space, path.c_str(), false));
    EXPECT_EQ(S_OK, LoadItemDefFile(loaded, path.c_str()));
    EXPECT_EQ(0u, loaded.Count());
    EXPECT_EQ(E_FAIL, LoadItemDefFile(loaded, Wide(dir + "/missing.txt").c_str()));
    EXPECT_EQ(OPC_E_INVALIDCONFIGFILE, SaveItemDefFile(m_space, Wide(dir + "/no/such/dir/x.txt").c_str(), false));
}

// The head cannot hold a flags word of 0 (it reads as 3, readable and writable, with scan rate
// 0): an item without access rights keeps them and its scan rate through a save and a load.
TEST_F(ItemDefFileTest, AFlagsWordOfZeroSurvivesSaveAndLoad)
{
    ASSERT_EQ(S_OK, m_space.AddItemDef(u"a", ItemAddress{}, VT_I4, 0, 250, false));
    ASSERT_EQ(S_OK, m_space.AddItemDef(u"b", ItemAddress{}, VT_R8, 0, 0, false));
    const std::string text = Save();
    // The true flags and scan rate follow the head as properties 5 and 6, which the reader applies
    // over the values it took from the head.
    EXPECT_NE(std::string::npos, text.find(" 0 250 ;\r\n 5 VT_I4 0\r\n 6 VT_I4 250\r\nend\r\n")) << text;
    AddressSpace loaded;
    ASSERT_EQ(S_OK, LoadItemDefText(loaded, text.data(), text.size()));
    std::vector<std::pair<DWORD, DWORD>> flagsAndRates;
    loaded.ForEach([&](const ItemDef& d) { flagsAndRates.emplace_back(d.dwFlags, d.dwScanRate); });
    // The second item matters as much as the first: its scan rate of 0 must stay 0 and not turn
    // into the default of 1000.
    EXPECT_EQ((std::vector<std::pair<DWORD, DWORD>>{{0, 250}, {0, 0}}), flagsAndRates);
    std::string again;
    ASSERT_EQ(S_OK, FormatItemDefText(loaded, false, &again));
    EXPECT_EQ(text, again);
    // TearDown empties only m_space, so this local table is emptied here.
    loaded.ClearItemDefs();
}

TEST_F(ItemDefFileTest, ReaderRules)
{
    const std::string A = " " + kAddr40;
    // Missing or zero flags read as 3 with scan rate 0, even when the head gives a rate, as in "0
    // 500". With other flags, a missing or zero scan rate reads as 1000.
    const struct {
        const char* what;
        std::string text;
        size_t count;
        DWORD flags;
        DWORD scan;
        VARTYPE vt;
    } cases[] = {
        {"empty file", "", 0, 0, 0, 0},
        {"head ends after the type", "x" + A + " VT_I4\r\nend\r\n", 1, 3, 0, VT_I4},
        {"flags 0", "x" + A + " VT_I4 0 500 ;\r\nend\r\n", 1, 3, 0, VT_I4},
        {"flags without scan rate", "x" + A + " VT_I4 1\r\nend\r\n", 1, 1, 1000, VT_I4},
        {"scan rate 0", "x" + A + " VT_I4 2 0 ;\r\nend\r\n", 1, 2, 1000, VT_I4},
        // Numbers past 32 bits saturate: a multiple of 2^32 never reads as 0.
        {"flags and scan rate past 32 bits", "x" + A + " VT_I4 4294967296 0160000000000000 ;\r\nend\r\n", 1, 0x7FFFFFFF,
         0x7FFFFFFF, VT_I4},
        {"negative flags past 32 bits", "x" + A + " VT_I4 -4294967296 5 ;\r\nend\r\n", 1, 0x80000000, 5, VT_I4},
        {"type as a number, hex digits in lower case", "x " + std::string(40, 'a') + " 17 3 10 ;\r\nend\r\n", 1, 3, 10,
         VT_UI1},
        {"comment lines anywhere", "; head comment\r\nx" + A + " VT_BSTR 3 5 ;\r\n; property comment\r\nend\r\n", 1, 3, 5,
         VT_BSTR},
        {"LF line ends", "x" + A + " VT_BOOL 3 5 ;\n 100 VT_BSTR abc\nend\n", 1, 3, 5, VT_BOOL},
        {"a name alone ends the file there", "x" + A + " VT_I4 3 5 ;\r\nend\r\nstop\r\ny" + A + " VT_I4 3 5 ;\r\nend\r\n",
         1, 3, 5, VT_I4},
        {"blank lines between blocks", "\r\n\r\nx" + A + " VT_R4 3 5 ;\r\n\r\nend\r\n\r\n", 1, 3, 5, VT_R4},
    };
    for (const auto& c : cases) {
        // A new table for each case keeps the count free of earlier cases.
        AddressSpace space;
        ASSERT_EQ(S_OK, LoadItemDefText(space, c.text.data(), c.text.size())) << c.what;
        ASSERT_EQ(c.count, space.Count()) << c.what;
        if (c.count == 0) continue;
        space.ForEach([&c](const ItemDef& d) {
            EXPECT_EQ(c.flags, d.dwFlags) << c.what;
            EXPECT_EQ(c.scan, d.dwScanRate) << c.what;
            EXPECT_EQ(c.vt, d.value.vt) << c.what;
        });
    }

    // LF-only lines keep the whole property value (no byte is taken for a CR).
    std::string lf = "x" + A + " VT_BOOL 3 5 ;\n 100 VT_BSTR abc\n 101 VT_R8 2.5\nend\n";
    // If the reader dropped the byte before each LF as a CR, the values would come back as "ab"
    // and "2." instead.
    ASSERT_EQ(S_OK, Load(lf));
    Var v;
    ASSERT_EQ(S_OK, m_space.GetItemPropertyByName(u"x", 100, &v.v));
    EXPECT_EQ("BSTR \"abc\"", Describe(v.v));
    ASSERT_EQ(S_OK, m_space.GetItemPropertyByName(u"x", 101, &v.v));
    EXPECT_EQ("R8 2.5", Describe(v.v));
}

TEST_F(ItemDefFileTest, MalformedFilesLoadNothing)
{
    const std::string A = " " + kAddr40;
    const std::string good = "keep" + A + " VT_I4 3 5 ;\r\nend\r\n";
    // The code tells where the load failed. Broken heads mostly give E_FAIL and broken property
    // lines or a missing end give OPC_E_INVALIDCONFIGFILE; text that parses but describes an
    // impossible item gives a more specific code.
    const struct {
        const char* what;
        std::string text;
        HRESULT hr;
    } cases[] = {
        {"38 hex digits", "x " + kAddr40.substr(0, 38) + " VT_I4 3 5 ;\r\nend\r\n", E_FAIL},
        {"a letter in the address", "x " + std::string(39, '0') + "G VT_I4 3 5 ;\r\nend\r\n", E_FAIL},
        {"no type", "x" + A + "\r\nend\r\n", E_FAIL},
        {"type 0", "x" + A + " 0 3 5 ;\r\nend\r\n", E_FAIL},
        {"unknown type name", "x" + A + " VT_DATE 3 5 ;\r\nend\r\n", E_FAIL},
        {"type without value form", "x" + A + " 14 3 5 ;\r\nend\r\n", DISP_E_BADVARTYPE},
        {"VT_DATE property", "x" + A + " VT_I4 3 5 ;\r\n 100 VT_DATE 1.0\r\nend\r\n", OPC_E_INVALIDCONFIGFILE},
        {"property without type", "x" + A + " VT_I4 3 5 ;\r\n 100\r\nend\r\n", OPC_E_INVALIDCONFIGFILE},
        {"property id 0", "x" + A + " VT_I4 3 5 ;\r\n 0 VT_I4 1\r\nend\r\n", OPC_E_INVALIDCONFIGFILE},
        {"property number that is no number", "x" + A + " VT_I4 3 5 ;\r\n 100 VT_I4 abc\r\nend\r\n",
         OPC_E_INVALIDCONFIGFILE},
        {"property at the end without line end", "x" + A + " VT_I4 3 5 ;\r\n 100 VT_I4 1", OPC_E_INVALIDCONFIGFILE},
        {"no end line", "x" + A + " VT_I4 3 5 ;\r\n", OPC_E_INVALIDCONFIGFILE},
        {"duplicate names", "x" + A + " VT_I4 3 5 ;\r\nend\r\nx" + A + " VT_R8 3 5 ;\r\nend\r\n", OPC_E_DUPLICATENAME},
        {"property id below 100 the item lacks", "x" + A + " VT_I4 3 5 ;\r\n 50 VT_I4 1\r\nend\r\n", OPC_E_INVALID_PID},
        {"computed property with a bad value", "x" + A + " VT_I4 3 5 ;\r\n 2 VT_BSTR abc\r\nend\r\n", DISP_E_TYPEMISMATCH},
        {"name longer than 255 bytes", std::string(256, 'n') + A + " VT_I4 3 5 ;\r\nend\r\n", E_FAIL},
        {"type token longer than 255 bytes", "x" + A + " " + std::string(256, '1') + " 3 5 ;\r\nend\r\n", E_FAIL},
        {"property value longer than 254 bytes", "x" + A + " VT_I4 3 5 ;\r\n 100 VT_BSTR " + std::string(255, 'v') + "\r\nend\r\n",
         OPC_E_INVALIDCONFIGFILE},
    };
    for (const auto& c : cases) {
        // This puts the table back to the single definition "keep" before each fault, so the
        // checks below do not depend on the case before.
        ASSERT_EQ(S_OK, Load(good));
        // Good blocks before the fault do not load either.
        EXPECT_EQ(c.hr, Load("first" + A + " VT_I4 3 5 ;\r\nend\r\n" + c.text)) << c.what;
        // A count of 1 together with finding "keep" shows that the old table survived whole:
        // neither "first" nor part of the faulty text got in.
        EXPECT_EQ(1u, m_space.Count()) << c.what;
        EXPECT_EQ(S_OK, m_space.FindItemDef(u"keep", nullptr, nullptr, true)) << c.what;
    }
    // At the limits: a 255-byte name and a 254-byte value load.
    std::string name(255, 'n');
    // One byte more in either place fails, as the cases with 256 and 255 bytes in the table show.
    EXPECT_EQ(S_OK, Load(name + A + " VT_I4 3 5 ;\r\n 100 VT_BSTR " + std::string(254, 'v') + "\r\nend\r\n"));
}

}  // namespace
