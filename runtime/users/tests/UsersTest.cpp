// Users, rights and the users object: defaults, the list, name and password rules, modes,
// private keys and the global users object.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crypto/AES.h"
#include "crypto/RSA.h"
#include "RandomTestSource.h"
#include "crypto/XRandom.h"
#include "UsersTestUtil.h"
#include "users/GAuth.h"

using namespace userstest;

namespace {

// Builds a user by value for the tests. A null name or password is passed on as it is and stands
// for an absent one, and the rights are added after the password. The caller keeps ownership: the
// list stores its own copy, so the returned object may go before the GAuth it was added to.
std::unique_ptr<GUser> MakeUser(const XCHAR* sName, const XCHAR* sPassword, XDWORD dwRights = 0)
{
    auto p = std::make_unique<GUser>(sName);
    EXPECT_EQ(p->SetPassword(sPassword), XR_OK);
    p->AddRights(dwRights);
    return p;
}

}  // namespace

// A fresh object has no private key of types 13 to 15, but it does already own a fix key, which is
// why a save without users or private keys is not just a header.
TEST(GAuthTest, NewObjectHasDefaults)
{
    GAuth auth;
    // Default mode: 0x3007 plus the 1024- and 2048-bit RSA exchanges.
    EXPECT_EQ(auth.GetMode(), 0xF007u);
    EXPECT_EQ(auth.GetUserCount(), 0);
    for (XWORD t : {13, 14, 15}) EXPECT_EQ(auth.GetPrivateKey(t), nullptr) << t;
    ASSERT_NE(auth.GetFixKey(), nullptr);
    EXPECT_EQ(auth.GetFixKey()->GetCipherType(), 2);
    EXPECT_EQ(auth.GetFixKey()->GetStreamSize(false), 36);
    // The downcast rests on the cipher type 2 checked above; GetKeyLength is reached through AES,
    // not through the pointer GetFixKey returns.
    EXPECT_EQ(static_cast<AES*>(auth.GetFixKey())->GetKeyLength(), 32);
}

// The login bit is derived from the list and never set here by hand: the first AddUser raises it,
// and only the DeleteUser that empties the list drops it.
TEST(GAuthTest, LoginBitFollowsTheFirstAndLastUser)
{
    GAuth auth;
    auto a = MakeUser(u"a", u"x"), b = MakeUser(u"b", u"y");
    ASSERT_EQ(auth.AddUser(a.get()), XR_OK);
    EXPECT_EQ(auth.GetMode(), 0xF007u | XAUTH_MODE_LOGIN);
    ASSERT_EQ(auth.AddUser(b.get()), XR_OK);
    EXPECT_TRUE(auth.GetMode() & XAUTH_MODE_LOGIN);
    EXPECT_EQ(auth.DeleteUser(u"a"), XR_OK);
    EXPECT_TRUE(auth.GetMode() & XAUTH_MODE_LOGIN) << "cleared while a user remains";
    // The name is already gone, so a second delete must fail without touching the remaining user
    // or the login bit.
    EXPECT_EQ(auth.DeleteUser(u"a"), XR_INVALID_PARAM);
    EXPECT_EQ(auth.DeleteUser(u"b"), XR_OK);
    EXPECT_FALSE(auth.GetMode() & XAUTH_MODE_LOGIN);
    EXPECT_EQ(auth.GetUserCount(), 0);
}

