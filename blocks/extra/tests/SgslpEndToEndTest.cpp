// SGSLP in a configuration run under InitCore: its lists name pins of blocks in its own task and
// in another task, which it sets, gets, saves to its parameter-set file and loads back, each
// under the lock of the pin's task.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ConfigBuilder.h"
#include "ConfigRig.h"
#include "DataDirTraps.h"
#include "ParSetFile.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XTask.h"
#include "platform/OSSync.h"
#include "registry/GRegistry.h"
#include "streams/XAnyVar.h"

namespace {

using cfgrig::Pin;

const _XCLSID kSgslp = cfgrig::Clsid(0x643);
const _XCLSID kCvm = cfgrig::Clsid(0x542);

// Task0: PS (the parameter sets), RO (a list of one output), PID1, A; Task1: B, C.
enum : XSHORT { PS, RO, PID1, A };
enum : XSHORT { B, C };

void Text(XBlock* b, const XCHAR* pin, const XCHAR* s) { AssignAnyVarString(&b->GetInAddr(Pin(b, true, pin))->xav, s); }

XExecutive* Build()
{
    XExecutive* ex = cfgrig::NewExec(10000000, {u"ExtraLib"});
    if (ex == nullptr)
        return nullptr;
    XTask* t0 = cfgrig::NewTask(ex, {orvcfg::NewBlock(kSgslp, u"PS"), orvcfg::NewBlock(kSgslp, u"RO"),
                                     orvcfg::NewBlock(kCvm, u"PID1"), orvcfg::NewBlock(kCvm, u"A")});
    if (t0 == nullptr)
        return nullptr;
    XTask* t1 = cfgrig::NewTask(ex, {orvcfg::NewBlock(kCvm, u"B"), orvcfg::NewBlock(kCvm, u"C")});
    if (t1 == nullptr)
        return nullptr;
    t1->SetBlockName(u"Task1");
    XBlock* ps = t0->GetBlkAddr(PS);
    orvcfg::SetInput(ps, Pin(ps, true, u"nps"), 3);
    orvcfg::SetInput(ps, Pin(ps, true, u"icolw"), 12);
    orvcfg::SetInput(ps, Pin(ps, true, u"iprec"), 6);
    orvcfg::SetInput(ps, Pin(ps, true, u"ips0"), -1);
    Text(ps, u"fname", u"ps");
    Text(ps, u"broot", u"");
    Text(ps, u"sc0", u".PID1:lavg");
    Text(ps, u"sc2", u".A:lcut, Task1.B:lcut; Task1.C:lcut");
    XBlock* ro = t0->GetBlkAddr(RO);
    orvcfg::SetInput(ro, Pin(ro, true, u"ips0"), -1);
    Text(ro, u"fname", u"ro");
    Text(ro, u"sc0", u"Task1.B:cv");
    Text(ro, u"broot", u"");
    return cfgrig::AddTasksInLevels(ex, {t0, t1});
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

double In(XBlock* b, const XCHAR* pin) { return GetDoubleFromAnyVar(&b->GetInAddr(Pin(b, true, pin))->xav); }
void SetIn(XBlock* b, const XCHAR* pin, double v) { XDouble2AnyVar(&b->GetInAddr(Pin(b, true, pin))->xav, v); }
double Out(XBlock* b, const XCHAR* pin) { return GetDoubleFromAnyVar(b->GetOutAddr(Pin(b, false, pin))); }

class SgslpEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/sgslp-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        std::memcpy(m_saved, g_sDataPath, sizeof m_saved);
        for (size_t i = 0; i <= m_dir.size(); ++i)
            g_sDataPath[i] = static_cast<XCHAR>(m_dir.c_str()[i]);
        ASSERT_NO_FATAL_FAILURE(cfgrig::StartWith(Build, &m_ex));
        m_t0 = m_ex->GetTask(0);
        m_t1 = m_ex->GetTask(1);
        m_ps = m_t0->GetBlkAddr(PS);
    }
    void TearDown() override
    {
        if (m_ex != nullptr)
            cfgrig::Stop();
        std::memcpy(g_sDataPath, m_saved, sizeof m_saved);
        std::system(("rm -rf " + m_dir).c_str());
    }
    // One command on a rising edge of its input, run by the task.
    void Command(XBlock* b, const XCHAR* cmd, double ips)
    {
        SetIn(b, u"ips", ips);
        SetIn(b, cmd, 1);
        cfgrig::TickAll();
        SetIn(b, cmd, 0);
        cfgrig::TickAll();
    }

