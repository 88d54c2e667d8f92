// The target list (grammar, prefixes without credentials) and the multi-target source
// spreading opens, reads and writes over fake targets.
#include "ComTestUtil.h"
#include "gateway/MultiTargetSource.h"
#include "gateway/TargetList.h"

namespace {

using namespace com_test;

TEST(TargetList, ElementGrammar)
{
    // Each row is checked through two functions: the first fields are what ParseTargetElement must
    // return, prefix is what TargetPrefix must make of the same element.
    struct Case {
        const char16_t* element;
        const char16_t* user;
        const char16_t* password;
        bool bShm;
        const char16_t* host;
        uint16_t port;
        const char16_t* prefix;
    };
    // The rows fix the edge cases. The first colon before '@' ends the user, so
    // "admin:pw:x@h:0x10" gives the password "pw:x" and port 16, while the prefix keeps the port
    // as written. An unreadable port falls back to 43981. An empty host after '@' selects shared
    // memory, but with a port, as in "u@:7", it means 127.0.0.1. The 35-character user is cut to
    // 31.
    const Case cases[] = {
        {u"", u"", u"", false, u"127.0.0.1", 43981, u""},
        {u"plc1", u"", u"", false, u"plc1", 43981, u"opc://plc1/"},
        {u"10.0.0.5:5000", u"", u"", false, u"10.0.0.5", 5000, u"opc://10_0_0_5:5000/"},
        {u"admin:secret@10.0.0.5", u"admin", u"secret", false, u"10.0.0.5", 43981, u"opc://10_0_0_5/"},
        {u"admin@", u"admin", u"", true, u"", 43981, u"opc://@/"},
        {u"admin:pw:x@h:0x10", u"admin", u"pw:x", false, u"h", 16, u"opc://h:0x10/"},
        {u"h:abc", u"", u"", false, u"h", 43981, u"opc://h:abc/"},
        {u"u@:7", u"u", u"", false, u"127.0.0.1", 7, u"opc://:7/"},
        {u"abcdefghijabcdefghijabcdefghij12345:p@h", u"abcdefghijabcdefghijabcdefghij1", u"p", false, u"h", 43981,
         u"opc://h/"},
    };
    for (const Case& c : cases) {
        // Narrowing each char16_t to char loses nothing here because the elements are plain ASCII.
        SCOPED_TRACE(std::string(c.element, c.element + std::char_traits<char16_t>::length(c.element)));
        TargetSpec t = ParseTargetElement(c.element);
        EXPECT_EQ(std::u16string(c.user), t.sUser);
        EXPECT_EQ(std::u16string(c.password), t.sPassword);
        EXPECT_EQ(c.bShm, t.bSharedMemory);
        EXPECT_EQ(std::u16string(c.host), t.sHost);
        EXPECT_EQ(c.port, t.nPort);
        EXPECT_EQ(std::u16string(c.prefix), TargetPrefix(c.element));
    }
}

// A target that records its calls; it serves the items whose target index is its own.
struct FakeTarget : IODriver {
    FakeTarget(uint16_t n, std::u16string p, std::vector<std::string>* pLog, bool bUp)
        : nIndex(n), sPrefix(std::move(p)), log(pLog), up(bUp)
    {
    }
    // The destructor still writes to the log, so the log must outlive the target; the fixture owns
    // it and each source is a local of a test body.
    ~FakeTarget() override { log->push_back("delete " + std::to_string(nIndex)); }
    HRESULT Open(LPCWSTR s, DWORD) override
    {
        log->push_back("open " + std::to_string(nIndex));
        return up ? S_OK : E_FAIL;
    }
    LONG Read(LONG n, IOITEM* p) override
    {
        // An unreachable target leaves the qualities as they were, so a quality of 0 seen by a
        // test was not set here.
        if (!up) return 0;
        for (LONG i = 0; i < n; ++i)
            if (p[i].address.wTarget == nIndex) p[i].wQuality = 0xC0;
        return n;
    }
    LONG Write(LONG n, IOITEM* p) override { return up ? n : 0; }
    HRESULT CreateItem(LPCWSTR) override { return nIndex == 0 ? S_OK : E_FAIL; }
    uint16_t nIndex;
    std::u16string sPrefix;
    std::vector<std::string>* log;
    bool up;
};

class MultiTargetTest : public ::testing::Test {
protected:
    MultiTargetSource::Factory Factory(std::vector<bool> up = {})
    {
        // up is captured by copy because the returned factory outlives this call. Targets beyond
        // the end of the vector count as reachable.
        return [this, up](uint16_t n, const std::u16string& sPrefix) {
            prefixes.push_back(sPrefix);
            return std::make_unique<FakeTarget>(n, sPrefix, &log, n < up.size() ? up[n] : true);
        };
    }
    std::vector<std::string> log;
    std::vector<std::u16string> prefixes;
};

TEST_F(MultiTargetTest, OpenSplitsTheListAndCombinesResults)
{
    struct Case {
        const char16_t* list;
        std::vector<bool> up;
        HRESULT hr;
        size_t n;
    };
    // S_OK needs every target open, S_FALSE at least one, E_FAIL none. Targets that failed to open
    // still count.
    const Case cases[] = {
        {u"", {}, S_OK, 1},
        {u"a;", {}, S_OK, 2},  // a trailing ';' opens a second target without prefix
        {u"a;b", {true, false}, S_FALSE, 2},
        {u"a;b", {false, false}, E_FAIL, 2},
        {u"a", {false}, E_FAIL, 1},
    };
    for (const Case& c : cases) {
        MultiTargetSource m(Factory(c.up));
        EXPECT_EQ(c.hr, m.Open(c.list, 0));
        EXPECT_EQ(c.n, m.TargetCount());
    }
    // prefixes grows across the cases: the empty list adds entry 0, "a;" adds entries 1 and 2.
    EXPECT_EQ(u"", prefixes[0]);
    EXPECT_EQ(u"opc://a/", prefixes[1]);
    EXPECT_EQ(u"", prefixes[2]);

    std::u16string fifty, fiftyOne;
    // The separator goes before each element but the first, since a trailing ';' would add a 51st
    // target.
    for (int i = 0; i < 50; ++i) fifty += (i ? u";t" : u"t");
    fiftyOne = fifty + u";x";
    MultiTargetSource m50(Factory());
    EXPECT_EQ(S_OK, m50.Open(fifty.c_str(), 0));
    EXPECT_EQ(50u, m50.TargetCount());
    MultiTargetSource m51(Factory());
    // The list over the limit is refused, yet its first 50 targets remain.
    EXPECT_EQ(E_INVALIDARG, m51.Open(fiftyOne.c_str(), 0));
    EXPECT_EQ(50u, m51.TargetCount());
    MultiTargetSource none(Factory());
    EXPECT_EQ(E_INVALIDARG, none.Open(nullptr, 0));
    EXPECT_EQ(E_HANDLE, none.CreateItem(u"x"));
}

TEST_F(MultiTargetTest, ReadsAndWritesGoToTheOwningTargets)
{
    MultiTargetSource m(Factory({true, false}));
    ASSERT_EQ(S_FALSE, m.Open(u"up;down", 0));
    IOITEM items[3] = {};
    items[0].address.wTarget = 0;
    items[1].address.wTarget = 1;
    items[2].address.wTarget = 7;  // no such target
    // Starting from good quality shows that the zeros expected below were really written.
    for (IOITEM& it : items) it.wQuality = 0xC0;
    // The count is 3 though two items end bad, so only the qualities tell which items succeeded.
    EXPECT_EQ(3, m.Read(3, items));
    EXPECT_EQ(0xC0, items[0].wQuality);
    EXPECT_EQ(0, items[1].wQuality);  // its target is unreachable
    EXPECT_EQ(0, items[2].wQuality);
    for (IOITEM& it : items) it.wQuality = 0xC0;
    EXPECT_EQ(3, m.Write(3, items));
    EXPECT_EQ(0xC0, items[0].wQuality);
    EXPECT_EQ(0, items[1].wQuality);
    EXPECT_EQ(0, items[2].wQuality);
    // Only items of unknown targets: nothing written, every quality bad.
    items[0].wQuality = 0xC0;
    EXPECT_EQ(0, m.Write(1, &items[2]));
    EXPECT_EQ(S_OK, m.CreateItem(u"a[1]"));
}

TEST_F(MultiTargetTest, TargetsAreDeletedLastFirst)
{
    {
        // The inner scope destroys the source before the log is compared.
        MultiTargetSource m(Factory());
        ASSERT_EQ(S_OK, m.Open(u"a;b;c", 0));
    }
    EXPECT_EQ((std::vector<std::string>{"open 0", "open 1", "open 2", "delete 2", "delete 1", "delete 0"}), log);
}

}  // namespace