// Fills the list to its bound of 64. The names run from "uA" through the 64 code units starting at
// 'A', so all are distinct and each can be found or deleted alone.
TEST(GAuthTest, HoldsSixtyFourUsers)
{
    GAuth auth;
    for (int i = 0; i < 64; ++i) {
        std::u16string name = u"u" + std::u16string(1, static_cast<char16_t>(u'A' + i));
        auto u = MakeUser(name.c_str(), u"pw");
        ASSERT_EQ(auth.AddUser(u.get()), XR_OK) << i;
    }
    auto extra = MakeUser(u"extra", u"pw");
    // The 65th user is refused with an error and the list stays as it was, which the count below
    // confirms.
    EXPECT_EQ(auth.AddUser(extra.get()), XR_NO_MEMORY);
    EXPECT_EQ(auth.GetUserCount(), 64);
    // A freed slot is reused.
    EXPECT_EQ(auth.DeleteUser(u"uC"), XR_OK);
    // The same object that was refused now fits, since a failed AddUser leaves its argument usable
    // and the delete opened a slot in the middle of the list.
    EXPECT_EQ(auth.AddUser(extra.get()), XR_OK);
    EXPECT_NE(auth.GetUser(u"extra", false), nullptr);
}

TEST(GAuthTest, AddUserStoresACopyWithoutKey)
{
    GAuth auth;
    auto u = MakeUser(u"op", u"secret", 0x1021);
    ASSERT_EQ(auth.AddUser(u.get()), XR_OK);
    GUser* p = auth.GetUser(u"op", false);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, u.get());
    // The copy keeps bit 0x1000 as given, even though no key stands behind it; it is XSave that
    // clears the bit for a user without a key.
    EXPECT_EQ(p->GetRights(), 0x1021u);
    EXPECT_TRUE(p->PasswordMatch(u.get()));
    // No key: the full form has no key record even though bit 0x1000 is set.
    EXPECT_EQ(p->GetStreamSize(false), 2 + 4 + 2 + 12 + 4);
}

