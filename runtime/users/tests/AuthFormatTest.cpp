// The users file body: a file made by hand from the byte layout, what the writer produces,
// and how the reader refuses damaged or hostile files.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "crypto/AES.h"
#include "platform/XPrint.h"
#include "platform/XStrings.h"
#include "UsersTestUtil.h"
#include "users/GAuth.h"

using namespace userstest;

namespace {

// Collects the messages dPrint routes to the log archive while a test runs.
class PrintCapture {
public:
    // Starts with an empty text, since s_text is static and keeps what an earlier capture
    // collected. The old flags and writer are saved for the destructor.
    explicit PrintCapture(XDWORD dwFlags)
    {
        s_text.clear();
        m_dwOld = GetPrintFlags();
        // The no-archive bit is masked out even when the caller passes a mask that has it, as
        // otherwise nothing would reach Writer.
        SetPrintFlags(dwFlags & ~XPF_NO_LOG_ARCHIVE);
        m_pfnOld = SetLogArchiveWriter(&Writer);
    }
    ~PrintCapture()
    {
        // Undone in the reverse order of the constructor, so a test that ends early through an
        // ASSERT also leaves printing as it was.
        SetLogArchiveWriter(m_pfnOld);
        SetPrintFlags(m_dwOld);
    }
    static const std::u16string& Text() { return s_text; }

private:
    // The archive hook is a plain function pointer without a context argument, so the text has to
    // be static. Two captures alive at once would therefore share it.
    static void Writer(XDWORD, const XCHAR* s) { s_text += s; }
    static inline std::u16string s_text;
    XDWORD m_dwOld;
    XLogArchiveWriter m_pfnOld;
};

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Writes three users whatever n says, so the stored count can disagree with the contents. A user
// takes 2 + 2 for the name, 2 + 2 for the password and 4 for the rights, so the file is 30 + 3 *
// 12 = 66 bytes long.
Bytes UsersFileWithCount(int16_t n)
{
    ByteWriter w;
    w.version().be32(0xF007).u8(0).u8(0).u8(0).u8(0).be32(0).be16(static_cast<uint16_t>(n));
    // Rights 0x20 lack the bit 0x1000, which the users with a key record have set, so the next
    // user follows directly.
    for (int i = 0; i < 3; ++i) w.str(u"u").str(u"p").be32(0x20);
    return w.b;
}

}  // namespace

TEST(AuthFormatTest, HandMadeFileLoadsAndIsWrittenBackByteForByte)
{
    const Bytes file = GoldenFile();
    // The same file must load and save alike when values and key records are split across refills.
    for (XLONG ring : {5, 7, 64, 10240}) {
        GAuth auth;
        ASSERT_EQ(LoadAuth(auth, file, ring), static_cast<XLONG>(file.size())) << "ring " << ring;
        EXPECT_EQ(auth.GetMode(), 0x0100F007u);

        // The fixed key is the FIPS-197 C.1 key.
        DBlockCipher* fix = auth.GetFixKey();
        ASSERT_NE(fix, nullptr);
        EXPECT_EQ(fix->GetCipherType(), 1);
        XBYTE block[16];
        // Gives the plaintext 00 11 22 .. FF that belongs to this FIPS-197 example; 0x11 * 15 is
        // 0xFF, so no value is cut.
        for (int i = 0; i < 16; ++i) block[i] = static_cast<XBYTE>(0x11 * i);
        ASSERT_EQ(fix->Encrypt(block, block), XR_OK);
        const XBYTE expect[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                  0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
        EXPECT_EQ(Bytes(block, block + 16), Bytes(expect, expect + 16));

        ASSERT_NE(auth.GetPrivateKey(13), nullptr);
        // 138 is 2 for the type, 4 for e, 2 + 64 for n with its length and 2 + 64 for d with its
        // length.
        EXPECT_EQ(auth.GetPrivateKey(13)->GetStreamSize(false), 138);
        EXPECT_EQ(auth.GetPrivateKey(14), nullptr);

        EXPECT_EQ(auth.GetUserCount(), 2);
        GUser login(u"ab");
        login.SetPassword(u"cd");
        GUser* ab = auth.GetUser(u"ab", false);
        ASSERT_NE(ab, nullptr);
        EXPECT_EQ(ab->GetRights(), 0x21u);
        EXPECT_TRUE(ab->PasswordMatch(&login));
        GUser* k = auth.GetUser(u"k", false);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->GetRights(), 0x1020u);
        // In order: the name's count, its one unit, the count of a password without units, the
        // rights and the public key record of 8 + 64 bytes.
        EXPECT_EQ(k->GetStreamSize(false), 2 + 2 + 2 + 4 + 72);

        XLONG n = 0;
        EXPECT_EQ(SaveAuth(auth, &n, ring), file);
        EXPECT_EQ(n, static_cast<XLONG>(file.size()));
    }
}

