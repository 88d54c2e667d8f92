// Downloads and uploads end to end: the runtime in process with its TCP server, a client of
// DTcpClient + DCmdGenerator, configurations built with the configuration builder and files
// in a directory of the test run.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/tests/ClientNames.h"
#include "ConfigBuilder.h"
#include "executive/XConfigFile.h"
#include "executive/XCore.h"
#include "executive/XIODriver.h"
#include "items/DBrowser.h"
#include "platform/OSSocket.h"
#include "platform/XTimer.h"
#include "protocol/DFileStream.h"
#include "ProtocolTestKit.h"
#include "registry/GRegistry.h"
#include "users/GAuth.h"
#include "users/XAuthFile.h"
#include "platform/XStrings.h"

namespace {

using namespace protokit;

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Chunk sizes seen by the client's progress callback (kind 2), in order.
std::vector<XLONG> s_chunks;
void OnProgress(int nKind, XLONG lCount)
{
    if (nKind == 2) s_chunks.push_back(lCount);
}

// A descriptor whose strings the test owns.
struct Desc : DDnUpLdData {
    Desc(XSHORT k, XLONG chunk, XWORD flags, const std::string& remote, const std::string& local)
    {
        nKind = k;
        lChunkSize = chunk;
        wFlags = flags;
        if (!remote.empty()) sRemoteName = newstr(U16(remote).c_str());
        if (!local.empty()) sLocalName = newstr(U16(local).c_str());
        pFileTime = &ts;
    }
    ~Desc() { FreeStrings(); }
    _GTS ts = 0;
};

std::vector<uint8_t> Pattern(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// The descriptor's wire bytes.
std::vector<XBYTE> WireOf(const DDnUpLdData& d)
{
    GMemStream s(nullptr, 1024);
    XLONG n = d.DSave(&s);
    std::vector<XBYTE> v(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) s.Read(v.data(), n);
    return v;
}

class Transfer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char sDir[] = "/tmp/orv_transfer_XXXXXX";
        ASSERT_NE(mkdtemp(sDir), nullptr);
        s_dir = sDir;
        mkdir((s_dir + "/hmi").c_str(), 0700);
        mkdir((s_dir + "/client").c_str(), 0700);
        xstrcpy(g_sHmiPath, XCORE_PATH_SIZE, U16(s_dir + "/hmi").c_str());
        xstrcpy(g_sAuthFilePath, XCORE_PATH_SIZE, U16(s_dir + "/auth.orw").c_str());
        xstrcpy(g_sCfgFilePath, XCORE_PATH_SIZE, U16(s_dir + "/exec.orv").c_str());
        ASSERT_GE(orvcfg::LoadDemoLib(), 0);
    }
    void SetUp() override
    {
        s_chunks.clear();
        ASSERT_TRUE(c.connected);
        XSHORT n = 1;
        ASSERT_EQ(c.Init(0, &n), 0);
        ASSERT_EQ(n, 0);
        c.relay.SetDnUpLoadCallback(&OnProgress);
    }
    void TearDown() override
    {
        c.relay.StopClient();
        EXPECT_TRUE(ClientsAtMost(0));
        // No transfer may leave the executives' lock or their change lock taken.
        EXPECT_TRUE(TryLockExecs(0));
        UnlockExecs();
        EXPECT_TRUE(TryLockExecChanges(0));
        UnlockExecChanges();
        StopAndClear();
    }
    static void StopAndClear()
    {
        LockExecs();
        StopActExec();
        delete g_pActExec;
        g_pActExec = nullptr;
        delete g_pAltExec;
        g_pAltExec = nullptr;
        UnlockExecs();
    }
    // Makes a demo configuration with the gain active and running.
    // pBytes (when given) receives its saved form, taken before it runs.
    static XExecutive* RunDemo(double dGain, std::vector<uint8_t>* pBytes = nullptr)
    {
        orvcfg::DemoShape shape;
        shape.dGain = dGain;
        XExecutive* ex = orvcfg::BuildDemoExec(shape);
        if (ex == nullptr) return nullptr;
        if (pBytes != nullptr) *pBytes = orvcfg::SaveToBytes(ex);
        LockExecs();
        delete g_pActExec;
        g_pActExec = ex;
        StartActExec();
        UnlockExecs();
        return ex;
    }
    static std::string Hmi(const std::string& name) { return s_dir + "/hmi/" + name; }
    // After a stalled transfer that failed: the active executive is pAct, there is no
    // alternate one, and the HMI file stall.bin holds file.
    static void ExpectLeftAsItWas(const char* sWhat, XExecutive* pAct, const std::vector<uint8_t>& file)
    {
        LockExecs();
        EXPECT_EQ(g_pActExec, pAct) << sWhat;
        EXPECT_EQ(g_pAltExec, nullptr) << sWhat;
        UnlockExecs();
        std::vector<uint8_t> now;
        ASSERT_TRUE(orvcfg::ReadBytes(Hmi("stall.bin"), &now)) << sWhat;
        EXPECT_EQ(now, file) << sWhat;
    }
    // The names in the HMI directory.
    static std::set<std::string> HmiNames()
    {
        std::set<std::string> names;
        if (DIR* d = opendir((s_dir + "/hmi").c_str())) {
            while (const dirent* e = readdir(d))
                names.insert(e->d_name);
            closedir(d);
        }
        return names;
    }
    static std::string Local(const std::string& name) { return s_dir + "/client/" + name; }

    XSHORT DownloadFile(const std::string& local, const std::string& remote, XLONG chunk, XSHORT* pn,
                        XWORD wKind = XDNUP_FILE_HMI)
    {
        Desc d(XDNUP_DOWNLOAD_FILE, chunk, wKind, remote, local);
        return c.gen.DownloadToServer(pn, &d);
    }
    XSHORT UploadFile(const std::string& remote, const std::string& local, XLONG chunk, XSHORT* pn)
    {
        Desc d(XDNUP_UPLOAD_FILE, chunk, XDNUP_FILE_HMI, remote, local);
        return c.gen.UploadFromServer(pn, &d);
    }

    static std::string s_dir;
    Client c;
};
std::string Transfer::s_dir;

// ---- Descriptor -------------------------------------------------------------------------

TEST(TransferDescriptor, WireFormByKind)
{
    struct Row {
        XSHORT kind;
        size_t size;  // bytes on the wire with the remote name "ab"
    };
    const Row rows[] = {
        {1, 8}, {2, 6}, {3, 2 + 4 + 2 + 6 + 8 + 4}, {4, 2 + 4 + 2 + 6}, {5, 26}, {6, 14},
        {7, 2 + 4 + 6 + 4 + 4 + 4}, {8, 2 + 4 + 6 + 4}, {9, 2}, {20, 2 + 8 + 4}, {24, 6}, {17, 2},
    };
    for (const Row& r : rows) {
        Desc d(r.kind, 0x1000, 0x2003, "ab", "");
        d.ts = 0x0102030405060708LL;
        d.lFileSize = 77;
        d.dwCtlCode = 0xCAFE;
        d.lInSize = 5;
        d.lOutSize = 9;
        std::vector<XBYTE> w = WireOf(d);
        EXPECT_EQ(w.size(), r.size) << r.kind;
        GMemStream s(nullptr, 1024);
        s.Write(w.data(), static_cast<XLONG>(w.size()));
        Desc back(0, 0, 0, "", "");
        EXPECT_EQ(back.DLoad(&s), static_cast<XLONG>(r.size)) << r.kind;
        EXPECT_EQ(back.nKind, r.kind);
        back.sRemoteName = back.sLocalName;  // the name read comes back as the local name
        back.sLocalName = nullptr;
        EXPECT_EQ(WireOf(back), w) << r.kind;
    }
    // Kind 1 byte for byte: XS kind, XL chunk size, XW flags.
    Desc d(1, 0x1000, 3, "", "");
    EXPECT_EQ(WireOf(d), (std::vector<XBYTE>{0, 1, 0, 0, 0x10, 0, 0, 3}));
}

// ---- Files ------------------------------------------------------------------------------

TEST_F(Transfer, FilesOfEverySizeGoThereAndBack)
{
    const XLONG chunk = 1000;
    struct Row {
        size_t size;
        std::vector<XLONG> chunks;  // continuations of the download (empty: not checked)
    };
    const Row rows[] = {
        {0, {0}},                           // an empty file: one empty continuation
        {1000, {1000, 0}},                  // an exact multiple ends with an empty one
        {3000, {1000, 1000, 1000, 0}},
        {3017, {1000, 1000, 1000, 17}},
        {100000, {}},                       // far larger than the streams
    };
    for (const Row& r : rows) {
        const std::string name = "f" + std::to_string(r.size) + ".bin";
        const std::vector<uint8_t> data = Pattern(r.size, static_cast<unsigned>(r.size));
        ASSERT_TRUE(orvcfg::WriteBytes(Local(name), data));
        s_chunks.clear();
        XSHORT n = 1;
        ASSERT_EQ(DownloadFile(Local(name), name, chunk, &n), 0) << r.size;
        EXPECT_EQ(n, 0) << r.size;
        if (!r.chunks.empty()) {
            EXPECT_EQ(s_chunks, r.chunks) << r.size;
        }
        std::vector<uint8_t> got;
        ASSERT_TRUE(orvcfg::ReadBytes(Hmi(name), &got));
        EXPECT_EQ(got, data) << r.size;

        s_chunks.clear();
        n = 1;
        ASSERT_EQ(UploadFile(name, Local("up_" + name), chunk, &n), 0) << r.size;
        EXPECT_EQ(n, 0) << r.size;
        ASSERT_TRUE(orvcfg::ReadBytes(Local("up_" + name), &got));
        EXPECT_EQ(got, data) << r.size;
        if (r.size == 0) {
            EXPECT_EQ(s_chunks, std::vector<XLONG>{0});  // one reply, no payload
        }
    }
}