    std::string m_dir;
    XCHAR m_saved[XCORE_PATH_SIZE];
    XExecutive* m_ex = nullptr;
    XTask* m_t0 = nullptr;
    XTask* m_t1 = nullptr;
    XBlock* m_ps = nullptr;
};

TEST_F(SgslpEndToEnd, SetGetSaveLoadAcrossTwoTasks)
{
    XBlock* pid1 = m_t0->GetBlkAddr(PID1);
    XBlock* a = m_t0->GetBlkAddr(A);
    XBlock* b = m_t1->GetBlkAddr(B);
    XBlock* c = m_t1->GetBlkAddr(C);
    SetIn(pid1, u"lavg", 2.5);
    SetIn(a, u"lcut", 1.0 / 3.0);
    SetIn(b, u"lcut", -4);
    SetIn(c, u"lcut", 1.5e20);

    // SAVE of set 1 without an earlier file: warning 7, and the file of the three sets.
    Command(m_ps, u"SAVE", 1);
    EXPECT_EQ(Out(m_ps, u"E"), 0.0);
    EXPECT_EQ(Out(m_ps, u"iE"), PARSET_EOF);
    const std::string saved =
        "\".PID1:lavg\",\".PID1:lavg\",\".PID1:lavg\"\r\n"
        "            ,         2.5,            \r\n"
        "\r\n"
        "\r\n"
        "\".A:lcut\"   ,\"Task1.B:lcut\",\"Task1.C:lcut\"\r\n"
        "    0.333333,          -4,      1.5e20\r\n";
    EXPECT_EQ(ReadFile(m_dir + "/ps.ovs"), saved);
    EXPECT_EQ(Out(m_ps, u"y0"), 2.5);
    EXPECT_EQ(Out(m_ps, u"y2"), -4.0);

    // LOAD of set 1 writes column 1 back into PID1 (task 0) and B (task 1).
    SetIn(pid1, u"lavg", 9);
    SetIn(b, u"lcut", 0);
    Command(m_ps, u"LOAD", 1);
    EXPECT_EQ(Out(m_ps, u"iE"), 0);
    EXPECT_EQ(In(pid1, u"lavg"), 2.5);
    EXPECT_EQ(In(b, u"lcut"), -4.0);
    // Set 2 of the single list has no value: 4, and no pin is written.
    SetIn(pid1, u"lavg", 9);
    Command(m_ps, u"LOAD", 2);
    EXPECT_EQ(Out(m_ps, u"E"), 1.0);
    EXPECT_EQ(Out(m_ps, u"iE"), PARSET_FORMAT);
    EXPECT_EQ(In(pid1, u"lavg"), 9.0);

    // SET of set 0: u0 into PID1 (the single list), u2 into A; GET of set 2 reads C.
    SetIn(m_ps, u"u0", 7);
    SetIn(m_ps, u"u2", 8);
    Command(m_ps, u"SET", 0);
    EXPECT_EQ(Out(m_ps, u"iE"), 0);
    EXPECT_EQ(In(pid1, u"lavg"), 7.0);
    EXPECT_EQ(In(a, u"lcut"), 8.0);
    Command(m_ps, u"GET", 2);
    EXPECT_EQ(Out(m_ps, u"iE"), 0);
    EXPECT_EQ(Out(m_ps, u"y0"), 7.0);
    EXPECT_EQ(Out(m_ps, u"y2"), 1.5e20);
    Command(m_ps, u"SET", 3);
    EXPECT_EQ(Out(m_ps, u"iE"), PARSET_BAD_SET);

    // SAVE of set 0: the old file becomes the backup; column 1 of the single list is carried
    // over from it, column 0 comes from the pin.
    Command(m_ps, u"SAVE", 0);
    EXPECT_EQ(Out(m_ps, u"iE"), 0);
    EXPECT_EQ(ReadFile(m_dir + "/ps.~ovs"), saved);
    const std::string second = ReadFile(m_dir + "/ps.ovs");
    EXPECT_NE(second.find("           7,         2.5,            \r\n"), std::string::npos) << second;
    EXPECT_NE(second.find("           8,          -4,      1.5e20\r\n"), std::string::npos) << second;

    // A save that stops on a bad file keeps the file as it was.
    const std::string bad = "\".PID1:lavg\",x y\r\n";
    std::ofstream(m_dir + "/ps.ovs", std::ios::binary) << bad;
    Command(m_ps, u"SAVE", 1);
    EXPECT_EQ(Out(m_ps, u"iE"), PARSET_FORMAT);
    EXPECT_EQ(ReadFile(m_dir + "/ps.ovs"), bad);
}

