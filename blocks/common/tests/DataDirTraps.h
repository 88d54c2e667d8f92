// A data directory laid out as the runtime lays it out without its own one: it is the
// configuration's directory, so the users file, the configuration and the log file lie in it.
// Beside it lies a directory "outside" with a file "secret"; links planted in the data
// directory lead there. The tests of the blocks that read or write data files name these
// traps and check afterwards that none of the runtime's files and nothing outside changed.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../../../runtime/platform/tests/ClientNames.h"
#include "executive/XCore.h"
#include "platform/XPrint.h"
#include "platform/XStrings.h"

namespace datatraps {

// The runtime's files planted in the data directory, each holding its own name.
constexpr const char* kOwnFiles[] = {"auth.orw", "exec.orv", "plant.orv", "logfile.txt", "BasicLib_T.so"};

class TrapDir {
public:
    // sSecret: what the file outside holds (a value a followed link would bring in).
    explicit TrapDir(const std::string& sSecret) : m_sSecret(sSecret)
    {
        char tmpl[] = "/tmp/orv_traps_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            ADD_FAILURE() << "no temporary directory";
            return;
        }
        m_sRoot = tmpl;
        std::filesystem::create_directory(Data(""));
        std::filesystem::create_directory(Outside(""));
        Write(Outside("secret"), m_sSecret);
        for (const char* s : kOwnFiles)
            Write(Data(s), s);
        std::filesystem::create_symlink(Outside(""), Data("ldir"));
        std::memcpy(m_aSaved[0], g_sDataPath, sizeof m_aSaved[0]);
        std::memcpy(m_aSaved[1], g_sAuthFilePath, sizeof m_aSaved[1]);
        std::memcpy(m_aSaved[2], g_sCfgFilePath, sizeof m_aSaved[2]);
        std::memcpy(m_sSavedLog, g_sLogFileName, sizeof m_sSavedLog);
        Set(g_sDataPath, Data(""));
        Set(g_sAuthFilePath, Data("auth.orw"));
        Set(g_sCfgFilePath, Data("exec.orv"));
        xstrcpy(g_sLogFileName, XLOG_FILE_NAME_SIZE, u"\\logfile.txt");
        SetLogBaseDir(Wide(Data("")).c_str());
    }
    ~TrapDir()
    {
        std::memcpy(g_sDataPath, m_aSaved[0], sizeof m_aSaved[0]);
        std::memcpy(g_sAuthFilePath, m_aSaved[1], sizeof m_aSaved[1]);
        std::memcpy(g_sCfgFilePath, m_aSaved[2], sizeof m_aSaved[2]);
        std::memcpy(g_sLogFileName, m_sSavedLog, sizeof m_sSavedLog);
        SetLogBaseDir(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(m_sRoot, ec);
    }
    TrapDir(const TrapDir&) = delete;
    TrapDir& operator=(const TrapDir&) = delete;

    std::string Data(const std::string& sName) const { return m_sRoot + "/cfg/" + sName; }
    std::string Outside(const std::string& sName) const { return m_sRoot + "/outside/" + sName; }
    // A link sName in the data directory to the file outside.
    void PlantFileLink(const std::string& sName) const { std::filesystem::create_symlink(Outside("secret"), Data(sName)); }
    // A hard link sName in the data directory to the file outside.
    void PlantHardLink(const std::string& sName) const
    {
        EXPECT_EQ(link(Outside("secret").c_str(), Data(sName).c_str()), 0) << sName;
    }
    // The runtime's files hold what they held, the file outside too, and nothing else
    // appeared outside.
    void ExpectUntouched() const
    {
        for (const char* s : kOwnFiles)
            EXPECT_EQ(Read(Data(s)), s) << s;
        EXPECT_EQ(Read(Outside("secret")), m_sSecret);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Outside("")), {}), 1);
    }
    static std::string Read(const std::string& sPath)
    {
        std::ifstream f(sPath, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    static void Write(const std::string& sPath, const std::string& sText)
    {
        std::ofstream f(sPath, std::ios::binary | std::ios::trunc);
        f << sText;
    }

private:
    static std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
    static void Set(XCHAR* sGlobal, const std::string& s) { xstrcpy(sGlobal, XCORE_PATH_SIZE, Wide(s).c_str()); }

    std::string m_sRoot;
    std::string m_sSecret;
    XCHAR m_aSaved[3][XCORE_PATH_SIZE];
    XCHAR m_sSavedLog[XLOG_FILE_NAME_SIZE];
};

}  // namespace datatraps