TEST(AuthFormatTest, DefaultObjectIsWrittenWithZeroedFixedKey)
{
    GAuth auth;
    XLONG n = 0;
    Bytes b = SaveAuth(auth, &n);
    // Fixed-key type 2 needs the 32-byte AES record even when no key was ever set. The total is 28
    // header bytes + 36 for the record + 2 for the count = 66.
    Bytes expect = ByteWriter().version().be32(0xF007).u8(2).u8(0).u8(0).u8(0).be32(0).be16(2).be16(32).b;
    expect.resize(expect.size() + 32, 0);  // the fixed key object has no key: zero bytes
    expect.push_back(0);
    expect.push_back(0);  // no users
    EXPECT_EQ(b, expect);
    EXPECT_EQ(n, 66);
}

TEST(AuthFormatTest, KeyTypeFourteenInSlotTwo)
{
    ByteWriter w;
    // The slot types are packed with slot 0 in the lowest byte, so 0x000E0000 puts type 14 in slot
    // 2. In the big-endian file that byte is at offset 25, as checked below.
    w.version().be32(0x4007).u8(0).u8(0).u8(0).u8(0).be32(0x000E0000);
    RsaRecord(w, 14, 128, true);
    w.be16(0);
    GAuth auth;
    ASSERT_EQ(LoadAuth(auth, w.b), static_cast<XLONG>(w.b.size()));
    EXPECT_EQ(auth.GetFixKey(), nullptr) << "fixed-key type 0: no fixed key remains";
    ASSERT_NE(auth.GetPrivateKey(14), nullptr);
    Bytes out = SaveAuth(auth);
    EXPECT_EQ(out, w.b);
    EXPECT_EQ(out[24], 0x00);
    EXPECT_EQ(out[25], 0x0E);
    EXPECT_EQ(out[26], 0x00);
    EXPECT_EQ(out[27], 0x00);
    // 28 header bytes, then 10 + 2 * 128 = 266 for the private key, then the count. Empty slots
    // and fixed-key type 0 add no record at all.
    EXPECT_EQ(out.size(), 28u + 266 + 2) << "exactly one private key record";
}

TEST(AuthFormatTest, VersionCheckComparesMajorAndMinorOnly)
{
    // A result of 0 stands for acceptance, where XLoad in fact returns the file's size. Another
    // release or build is accepted, while a lower or a higher minor version is refused.
    struct Case {
        int16_t major, minor, release, build;
        XLONG result;
    } cases[] = {
        {2, 10, 3, 4382, 0}, {2, 10, 4, 4382, 0}, {2, 10, 3, -1, 0},
        {2, 9, 3, 4382, XR_INVALID_VERSION}, {3, 10, 3, 4382, XR_INVALID_VERSION},
        {2, 11, 3, 4382, XR_INVALID_VERSION},
    };
    for (const auto& c : cases) {
        Bytes file = GoldenFile();
        ByteWriter v;
        v.version(c.major, c.minor, c.release, c.build);
        // The version block is the first 16 bytes of the file and has a fixed size, so it can be
        // overwritten in place.
        std::copy(v.b.begin(), v.b.end(), file.begin());
        GAuth auth;
        auto user = std::make_unique<GUser>(u"keep");
        auth.AddUser(user.get());
        PrintCapture capture(0x10);
        FeedStream s(10240, file.data(), file.size());
        XLONG r = auth.XLoad(&s);
        if (c.result == 0) {
            EXPECT_EQ(r, static_cast<XLONG>(file.size()));
            continue;
        }
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(s.GetErrorCode(), XR_INVALID_VERSION);
        std::u16string msg = u"GAuth::XLoad verfile=" + U16(std::to_string(c.major)) + u"." +
                             U16(std::to_string(c.minor)) + u", verloc=2.10\n";
        EXPECT_NE(PrintCapture::Text().find(msg), std::u16string::npos);
        // Nothing was changed.
        EXPECT_EQ(auth.GetMode(), 0xF007u | XAUTH_MODE_LOGIN);
        EXPECT_EQ(auth.GetUserCount(), 1);
        EXPECT_NE(auth.GetUser(u"keep", false), nullptr);
        EXPECT_EQ(auth.GetFixKey()->GetCipherType(), 2);
    }
}

