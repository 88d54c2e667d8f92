// EPC with a real program (epc_helper) in a data directory of its own: the file formats both
// ways, the states of a run, exit codes, RESET and Exit ending the program's process group, and
// the refusals (programs not allowed, names that are not plain, arrays that cannot be read).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DataDirTraps.h"
#include "EpcBlock.h"
#include "ExtraHarness.h"
#include "executive/XCore.h"
#include "platform/OSProcess.h"

using namespace extratest;

namespace {

// The directory of the test's helper programs, as the runtime takes it.
std::u16string HelperDir()
{
    const std::string_view s = EPC_HELPER_DIR;
    return std::u16string(s.begin(), s.end());
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A process that has ended: gone, or a zombie that is not ours to reap.
bool Ended(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    if (!std::getline(f, s))
        return true;
    const size_t r = s.rfind(')');
    return r != std::string::npos && r + 2 < s.size() && (s[r + 2] == 'Z' || s[r + 2] == 'X');
}

// A plain array of Doubles (or another element type) that a uVec input refers to.
struct Vec {
    explicit Vec(std::vector<double> v, XSHORT nType = XAV_DOUBLE) : data(v.size() * 8 + 8)
    {
        arr.avi = static_cast<XWORD>(XAviOfType(nType) | XAE_ACTIVE);
        arr.nElemSize = XArrElemSize(nType);
        arr.nRows = 1;
        arr.lByteSize = static_cast<XLONG>(v.size()) * arr.nElemSize;
        arr.pData = data.data();
        for (size_t i = 0; i < v.size(); ++i) {
            _XAV e = XAVDefDouble(v[i]);
            EXPECT_EQ(XArrSetItem(&e, &arr, static_cast<XLONG>(i)), XR_OK);
        }
        arr.lTail = 0;
        arr.lHead = arr.lByteSize;
    }
    std::vector<XBYTE> data;
    _XABV arr{};
};

// A fresh data directory, the helper's directory allowed, and an EPC block.
class EpcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/epc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        std::memcpy(m_saved, g_sDataPath, sizeof m_saved);
        for (size_t i = 0; i <= m_dir.size(); ++i)
            g_sDataPath[i] = static_cast<XCHAR>(m_dir[i]);
        OSAllowExternalPrograms(HelperDir().c_str());
        m_rig = std::make_unique<ExtraRig>(u"EPC");
        m_rig->AllocateArrays();
    }
    void TearDown() override
    {
        if (m_rig != nullptr)
            (*m_rig)->Exit();
        m_rig.reset();
        OSAllowExternalPrograms(nullptr);
        std::memcpy(g_sDataPath, m_saved, sizeof m_saved);
        std::system(("rm -rf " + m_dir).c_str());
    }
    ExtraRig& R() { return *m_rig; }
    EPC* Epc() { return static_cast<EPC*>(m_rig->Block()); }
    void Ref(const XCHAR* pin, Vec& v) { XAVSetRef(R().In(pin), &v.arr); }
    void Cmd(const char16_t* s) { R().WriteText(u"cmd", s); }
    XLONG State() { return R().SL(u"state"); }
    XSHORT ErrID() { return XAVGetError(R().Out(u"errID")); }
    bool B(const XCHAR* out) { return XPinBool(R().Out(out)); }
    void Step() { ASSERT_EQ(R()->Main(), XR_OK); }
    // Steps until the program has ended and the end is handled.
    void RunToEnd()
    {
        ASSERT_TRUE(Epc()->WaitWorker(20000));
        Step();
    }
    double Out1(int k) { return XArrItemD(R().Arr(u"out1"), k)[0]; }
    std::string File(const char* name) { return ReadFile(m_dir + "/" + name); }

    std::string m_dir;
    XCHAR m_saved[XCORE_PATH_SIZE];
    std::unique_ptr<ExtraRig> m_rig;
};

}  // namespace

