// The users file on disk: loading and saving through streams smaller than the file, the
// file's permissions, and atomic replacement.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "UsersTestUtil.h"
#include "platform/OSFile.h"
#include "streams/GFilePump.h"
#include "users/GAuth.h"
#include "users/XAuthFile.h"

using namespace userstest;
namespace fs = std::filesystem;

namespace {

// Widens char by char, which is right for ASCII paths; multi-byte characters would not be
// converted.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A file that cannot be opened gives an empty result, which then fails the comparison with the
// expected bytes.
Bytes ReadFileBytes(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& p, const Bytes& b)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Gives each test a fresh directory of its own, so Entries() counts just what that test and the
// code under it left there. A result of 1 after a save means that the target is there and no
// temporary file remains.
class AuthFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("ORV_TEST_TMP");
        fs::path root = base != nullptr ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        std::string templ = (root / "authXXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters, so it needs the mutable
        // string, and the path is taken from it afterwards.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        m_file = m_dir / "auth.orw";
        m_wfile = Wide(m_file.string());
    }
    void TearDown() override
    {
        // The error_code form keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // Entries of the test directory (to see that no temporary file is left behind).
    size_t Entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(m_dir), {})); }
    // A failed ASSERT here returns from this helper alone; the calling test goes on with whatever
    // auth then holds.
    void LoadGolden(GAuth& auth) { ASSERT_GT(LoadAuth(auth, GoldenFile()), 0); }

    fs::path m_dir, m_file;
    std::u16string m_wfile;
};

}  // namespace

TEST_F(AuthFileTest, RoundTripThroughStreamsSmallerThanTheFile)
{
    const Bytes golden = GoldenFile();
    // The user count of the golden file sits at offset 186, so rings of 5, 16 and 100 bytes must
    // be refilled or emptied several times. The 10240-byte ring is the size the other tests use.
    for (XLONG ring : {5, 16, 100, 10240}) {
        GAuth auth;
        LoadGolden(auth);
        // Starts at -1 so that a count that was never stored cannot pass for a result.
        XLONG written = -1;
        ASSERT_EQ(WriteAuthToFile(m_wfile.c_str(), ring, &auth, &written), XR_OK) << ring;
        EXPECT_EQ(written, static_cast<XLONG>(golden.size()));
        EXPECT_EQ(ReadFileBytes(m_file), golden) << ring;

        GAuth back;
        XLONG read = -1;
        ASSERT_EQ(ReadAuthFromFile(m_wfile.c_str(), ring, &back, &read), XR_OK) << ring;
        EXPECT_EQ(read, static_cast<XLONG>(golden.size()));
        EXPECT_EQ(SaveAuth(back), golden);
        EXPECT_EQ(Entries(), 1u);
    }
}

TEST_F(AuthFileTest, LargeFileThroughTheStartUpStreamSize)
{
    // 64 users with keys and four private keys: larger than the 10240-byte stream.
    ByteWriter w;
    // Mode, fixed-key type 2 and three zero bytes, then one type byte 0x0F for each of four key
    // slots. The 36-byte AES record that type 2 calls for follows at once.
    w.version().be32(0x0100F007).u8(2).u8(0).u8(0).u8(0).be32(0x0F0F0F0F).be16(2).be16(32).raw(Bytes(32, 0x5A));
    for (int i = 0; i < 4; ++i) RsaRecord(w, 15, 256, true, static_cast<uint8_t>(i));
    w.be16(64);
    for (int i = 0; i < 64; ++i) {
        // Adding 0 to 63 to '0' runs from '0' to 'o', which makes 64 different names of five
        // characters.
        w.str(u"user" + std::u16string(1, static_cast<char16_t>(u'0' + i))).str(std::u16string(40, u'p'));
        RsaRecord(w.be32(0x1021), 13, 64, false, static_cast<uint8_t>(i));
    }
    // Worked out: 28 header bytes, 36 for the AES record, 4 * 522 for the private keys and 2 for
    // the count make 2154. A user takes 12 for the name, 82 for the password, 4 for the rights and
    // 72 for the key, 170 in all, so 64 users bring the file to 13034 bytes.
    ASSERT_GT(w.b.size(), 10240u);
    WriteFileBytes(m_file, w.b);
    GAuth auth;
    XLONG read = 0;
    ASSERT_EQ(ReadAuthFromFile(m_wfile.c_str(), 10240, &auth, &read), XR_OK);
    EXPECT_EQ(read, static_cast<XLONG>(w.b.size()));
    EXPECT_EQ(auth.GetUserCount(), 64);
    ASSERT_EQ(WriteAuthToFile(m_wfile.c_str(), 10240, &auth, &read), XR_OK);
    EXPECT_EQ(ReadFileBytes(m_file), w.b);
}