TEST(AuthFormatTest, UserCountIsChecked)
{
    // Three users are present in each file. Counts 4 and 64 are in range, so the reader takes the
    // three and runs dry on the fourth, keeping those already read. 65 and the negative counts are
    // refused before any user is read.
    struct Case {
        int16_t count;
        XLONG result;
        XSHORT users;
    } cases[] = {
        {0, 0, 0}, {3, 0, 3}, {4, XR_STREAM_UNDERFLOW, 3}, {64, XR_STREAM_UNDERFLOW, 3},
        {65, XR_INVALID_FORMAT, 0}, {-1, XR_INVALID_FORMAT, 0}, {-32768, XR_INVALID_FORMAT, 0},
    };
    for (const auto& c : cases) {
        Bytes file = UsersFileWithCount(c.count);
        GAuth auth;
        FeedStream s(10240, file.data(), file.size());
        // For a count of 0 the 36 bytes of user data stay unread, and the load still succeeds.
        XLONG r = auth.XLoad(&s);
        if (c.result == 0) {
            EXPECT_GT(r, 0) << c.count;
        } else {
            EXPECT_EQ(r, c.result) << c.count;
        }
        EXPECT_EQ(auth.GetUserCount(), c.users) << c.count;
        if (c.result == XR_INVALID_FORMAT) {
            EXPECT_EQ(s.GetErrorCode(), XR_INVALID_FORMAT);
        }
    }
}

