// Archives end to end: a configuration with an archive core is written by the runtime's own
// writer, read back equal, and run by the real OrvCore; after SIGTERM the day files hold every
// event the executive wrote, in order, as the Python decoder reads them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <sstream>

#include "ConfigBuilder.h"
#include "OrvProcess.h"
#include "archives/ACore.h"
#include "executive/XCore.h"
#include "executive/XLevel.h"
#include "executive/XTask.h"
#include "platform/XResult.h"
#include "startup/XStartup.h"

namespace {

std::string RunDecoder(const std::string& dir)
{
    std::string cmd = std::string("python3 ") + ORA_DECODER + " " + dir;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace

TEST(ArchivesInOrvCore, DayFilesHoldEveryEventAfterSigterm)
{
    const std::string dir = orvtest::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string store = dir + "/store", arc = dir + "/arc", cfg = dir + "/exec.orv";
    ASSERT_EQ(mkdir(store.c_str(), 0700), 0);

    // The configuration: a small executive (one level task of no blocks, so that OrvCore needs
    // no plug-in) with a file archive and a RAM archive.
    ASSERT_NE(InitCore(0), 0);
    XExecutive* pExec = new XExecutive();
    pExec->SetTickNanoSecSize(1000000);
    XTask* pTask = new XTask();
    pTask->SetBlockName(u"T");
    pTask->SetStackSize(64000);
    pTask->SetTimingParams(1, 0, 0);
    ASSERT_TRUE(orvcfg::FillSequence(pTask, {}));
    ASSERT_NE(pTask->AllocateMemory(1), 0);
    ASSERT_TRUE(pExec->SetTaskCount(1));
    ASSERT_GE(pExec->AddExecTask(pTask), 0);
    ASSERT_TRUE(pExec->SetLevelCount(1));
    XLevel* pLevel = new XLevel();
    pExec->AddExecLevel(pLevel);
    pLevel->SetLevelParams(4, 1);
    ASSERT_TRUE(pLevel->SetTaskCount(1));
    ASSERT_GE(pLevel->AddTask(0), 0);
    ACore* pCore = new ACore();
    ASSERT_TRUE(pCore->SetArcCount(2));
    ASSERT_TRUE(pCore->AddArchive(u"EVENTS", AARC_TYPE_FILE, 8192, 10, 1 << 20, 1.0));
    ASSERT_TRUE(pCore->AddArchive(u"RECENT", AARC_TYPE_RAM, 4096, 5, 0, 0.0));
    pExec->AddArcCore(pCore);
    XLONG nSave = 0;
    const std::vector<uint8_t> bytes = orvcfg::SaveToBytes(pExec, &nSave);
    ASSERT_FALSE(bytes.empty()) << nSave;
    XExecutive* pBack = nullptr;
    ASSERT_EQ(orvcfg::LoadFromBytes(bytes, &pBack), static_cast<XLONG>(bytes.size()));
    ASSERT_NE(pBack, nullptr);
    ASSERT_NE(pBack->GetArcCore(), nullptr);
    ASSERT_EQ(pBack->GetArcCore()->GetArcCount(), 2);
    EXPECT_NE(pBack->GetArcCore()->FindArchive(pCore->GetArchive(0)), nullptr);
    EXPECT_NE(pBack->GetArcCore()->FindArchive(pCore->GetArchive(1)), nullptr);
    EXPECT_EQ(orvcfg::SaveToBytes(pBack), bytes);
    delete pBack;
    delete pExec;
    ASSERT_TRUE(orvcfg::WriteBytes(cfg, bytes));
    ExitCore(0);

    // The real OrvCore with the archive path option.
    orvtest::Child c;
    ASSERT_TRUE(c.Start(ORVCORE_EXE, {"-M40000070", "-T0", "-A" + arc, cfg}, {"ORV_SETTINGS_DIR=" + store}));
    ASSERT_TRUE(c.WaitForOutput("ORV runtime running")) << c.sOut << c.sErr;
    EXPECT_NE(c.sOut.find("read successfully"), std::string::npos) << c.sOut;
    c.proc.Signal(SIGTERM);
    const int nStatus = c.Finish();
    ASSERT_TRUE(WIFEXITED(nStatus)) << nStatus;
    EXPECT_EQ(orvtest::ExitCode(nStatus), 0) << c.sErr;

    // Executive started (level 5), stopped (4), swapped out (6), in that order, in day files
    // of the file archive only.
    const std::string out = RunDecoder(arc);
    std::istringstream in(out);
    std::string line, levels;
    int nFiles = 0;
    while (std::getline(in, line)) {
        if (line.rfind("F ", 0) == 0) {
            ++nFiles;
            EXPECT_NE(line.find("_EVENTS.ora"), std::string::npos) << line;
        }
        EXPECT_NE(line[0], 'E') << line;
        if (line.rfind("S ", 0) == 0 && line.find(" 32 ") != std::string::npos)
            levels += line.substr(line.rfind(' ') + 1) + ",";
    }
    EXPECT_GE(nFiles, 1) << out;
    EXPECT_EQ(levels, "5,4,6,") << out;
}