// With pins to save, as a client that may write fname and SAVE sees it: in a data directory
// that is the configuration's directory SAVE never overwrites the runtime's own files (3),
// writes nothing through a linked directory, and replaces a linked file by its own file
// instead of writing through it; LOAD reads neither.
TEST_F(SgslpEndToEnd, SaveAndLoadNeverReachOwnFilesOrLinks)
{
    datatraps::TrapDir traps("\".PID1:lavg\"\r\n 99\r\n");
    traps.PlantFileLink("link.ovs");
    XBlock* pid1 = m_t0->GetBlkAddr(PID1);
    SetIn(pid1, u"lavg", 2.5);
    struct {
        const char16_t* fname;
        bool own;
    } cases[] = {{u"auth.orw", true}, {u"exec.orv", true}, {u"logfile.txt", true}, {u"ldir/ps", false},
                 {u"link", false}};
    for (const auto& c : cases) {
        const std::u16string name(c.fname);
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        Text(m_ps, u"fname", c.fname);
        {
            OSMutex& lock = m_t0->GetRunLock();
            lock.Take();
            m_ps->OnParamChange();
            lock.Give();
        }
        Command(m_ps, u"LOAD", 1);
        EXPECT_EQ(Out(m_ps, u"iE"), PARSET_NO_FILE);
        EXPECT_EQ(In(pid1, u"lavg"), 2.5);
        Command(m_ps, u"SAVE", 1);
        if (c.own) {
            EXPECT_EQ(Out(m_ps, u"iE"), PARSET_NO_CREATE);
        }
        traps.ExpectUntouched();
    }
    // The linked file's place now holds the block's own file.
    EXPECT_FALSE(std::filesystem::is_symlink(traps.Data("link.ovs")));
    EXPECT_NE(ReadFile(traps.Data("link.ovs")).find("2.5"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(traps.Data("link.~ovs")));
}

TEST_F(SgslpEndToEnd, ReadOnlyPinAndLockTimeout)
{
    XBlock* ro = m_t0->GetBlkAddr(RO);
    XBlock* b = m_t1->GetBlkAddr(B);
    b->GetOutAddr(Pin(b, false, u"cv"))->av.xDouble = 12.5;
    Command(ro, u"SET", 0);
    EXPECT_EQ(Out(ro, u"iE"), PARSET_READ_ONLY);
    Command(ro, u"GET", 0);
    EXPECT_EQ(Out(ro, u"iE"), 0);
    EXPECT_EQ(Out(ro, u"y0"), 12.5);

    // While another thread holds task 1's lock, a GET of its pin gives up after 1000 ms.
    OSMutex& lock = m_t1->GetRunLock();
    OSEvent taken(OS_EVENT_MANUAL, OS_EVENT_NONSIGNALED), release(OS_EVENT_MANUAL, OS_EVENT_NONSIGNALED);
    std::thread holder([&] {
        lock.Take();
        taken.Set();
        release.Wait();
        lock.Give();
    });
    taken.Wait();
    auto* ps = static_cast<XBlock*>(ro);
    SetIn(ps, u"ips", 0);
    SetIn(ps, u"GET", 1);
    cfgrig::Tick(m_t0);
    release.Set();
    holder.join();
    EXPECT_EQ(Out(ro, u"iE"), PARSET_LOCK);
    EXPECT_EQ(Out(ro, u"E"), 1.0);
}

}  // namespace