TEST_F(AuthFileTest, FileIsReadableByItsOwnerOnly)
{
    WriteFileBytes(m_file, Bytes{1, 2, 3});
    // The old file is made readable by others first, to show that a save does not carry its mode
    // over to the new file.
    ASSERT_EQ(chmod(m_file.c_str(), 0644), 0);
    GAuth auth;
    ASSERT_EQ(WriteAuthToFile(m_wfile.c_str(), 10240, &auth, nullptr), XR_OK);
    struct stat st {};
    ASSERT_EQ(stat(m_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(AuthFileTest, FailedWriteLeavesTheOldFileIntact)
{
    const Bytes old = GoldenFile();
    WriteFileBytes(m_file, old);

    GAuth tooLong;
    GUser u(u"u");
    // 40000 is above 32767, the largest count a signed 16-bit length can hold.
    u.SetPassword(std::u16string(40000, u'x').c_str());  // cannot be a short string
    tooLong.AddUser(&u);
    GAuth plain;

    struct Case {
        const char* what;
        GAuth* auth;
        XLONG ring;
    } cases[] = {{"password too long", &tooLong, 10240}, {"stream of one byte", &plain, 1},
                 {"stream of no bytes", &plain, 0}};
    // XR_FILE_WRITE, and not the codes for memory or the lock, shows that even rings of 0 and 1
    // bytes get as far as the save itself. The preset 123 must turn into 0, because the count is
    // cleared before anything can fail.
    for (const auto& c : cases) {
        XLONG n = 123;
        EXPECT_EQ(WriteAuthToFile(m_wfile.c_str(), c.ring, c.auth, &n), XR_FILE_WRITE) << c.what;
        EXPECT_EQ(n, 0) << c.what;
        EXPECT_EQ(ReadFileBytes(m_file), old) << c.what;
        EXPECT_EQ(Entries(), 1u) << c.what << ": temporary file removed";
    }
}

// A process killed during a save (kill -9) leaves the old file and nothing else: no partial
// copy of users records in the directory.
TEST_F(AuthFileTest, KilledSaveLeavesNoPartialCopy)
{
    const Bytes old = GoldenFile();
    WriteFileBytes(m_file, old);
    {
        // The probe has its own scope, so its unnamed file is closed before the fork.
        OSFile probe;
        if (!probe.CreateUnnamed(Wide(m_dir.string()).c_str()))
            GTEST_SKIP() << "the file system has no unnamed files (stale ones are removed at start)";
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child stops with half of the contents written. SIGKILL runs no destructors and no
        // Abort, so whatever keeps the directory clean must already hold at that moment.
        GFileReplacement r;
        if (r.Begin(m_wfile.c_str()))
            r.File()->Write(old.data(), static_cast<XLONG>(old.size() / 2), nullptr);
        raise(SIGKILL);
        // Reached only if raise returns; the parent's WIFSIGNALED check would then fail.
        _exit(1);
    }
    int nStatus = 0;
    // Waiting for the child's end comes first, so the directory is not inspected while the child
    // still runs.
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(nStatus));
    EXPECT_EQ(ReadFileBytes(m_file), old);
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(AuthFileTest, OpenFailures)
{
    GAuth auth;
    XLONG n = 5;
    EXPECT_EQ(ReadAuthFromFile(nullptr, 10240, &auth, &n), XR_FILE_OPEN);
    EXPECT_EQ(ReadAuthFromFile(u"", 10240, &auth, &n), XR_FILE_OPEN);
    EXPECT_EQ(ReadAuthFromFile(m_wfile.c_str(), 10240, &auth, &n), XR_FILE_OPEN) << "missing file";
    EXPECT_EQ(n, 0);
    EXPECT_EQ(auth.GetMode(), XAUTH_DEFAULT_MODE) << "a missing file leaves the defaults";
    // The directory "no" is never created, so there is no place beside the target for the
    // temporary file.
    const std::u16string inMissingDir = Wide((m_dir / "no" / "auth.orw").string());
    EXPECT_EQ(WriteAuthToFile(inMissingDir.c_str(), 10240, &auth, &n), XR_FILE_OPEN);
    EXPECT_EQ(WriteAuthToFile(u"", 10240, &auth, &n), XR_FILE_OPEN);
    EXPECT_EQ(ReadAuthFromFile(m_wfile.c_str(), 10240, nullptr, &n), XR_INVALID_PARAM);
    EXPECT_EQ(WriteAuthToFile(m_wfile.c_str(), 10240, nullptr, &n), XR_INVALID_PARAM);
    // A directory in place of the file is refused with a code.
    const std::u16string dir = Wide(m_dir.string());
    // Any error code will do for a directory; the test does not fix the step at which it is
    // refused.
    EXPECT_TRUE(XIsError(ReadAuthFromFile(dir.c_str(), 10240, &auth, &n)));
    EXPECT_TRUE(XIsError(WriteAuthToFile(dir.c_str(), 10240, &auth, &n)));
    EXPECT_TRUE(fs::is_directory(m_dir));
}

TEST_F(AuthFileTest, DamagedFilesAreRefused)
{
    const Bytes golden = GoldenFile();
    // Offsets into the golden file: byte 3 is the low byte of the minor version, so 10 becomes 9.
    // The user count is at 186 and 187, after 28 header bytes, a 20-byte AES record and a 138-byte
    // private key (28 + 20 + 138 = 186). 65 is one more than the largest count accepted.
    struct Case {
        const char* what;
        Bytes bytes;
        XSHORT result;
    } cases[] = {
        {"empty", {}, XR_STREAM_UNDERFLOW},
        {"cut in a user", Bytes(golden.begin(), golden.end() - 10), XR_STREAM_UNDERFLOW},
        {"version 2.9", [&] { Bytes b = golden; b[3] = 9; return b; }(), XR_INVALID_VERSION},
        {"65 users", [&] { Bytes b = golden; b[186] = 0; b[187] = 65; return b; }(), XR_INVALID_FORMAT},
    };
    for (const auto& c : cases) {
        WriteFileBytes(m_file, c.bytes);
        // The result must not depend on whether the damage is met in the first filling of the ring
        // or after many refills.
        for (XLONG ring : {5, 10240}) {
            GAuth auth;
            XLONG n = 9;
            EXPECT_EQ(ReadAuthFromFile(m_wfile.c_str(), ring, &auth, &n), c.result) << c.what << " ring " << ring;
            EXPECT_EQ(n, 0);
        }
    }
}