TEST_F(Transfer, NamesThatCouldLeaveTheHmiDirectoryAreRefused)
{
    ASSERT_TRUE(orvcfg::WriteBytes(Local("src"), Pattern(10, 1)));
    const char* names[] = {"../escape", "/tmp/escape", "sub/../../escape", "..", ".", "a//b", "a/",
                           "\\escape", "a\\..\\..\\escape", ""};
    for (const char* name : names) {
        XSHORT n = 0;
        EXPECT_EQ(DownloadFile(Local("src"), name, 100, &n), 0) << name;
        EXPECT_EQ(n, XR_INVALID_PARAM) << name;
        n = 0;
        EXPECT_EQ(UploadFile(name, Local("dst"), 100, &n), 0) << name;
        EXPECT_EQ(n, XR_INVALID_PARAM) << name;
    }
    EXPECT_FALSE(OSFile(U16(s_dir + "/escape").c_str()).Exists());
    // A file kind other than HMI and users file is refused too.
    XSHORT n = 0;
    EXPECT_EQ(DownloadFile(Local("src"), "ok", 100, &n, 0x1000), 0);
    EXPECT_EQ(n, XR_INVALID_PARAM);
    // A plain name in a subdirectory that exists stays inside and is accepted.
    mkdir(Hmi("sub").c_str(), 0700);
    EXPECT_EQ(DownloadFile(Local("src"), "sub/ok.txt", 100, &n), 0);
    EXPECT_EQ(n, 0);
}