TEST(AuthFormatTest, BadTypeBytesAndContradictingKeyRecords)
{
    // Builds the 28 bytes that precede the key records; the rows append the records that agree or
    // conflict with the type bytes given here.
    auto head = [](uint32_t mode, uint8_t fixType, uint32_t slotTypes) {
        ByteWriter w;
        w.version().be32(mode).u8(fixType).u8(0).u8(0).u8(0).be32(slotTypes);
        return w;
    };
    // Three kinds of refusal: an unknown type byte gives XR_INPUT_ERROR, a record that contradicts
    // its type byte gives XR_INVALID_FORMAT, and an RSA length out of range gives XR_ASSERTION.
    // Keys read before the bad place stay, so "slot type 12" keeps its fixed key and "slot 1 type
    // 16" keeps the type-13 key of slot 0.
    struct Case {
        const char* what;
        Bytes file;
        XLONG result;
        bool streamError;  // the result is also the stream's error
        bool fixKey;       // a fixed key remains
        int keys13;        // a type-13 private key remains
    } cases[] = {
        {"fixed type 3", head(0x11, 3, 0).be16(0).b, XR_INPUT_ERROR, false, false, 0},
        {"fixed type 0x80", head(0x11, 0x80, 0).be16(0).b, XR_INPUT_ERROR, false, false, 0},
        {"slot type 12", head(0x11, 1, 0x0C).be16(1).be16(16).raw(Bytes(16)).be16(0).b, XR_INPUT_ERROR, false, true, 0},
        {"slot 1 type 16 after slot 0", RsaRecord(head(0x11, 0, 0x100D), 13, 64, true).be16(0).b, XR_INPUT_ERROR,
         false, false, 1},
        {"AES record of type 2 for type byte 1", head(0x11, 1, 0).be16(2).be16(16).raw(Bytes(16)).be16(0).b,
         XR_INVALID_FORMAT, false, false, 0},
        {"AES record of 32 bytes for type byte 1", head(0x11, 1, 0).be16(1).be16(32).raw(Bytes(32)).be16(0).b,
         XR_INVALID_FORMAT, false, false, 0},
        {"RSA record of type 14 in a type-13 slot", RsaRecord(head(0x11, 0, 0x0D), 14, 64, true).be16(0).b,
         XR_INVALID_FORMAT, false, false, 0},
        {"RSA record of 32 bytes in a type-13 slot", RsaRecord(head(0x11, 0, 0x0D), 13, 32, true).be16(0).b,
         XR_INVALID_FORMAT, false, false, 0},
        {"public RSA record in a slot", RsaRecord(head(0x11, 0, 0x0D), 13, 64, false).be16(0).b, XR_INVALID_FORMAT,
         false, false, 0},
        {"RSA length 300", head(0x11, 0, 0x0D).be16(13).be32(65537).be16(300).b, XR_ASSERTION, false, false, 0},
        {"RSA length 0", head(0x11, 0, 0x0D).be16(13).be32(65537).be16(0).b, XR_ASSERTION, false, false, 0},
    };
    for (auto& c : cases) {
        GAuth auth;
        FeedStream s(10240, c.file.data(), c.file.size());
        EXPECT_EQ(auth.XLoad(&s), c.result) << c.what;
        // The column is false in all rows: these refusals are returned by XLoad but not recorded
        // as the stream's own error, unlike a bad version or user count.
        EXPECT_EQ(s.GetErrorCode() == c.result, c.streamError) << c.what;
        // The mode is stored before the type bytes are checked, so a refused load can leave the
        // object partly changed. A version mismatch, in contrast, changes nothing.
        EXPECT_EQ(auth.GetMode(), 0x11u) << c.what << ": the mode read stays";
        EXPECT_EQ(auth.GetFixKey() != nullptr, c.fixKey) << c.what;
        EXPECT_EQ(auth.GetPrivateKey(13) != nullptr, c.keys13 == 1) << c.what;
        EXPECT_EQ(auth.GetUserCount(), 0) << c.what;
    }
}

TEST(AuthFormatTest, LoadReplacesUsersAndKeysHeldBefore)
{
    GAuth auth;
    // "ab" is also a user of the golden file loaded below, where the count must still come out as
    // 2.
    for (const XCHAR* name : {u"old1", u"old2", u"ab"}) {
        GUser u(name);
        auth.AddUser(&u);
    }
    // 28 header bytes and the 2-byte count; the file's three users are beyond what a count of 0
    // asks for.
    ASSERT_EQ(LoadAuth(auth, UsersFileWithCount(0)), 28 + 2);
    EXPECT_EQ(auth.GetUserCount(), 0);
    EXPECT_EQ(auth.GetUser(u"old1", false), nullptr);
    ASSERT_GT(LoadAuth(auth, GoldenFile()), 0);
    EXPECT_EQ(auth.GetUserCount(), 2);
    EXPECT_EQ(SaveAuth(auth), GoldenFile());
}

TEST(AuthFormatTest, EveryPrefixIsRefused)
{
    const Bytes file = GoldenFile();
    // Starts with the empty file and ends one byte short of the whole. No cut may pass as a
    // complete file, not even one that falls exactly between two records.
    for (size_t n = 0; n < file.size(); ++n) {
        for (XLONG ring : {5, 10240}) {
            GAuth auth;
            Bytes cut(file.begin(), file.begin() + static_cast<long>(n));
            XLONG r = LoadAuth(auth, cut, ring);
            EXPECT_TRUE(XIsError(r)) << "prefix " << n << " ring " << ring << " gave " << r;
        }
    }
}