// Lookup compares code units one by one: no case folding, no trimming and no prefix match. An
// empty or null name finds nobody instead of failing.
TEST(GAuthTest, NamesAreExactCodeUnits)
{
    GAuth auth;
    auto u = MakeUser(u"Admin", u"pw");
    ASSERT_EQ(auth.AddUser(u.get()), XR_OK);
    struct Case {
        const XCHAR* name;
        bool found;
    } cases[] = {
        {u"Admin", true}, {u"admin", false}, {u"ADMIN", false}, {u"Admin ", false},
        {u" Admin", false}, {u"Adm", false}, {u"", false}, {nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(auth.GetUser(c.name, false) != nullptr, c.found);
    // Deletion goes by the same exact comparison, so a name in another case removes nothing.
    EXPECT_EQ(auth.DeleteUser(u"admin"), XR_INVALID_PARAM);
}

// AddUser does not reject a name already listed. Lookup and deletion both take the lowest slot
// holding it, so one delete removes the user with rights 0x20 and uncovers the one with 0x40.
TEST(GAuthTest, DuplicateNamesResolveToTheLowerSlot)
{
    GAuth auth;
    auto first = MakeUser(u"x", u"1", 0x20), second = MakeUser(u"x", u"2", 0x40);
    ASSERT_EQ(auth.AddUser(first.get()), XR_OK);
    ASSERT_EQ(auth.AddUser(second.get()), XR_OK);
    EXPECT_EQ(auth.GetUser(u"x", false)->GetRights(), 0x20u);
    EXPECT_EQ(auth.DeleteUser(u"x"), XR_OK);
    EXPECT_EQ(auth.GetUser(u"x", false)->GetRights(), 0x40u);
}

// A temporary user appears only if the mode bit is set and the caller asks for creation; each of
// the other three combinations gives null for an unlisted name.
TEST(GAuthTest, TemporaryUsers)
{
    struct Case {
        bool modeBit;
        bool create;
        bool expectUser;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        GAuth auth;
        auto listed = MakeUser(u"listed", u"pw");
        auth.AddUser(listed.get());
        if (c.modeBit) auth.EnableMode(XAUTH_MODE_TEMP_USERS);
        GUser* p = auth.GetUser(u"guest", c.create);
        ASSERT_EQ(p != nullptr, c.expectUser) << c.modeBit << c.create;
        if (p == nullptr) continue;
        // A temporary user belongs to the caller, who must delete it. A pointer to a listed user
        // stays the property of the GAuth and must not be wrapped like this.
        std::unique_ptr<GUser> owned(p);
        // 0x6000 includes bit 0x2000, the one that shuts a user out of password matching; 0x4000
        // alone does not.
        EXPECT_EQ(p->GetRights(), 0x6000u);
        EXPECT_TRUE(GUser::NamesEqual(p->GetName(), u"guest"));
        EXPECT_EQ(auth.GetUserCount(), 1);
        EXPECT_EQ(auth.GetUser(u"guest", false), nullptr) << "not in the list";
        // A listed name gives the listed user, never a temporary one.
        EXPECT_EQ(auth.GetUser(u"listed", true)->GetRights(), 0u);
        // A temporary user never matches by password, whatever the passwords.
        GUser login(u"guest");
        // Neither side has a password yet. Two absent passwords would otherwise count as equal, so
        // the refusal comes from the temporary user's rights alone.
        EXPECT_FALSE(p->PasswordMatch(&login));
        EXPECT_FALSE(login.PasswordMatch(p));
        p->SetPassword(u"pw");
        login.SetPassword(u"pw");
        EXPECT_FALSE(login.PasswordMatch(p));
    }
}

// A match needs equal, present names, equal passwords and bit 0x2000 on neither side. Absent and
// empty passwords are different values, each equal only to itself.
TEST(GUserTest, PasswordMatchTable)
{
    const XCHAR* kAbsent = nullptr;
    struct Case {
        const XCHAR* name1;
        const XCHAR* pw1;
        XDWORD rights1;
        const XCHAR* name2;
        const XCHAR* pw2;
        XDWORD rights2;
        bool match;
    } cases[] = {
        {u"u", u"pw", 0, u"u", u"pw", 0, true},
        {u"u", u"pw", 0, u"U", u"pw", 0, false},          // names differ in case
        {u"u", u"pw", 0, u"u", u"PW", 0, false},
        {u"u", u"pw", 0, u"u", u"pw ", 0, false},         // one unit longer
        {u"u", u"pw", 0, u"u", u"p", 0, false},           // one unit shorter
        {u"u", u"", 0, u"u", u"", 0, true},               // both empty
        {u"u", kAbsent, 0, u"u", kAbsent, 0, true},       // both absent
        {u"u", kAbsent, 0, u"u", u"", 0, false},          // absent is not empty
        {u"u", u"", 0, u"u", kAbsent, 0, false},
        {u"u", u"pw", 0x2000, u"u", u"pw", 0, false},     // never by password
        {u"u", u"pw", 0, u"u", u"pw", 0x2000, false},
        {u"u", kAbsent, 0x2000, u"u", kAbsent, 0, false},
        {kAbsent, u"pw", 0, kAbsent, u"pw", 0, false},    // a user without a name equals nothing
        {u"u", u"pw", 0x1000, u"u", u"pw", 0x4000, true},  // other marks do not matter
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        auto a = MakeUser(c.name1, c.pw1, c.rights1), b = MakeUser(c.name2, c.pw2, c.rights2);
        EXPECT_EQ(a->PasswordMatch(b.get()), c.match) << "case " << i;
        // The comparison must be symmetric, so each row is run both ways; this catches a check of
        // the rights or the length on one side only.
        EXPECT_EQ(b->PasswordMatch(a.get()), c.match) << "case " << i << " reversed";
    }
}

TEST(GUserTest, LongPasswordsCompareInFull)
{
    // Passwords longer than the fixed comparison window still count unit by unit.
    std::u16string a(300, u'x'), b(300, u'x');
    // The strings differ in their last unit only, index 299, so a comparison that stops early
    // would call them equal.
    b[299] = u'y';
    auto u1 = MakeUser(u"u", a.c_str()), u2 = MakeUser(u"u", b.c_str()), u3 = MakeUser(u"u", a.c_str());
    EXPECT_FALSE(u1->PasswordMatch(u2.get()));
    EXPECT_TRUE(u1->PasswordMatch(u3.get()));
    // 301 units whose first 300 equal u1's password: the length must count too, whichever side is
    // the longer.
    auto u4 = MakeUser(u"u", (a + u"z").c_str());
    EXPECT_FALSE(u1->PasswordMatch(u4.get()));
    EXPECT_FALSE(u4->PasswordMatch(u1.get()));
}

// Authorised asks for at least one bit in common, not for all of the mask: 0x40 passes 0xC0, while
// 0x20 does not. A zero mask therefore admits nobody, and neither do zero rights.
TEST(GUserTest, AuthorisedTable)
{
    struct Case {
        XDWORD rights, mask;
        bool ok;
    } cases[] = {
        {0x40, 0xC0, true}, {0x80, 0xC0, true}, {0x20, 0xC0, false}, {0xC0, 0xC0, true},
        {0, 0xFFFFFFFF, false}, {0x1, 0x1, true}, {0x1, 0, false}, {0x300, 0x200, true},
    };
    for (const auto& c : cases) {
        GUser u(u"u");
        u.AddRights(c.rights);
        EXPECT_EQ(u.Authorised(c.mask), c.ok) << std::hex << c.rights << " " << c.mask;
    }
    GUser u(u"u");
    u.AddRights(0xF0);
    // Only the named bits go: 0xF0 without 0x30 leaves 0xC0.
    u.RemoveRights(0x30);
    EXPECT_EQ(u.GetRights(), 0xC0u);
}

// Each string takes a 2-byte length and 2 bytes per unit, and the full form adds 4 bytes of
// rights. For "ab" and "cd" that is 2 + 4 + 2 + 4 = 12 for a login and 16 in full. Absent and
// empty strings both take just the length.
TEST(GUserTest, StreamSizesMatchWhatIsWritten)
{
    struct Case {
        const XCHAR* name;
        const XCHAR* pw;
        XLONG login, full;
    } cases[] = {
        {u"ab", u"cd", 12, 16},
        {nullptr, nullptr, 4, 8},
        {u"", u"", 4, 8},  // an empty name makes a user without a name
        {u"abc", nullptr, 10, 14},
    };
    for (const auto& c : cases) {
        auto u = MakeUser(c.name, c.pw, 0x1000);  // the bit alone: no key, none written
        EXPECT_EQ(u->GetStreamSize(true), c.login);
        EXPECT_EQ(u->GetStreamSize(false), c.full);
        for (bool login : {true, false}) {
            SinkStream s;
            // The announced size, the value XSave returns and the bytes that reach the stream must
            // agree, since a caller may rely on the size before writing.
            EXPECT_EQ(u->XSave(&s, login), login ? c.login : c.full);
            EXPECT_EQ(static_cast<XLONG>(s.Take().size()), login ? c.login : c.full);
        }
        EXPECT_EQ(u->GetRights(), 0u) << "bit 0x1000 cleared for a user without a key";
    }
}

TEST(GUserTest, LoginFormRoundTrip)
{
    auto u = MakeUser(u"ab", u"cd", 0x21);
    SinkStream s;
    ASSERT_EQ(u->XSave(&s, true), 12);
    Bytes b = s.Take();
    EXPECT_EQ(b, (ByteWriter().str(u"ab").str(u"cd").b));
    GUser back(nullptr);
    // A right set before loading serves as a marker: it would change if the login form wrote to
    // the rights.
    back.AddRights(0x40);
    FeedStream f(64, b.data(), b.size());
    EXPECT_EQ(back.XLoad(&f, true), 12);
    EXPECT_EQ(back.GetRights(), 0x40u) << "the login form carries no rights";
    EXPECT_TRUE(back.PasswordMatch(u.get()));
}

TEST(GUserTest, KeyRecordOfAUser)
{
    // Read with bit 0x1000: a public key record of type 13 follows and is written back.
    Bytes rec = RsaRecord(ByteWriter().str(u"k").str(u"pw").be32(0x1020), 13, 64, false).b;
    GUser u(nullptr);
    FeedStream f(32, rec.data(), rec.size());
    ASSERT_EQ(u.XLoad(&f, false), static_cast<XLONG>(rec.size()));
    // Unlike the user with the bit alone, this one holds a real key, so its record counts in the
    // full size.
    EXPECT_EQ(u.GetStreamSize(false), static_cast<XLONG>(rec.size()));
    SinkStream s;
    EXPECT_EQ(u.XSave(&s, false), static_cast<XLONG>(rec.size()));
    Bytes out = s.Take();
    EXPECT_EQ(out, rec);
    // The name takes 2 + 2 bytes, the password 2 + 4 and the rights 4, so the key's type word
    // starts at byte 14. Its value 0x004D is 13 plus 0x40.
    EXPECT_EQ(out[14], 0x00);
    EXPECT_EQ(out[15], 0x4D) << "type 13 with the public-only mark";

    // Key records a user cannot carry: another type, a private form, another length.
    struct Case {
        const char* what;
        Bytes bytes;
        XLONG result;
    } cases[] = {
        {"type 14", RsaRecord(ByteWriter().str(u"k").str(u"").be32(0x1000), 14, 64, false).b, XR_INVALID_FORMAT},
        {"private", RsaRecord(ByteWriter().str(u"k").str(u"").be32(0x1000), 13, 64, true).b, XR_INVALID_FORMAT},
        {"L=32", RsaRecord(ByteWriter().str(u"k").str(u"").be32(0x1000), 13, 32, false).b, XR_INVALID_FORMAT},
        {"L=300", ByteWriter().str(u"k").str(u"").be32(0x1000).be16(0x4D).be32(3).be16(300).b, XR_ASSERTION},
        {"cut key", Bytes(rec.begin(), rec.end() - 1), XR_STREAM_UNDERFLOW},
    };
    for (auto& c : cases) {
        GUser v(nullptr);
        FeedStream g(1024, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(v.XLoad(&g, false), c.result) << c.what;
        // After a failed load the user must not claim a key it does not hold. The bit is off again
        // and the full form is just the login form plus the 4 bytes of rights, so a later save
        // stays consistent.
        EXPECT_EQ(v.GetRights() & XRIGHT_HAS_KEY, 0u) << c.what;
        EXPECT_EQ(v.GetStreamSize(false), v.GetStreamSize(true) + 4) << c.what << ": no key";
    }
}

// Key creation draws random numbers, so these tests run on a fixed seed and produce the same keys
// every time. TearDown puts the system source back even after a failed ASSERT, so that no later
// test runs on the seeded one.
class CreateKeyTest : public ::testing::Test {
protected:
    void SetUp() override { SetRandomTestSeed(0x0123456789ABCDEFLL); }
    void TearDown() override { SetRandomSystemSource(); }
};

TEST_F(CreateKeyTest, CreatesAndRegeneratesKeys)
{
    GAuth auth;
    // Types 12 and 16 lie just outside the accepted range of 13 to 15. With free slots left, the
    // answer is a parameter error.
    EXPECT_EQ(auth.CreatePrivateKey(12), XR_INVALID_PARAM);
    EXPECT_EQ(auth.CreatePrivateKey(16), XR_INVALID_PARAM);
    ASSERT_EQ(auth.CreatePrivateKey(13), XR_OK);
    DBlockCipher* k = auth.GetPrivateKey(13);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->GetCipherType(), 13);
    EXPECT_EQ(auth.GetPrivateKey(14), nullptr);

    // The key works: a block comes back through Encrypt and Decrypt.
    XBYTE plain[32], cipher[64], back[32];
    for (int i = 0; i < 32; ++i) plain[i] = static_cast<XBYTE>(i * 3);
    // The 32-byte block grows to 64 bytes when encrypted, hence the larger cipher buffer. Negative
    // results are errors, so anything from zero up passes.
    ASSERT_GE(k->Encrypt(plain, cipher), 0);
    ASSERT_GE(k->Decrypt(cipher, back), 0);
    EXPECT_EQ(Bytes(plain, plain + 32), Bytes(back, back + 32));

    // The new key sits in slot 3 (byte 24 of the type word) and is written once.
    Bytes file = SaveAuth(auth);
    EXPECT_EQ(file[24], 13);
    // The OR is zero only if all three other bytes are, so the remaining slots are empty.
    EXPECT_EQ(file[25] | file[26] | file[27], 0);
    // A 28-byte header, the fix key's 36 bytes, one private key record of 138 and the closing
    // 16-bit zero of a file without users: 204 bytes.
    EXPECT_EQ(file.size(), 28u + 36 + 138 + 2);

    // Asking again regenerates the same object.
    SinkStream before;
    k->XSave(&before, true);
    ASSERT_EQ(auth.CreatePrivateKey(13), XR_OK);
    // The key is replaced inside the existing object, so a pointer obtained earlier stays valid
    // but now stands for another key.
    EXPECT_EQ(auth.GetPrivateKey(13), k);
    SinkStream after;
    k->XSave(&after, true);
    EXPECT_NE(before.Take(), after.Take());
}

TEST(GAuthTest, CreatePrivateKeyWithAllSlotsTaken)
{
    ByteWriter w;
    // The type word 0x0D0D0D0D gives all four slots type 13, and a private key record for each
    // must follow.
    w.version().be32(0xF007).u8(0).u8(0).u8(0).u8(0).be32(0x0D0D0D0D);
    for (int i = 0; i < 4; ++i) RsaRecord(w, 13, 64, true, static_cast<uint8_t>(i));
    w.be16(0);
    GAuth auth;
    ASSERT_GT(LoadAuth(auth, w.b), 0);
    // No key of type 14 exists, so a new one would need a free slot, and there is none.
    EXPECT_EQ(auth.CreatePrivateKey(14), XR_RANGE_CHECK);
    EXPECT_EQ(auth.CreatePrivateKey(12), XR_RANGE_CHECK) << "the slot search comes before the type check";
}

TEST(GAuthTest, ModeBits)
{
    GAuth auth;
    auth.DisableMode(XAUTH_MODE_PLAIN | XAUTH_MODE_RSA512);
    // Disabling clears just the bits passed, here 0x2001: 0xF007 becomes 0xD006. Enabling then
    // adds 0x06000000 and leaves the lower bits alone.
    EXPECT_EQ(auth.GetMode(), 0xD006u);
    auth.EnableMode(XAUTH_MODE_KEY_LIMIT | XAUTH_MODE_KEY_600S);
    EXPECT_EQ(auth.GetMode(), 0x0600D006u);
}

TEST(GAuthTest, GlobalUsersObject)
{
    // Starts from no global object, whatever ran before in the same process.
    ExitGAuth();
    EXPECT_EQ(g_pAuth, nullptr);
    ASSERT_EQ(InitGAuth(), XR_OK);
    ASSERT_NE(g_pAuth, nullptr);
    EXPECT_EQ(g_pAuth->GetMode(), XAUTH_DEFAULT_MODE);
    auto u = MakeUser(u"a", u"b");
    g_pAuth->AddUser(u.get());
    // The old object and its user are dropped, so pointers taken from g_pAuth before this call
    // must not be used after it.
    ASSERT_EQ(InitGAuth(), XR_OK);  // a second start-up gives a fresh object
    EXPECT_EQ(g_pAuth->GetUserCount(), 0);
    ExitGAuth();
    EXPECT_EQ(g_pAuth, nullptr);
}