// Symbolic links planted in the HMI directory lead nowhere: neither a download nor an upload
// passes through a linked directory or reads a linked file; a download in a link's place
// replaces the link and leaves its target alone.
TEST_F(Transfer, LinksInTheHmiDirectoryAreNeverFollowed)
{
    const std::string outside = s_dir + "/outside";
    mkdir(outside.c_str(), 0700);
    const std::vector<uint8_t> secret = Pattern(64, 11);
    ASSERT_TRUE(orvcfg::WriteBytes(outside + "/secret", secret));
    ASSERT_EQ(symlink(outside.c_str(), Hmi("out_dir").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/secret").c_str(), Hmi("out_file").c_str()), 0);
    mkdir(Hmi("inner").c_str(), 0700);
    ASSERT_EQ(symlink(outside.c_str(), Hmi("inner/up").c_str()), 0);
    // A link to a directory inside the HMI directory is refused too: only real directories count.
    ASSERT_EQ(symlink(Hmi("inner").c_str(), Hmi("in_dir").c_str()), 0);
    // A hard link is refused as a symbolic link is.
    ASSERT_EQ(link((outside + "/secret").c_str(), Hmi("hard_file").c_str()), 0);
    const std::vector<uint8_t> data = Pattern(40, 12);
    ASSERT_TRUE(orvcfg::WriteBytes(Local("src"), data));

    struct Case {
        const char* name;
        XSHORT download;  // the runtime's answer to each direction
        XSHORT upload;
    };
    const Case cases[] = {
        {"out_dir/secret", XR_FILE_OPEN, XR_FILE_OPEN},      // through a linked directory
        {"inner/up/secret", XR_FILE_OPEN, XR_FILE_OPEN},     // the same one level down
        {"in_dir/x", XR_FILE_OPEN, XR_FILE_OPEN},            // a link that stays inside
        {"out_file", 0, XR_FILE_OPEN},                       // the link itself is replaced
        {"hard_file", 0, XR_FILE_OPEN},                      // the same for a hard link
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        XSHORT n = 1;
        std::remove(Local("dst").c_str());
        EXPECT_EQ(UploadFile(k.name, Local("dst"), 100, &n), 0);
        EXPECT_EQ(n, k.upload);
        EXPECT_FALSE(OSFile(U16(Local("dst")).c_str()).Exists());
        n = 1;
        EXPECT_EQ(DownloadFile(Local("src"), k.name, 100, &n), 0);
        EXPECT_EQ(n, k.download);
        // The file outside is as it was, and nothing new appeared there.
        std::vector<uint8_t> got;
        ASSERT_TRUE(orvcfg::ReadBytes(outside + "/secret", &got));
        EXPECT_EQ(got, secret);
        EXPECT_FALSE(OSFile(U16(outside + "/x").c_str()).Exists());
    }
    // The download put a plain file of its own in each link's place.
    std::vector<uint8_t> got;
    for (const char* name : {"out_file", "hard_file"}) {
        struct stat st;
        ASSERT_EQ(lstat(Hmi(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_nlink, 1u) << name;
        ASSERT_TRUE(orvcfg::ReadBytes(Hmi(name), &got));
        EXPECT_EQ(got, data) << name;
    }
    // A FIFO planted under a name is refused at once instead of holding the upload.
    ASSERT_EQ(mkfifo(Hmi("fifo").c_str(), 0600), 0);
    XSHORT n = 1;
    EXPECT_EQ(UploadFile("fifo", Local("dst"), 100, &n), 0);
    EXPECT_EQ(n, XR_FILE_OPEN);
    // Real directories still work.
    n = 1;
    EXPECT_EQ(DownloadFile(Local("src"), "inner/real.bin", 100, &n), 0);
    EXPECT_EQ(n, 0);
    n = 1;
    EXPECT_EQ(UploadFile("inner/real.bin", Local("dst"), 100, &n), 0);
    EXPECT_EQ(n, 0);
    ASSERT_TRUE(orvcfg::ReadBytes(Local("dst"), &got));
    EXPECT_EQ(got, data);
}

// HMI names go by the runtime's one rule for names from clients, the rule of the blocks' data
// files: a refused name is answered -106 both ways, also where a file of that name lies, and
// that file stays as it was.
TEST_F(Transfer, OneNameRuleForHmiNames)
{
    const std::vector<uint8_t> planted = Pattern(20, 31), data = Pattern(30, 32);
    ASSERT_TRUE(orvcfg::WriteBytes(Local("src"), data));
    for (const clientnames::Name& c : clientnames::kNames) {
        const std::string name = clientnames::Narrow(c.name);
        SCOPED_TRACE(name);
        if (c.plant) {
            ASSERT_TRUE(orvcfg::WriteBytes(Hmi(name), planted));
        }
        XSHORT n = 1;
        std::remove(Local("dst").c_str());
        EXPECT_EQ(UploadFile(name, Local("dst"), 100, &n), 0);
        EXPECT_EQ(n, c.accepted && c.plant ? 0 : c.accepted ? XR_FILE_OPEN : XR_INVALID_PARAM);
        n = 1;
        EXPECT_EQ(DownloadFile(Local("src"), name, 100, &n), 0);
        EXPECT_EQ(n, c.accepted ? 0 : XR_INVALID_PARAM);
        std::vector<uint8_t> got;
        if (c.plant) {
            ASSERT_TRUE(orvcfg::ReadBytes(Hmi(name), &got));
            EXPECT_EQ(got, c.accepted ? data : planted);
        }
    }
}

// A name on the wire is a count of UTF-16 units, so it may hold a NUL, which would end it as a
// text: such a name is refused with -106 on every path where a client names something (the
// HMI transfers, the users file's transfers, the login's user name), never cut at the NUL and
// taken for its first part.
TEST_F(Transfer, NamesHoldingANulAreRefusedOnEveryPath)
{
    using namespace std::string_literals;
    auto Shown = [](const std::u16string& t) {
        std::string r;
        for (char16_t u : t) r += u == 0 ? std::string("\\0") : std::string(1, static_cast<char>(u));
        return r;
    };
    auto put16 = [](std::vector<XBYTE>& v, unsigned x) {
        v.push_back(static_cast<XBYTE>(x >> 8));
        v.push_back(static_cast<XBYTE>(x));
    };
    auto putText = [&](std::vector<XBYTE>& v, const std::u16string& t) {
        put16(v, static_cast<unsigned>(t.size()));
        for (char16_t u : t) put16(v, u);
    };
    // A file descriptor as a client sends it: kind, chunk size 100, flags, the name, and for a
    // download a file time of 0 and a size of 3.
    auto descriptor = [&](XSHORT nKind, XWORD wFlags, const std::u16string& name) {
        std::vector<XBYTE> v;
        put16(v, static_cast<unsigned>(nKind));
        put16(v, 0);
        put16(v, 100);
        put16(v, wFlags);
        putText(v, name);
        if (nKind == XDNUP_DOWNLOAD_FILE) v.insert(v.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3});
        return v;
    };
    const std::vector<uint8_t> users = Pattern(100, 44), planted = Pattern(20, 45);
    ASSERT_TRUE(orvcfg::WriteBytes(s_dir + "/auth.orw", users));
    for (const char* name : {"a", "x", "x.txt"}) {
        ASSERT_TRUE(orvcfg::WriteBytes(Hmi(name), planted));
    }
    const std::set<std::string> before = HmiNames();
    struct Path {
        const char* what;
        XWORD wCode;
        XSHORT nKind;
        XWORD wFlags;
    };
    const Path paths[] = {
        {"HMI download", XDG_CMD_DOWNLOAD, XDNUP_DOWNLOAD_FILE, XDNUP_FILE_HMI},
        {"HMI upload", XDG_CMD_UPLOAD, XDNUP_UPLOAD_FILE, XDNUP_FILE_HMI},
        {"users file download", XDG_CMD_DOWNLOAD, XDNUP_DOWNLOAD_FILE, XDNUP_FILE_AUTH},
        {"users file upload", XDG_CMD_UPLOAD, XDNUP_UPLOAD_FILE, XDNUP_FILE_AUTH},
    };
    const std::u16string names[] = {u"a\0b.txt"s, u"x\0/../../outside.txt"s, u"x.txt\0"s, u"\0x.txt"s, u"\0"s};
    for (const Path& p : paths) {
        for (const std::u16string& name : names) {
            SCOPED_TRACE(std::string(p.what) + ": " + Shown(name));
            Client k;
            ASSERT_TRUE(k.connected);
            XSHORT n = 1;
            ASSERT_EQ(k.Init(0, &n), 0);
            ASSERT_EQ(n, 0);
            const XSHORT r = k.Raw(p.wCode, descriptor(p.nKind, p.wFlags, name));
            EXPECT_EQ(r, XR_INVALID_PARAM);
            if (r == 0 && p.wCode == XDG_CMD_DOWNLOAD) {  // what the runtime took, it gets whole
                k.Raw(XDG_CMD_CONTINUE_4, {'n', 'e', 'w'});
                k.Raw(XDG_CMD_CONTINUE_5, {});
            }
        }
    }
    ASSERT_TRUE(ClientsAtMost(1));  // the transfers of the clients above have ended
    // Nothing was written, inside the HMI directory or outside it.
    std::vector<uint8_t> got;
    for (const char* name : {"a", "x", "x.txt"}) {
        ASSERT_TRUE(orvcfg::ReadBytes(Hmi(name), &got));
        EXPECT_TRUE(got == planted) << name;
    }
    EXPECT_EQ(HmiNames(), before);
    EXPECT_FALSE(OSFile(U16(s_dir + "/../outside.txt").c_str()).Exists());
    ASSERT_TRUE(orvcfg::ReadBytes(s_dir + "/auth.orw", &got));
    EXPECT_TRUE(got == users);

    // The login: a user name cut at its NUL would log in as "op".
    struct Restore {
        ~Restore()
        {
            g_pAuth->DeleteUser(u"op");
            g_pAuth->DisableMode(0xFFFFFFFF);
            g_pAuth->EnableMode(XAUTH_DEFAULT_MODE);
        }
    } restore;
    GUser u(u"op");
    u.SetPassword(u"pw");
    u.AddRights(kAllRights);
    ASSERT_EQ(g_pAuth->AddUser(&u), 0);
    for (const std::u16string& user : {u"op\0x"s, u"op\0"s, u"\0op"s}) {
        SCOPED_TRACE(Shown(user));
        Client k;
        ASSERT_TRUE(k.connected);
        XSHORT n = 1;
        ASSERT_EQ(k.Init(0, &n), 0);
        ASSERT_EQ(n, 0);
        std::vector<XBYTE> form;
        putText(form, user);
        putText(form, u"pw");
        EXPECT_EQ(k.Raw(XDG_CMD_LOGIN, form), XR_INVALID_PARAM);
        // The session has no user: a command that needs one is refused.
        _XV v{};
        _XDD d{};
        n = 1;
        EXPECT_EQ(k.gen.GetVersion(&n, DItemID(), &v, &d), 0);
        EXPECT_EQ(n, XR_INVALID_CONTEXT);
        // The name itself still logs in.
        n = 1;
        EXPECT_EQ(k.gen.Login(&n, u"op", u"pw"), 0);
        EXPECT_EQ(n, 0);
    }
}

TEST_F(Transfer, ChunkSizesOutsideTheStreamAreRefused)
{
    ASSERT_TRUE(orvcfg::WriteBytes(Local("src"), Pattern(10, 2)));
    for (XLONG chunk : {XLONG(0), XLONG(-5), XLONG(16384 / 2 - 256)}) {
        Desc d(XDNUP_DOWNLOAD_FILE, chunk, XDNUP_FILE_HMI, "x", Local("src"));
        XSHORT n = 0;
        // The client refuses a chunk below 1 itself; the runtime refuses every bad one.
        std::vector<XBYTE> w = WireOf(d);
        EXPECT_EQ(c.Raw(XDG_CMD_DOWNLOAD, w), XR_RANGE_CHECK) << chunk;
        if (chunk < 1) {
            EXPECT_EQ(c.gen.DownloadToServer(&n, &d), XR_INVALID_PARAM);
        }
    }
    // The refusals left nothing pending: a good download follows.
    XSHORT n = 1;
    EXPECT_EQ(DownloadFile(Local("src"), "x", 100, &n), 0);
    EXPECT_EQ(n, 0);
}

// The users file goes both ways only for a logged-in administrator (every right) in a session
// with a cipher, the way user-management tools read and replace it; without a login, without
// one of the rights or without a cipher it is refused with -118: nothing arrives, and the file
// on the runtime stays as it was (a download would else hand its sender every right at the
// next start).
TEST_F(Transfer, UsersFileGoesBothWaysOnlyForAnAdministratorInAnEncryptedSession)
{
    // The file in force is only compared; the replacement is one that a start would load.
    const std::vector<uint8_t> users = Pattern(300, 41);
    std::vector<uint8_t> replacement;
    {
        GAuth other;
        ASSERT_EQ(WriteAuthToFile(U16(Local("auth_new")).c_str(), 4096, &other, nullptr), 0);
        ASSERT_TRUE(orvcfg::ReadBytes(Local("auth_new"), &replacement));
    }
    struct Restore {
        ~Restore()
        {
            g_pAuth->DeleteUser(u"op");
            g_pAuth->DisableMode(0xFFFFFFFF);
            g_pAuth->EnableMode(XAUTH_DEFAULT_MODE);
        }
    } restore;
    struct Case {
        const char* name;
        XDWORD rights;
        bool bCipher;
        XSHORT result;  // of the upload and of the download alike
    };
    const Case cases[] = {
        {"administrator, encrypted", kAllRights, true, 0},
        {"administrator, plain", kAllRights, false, XR_ACCESS_DENIED},
        {"one right missing, encrypted", kAllRights & ~XRIGHT_ARC_WRITE, true, XR_ACCESS_DENIED},
        {"upload right only, plain", XRIGHT_UPLOAD, false, XR_ACCESS_DENIED},
        {"download right only, plain", XRIGHT_DOWNLOAD, false, XR_ACCESS_DENIED},
        {"download and upload rights, encrypted", XRIGHT_DOWNLOAD | XRIGHT_UPLOAD, true, XR_ACCESS_DENIED},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(orvcfg::WriteBytes(s_dir + "/auth.orw", users));
        g_pAuth->DeleteUser(u"op");
        GUser u(u"op");
        u.SetPassword(u"pw");
        u.AddRights(k.rights);
        ASSERT_EQ(g_pAuth->AddUser(&u), 0);
        Client op;
        ASSERT_TRUE(op.connected);
        XSHORT n = 1;
        ASSERT_EQ(op.Init(k.bCipher ? 0x0E01 : 0, &n), 0);
        ASSERT_EQ(n, 0);
        if (k.bCipher) {
            ASSERT_EQ(op.gen.SetCryptKey(&n), 0);
            ASSERT_EQ(n, 0);
        }
        ASSERT_EQ(op.gen.Login(&n, u"op", u"pw"), 0);
        ASSERT_EQ(n, 0);
        std::remove(Local("auth_up").c_str());
        Desc d(XDNUP_UPLOAD_FILE, 128, XDNUP_FILE_AUTH, "whatever", Local("auth_up"));
        n = 1;
        EXPECT_EQ(op.gen.UploadFromServer(&n, &d), 0);
        EXPECT_EQ(n, k.result);
        std::vector<uint8_t> got;
        if (k.result == 0) {
            ASSERT_TRUE(orvcfg::ReadBytes(Local("auth_up"), &got));
            EXPECT_EQ(got, users);
        } else {
            EXPECT_FALSE(OSFile(U16(Local("auth_up")).c_str()).Exists());
        }
        Desc dn(XDNUP_DOWNLOAD_FILE, 128, XDNUP_FILE_AUTH, "whatever", Local("auth_new"));
        n = 1;
        EXPECT_EQ(op.gen.DownloadToServer(&n, &dn), 0);
        EXPECT_EQ(n, k.result);
        ASSERT_TRUE(orvcfg::ReadBytes(s_dir + "/auth.orw", &got));
        EXPECT_TRUE(got == (k.result == 0 ? replacement : users)) << "the users file on the runtime";
        op.gen.Exit(&n);
    }
}

// While no users file is in force (the users object demands no login), every client may do
// everything: the first users file is downloaded by any client, in a plain session or in one
// with a cipher where the runtime has a key, and put in place of none. Its upload stays an
// administrator's in an encrypted session. Once that file is in force (read as at a start),
// only an administrator in an encrypted session replaces it again: without a login, in a plain
// session or as another user the download is refused and the file stays as it was.
TEST_F(Transfer, TheFirstUsersFileIsDownloadedWhereNoneIsInForce)
{
    // The runtime's users object as it is (keys, no users), put back at the end.
    ASSERT_EQ(WriteAuthToFile(U16(Local("auth_orig")).c_str(), 4096, g_pAuth, nullptr), 0);
    struct Restore {
        std::string path;
        ~Restore() { EXPECT_EQ(ReadAuthFromFile(U16(path).c_str(), 4096, g_pAuth, nullptr), 0); }
    } restore{Local("auth_orig")};
    // The first users file: the runtime's keys, an administrator and an operator.
    const std::pair<const char16_t*, XDWORD> users[] = {{u"admin", kAllRights}, {u"op", XRIGHT_DOWNLOAD | XRIGHT_UPLOAD}};
    for (auto [name, rights] : users) {
        GUser u(name);
        u.SetPassword(u"pw");
        u.AddRights(rights);
        ASSERT_EQ(g_pAuth->AddUser(&u), 0);
    }
    ASSERT_EQ(WriteAuthToFile(U16(Local("first")).c_str(), 4096, g_pAuth, nullptr), 0);
    ASSERT_EQ(ReadAuthFromFile(U16(Local("auth_orig")).c_str(), 4096, g_pAuth, nullptr), 0);
    ASSERT_EQ(g_pAuth->GetMode() & XAUTH_MODE_LOGIN, 0u) << "no login demanded";
    std::vector<uint8_t> first, got;
    ASSERT_TRUE(orvcfg::ReadBytes(Local("first"), &first));
    std::remove((s_dir + "/auth.orw").c_str());

    // A plain session without a login: the download is taken, the upload is not.
    XSHORT n = 1;
    ASSERT_EQ(DownloadFile(Local("first"), "whatever", 128, &n, XDNUP_FILE_AUTH), 0);
    EXPECT_EQ(n, 0);
    ASSERT_TRUE(orvcfg::ReadBytes(s_dir + "/auth.orw", &got));
    EXPECT_TRUE(got == first);
    Desc up(XDNUP_UPLOAD_FILE, 128, XDNUP_FILE_AUTH, "whatever", Local("auth_up"));
    EXPECT_EQ(c.gen.UploadFromServer(&n, &up), 0);
    EXPECT_EQ(n, XR_ACCESS_DENIED);
    EXPECT_FALSE(OSFile(U16(Local("auth_up")).c_str()).Exists());
    // A session with a cipher, without a login.
    std::remove((s_dir + "/auth.orw").c_str());
    {
        Client k;
        ASSERT_TRUE(k.connected);
        ASSERT_EQ(k.Init(0x0E01, &n), 0);
        ASSERT_EQ(n, 0);
        ASSERT_EQ(k.gen.SetCryptKey(&n), 0);
        ASSERT_EQ(n, 0);
        Desc dn(XDNUP_DOWNLOAD_FILE, 128, XDNUP_FILE_AUTH, "whatever", Local("first"));
        EXPECT_EQ(k.gen.DownloadToServer(&n, &dn), 0);
        EXPECT_EQ(n, 0);
        k.gen.Exit(&n);
    }
    ASSERT_TRUE(orvcfg::ReadBytes(s_dir + "/auth.orw", &got));
    EXPECT_TRUE(got == first);

    // The file in force, as after a start.
    ASSERT_EQ(ReadAuthFromFile(U16(s_dir + "/auth.orw").c_str(), 4096, g_pAuth, nullptr), 0);
    ASSERT_NE(g_pAuth->GetMode() & XAUTH_MODE_LOGIN, 0u);
    std::vector<uint8_t> second;
    {
        GAuth other;
        GUser u(u"second");
        u.SetPassword(u"pw2");
        ASSERT_EQ(other.AddUser(&u), 0);
        ASSERT_EQ(WriteAuthToFile(U16(Local("second")).c_str(), 4096, &other, nullptr), 0);
        ASSERT_TRUE(orvcfg::ReadBytes(Local("second"), &second));
    }
    struct Case {
        const char* name;
        const char16_t* user;  // null: no login
        bool bCipher;
        XSHORT result;
    };
    const Case cases[] = {
        {"no login, plain", nullptr, false, XR_INVALID_CONTEXT},
        {"no login, encrypted", nullptr, true, XR_INVALID_CONTEXT},
        {"administrator, plain", u"admin", false, XR_ACCESS_DENIED},
        {"operator, encrypted", u"op", true, XR_ACCESS_DENIED},
        {"administrator, encrypted", u"admin", true, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client cl;
        ASSERT_TRUE(cl.connected);
        ASSERT_EQ(cl.Init(k.bCipher ? 0x0E01 : 0, &n), 0);
        ASSERT_EQ(n, 0);
        if (k.bCipher) {
            ASSERT_EQ(cl.gen.SetCryptKey(&n), 0);
            ASSERT_EQ(n, 0);
        }
        if (k.user != nullptr) {
            ASSERT_EQ(cl.gen.Login(&n, k.user, u"pw"), 0);
            ASSERT_EQ(n, 0);
        }
        Desc dn(XDNUP_DOWNLOAD_FILE, 128, XDNUP_FILE_AUTH, "whatever", Local("second"));
        n = 1;
        EXPECT_EQ(cl.gen.DownloadToServer(&n, &dn), 0);
        EXPECT_EQ(n, k.result);
        ASSERT_TRUE(orvcfg::ReadBytes(s_dir + "/auth.orw", &got));
        EXPECT_TRUE(got == (k.result == 0 ? second : first)) << "the users file on the runtime";
        cl.gen.Exit(&n);
    }
}

// A downloaded users file replaces anything only when the reader of a start takes it: a file
// cut short, with a flipped bit, of random bytes or empty is refused with the reader's own
// result, and the file in force stays byte for byte (none stays none), with nothing left
// beside it. That holds for the first users file from any client as for an administrator's
// replacement in an encrypted session. A flipped bit that the reader takes (a name, a
// password hash) is a file that loads and replaces the one in force. The seed of the damage
// is ORV_USERS_DAMAGE_SEED (default 1).
TEST_F(Transfer, AUsersFileThatWouldNotLoadNeverReplacesTheOneInForce)
{
    const char* sSeed = getenv("ORV_USERS_DAMAGE_SEED");
    const unsigned seed = sSeed != nullptr ? static_cast<unsigned>(std::strtoul(sSeed, nullptr, 10)) : 1u;
    SCOPED_TRACE("ORV_USERS_DAMAGE_SEED=" + std::to_string(seed));
    ASSERT_EQ(WriteAuthToFile(U16(Local("auth_orig")).c_str(), 4096, g_pAuth, nullptr), 0);
    struct Restore {
        std::string path;
        ~Restore() { EXPECT_EQ(ReadAuthFromFile(U16(path).c_str(), 4096, g_pAuth, nullptr), 0); }
    } restore{Local("auth_orig")};
    // The good file: the runtime's keys (for the session cipher) and an administrator.
    {
        GAuth good;
        ASSERT_EQ(ReadAuthFromFile(U16(Local("auth_orig")).c_str(), 4096, &good, nullptr), 0);
        GUser u(u"admin");
        u.SetPassword(u"pw");
        u.AddRights(kAllRights);
        ASSERT_EQ(good.AddUser(&u), 0);
        ASSERT_EQ(WriteAuthToFile(U16(Local("good")).c_str(), 4096, &good, nullptr), 0);
    }
    std::vector<uint8_t> good;
    ASSERT_TRUE(orvcfg::ReadBytes(Local("good"), &good));
    ASSERT_GT(good.size(), 16u);

    struct Damaged {
        std::string what;
        std::vector<uint8_t> bytes;
        XSHORT result;  // of the reader at a start, and so of the download
    };
    std::vector<Damaged> files = {
        {"empty", {}, XR_STREAM_UNDERFLOW},
        {"first byte only", {good[0]}, XR_STREAM_UNDERFLOW},
        {"another minor version", good, XR_INVALID_VERSION},
        {"last byte cut", std::vector<uint8_t>(good.begin(), good.end() - 1), XR_STREAM_UNDERFLOW},
    };
    files[2].bytes[3] ^= 0x01;
    std::mt19937 rng(seed);
    for (int i = 0; i < 4; ++i) {
        const size_t n = 1 + rng() % (good.size() - 1);
        files.push_back({"cut to " + std::to_string(n), std::vector<uint8_t>(good.begin(), good.begin() + n),
                         XR_STREAM_UNDERFLOW});
    }
    // Bit flips and random bytes: the result is what a start would make of the same bytes.
    auto readerResult = [&](const std::vector<uint8_t>& bytes) {
        EXPECT_TRUE(orvcfg::WriteBytes(Local("probe"), bytes));
        GAuth a;
        return ReadAuthFromFile(U16(Local("probe")).c_str(), 10240, &a, nullptr);
    };
    for (int i = 0; i < 8; ++i) {
        std::vector<uint8_t> b = good;
        const size_t bit = rng() % (b.size() * 8);
        b[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        files.push_back({"bit " + std::to_string(bit) + " flipped", b, readerResult(b)});
    }
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> b = Pattern(1 + rng() % 600, rng());
        const XSHORT r = readerResult(b);
        EXPECT_TRUE(XIsError(r)) << "random bytes that load";
        files.push_back({"random " + std::to_string(b.size()) + " bytes", b, r});
    }

    auto topNames = [&] {
        std::set<std::string> names;
        if (DIR* d = opendir(s_dir.c_str())) {
            while (const dirent* e = readdir(d)) names.insert(e->d_name);
            closedir(d);
        }
        names.erase("auth.orw");
        return names;
    };
    const std::string inForce = s_dir + "/auth.orw";
    for (bool bInForce : {false, true}) {
        SCOPED_TRACE(bInForce ? "a file in force" : "none in force");
        std::remove(inForce.c_str());
        if (bInForce) {
            // As after a start: the file read into the users object, which now demands a login.
            ASSERT_TRUE(orvcfg::WriteBytes(inForce, good));
            ASSERT_EQ(ReadAuthFromFile(U16(inForce).c_str(), 4096, g_pAuth, nullptr), 0);
        }
        const std::set<std::string> names = topNames();
        // A refusal with a stream code (-300..-399) ends the connection after its reply, as
        // every such result does: each file goes in a session of its own.
        auto session = [&](Client& cl) {
            XSHORT n = 1;
            ASSERT_TRUE(cl.connected);
            ASSERT_EQ(cl.Init(bInForce ? 0x0E01 : 0, &n), 0);
            ASSERT_EQ(n, 0);
            if (bInForce) {
                ASSERT_EQ(cl.gen.SetCryptKey(&n), 0);
                ASSERT_EQ(n, 0);
                ASSERT_EQ(cl.gen.Login(&n, u"admin", u"pw"), 0);
                ASSERT_EQ(n, 0);
            }
        };
        for (const Damaged& f : files) {
            SCOPED_TRACE(f.what);
            ASSERT_TRUE(orvcfg::WriteBytes(Local("damaged"), f.bytes));
            Client cl;
            session(cl);
            Desc dn(XDNUP_DOWNLOAD_FILE, 128, XDNUP_FILE_AUTH, "whatever", Local("damaged"));
            XSHORT n = 1;
            ASSERT_EQ(cl.gen.DownloadToServer(&n, &dn), 0);
            EXPECT_EQ(n, f.result);
            std::vector<uint8_t> got;
            if (f.result == 0) {
                // A file that loads is taken; the one in force is put back for the next row.
                ASSERT_TRUE(orvcfg::ReadBytes(inForce, &got));
                EXPECT_TRUE(got == f.bytes);
                if (bInForce)
                    ASSERT_TRUE(orvcfg::WriteBytes(inForce, good));
                else
                    std::remove(inForce.c_str());
            } else if (bInForce) {
                ASSERT_TRUE(orvcfg::ReadBytes(inForce, &got));
                EXPECT_TRUE(got == good) << "the file in force changed";
            } else {
                EXPECT_FALSE(OSFile(U16(inForce).c_str()).Exists()) << "a refused file was put in place of none";
            }
            EXPECT_EQ(topNames(), names) << "something left beside the users file";
        }
        // A good file is still taken.
        Client cl;
        session(cl);
        Desc dn(XDNUP_DOWNLOAD_FILE, 128, XDNUP_FILE_AUTH, "whatever", Local("good"));
        XSHORT n = 1;
        ASSERT_EQ(cl.gen.DownloadToServer(&n, &dn), 0);
        EXPECT_EQ(n, 0);
        std::vector<uint8_t> got;
        ASSERT_TRUE(orvcfg::ReadBytes(inForce, &got));
        EXPECT_TRUE(got == good);
        cl.gen.Exit(&n);
    }
    std::remove(inForce.c_str());
}

// Without an HMI directory of its own the runtime serves the configuration's directory, where
// its own files lie. A client that holds every right neither reads nor replaces any of them as
// an HMI file (-118), whatever case or hard link names it; an ordinary file there still goes
// both ways.
TEST_F(Transfer, RuntimeOwnFilesAreNeverHmiFiles)
{
    const std::string cfg = s_dir + "/cfg";
    ASSERT_EQ(mkdir(cfg.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((cfg + "/2026").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((cfg + "/2026/2026-12").c_str(), 0700), 0);
    XCHAR saved[4][XCORE_PATH_SIZE];
    XCHAR* globals[4] = {g_sHmiPath, g_sAuthFilePath, g_sCfgFilePath, g_sOrvCorePath};
    const char* names[4] = {"", "/auth.orw", "/exec.orv", "/OrvCore"};
    XCHAR savedLog[XLOG_FILE_NAME_SIZE];
    std::memcpy(savedLog, g_sLogFileName, sizeof savedLog);
    for (int i = 0; i < 4; ++i) {
        std::memcpy(saved[i], globals[i], sizeof saved[i]);
        xstrcpy(globals[i], XCORE_PATH_SIZE, U16(cfg + names[i]).c_str());
    }
    xstrcpy(g_sLogFileName, XLOG_FILE_NAME_SIZE, u"\\logfile.txt");
    SetLogBaseDir(U16(cfg).c_str());
    struct Restore {
        std::function<void()> f;
        ~Restore() { f(); }
    } restore{[&] {
        for (int i = 0; i < 4; ++i) std::memcpy(globals[i], saved[i], sizeof saved[i]);
        std::memcpy(g_sLogFileName, savedLog, sizeof savedLog);
        SetLogBaseDir(nullptr);
        g_pAuth->DeleteUser(u"op");
        g_pAuth->DisableMode(0xFFFFFFFF);
        g_pAuth->EnableMode(XAUTH_DEFAULT_MODE);
    }};
    LoggedIn op(kAllRights);
    ASSERT_TRUE(op.ok);
    auto upload = [&](const std::string& remote, XSHORT* pn) {
        Desc d(XDNUP_UPLOAD_FILE, 100, XDNUP_FILE_HMI, remote, Local("got"));
        return op.gen.UploadFromServer(pn, &d);
    };
    auto download = [&](const std::string& remote, XSHORT* pn) {
        Desc d(XDNUP_DOWNLOAD_FILE, 100, XDNUP_FILE_HMI, remote, Local("new"));
        return op.gen.DownloadToServer(pn, &d);
    };
    ASSERT_TRUE(orvcfg::WriteBytes(Local("new"), Pattern(50, 21)));

    struct Case {
        const char* name;   // as the client names it
        const char* plant;  // the file planted under the name ("": none)
    };
    const Case cases[] = {
        {"auth.orw", "auth.orw"},                             // the users file
        {"AUTH.ORW", ""},                                     // another case of it
        {"fresh.orw", ""},                                    // a users file that is not there yet
        {"exec.orv", "exec.orv"},                             // the configuration
        {"plant.orv", "plant.orv"},                           // another configuration
        {".exec.orv.tmpA1b2C3", ".exec.orv.tmpA1b2C3"},       // the temporary file of its save
        {"ORV12.TMP", "ORV12.TMP"},                           // a temporary file of a replacement
        {"logfile.txt", "logfile.txt"},                       // the log file
        {"WcnWDlog.txt", "WcnWDlog.txt"},                     // the WinCon driver's log
        {"2026/2026-12/2026-12-15_trend.ora", "2026/2026-12/2026-12-15_trend.ora"},  // an archive
        {"OrvCore", "OrvCore"},                               // the executable
        {"BasicLib_T.so", "BasicLib_T.so"},                   // a plug-in
        {"OrvInit.sh", "OrvInit.sh"},                         // the launcher's script
    };
    for (const Case& k : cases) {
        if (k.plant[0] != 0) {
            ASSERT_TRUE(orvcfg::WriteBytes(cfg + "/" + k.plant, Pattern(30, 22)));
        }
    }
    // A hard link to the users file under an ordinary name.
    ASSERT_EQ(link((cfg + "/auth.orw").c_str(), (cfg + "/notes.txt").c_str()), 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        XSHORT n = 1;
        std::remove(Local("got").c_str());
        EXPECT_EQ(upload(k.name, &n), 0);
        EXPECT_EQ(n, XR_ACCESS_DENIED);
        EXPECT_FALSE(OSFile(U16(Local("got")).c_str()).Exists());
        n = 1;
        EXPECT_EQ(download(k.name, &n), 0);
        EXPECT_EQ(n, XR_ACCESS_DENIED);
        std::vector<uint8_t> got;
        if (k.plant[0] != 0) {
            ASSERT_TRUE(orvcfg::ReadBytes(cfg + "/" + k.plant, &got));
            EXPECT_EQ(got, Pattern(30, 22));
        } else {
            EXPECT_FALSE(OSFile(U16(cfg + "/" + k.name).c_str()).Exists());
        }
    }
    XSHORT n = 1;
    EXPECT_EQ(upload("notes.txt", &n), 0);
    EXPECT_EQ(n, XR_ACCESS_DENIED);
    n = 1;
    EXPECT_EQ(download("notes.txt", &n), 0);
    EXPECT_EQ(n, XR_ACCESS_DENIED);
    // Nothing in the settings store's directory either, even where the HMI directory holds it.
    const std::string settings = getenv("ORV_SETTINGS_DIR");
    const size_t cut = settings.find_last_of('/');
    ASSERT_TRUE(orvcfg::WriteBytes(settings + "/probe.txt", Pattern(30, 23)));
    xstrcpy(g_sHmiPath, XCORE_PATH_SIZE, U16(settings.substr(0, cut)).c_str());
    const std::string inSettings = settings.substr(cut + 1) + "/probe.txt";
    n = 1;
    EXPECT_EQ(upload(inSettings, &n), 0);
    EXPECT_EQ(n, XR_ACCESS_DENIED);
    n = 1;
    EXPECT_EQ(download(inSettings, &n), 0);
    EXPECT_EQ(n, XR_ACCESS_DENIED);
    std::vector<uint8_t> got;
    ASSERT_TRUE(orvcfg::ReadBytes(settings + "/probe.txt", &got));
    EXPECT_EQ(got, Pattern(30, 23));
    std::remove((settings + "/probe.txt").c_str());
    // An ordinary HMI file beside them goes both ways.
    xstrcpy(g_sHmiPath, XCORE_PATH_SIZE, U16(cfg).c_str());
    n = 1;
    EXPECT_EQ(download("panel.htm", &n), 0);
    EXPECT_EQ(n, 0);
    n = 1;
    EXPECT_EQ(upload("panel.htm", &n), 0);
    EXPECT_EQ(n, 0);
    ASSERT_TRUE(orvcfg::ReadBytes(Local("got"), &got));
    EXPECT_EQ(got, Pattern(50, 21));
}

TEST_F(Transfer, DirectoriesAreNotImplemented)
{
    Desc d(XDNUP_DOWNLOAD_DIR, 100, XDNUP_FILE_HMI, "dir", Local("src"));
    std::vector<XBYTE> w = WireOf(d);
    EXPECT_EQ(c.Raw(XDG_CMD_DOWNLOAD, w), XR_NOT_IMPLEMENTED);
    // The executives' lock was released: a second download is accepted.
    ASSERT_TRUE(orvcfg::WriteBytes(Local("src"), Pattern(10, 4)));
    XSHORT n = 1;
    EXPECT_EQ(DownloadFile(Local("src"), "after_dir", 100, &n), 0);
    EXPECT_EQ(n, 0);
    // A directory upload is accepted and then refused by the transfer itself (the client's
    // own side refuses it before asking).
    Desc u(XDNUP_UPLOAD_DIR, 100, XDNUP_FILE_HMI, "after_dir", Local("dir_up"));
    EXPECT_EQ(c.Raw(XDG_CMD_UPLOAD, WireOf(u)), 0);
    EXPECT_EQ(c.Raw(XDG_CMD_CONTINUE_7, {}), XR_NOT_IMPLEMENTED);
    n = 0;
    EXPECT_EQ(c.gen.UploadFromServer(&n, &u), XR_NOT_IMPLEMENTED);
    EXPECT_EQ(c.gen.Idle(&n), 0);
    EXPECT_EQ(n, 0);
}

// A download that a foreign command interrupts, or whose connection drops, leaves the old
// file as it was.
TEST_F(Transfer, InterruptedFileDownloadKeepsTheOldFile)
{
    const std::vector<uint8_t> old = Pattern(500, 5);
    ASSERT_TRUE(orvcfg::WriteBytes(Hmi("keep.bin"), old));
    Desc d(XDNUP_DOWNLOAD_FILE, 100, XDNUP_FILE_HMI, "keep.bin", "");
    d.lFileSize = 1000;
    const std::vector<XBYTE> open = WireOf(d);
    const std::vector<XBYTE> chunk(100, 0xAB);

    // A foreign command in the middle: -405, and the connection ends.
    ASSERT_EQ(c.Raw(XDG_CMD_DOWNLOAD, open), 0);
    ASSERT_EQ(c.Raw(XDG_CMD_CONTINUE_4, chunk), 0);
    EXPECT_EQ(c.Raw(XDG_CMD_GET_VERSION, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), XR_UNEXPECTED_COMMAND);
    XSHORT n = 0;
    EXPECT_TRUE(XIsError(c.gen.Idle(&n)) || XIsError(n));
    std::vector<uint8_t> got;
    ASSERT_TRUE(orvcfg::ReadBytes(Hmi("keep.bin"), &got));
    EXPECT_EQ(got, old);

    // A connection dropped mid-download.
    Client c2;
    ASSERT_TRUE(c2.connected);
    ASSERT_EQ(c2.Init(0, &n), 0);
    ASSERT_EQ(c2.Raw(XDG_CMD_DOWNLOAD, open), 0);
    ASSERT_EQ(c2.Raw(XDG_CMD_CONTINUE_4, chunk), 0);
    c2.relay.StopClient();
    c.relay.StopClient();
    ASSERT_TRUE(ClientsAtMost(0));
    ASSERT_TRUE(orvcfg::ReadBytes(Hmi("keep.bin"), &got));
    EXPECT_EQ(got, old);
}

TEST_F(Transfer, ContinuationOutsideATransferIsUnexpected)
{
    EXPECT_EQ(c.Raw(XDG_CMD_CONTINUE_4, {1, 2, 3}), XR_UNEXPECTED_COMMAND);
}

// ---- Configurations ---------------------------------------------------------------------

double GainOf(const XCHAR* sPath)
{
    DBrowser br(256);
    DItemID id;
    void* p = nullptr;
    if (XIsError(br.FindExactSymbol(sPath, &id, &p))) return -1;
    _XAV v{};
    if (XIsError(br.GetValue(&id, &v, nullptr, 1))) return -1;
    return GetDoubleFromAnyVar(&v);
}

XExecutive* s_pOldExec = nullptr;
std::vector<int> s_oldRunning;
void OnConfigProgress(int nKind, XLONG)
{
    if (nKind == 2) s_oldRunning.push_back(s_pOldExec->GetStatus());
}

TEST_F(Transfer, ConfigurationDownloadSavesAndSwapsWhileRunning)
{
    XExecutive* pOld = RunDemo(2.0);
    ASSERT_NE(pOld, nullptr);
    orvcfg::DemoShape shape;
    shape.dGain = 3.0;
    XExecutive* pNew = orvcfg::BuildDemoExec(shape);
    ASSERT_NE(pNew, nullptr);
    const std::vector<uint8_t> bytes = orvcfg::SaveToBytes(pNew);
    ASSERT_FALSE(bytes.empty());

    s_pOldExec = pOld;
    s_oldRunning.clear();
    c.relay.SetDnUpLoadCallback(&OnConfigProgress);
    Desc d(XDNUP_DOWNLOAD_CONFIG, 512, XDNUP_FLAG_SAVE | XDNUP_FLAG_SWAP, "", "");
    d.ppExec = &pNew;
    XSHORT n = 1;
    XLONG lSize = 0;
    ASSERT_EQ(c.gen.DownloadToServer(&n, &d, &lSize), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(lSize, static_cast<XLONG>(bytes.size()));
    delete pNew;
    // The old configuration ran through the whole transfer, in many chunks.
    EXPECT_GT(s_oldRunning.size(), 3u);
    for (int st : s_oldRunning) EXPECT_EQ(st, 1);

    // The new one runs, the old one waits as the alternate, the file was saved.
    LockExecs();
    EXPECT_EQ(g_pAltExec, pOld);
    ASSERT_NE(g_pActExec, nullptr);
    EXPECT_NE(g_pActExec, pOld);
    EXPECT_EQ(g_pActExec->GetStatus(), 1);
    EXPECT_EQ(pOld->GetStatus(), 0);
    UnlockExecs();
    EXPECT_EQ(GainOf(u"Task0.G0:k"), 3.0);
    EXPECT_EQ(GainOf(u"~Task0.G0:k"), 2.0);
    XExecutive* pSaved = nullptr;
    XLONG lSaved = 0;
    ASSERT_EQ(ReadConfigFromFile(g_sCfgFilePath, 1024, &pSaved, 0, &lSaved), 0);
    EXPECT_EQ(lSaved, static_cast<XLONG>(bytes.size()));
    delete pSaved;
    // This connection saw the change: its next command gets -410.
    EXPECT_EQ(c.gen.Idle(&n), XR_CONFIG_CHANGED);
}

TEST_F(Transfer, ConfigurationUploadLoadsAgain)
{
    ASSERT_NE(RunDemo(4.0), nullptr);
    const std::string path = Local("up.orv");
    // Into a file, and into an object.
    Desc d(XDNUP_UPLOAD_CONFIG, 700, 0, "", path);
    XSHORT n = 1;
    XLONG lSize = 0;
    ASSERT_EQ(c.gen.UploadFromServer(&n, &d, &lSize), 0);
    EXPECT_EQ(n, 0);
    XExecutive* pLoaded = nullptr;
    XLONG lRead = 0;
    ASSERT_EQ(ReadConfigFromFile(U16(path).c_str(), 1024, &pLoaded, 0, &lRead), 0);
    EXPECT_EQ(lRead, lSize);
    std::vector<uint8_t> file;
    ASSERT_TRUE(orvcfg::ReadBytes(path, &file));
    EXPECT_EQ(orvcfg::SaveToBytes(pLoaded), file);
    delete pLoaded;

    XExecutive* pObj = nullptr;
    Desc o(XDNUP_UPLOAD_CONFIG, 700, 0, "", "");
    o.ppExec = &pObj;
    n = 1;
    ASSERT_EQ(c.gen.UploadFromServer(&n, &o, nullptr), 0);
    EXPECT_EQ(n, 0);
    ASSERT_NE(pObj, nullptr);
    EXPECT_EQ(orvcfg::SaveToBytes(pObj).size(), file.size());
    delete pObj;
}

TEST_F(Transfer, DroppedConfigurationDownloadChangesNothing)
{
    std::vector<uint8_t> file;
    XExecutive* pOld = RunDemo(2.0, &file);
    ASSERT_NE(pOld, nullptr);
    ASSERT_TRUE(orvcfg::WriteBytes(s_dir + "/exec.orv", file));
    orvcfg::DemoShape shape;
    shape.dGain = 5.0;
    XExecutive* pNew = orvcfg::BuildDemoExec(shape);
    const std::vector<uint8_t> bytes = orvcfg::SaveToBytes(pNew);
    delete pNew;
    ASSERT_GT(bytes.size(), 600u);

    Desc d(XDNUP_DOWNLOAD_CONFIG, 300, XDNUP_FLAG_SAVE | XDNUP_FLAG_SWAP, "", "");
    ASSERT_EQ(c.Raw(XDG_CMD_DOWNLOAD, WireOf(d)), 0);
    ASSERT_EQ(c.Raw(XDG_CMD_CONTINUE_4, std::vector<XBYTE>(bytes.begin(), bytes.begin() + 300)), 0);
    c.relay.StopClient();
    ASSERT_TRUE(ClientsAtMost(0));

    LockExecs();
    EXPECT_EQ(g_pActExec, pOld);
    EXPECT_EQ(pOld->GetStatus(), 1);
    EXPECT_EQ(g_pAltExec, nullptr);
    UnlockExecs();
    std::vector<uint8_t> now;
    ASSERT_TRUE(orvcfg::ReadBytes(s_dir + "/exec.orv", &now));
    EXPECT_EQ(now, file);
}

// The demo driver answers a control request with the input's bytes reversed.
TEST_F(Transfer, DriverControlDataGoThereAndBack)
{
    ASSERT_NE(RunDemo(2.0), nullptr);
    DBrowser br(256);
    DItemID id;
    void* pObj = nullptr;
    ASSERT_EQ(br.FindExactSymbol(u"&DEMO", &id, &pObj), DIK_IODRV);
    g_Registry.Lock();
    XIODriver* codec = dynamic_cast<XIODriver*>(g_Registry.NewInstance(&orvcfg::kDemoDrvClsid));
    g_Registry.Unlock();
    ASSERT_NE(codec, nullptr);
    XBYTE in[5] = {1, 2, 3, 4, 5};
    Desc d(XDNUP_DOWNLOAD_IOCTL, 100, 0, "", "");
    d.ItemID = id;
    d.dwCtlCode = 1;
    d.lInSize = 5;
    d.lOutSize = 5;
    d.pDriver = codec;
    d.pData = in;
    XSHORT n = 1;
    ASSERT_EQ(c.gen.DownloadToServer(&n, &d), 0);
    EXPECT_EQ(n, 0);
    XSHORT nStatus = 1;
    ASSERT_EQ(c.gen.GetIOCtlStatus(&n, id, 1 | 0x40000, &nStatus), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(nStatus, 0);
    // The upload fetches what the control request left.
    XBYTE out[5] = {};
    Desc u(XDNUP_UPLOAD_IOCTL, 100, 0, "", "");
    u.ItemID = id;
    u.dwCtlCode = 1;
    u.pDriver = codec;
    u.pData = out;
    XLONG lSize = 0;
    ASSERT_EQ(c.gen.UploadFromServer(&n, &u, &lSize), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(u.lOutSize, 5);
    EXPECT_EQ(std::vector<XBYTE>(out, out + 5), (std::vector<XBYTE>{5, 4, 3, 2, 1}));
    // Until the status has been asked for, no other transfer is accepted (-405 ends the
    // connection).
    n = 1;
    ASSERT_EQ(c.gen.DownloadToServer(&n, &d), 0);
    EXPECT_EQ(n, 0);
    ASSERT_TRUE(orvcfg::WriteBytes(Local("src"), Pattern(10, 6)));
    EXPECT_EQ(DownloadFile(Local("src"), "x", 100, &n), 0);
    EXPECT_EQ(n, XR_UNEXPECTED_COMMAND);
    delete codec;
}

TEST_F(Transfer, MalformedConfigurationIsRefusedAtTheEnd)
{
    XExecutive* pOld = RunDemo(2.0);
    ASSERT_NE(pOld, nullptr);
    Desc d(XDNUP_DOWNLOAD_CONFIG, 300, XDNUP_FLAG_SWAP, "", "");
    ASSERT_EQ(c.Raw(XDG_CMD_DOWNLOAD, WireOf(d)), 0);
    // The refusal answers whichever command of the client the runtime holds when the
    // configuration fails to read: the continuation or the end.
    const XSHORT r = c.Raw(XDG_CMD_CONTINUE_4, std::vector<XBYTE>(300, 0xFF));
    if (r == 0) {
        EXPECT_EQ(c.Raw(XDG_CMD_CONTINUE_5, {}), XR_INVALID_FORMAT);
    } else {
        EXPECT_EQ(r, XR_INVALID_FORMAT);
    }
    c.relay.StopClient();
    ASSERT_TRUE(ClientsAtMost(0));
    LockExecs();
    EXPECT_EQ(g_pActExec, pOld);
    EXPECT_EQ(g_pAltExec, nullptr);
    UnlockExecs();
}

// A configuration download gives up the alternate configuration when it starts; one that
// fails leaves none behind, so a swap finds nothing to swap to. A file transfer that fails
// leaves the alternate configuration alone.
TEST_F(Transfer, FailedTransfersAndTheAlternateConfiguration)
{
    enum How { kMalformedConfig, kDroppedConfig, kConfigWithoutEnd, kInterruptedFile, kRefusedFile };
    struct Case {
        const char* name;
        How how;
        bool altKept;
    };
    const Case cases[] = {
        {"malformed configuration", kMalformedConfig, false},
        {"configuration cut off", kDroppedConfig, false},
        {"whole configuration, then a foreign command", kConfigWithoutEnd, false},
        {"file download interrupted", kInterruptedFile, true},
        {"file name refused", kRefusedFile, true},
    };
    c.relay.StopClient();  // each case counts its own clients
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        XExecutive* pOld = RunDemo(2.0);
        ASSERT_NE(pOld, nullptr);
        XExecutive* pAlt = orvcfg::BuildDemoExec();
        ASSERT_NE(pAlt, nullptr);
        LockExecs();
        g_pAltExec = pAlt;
        UnlockExecs();
        {
            Client t;
            XSHORT n = 1;
            ASSERT_TRUE(t.connected);
            ASSERT_EQ(t.Init(0, &n), 0);
            if (k.how == kMalformedConfig || k.how == kDroppedConfig) {
                Desc d(XDNUP_DOWNLOAD_CONFIG, 300, XDNUP_FLAG_SWAP, "", "");
                ASSERT_EQ(t.Raw(XDG_CMD_DOWNLOAD, WireOf(d)), 0);
                const XBYTE b = k.how == kMalformedConfig ? 0xFF : 0x00;
                const XSHORT r = t.Raw(XDG_CMD_CONTINUE_4, std::vector<XBYTE>(300, b));
                if (k.how == kMalformedConfig && r == 0) {
                    EXPECT_EQ(t.Raw(XDG_CMD_CONTINUE_5, {}), XR_INVALID_FORMAT);
                }
            } else if (k.how == kConfigWithoutEnd) {
                // The configuration arrives whole and is read, but the transfer never ends.
                orvcfg::DemoShape shape;
                shape.dGain = 7.0;
                XExecutive* pNew = orvcfg::BuildDemoExec(shape);
                ASSERT_NE(pNew, nullptr);
                const std::vector<uint8_t> bytes = orvcfg::SaveToBytes(pNew);
                delete pNew;
                // The registry lock holds the runtime's reader back until every byte is in
                // its ring: the configuration is then read whole whatever comes next.
                Desc d(XDNUP_DOWNLOAD_CONFIG, 300, 0, "", "");
                g_Registry.Lock();
                ASSERT_EQ(t.Raw(XDG_CMD_DOWNLOAD, WireOf(d)), 0);
                for (size_t i = 0; i < bytes.size(); i += 300) {
                    const size_t e = std::min(bytes.size(), i + 300);
                    EXPECT_EQ(t.Raw(XDG_CMD_CONTINUE_4, std::vector<XBYTE>(bytes.begin() + i, bytes.begin() + e)), 0);
                }
                g_Registry.Unlock();
                EXPECT_EQ(t.Raw(XDG_CMD_GET_VERSION, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), XR_UNEXPECTED_COMMAND);
            } else if (k.how == kInterruptedFile) {
                Desc d(XDNUP_DOWNLOAD_FILE, 100, XDNUP_FILE_HMI, "alt.bin", "");
                d.lFileSize = 1000;
                ASSERT_EQ(t.Raw(XDG_CMD_DOWNLOAD, WireOf(d)), 0);
                ASSERT_EQ(t.Raw(XDG_CMD_CONTINUE_4, std::vector<XBYTE>(100, 0xAB)), 0);
                EXPECT_EQ(t.Raw(XDG_CMD_GET_VERSION, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), XR_UNEXPECTED_COMMAND);
            } else {
                Desc d(XDNUP_DOWNLOAD_FILE, 100, XDNUP_FILE_HMI, "../alt.bin", "");
                EXPECT_EQ(t.Raw(XDG_CMD_DOWNLOAD, WireOf(d)), XR_INVALID_PARAM);
            }
            t.relay.StopClient();
        }
        ASSERT_TRUE(ClientsAtMost(0));
        LockExecs();
        EXPECT_EQ(g_pActExec, pOld);
        EXPECT_EQ(pOld->GetStatus(), 1);
        EXPECT_EQ(g_pAltExec, k.altKept ? pAlt : nullptr);
        UnlockExecs();
        // What a client sees: a swap without an alternate is refused, with one it runs.
        Client s;
        XSHORT n = 1;
        ASSERT_TRUE(s.connected);
        ASSERT_EQ(s.Init(0, &n), 0);
        ASSERT_EQ(s.gen.SwapExecs(&n), 0);
        EXPECT_EQ(n, k.altKept ? XSHORT(0) : XSHORT(XR_INVALID_CONTEXT));
        s.relay.StopClient();
        ASSERT_TRUE(ClientsAtMost(0));
        StopAndClear();
    }
}

// ---- Stalled transfers ---------------------------------------------------------------------

// The runtime's millisecond clock (CurrentTime) for a scope: it stands still but for Advance.
class ManualClock {
public:
    ManualClock()
    {
        s_dNow.store(CurrentTime());
        m_pfnOld = SetCurrentTimeHook(&Now);
    }
    ~ManualClock() { SetCurrentTimeHook(m_pfnOld); }
    static void Advance(double dMs) { s_dNow.store(s_dNow.load() + dMs); }

private:
    static double Now() { return s_dNow.load(); }
    static std::atomic<double> s_dNow;
    double (*m_pfnOld)();
};
std::atomic<double> ManualClock::s_dNow{0};

// Lets the stall limit pass again and again on the runtime's clock until the client table
// has at most n clients; false when that does not happen within 10 s.
bool ClientsAtMostAsTimePasses(XSHORT n)
{
    for (int i = 0; i < 2000; ++i) {
        if (g_pCliTbl->GetClientCount() <= n) return true;
        ManualClock::Advance(DFileStream::GetStallLimit() + 1000.0);
        OSTask::Sleep(5);
    }
    return false;
}

// Ways a client opens a transfer and then falls silent.
struct Stall {
    const char* sWhat;
    XSHORT nKind;
    const char* sFile;  // HMI file of a file transfer
    int nChunks;        // continuations sent before the silence
};
const Stall kStalls[] = {
    {"configuration download, silent after the opening", XDNUP_DOWNLOAD_CONFIG, nullptr, 0},
    {"configuration download, silent after a chunk", XDNUP_DOWNLOAD_CONFIG, nullptr, 1},
    {"file download, silent after a chunk", XDNUP_DOWNLOAD_FILE, "stall.bin", 1},
    {"configuration upload, silent after the opening", XDNUP_UPLOAD_CONFIG, nullptr, 0},
    {"file upload, silent after the opening", XDNUP_UPLOAD_FILE, "stall.bin", 0},
    {"file upload, silent after a chunk", XDNUP_UPLOAD_FILE, "stall.bin", 1},
};

// Opens the transfer of the row on a client of its own and sends its continuations.
void OpenAndFallSilent(Client& s, const Stall& st)
{
    XSHORT n = 1;
    ASSERT_EQ(s.Init(0, &n), 0);
    // Waits of this client for the runtime end after 30 s rather than never.
    s.relay.GetTcpProtocol()->SetWaitLimit(30000);
    const XWORD wFlags = st.sFile != nullptr ? XDNUP_FILE_HMI : 0;
    Desc d(st.nKind, 100, wFlags, st.sFile != nullptr ? st.sFile : "", "");
    d.lFileSize = 1000;
    const bool bDownload = (st.nKind & 1) != 0;
    ASSERT_EQ(s.Raw(bDownload ? XDG_CMD_DOWNLOAD : XDG_CMD_UPLOAD, WireOf(d)), 0) << st.sWhat;
    for (int i = 0; i < st.nChunks; ++i) {
        if (bDownload)
            ASSERT_EQ(s.Raw(XDG_CMD_CONTINUE_4, std::vector<XBYTE>(100, 0xAB)), 0) << st.sWhat;
        else
            ASSERT_EQ(s.Raw(XDG_CMD_CONTINUE_7, {}), 0) << st.sWhat;
    }
}

// A client that opens a transfer and falls silent holds nothing a new client needs: others
// connect and are served meanwhile, whatever the transfer.
TEST_F(Transfer, NewClientsAreServedWhileATransferStalls)
{
    ASSERT_NE(RunDemo(2.0), nullptr);
    ASSERT_TRUE(orvcfg::WriteBytes(Hmi("stall.bin"), Pattern(1000, 7)));
    for (const Stall& st : kStalls) {
        Client s;
        OpenAndFallSilent(s, st);
        Client other;
        other.relay.GetTcpProtocol()->SetWaitLimit(30000);
        XSHORT n = 1;
        ASSERT_EQ(other.Init(0, &n), 0) << st.sWhat;
        EXPECT_EQ(n, 0) << st.sWhat;
        _XV v{};
        ASSERT_EQ(other.gen.GetVersion(&n, DItemID(), &v, nullptr), 0) << st.sWhat;
        EXPECT_EQ(n, 0) << st.sWhat;
        other.gen.Exit(&n);
        s.relay.StopClient();
        ASSERT_TRUE(ClientsAtMost(1)) << st.sWhat;
    }
}

// A transfer whose client falls silent ends after the stall limit: the runtime answers with
// -407 and ends the connection; nothing of the transfer stays.
TEST_F(Transfer, AStalledTransferEndsAfterTheStallLimit)
{
    XExecutive* pOld = RunDemo(2.0);
    ASSERT_NE(pOld, nullptr);
    const std::vector<uint8_t> file = Pattern(1000, 8);
    ASSERT_TRUE(orvcfg::WriteBytes(Hmi("stall.bin"), file));
    // While the client works, no time passes for the runtime: nothing can stall too early.
    ManualClock clock;
    for (const Stall& st : kStalls) {
        Client s;
        OpenAndFallSilent(s, st);
        // The runtime answers the silent client, then ends the connection.
        ASSERT_TRUE(ClientsAtMostAsTimePasses(1)) << st.sWhat;
        DXdgStream* stream = s.relay.GetStream();
        stream->Reset(1);
        ASSERT_EQ(stream->ReceiveReply(), 0) << st.sWhat;
        EXPECT_EQ(stream->GetRepError(), XR_COMM_TIMEOUT) << st.sWhat;
        ExpectLeftAsItWas(st.sWhat, pOld, file);
    }
    XSHORT n = 1;
    EXPECT_EQ(c.gen.Idle(&n), 0);
    EXPECT_EQ(n, 0);
}

// Limits of the runtime for a scope: the stall limit of transfers and the time a client's
// change waits for another one.
class TransferLimits {
public:
    TransferLimits(XLONG lStallMs, XLONG lChangeWaitMs)
        : m_lStall(DFileStream::SetStallLimit(lStallMs)), m_lWait(DCmdIntpBase::SetChangeWait(lChangeWaitMs))
    {
    }
    ~TransferLimits()
    {
        DFileStream::SetStallLimit(m_lStall);
        DCmdIntpBase::SetChangeWait(m_lWait);
    }

private:
    XLONG m_lStall, m_lWait;
};

// While a transfer stalls, another client's change of the executives (a transfer, a swap, a
// load) is answered -116 after a short wait, not after the stall limit, changes nothing, and
// that client's session goes on; once the stalled one is gone, the same change is served.
TEST_F(Transfer, AnotherChangeIsAnsweredBusyWhileATransferStalls)
{
    // No stall ends within the test; a busy answer comes after 50 ms.
    TransferLimits limits(3600000, 50);
    c.relay.GetTcpProtocol()->SetWaitLimit(30000);
    const std::vector<uint8_t> file = Pattern(1000, 9);
    ASSERT_TRUE(orvcfg::WriteBytes(Local("busy.bin"), Pattern(300, 10)));
    orvcfg::DemoShape shape;
    shape.dGain = 3.0;
    XExecutive* pNew = orvcfg::BuildDemoExec(shape);
    ASSERT_NE(pNew, nullptr);
    struct Change {
        const char* sWhat;
        std::function<XSHORT(XSHORT*)> fn;  // the exchange's result; *pn the runtime's
    };
    const Change changes[] = {
        {"configuration upload",
         [&](XSHORT* pn) {
             Desc d(XDNUP_UPLOAD_CONFIG, 700, 0, "", Local("busy.orv"));
             return c.gen.UploadFromServer(pn, &d);
         }},
        {"HMI file upload", [&](XSHORT* pn) { return UploadFile("stall.bin", Local("up_busy.bin"), 100, pn); }},
        {"HMI file download", [&](XSHORT* pn) { return DownloadFile(Local("busy.bin"), "stall.bin", 100, pn); }},
        {"configuration download with save and swap",
         [&](XSHORT* pn) {
             Desc d(XDNUP_DOWNLOAD_CONFIG, 512, XDNUP_FLAG_SAVE | XDNUP_FLAG_SWAP, "", "");
             d.ppExec = &pNew;
             return c.gen.DownloadToServer(pn, &d);
         }},
        {"swap", [&](XSHORT* pn) { return c.gen.SwapExecs(pn); }},
        {"load", [&](XSHORT* pn) { return c.gen.LoadAltExec(pn); }},
    };
    for (const Stall& st : kStalls) {
        XExecutive* pOld = RunDemo(2.0);
        ASSERT_NE(pOld, nullptr);
        ASSERT_TRUE(orvcfg::WriteBytes(Hmi("stall.bin"), file));
        Client s;
        OpenAndFallSilent(s, st);
        for (const Change& ch : changes) {
            XSHORT n = 1;
            EXPECT_EQ(ch.fn(&n), 0) << st.sWhat << ": " << ch.sWhat;
            EXPECT_EQ(n, XR_CONFIG_CHANGING) << st.sWhat << ": " << ch.sWhat;
        }
        XSHORT n = 1;
        EXPECT_EQ(c.gen.Idle(&n), 0) << st.sWhat;
        EXPECT_EQ(n, 0) << st.sWhat;
        ExpectLeftAsItWas(st.sWhat, pOld, file);
        s.relay.StopClient();
        ASSERT_TRUE(ClientsAtMost(1)) << st.sWhat;
        n = 1;
        EXPECT_EQ(UploadFile("stall.bin", Local("up_busy.bin"), 100, &n), 0) << st.sWhat;
        EXPECT_EQ(n, 0) << st.sWhat;
        StopAndClear();
    }
    delete pNew;
}

// A stop request of the runtime ends a stalled transfer at once, as a dropped connection
// would: the stalled client's connection is closed, no file is written, no configuration
// kept, and the runtime ends.
TEST_F(Transfer, AStopRequestEndsAStalledTransfer)
{
    TransferLimits limits(3600000, 50);
    const std::vector<uint8_t> file = Pattern(1000, 11);
    ASSERT_TRUE(orvcfg::WriteBytes(Hmi("stall.bin"), file));
    const std::set<std::string> before = HmiNames();
    for (const Stall& st : kStalls) {
        ASSERT_NE(RunDemo(2.0), nullptr);
        ASSERT_TRUE(orvcfg::WriteBytes(Hmi("stall.bin"), file));
        Client s;
        OpenAndFallSilent(s, st);
        std::atomic<bool> bEnded{false};
        std::thread stop([&] {
            ShutDownExecs();
            bEnded.store(true);
        });
        XSHORT n = 1;
        if (Await([&] { return bEnded.load(); })) {
            const XSHORT r = s.gen.Idle(&n);
            EXPECT_TRUE(r == XR_COMM_CLOSED || r == XR_SOCKET) << st.sWhat << ": " << r;
        } else {
            ADD_FAILURE() << st.sWhat << ": the runtime's end waits for the transfer";
        }
        s.relay.StopClient();  // a runtime that waits for the transfer ends then
        stop.join();
        ExpectLeftAsItWas(st.sWhat, nullptr, file);
        // The client table accepts no client after the end: a new one for what follows.
        c.relay.StopClient();
        RenewClientTable();
        ASSERT_EQ(c.relay.StartClient(OSSOCK_LOOPBACK, GetDTcpSvrPort()), 0);
        ASSERT_EQ(c.Init(0, &n), 0);
    }
    EXPECT_EQ(HmiNames(), before);  // nothing half-written beside the file
}

}  // namespace