TEST(AuthFormatTest, RandomByteFlipsNeverCrash)
{
    // Seeded: a failure names its seed and round.
    const uint32_t kSeed = 20240611;
    std::mt19937 rng(kSeed);
    const Bytes file = GoldenFile();
    int nAccepted = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes b = file;
        const int flips = 1 + static_cast<int>(rng() % 4);
        // Two flips may hit the same bit and cancel out. The right side of ^= is evaluated before
        // the left since C++17, so the two rng calls keep their order and a seed gives the same
        // bytes again.
        for (int i = 0; i < flips; ++i) b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        // About one round in eight is also cut, to a length from 0 to one less than the full size.
        if (rng() % 8 == 0) b.resize(rng() % b.size());
        GAuth auth;
        XLONG r = LoadAuth(auth, b, 1 + static_cast<XLONG>(rng() % 300));
        // 0 is not a valid result: a load reports either a positive byte count or an error.
        ASSERT_TRUE(r > 0 || XIsError(r)) << "seed " << kSeed << " round " << round << " result " << r;
        if (r < 0) continue;
        // What was accepted is written and read back to the same bytes.
        ++nAccepted;
        Bytes once = SaveAuth(auth);
        GAuth again;
        ASSERT_EQ(LoadAuth(again, once), static_cast<XLONG>(once.size())) << "round " << round;
        // Compared with the first save and not with b, so an accepted input need not be in the
        // exact form the writer produces.
        ASSERT_EQ(SaveAuth(again), once) << "round " << round;
    }
    // Without this the test would also pass if the reader refused everything.
    EXPECT_GT(nAccepted, 0);
}

TEST(AuthFormatTest, NoSecretsInMessages)
{
    PrintCapture capture(0x0FFFFFFF);
    GAuth auth;
    ASSERT_GT(LoadAuth(auth, GoldenFile()), 0);
    GUser u(u"operator");
    u.SetPassword(u"Sup3rS3cret");
    auth.AddUser(&u);
    SaveAuth(auth);
    Bytes bad = GoldenFile();
    // Turns the major version from 2 into 9, so the messages of a refused load are captured too.
    bad[1] = 9;
    GAuth other;
    LoadAuth(other, bad);
    // Shows that the capture works; the absence of the password below would prove nothing if no
    // message had arrived.
    EXPECT_NE(PrintCapture::Text().find(u"GAuth::XSave"), std::u16string::npos);
    EXPECT_EQ(PrintCapture::Text().find(u"Sup3rS3cret"), std::u16string::npos);
}

TEST(AuthFormatTest, UserWithoutNameOrPasswordByteForByte)
{
    ByteWriter w;
    w.version();                   // offset 0: 2, 10, 3, 4382, 2014, 7, 12, 3
    w.be32(0x01000001);            // 16: mode: login required, no session cipher
    w.u8(0).u8(0).u8(0).u8(0);     // 20: no fixed key (no record follows), three zero bytes
    w.be32(0);                     // 24: no private keys
    w.be16(1);                     // 28: one user
    w.nullstr();                   // 30: name: count -1, no units
    w.str(u"");                    // 32: password: the empty text, count 0
    w.be32(0x00000120);            // 34: rights 0x20 | 0x100, no key
    // 30 bytes up to the first user, then 2 for the name, 2 for the password and 4 for the rights.
    ASSERT_EQ(w.b.size(), 38u);
    GAuth auth;
    ASSERT_EQ(LoadAuth(auth, w.b), 38);
    EXPECT_EQ(auth.GetMode(), 0x01000001u);
    EXPECT_EQ(auth.GetFixKey(), nullptr);
    EXPECT_EQ(auth.GetUserCount(), 1);
    EXPECT_EQ(auth.GetUser(u"", false), nullptr) << "a user without a name equals nothing";
    XLONG n = 0;
    // A missing text (count -1) and an empty one (count 0) must stay distinct through a load and a
    // save, or the bytes would differ here.
    EXPECT_EQ(SaveAuth(auth, &n), w.b);
    EXPECT_EQ(n, 38);
}