TEST(EpcFormats, LinesBothWays)
{
    const double v[3] = {1, 2.5, -3e-7};
    EXPECT_EQ(EPC::FormatLine(v, 3, 1), "1 2.5 -3e-07\r\n");
    EXPECT_EQ(EPC::FormatLine(v, 3, 2), " 1, 2.5, -3e-07\r\n");
    EXPECT_EQ(EPC::FormatLine(v, 3, 3), " 1; 2,5; -3e-07\r\n");
    const double w[1] = {123456789.0};
    EXPECT_EQ(EPC::FormatLine(w, 1, 1), "1.23457e+08\r\n");
    struct {
        const char* line;
        int format;
        int n;
        double v0, v1;
        size_t stop;  // where reading stopped (the line's length when it did not)
    } cases[] = {
        {"1 2.5 -3e-07", 1, 3, 1, 2.5, 12},
        {" 1, 2.5, -3e-07", 2, 3, 1, 2.5, 15},
        {"1,5; 2,25", 3, 2, 1.5, 2.25, 9},
        {" 1; 2,5; -3e-07", 3, 3, 1, 2.5, 15},
        {"\t+4   5", 1, 2, 4, 5, 7},
        {"1 x 3", 1, 1, 1, 0, 2},
        {"1, nan, 3", 2, 1, 1, 0, 3},
        {"7 1e999", 1, 1, 7, 0, 2},
        {"", 1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        double out[4] = {};
        size_t stop = 0;
        EXPECT_EQ(EPC::ParseLine(c.line, std::strlen(c.line), c.format, out, 4, &stop), c.n);
        EXPECT_EQ(out[0], c.v0);
        EXPECT_EQ(out[1], c.v1);
        EXPECT_EQ(stop, c.stop);
    }
    double two[2];
    size_t stop = 0;
    EXPECT_EQ(EPC::ParseLine("1 2 3", 5, 1, two, 2, &stop), 2);  // the array's capacity
}

TEST(EpcFormats, CommandWords)
{
    struct {
        const char16_t* cmd;
        std::vector<std::u16string> words;
    } cases[] = {
        {u"prog a b", {u"prog", u"a", u"b"}},
        {u"  prog\t\"two words\"  x\"y z\" ", {u"prog", u"two words", u"xy z"}},
        {u"prog \"\" ; rm -rf /", {u"prog", u"", u";", u"rm", u"-rf", u"/"}},
        {u"", {}},
        {nullptr, {}},
    };
    for (const auto& c : cases) {
        std::u16string w[8];
        const int n = EPC::SplitCommand(c.cmd, w, 8);
        ASSERT_EQ(n, static_cast<int>(c.words.size())) << N(c.cmd);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(w[i], c.words[static_cast<size_t>(i)]);
    }
}

// The defaults: uVec1 sampled every step, uVec2 written once at the start; the program copies
// the input file of uVec1 into the output file of yVec1, read one line per step.
TEST_F(EpcTest, RunWithTheDefaultFiles)
{
    Vec u1({1, 2}), u2({10, 20, 30});
    Ref(u"uVec1", u1);
    Ref(u"uVec2", u2);
    Cmd(u"epc_helper copy epc_uVec1 epc_yVec1");
    ASSERT_EQ(R()->Init(0), XR_OK);
    for (int k = 0; k < 3; ++k) {
        u1.arr.pData[0] = 0;  // the first element changes each step
        _XAV e = XAVDefDouble(100.0 + k);
        XArrSetItem(&e, &u1.arr, 0);
        Step();
        EXPECT_EQ(State(), EPC::kWait);
        EXPECT_EQ(R().L(u"icnt"), k + 1);
    }
    EXPECT_EQ(File("epc_uVec1_"), "100 2\r\n101 2\r\n102 2\r\n");
    EXPECT_EQ(File("epc_uVec2_"), "");
    R().Set(u"EXEC", 1);
    Step();
    EXPECT_EQ(State(), EPC::kRunning);
    EXPECT_TRUE(B(u"BUSY"));
    EXPECT_FALSE(B(u"DONE"));
    EXPECT_EQ(R().L(u"res"), -1);
    // At the start the working files became the program's files; new ones were begun.
    EXPECT_EQ(File("epc_uVec2"), "10 20 30\r\n");
    RunToEnd();
    EXPECT_EQ(File("epc_uVec1"), "100 2\r\n101 2\r\n102 2\r\n102 2\r\n");
    EXPECT_TRUE(B(u"DONE"));
    EXPECT_FALSE(B(u"BUSY"));
    EXPECT_EQ(R().L(u"res"), 0);
    EXPECT_EQ(State(), EPC::kEnded);  // EXEC still true
    EXPECT_EQ(R().L(u"ocnt"), 0);
    EXPECT_TRUE(Exists(m_dir + "/epc_yVec1_"));
    EXPECT_FALSE(Exists(m_dir + "/epc_yVec1"));
    EXPECT_EQ(Out1(0), 100);  // the first line in the step of the end
    EXPECT_EQ(Out1(1), 2);
    EXPECT_EQ(Out1(2), 0);
    EXPECT_EQ(XPinRef(R().Out(u"yVec1")), R().Arr(u"out1"));
    for (double first : {101.0, 102.0, 102.0, 102.0}) {  // then one line per step, then it stays
        Step();
        EXPECT_EQ(Out1(0), first);
    }
    EXPECT_EQ(R().L(u"ocnt"), 4);
    R().Set(u"EXEC", 0);
    Step();
    EXPECT_EQ(State(), EPC::kWait);
    EXPECT_FALSE(B(u"DONE"));
    // New samples went into a new working file, counted from 1 again.
    EXPECT_EQ(R().L(u"icnt"), 6);
    EXPECT_EQ(File("epc_uVec1_"), "102 2\r\n102 2\r\n102 2\r\n102 2\r\n102 2\r\n102 2\r\n");
}

TEST_F(EpcTest, FormatThreeAndSampling)
{
    Vec u1({2.5});
    Ref(u"uVec1", u1);
    R().Set(u"format", 3);
    R().Set(u"ifm", 2);
    R().WriteText(u"ifns", u"a");
    R().WriteText(u"ofns", u"b");
    Cmd(u"epc_helper lines b \"1,5; 2,25\" \"x; 1\"");
    ASSERT_EQ(R()->Init(0), XR_OK);
    for (int k = 0; k < 4; ++k)
        Step();
    EXPECT_EQ(R().L(u"icnt"), 2);  // at most ifm samples
    EXPECT_EQ(File("a_"), " 2,5\r\n 2,5\r\n");
    R().Set(u"DSI", 1);
    R().Set(u"EXEC", 1);
    Step();
    RunToEnd();
    EXPECT_EQ(R().L(u"res"), 0);
    EXPECT_EQ(Out1(0), 1.5);
    EXPECT_EQ(Out1(1), 2.25);
    Step();  // "x; 1": a format error ends the line at its first element
    EXPECT_EQ(Out1(0), 1.5);
    EXPECT_EQ(File("a"), " 2,5\r\n 2,5\r\n");  // DSI: no sample in the step of the start
    // DSO: no output line is read.
    R().Set(u"DSO", 1);
    Step();
    EXPECT_EQ(R().L(u"ocnt"), 1);
}

// Exit codes: the status read as a signed byte; below -99 an error without output files.
TEST_F(EpcTest, ExitCodes)
{
    struct {
        const char16_t* cmd;
        XLONG res;
        bool err;
    } cases[] = {
        {u"epc_helper exit 0", 0, false},
        {u"epc_helper exit 3", 3, false},
        {u"epc_helper exit 200", -56, false},
        {u"epc_helper exit 146", -110, true},
        {u"no_such_program", XR_OS_ERROR, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(N(c.cmd));
        Vec u1({1});
        Ref(u"uVec1", u1);
        R().WriteText(u"ifns", u"v");
        Cmd(c.cmd);
        ASSERT_EQ(R()->Init(0), XR_OK);
        R().Set(u"EXEC", 1);
        R().Set(u"RESET", 0);
        Step();
        ASSERT_EQ(State(), EPC::kRunning);
        RunToEnd();
        EXPECT_EQ(R().L(u"res"), c.res);
        EXPECT_EQ(B(u"ERR"), c.err);
        EXPECT_EQ(ErrID(), c.err ? c.res : 0);
        EXPECT_EQ(B(u"DONE"), !c.err);
        if (c.err) {
            EXPECT_EQ(State(), EPC::kErrorWait);
            R().Set(u"RESET", 1);  // RESET clears the error
            Step();
            EXPECT_EQ(ErrID(), -1);
            R().Set(u"RESET", 0);
            R().Set(u"EXEC", 0);
            Step();
            EXPECT_FALSE(B(u"ERR"));
            EXPECT_EQ(ErrID(), 0);
            EXPECT_EQ(State(), EPC::kWait);
        }
        R().Set(u"EXEC", 0);
        (*m_rig)->Exit();
    }
}

// What is refused before any program starts: programs not allowed, an empty command, a program
// named by a path, exchange files that are not plain names, arrays that cannot be read.
TEST_F(EpcTest, Refusals)
{
    struct {
        const char* what;
        const char16_t* cmd;
        const char16_t* ifns;
        bool allowed;
        int uvec;  // 0 Double array, 1 Short array, 2 ring, 3 none
        XLONG state;
        XSHORT errID;
    } cases[] = {
        {"programs not allowed", u"epc_helper exit 0", nullptr, false, 0, EPC::kErrorWait, XR_NOT_IMPLEMENTED},
        {"empty command", u"", nullptr, true, 0, EPC::kErrorWait, XR_INVALID_PARAM},
        {"blank command", u"   ", nullptr, true, 0, EPC::kErrorWait, XR_INVALID_PARAM},
        {"absolute program", u"/bin/sh -c true", nullptr, true, 0, EPC::kErrorWait, XR_INVALID_PARAM},
        {"relative path", u"../bin/epc_helper exit 0", nullptr, true, 0, EPC::kErrorWait, XR_INVALID_PARAM},
        {"input file outside", u"epc_helper exit 0", u"../x", true, 0, EPC::kErrorWait, XR_FILE_OPEN},
        {"input file in a directory", u"epc_helper exit 0", u"sub/x", true, 0, EPC::kErrorWait, XR_FILE_OPEN},
        {"Short array read by element", u"epc_helper exit 0", u"v", true, 1, EPC::kRunning, 0},
        {"ring array", u"epc_helper exit 0", u"v", true, 2, EPC::kErrorWait, XR_INPUT_CONNECTION},
        {"no array", u"epc_helper exit 0", u"v", true, 3, EPC::kErrorWait, XR_INPUT_CONNECTION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Vec d({1.5, 2}), s({-3, 4}, XAV_SHORT), ring({1, 2});
        ring.arr.wFlags |= XAF_RING;
        XAVSetRef(R().In(u"uVec1"), c.uvec == 0 ? &d.arr : c.uvec == 1 ? &s.arr : c.uvec == 2 ? &ring.arr : nullptr);
        Cmd(c.cmd);
        R().WriteText(u"ifns", c.ifns != nullptr ? c.ifns : u"v");
        R().WriteText(u"ofns", u"w");
        OSAllowExternalPrograms(c.allowed ? HelperDir().c_str() : nullptr);
        ASSERT_EQ(R()->Init(0), XR_OK);
        R().Set(u"EXEC", 1);
        Step();
        EXPECT_EQ(State(), c.state);
        EXPECT_EQ(ErrID(), c.errID);
        EXPECT_EQ(B(u"ERR"), c.errID != 0);
        EXPECT_FALSE(c.state == EPC::kErrorWait && B(u"BUSY"));
        if (c.uvec == 1) {
            EXPECT_EQ(File("v"), "-3 4\r\n");
        }
        R().Set(u"EXEC", 0);
        (*m_rig)->Exit();
    }
    // At most 8 file names are used.
    R().WriteText(u"ifns", u"a;b;c;d;e;f;g;h;i;j");
    ASSERT_EQ(R()->Init(0), XR_OK);
    EXPECT_EQ(R().SL(u"ifiles"), 8);
}

// In a data directory that is the configuration's directory, the exchange files never name
// the runtime's own files: an input file is not handed over in place of one, an output file
// is not taken over from one. Links planted there lead nowhere: a linked working file is not
// appended to, a linked output file is not read. Each refusal is reported (ERR, errID -307):
// an input's before the program starts, an output's when the program has ended (DONE stays
// false then).
TEST_F(EpcTest, OwnFilesAndLinksAreNeverReached)
{
    datatraps::TrapDir traps("7 8 9\r\n");
    traps.PlantFileLink("lnk_");
    traps.PlantFileLink("out");
    traps.PlantHardLink("hout");
    struct {
        const char* what;
        const char16_t* ifns;
        const char16_t* ofns;
        XSHORT errID;     // at the start
        XSHORT errIDEnd;  // when the program has ended
    } cases[] = {
        {"users file as input", u"auth.orw", u"w", XR_FILE_OPEN, XR_FILE_OPEN},
        {"configuration as input", u"v;exec.orv", u"w", XR_FILE_OPEN, XR_FILE_OPEN},
        {"configuration as output", u"v", u"exec.orv", 0, XR_FILE_OPEN},
        {"log file as output", u"v", u"w;logfile.txt", 0, XR_FILE_OPEN},
        {"linked working file", u"lnk", u"w", XR_FILE_OPEN, XR_FILE_OPEN},
        {"linked output file", u"v", u"out", 0, XR_FILE_OPEN},
        {"hard-linked output file", u"v", u"w;hout", 0, XR_FILE_OPEN},
        {"output file the program did not write", u"v", u"w", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Vec d({1.5, 2});
        Ref(u"uVec1", d);
        Ref(u"uVec2", d);
        Cmd(u"epc_helper exit 0");
        R().WriteText(u"ifns", c.ifns);
        R().WriteText(u"ofns", c.ofns);
        ASSERT_EQ(R()->Init(0), XR_OK);
        R().Set(u"EXEC", 1);
        Step();
        EXPECT_EQ(ErrID(), c.errID);
        if (c.errID == 0) {
            RunToEnd();
            EXPECT_EQ(R().L(u"res"), 0);
            EXPECT_EQ(Out1(0), 0);  // nothing read from a file the block must not take
            EXPECT_EQ(ErrID(), c.errIDEnd);
            EXPECT_EQ(B(u"ERR"), c.errIDEnd != 0);
            EXPECT_EQ(B(u"DONE"), c.errIDEnd == 0);
            EXPECT_FALSE(B(u"BUSY"));
            EXPECT_EQ(State(), c.errIDEnd != 0 ? EPC::kErrorWait : EPC::kEnded);
        }
        R().Set(u"EXEC", 0);
        (*m_rig)->Exit();
        traps.ExpectUntouched();
    }
}

// RESET while the program runs ends its whole process group and reaps it; Exit does the same.
TEST_F(EpcTest, ResetAndExitEndTheProcessGroup)
{
    for (bool bExit : {false, true}) {
        SCOPED_TRACE(bExit ? "Exit" : "RESET");
        Vec u1({1});
        Ref(u"uVec1", u1);
        R().WriteText(u"ifns", u"v");
        Cmd(u"epc_helper hang pids");
        ASSERT_EQ(R()->Init(0), XR_OK);
        R().Set(u"EXEC", 1);
        Step();
        ASSERT_EQ(State(), EPC::kRunning);
        // The program reports its pid and its child's once both run.
        std::string pids;
        for (int k = 0; k < 20000 && !Exists(m_dir + "/pids"); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pids = File("pids");
        int pid = 0, child = 0;
        ASSERT_EQ(std::sscanf(pids.c_str(), "%d %d", &pid, &child), 2) << pids;
        EXPECT_EQ(Epc()->WorkerPid(), pid);
        Step();
        EXPECT_TRUE(B(u"BUSY"));
        if (bExit) {
            EXPECT_EQ((*m_rig)->Exit(), XR_OK);
        } else {
            R().Set(u"RESET", 1);
            Step();
            EXPECT_EQ(State(), EPC::kResetting);
            EXPECT_EQ(ErrID(), -1);
            R().Set(u"RESET", 0);
            R().Set(u"EXEC", 0);  // EXEC still true would start the program again
            ASSERT_TRUE(Epc()->WaitWorker(20000));
            Step();
            EXPECT_EQ(R().L(u"res"), XR_ASSERTION);  // -101: stopped
            EXPECT_FALSE(B(u"BUSY"));
            EXPECT_EQ(ErrID(), 0);
            EXPECT_EQ(State(), EPC::kWait);
        }
        // The program was reaped (no zombie of ours), and its child ended with it.
        errno = 0;
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        EXPECT_TRUE(Ended(pid));
        for (int k = 0; k < 20000 && !Ended(child); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(Ended(child));
        std::remove((m_dir + "/pids").c_str());
        R().Set(u"EXEC", 0);
        (*m_rig)->Exit();
    }
}
