// EPC, the external program call (special blocks): runs a program and exchanges vectors of
// numbers with it through text files. While it waits, the block appends the arrays its inputs
// uVec1..uVec8 refer to as lines to its input files; on EXEC it hands the files over under
// their final names and starts the program in a worker thread; when the program has ended it
// takes the program's output files over and reads them, one line per step, into its arrays
// out1..out8, which yVec1..yVec8 refer to. DONE, BUSY, ERR, errID and res report the run;
// RESET stops a running program and clears an error.
//
// A program runs only when the runtime was started with the option that names the directory
// of external programs; otherwise EXEC ends in the error state with errID -105. cmd is split
// into words at blanks (double quotes group words and are removed); the first word is the
// program, a plain file name in that directory, the others its arguments. No shell is
// involved. The program runs in a process group of its own in the data directory; RESET and
// Exit end the whole group and reap the program, so none outlives the block.
//
// The exchange files are plain file names (no separator, no "..") in the data directory, never
// a name of the runtime's own files, and no link there is followed (common/XDataPath.h); the
// block's own working files carry a "_" after the name. Input arrays are read element by
// element in their own type.
#pragma once

#include <array>
#include <atomic>
#include <string>

#include "ExtraLib.h"
#include "blocks/XBlockClass.h"
#include "common/XArrPins.h"
#include "common/XLibPins.h"
#include "platform/OSFile.h"
#include "platform/OSSync.h"
#include "platform/OSTask.h"

namespace epcpins {

constexpr const XCHAR* kUNames[8] = {u"uVec1", u"uVec2", u"uVec3", u"uVec4", u"uVec5", u"uVec6", u"uVec7", u"uVec8"};
constexpr const XCHAR* kYNames[8] = {u"yVec1", u"yVec2", u"yVec3", u"yVec4", u"yVec5", u"yVec6", u"yVec7", u"yVec8"};
constexpr const XCHAR* kArrNames[8] = {u"out1", u"out2", u"out3", u"out4", u"out5", u"out6", u"out7", u"out8"};
constexpr XWORD XTM_LONG = 1u << XAV_LONG;

constexpr auto Ins()
{
    std::array<_XII, 18> r{};
    for (size_t i = 0; i < 8; ++i)
        r[i] = XInPin(kUNames[i], XIF_CONNECTABLE, XTM_REFERENCE, XAVDef(XAviOfType(XAV_REFERENCE)), 37823);
    r[8] = XInPin(u"EXEC", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 38354);
    r[9] = XInPin(u"RESET", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37516);
    r[10] = XInPin(u"DSI", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 38355);
    r[11] = XInPin(u"DSO", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 38356);
    r[12] = XInPin(u"cmd", XIF_PARAM, XTM_STRING, XAVDefText(nullptr), 38357);
    r[13] = XInPin(u"ifns", XIF_INIT_ONLY | XIF_PARAM, XTM_STRING, XAVDefText(u"epc_uVec1;epc_uVec2"), 38358);
    r[14] = XInPin(u"ofns", XIF_INIT_ONLY | XIF_PARAM, XTM_STRING, XAVDefText(u"epc_yVec1;epc_yVec2"), 38359);
    r[15] = XInPinR(u"sl", XIF_PARAM | XIF_BITSET, XTM_LONG, 0, 255, XAVDefLong(85), 38360);
    r[16] = XInPin(u"ifm", XIF_PARAM, XTM_INTEGER, XAVDefLong(10000), 38361);
    r[17] = XInPinR(u"format", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 3, XAVDefLong(1), XEnumHelp(38362, 37149));
    return r;
}

constexpr auto Outs()
{
    std::array<_XOI, 15> r{};
    for (size_t i = 0; i < 8; ++i)
        r[i] = XOutPin(kYNames[i], XAVDef(XAviOfType(XAV_REFERENCE)), 0, 37824);
    r[8] = XOutPin(u"DONE", XAVDefBool(0), 0, 38363);
    r[9] = XOutPin(u"BUSY", XAVDefBool(0), 0, 38364);
    r[10] = XOutPin(u"ERR", XAVDefBool(0), 0, 37512);
    r[11] = _XOI{u"errID", 37513, {0, 0, -32768, 32767, XAVDef(XAviOfType(XAV_ERROR))}};
    r[12] = XOutPin(u"res", XAVDefLong(0), 0, 38365);
    r[13] = XOutPin(u"icnt", XAVDefLong(0), 0, 38366);
    r[14] = XOutPin(u"ocnt", XAVDefLong(0), 0, 38367);
    return r;
}

constexpr auto Arrs()
{
    std::array<_XABI, 8> r{};
    for (size_t i = 0; i < 8; ++i)
        r[i] = XArrPin(kArrNames[i], 0, XAV_DOUBLE, 256);
    return r;
}

}  // namespace epcpins

// The worker of one run: starts the program, waits for its end or for a stop request.
class EpcTask : public OSTask {
public:
    // args: the program's name and its arguments (at most 64 words).
    EpcTask(const std::u16string* aArgs, int nArgs, const XCHAR* sCwd);
    // Stops a program that still runs and waits for the thread.
    ~EpcTask() override;
    // Runs the program: 0 when it ended by itself, -101 when it was stopped, -111 when it could
    // not be started or waited for.
    XDWORD TaskMain(void* pArg) override;
    // Asks the worker to end the program (its group) and reap it.
    void RequestStop();
    // -1 while the program runs; its exit status (0..255 read as a signed byte, so that
    // exit(-110) gives -110); -101 stopped; -111 failed to start or to wait, or ended by a
    // signal it was not sent by the block.
    XLONG GetResult() const { return m_nResult.load(std::memory_order_acquire); }
    // Process id of the running program, 0 before it started.
    XLONG GetPid() const { return m_lPid.load(std::memory_order_acquire); }

    static constexpr int kMaxArgs = 64;
    static constexpr XLONG kPollMs = 100;    // check for a stop request this often
    static constexpr XLONG kGraceMs = 1000;  // SIGTERM before SIGKILL

private:
    std::u16string m_aArgs[kMaxArgs];
    int m_nArgs;
    std::u16string m_sCwd;
    std::atomic<XLONG> m_nResult{-1};
    std::atomic<XLONG> m_lPid{0};
    std::atomic<bool> m_bStop{false};
    OSEvent m_Stop{OS_EVENT_MANUAL, OS_EVENT_NONSIGNALED};
};

class EPC : public XBlockDef<EPC> {
public:
    static constexpr auto kIn = epcpins::Ins();
    static constexpr auto kOut = epcpins::Outs();
    static constexpr auto kStat = XOuts(XOutPin(u"state", XAVDefLong(0)), XOutPin(u"ifiles", XAVDefLong(0)),
                                        XOutPin(u"ofiles", XAVDefLong(0)), XOutPin(u"samples", XAVDefLong(0)));
    static constexpr auto kArr = epcpins::Arrs();
    static constexpr XClassDef kDef = {u"EPC", XLibClsid(0x544), 37233, kLibSpec, 0};
    static constexpr XSHORT IN_UVEC1 = XPinRun(kIn, u"uVec", 1, 8), IN_EXEC = XPin(kIn, u"EXEC"),
                            IN_RESET = XPin(kIn, u"RESET"), IN_DSI = XPin(kIn, u"DSI"), IN_DSO = XPin(kIn, u"DSO"),
                            IN_CMD = XPin(kIn, u"cmd"), IN_IFNS = XPin(kIn, u"ifns"), IN_OFNS = XPin(kIn, u"ofns"),
                            IN_SL = XPin(kIn, u"sl"), IN_IFM = XPin(kIn, u"ifm"), IN_FORMAT = XPin(kIn, u"format");
    static constexpr XSHORT OUT_YVEC1 = XPinRun(kOut, u"yVec", 1, 8), OUT_DONE = XPin(kOut, u"DONE"),
                            OUT_BUSY = XPin(kOut, u"BUSY"), OUT_ERR = XPin(kOut, u"ERR"),
                            OUT_ERRID = XPin(kOut, u"errID"), OUT_RES = XPin(kOut, u"res"),
                            OUT_ICNT = XPin(kOut, u"icnt"), OUT_OCNT = XPin(kOut, u"ocnt");
    static constexpr XSHORT STAT_STATE = XPin(kStat, u"state"), STAT_IFILES = XPin(kStat, u"ifiles"),
                            STAT_OFILES = XPin(kStat, u"ofiles"), STAT_SAMPLES = XPin(kStat, u"samples");
    static constexpr XSHORT ARR_OUT1 = XPinRun(kArr, u"out", 1, 8);

    // States of the block (state).
    enum : XLONG { kOpen = 0, kWait = 1, kStart = 2, kRunning = 3, kEnded = 4, kReset = 5, kResetting = 6, kError = 7,
                   kErrorWait = 8 };

    ~EPC() override;

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
    // Ends a running program (its group, reaped) and closes the files. Always 0.
    XSHORT Exit() override;

    // cmd split into words: blanks separate them, double quotes group blanks into a word and
    // are removed. The word count (at most EpcTask::kMaxArgs words are kept).
    static int SplitCommand(const XCHAR* pszCmd, std::u16string* aWords, int nMax);
    // The elements of a line in a file format (1 blanks, 2 commas, 3 semicolons with a decimal
    // comma), with its CR LF.
    static std::string FormatLine(const double* pValues, int n, int nFormat);
    // Reads the elements of one line (without its line end) into pValues (at most nMax),
    // from the first on, stopping at the first that is not a finite number: the count read;
    // *pStop is where that element began (n when none failed).
    static int ParseLine(const char* p, size_t n, int nFormat, double* pValues, int nMax, size_t* pStop);

    // Waits at most lMs for the worker of a running program to end: true when there is none
    // or it ended.
    bool WaitWorker(XLONG lMs);
    // The running program's process id, 0 when none runs.
    XLONG WorkerPid() const { return m_pTask != nullptr ? m_pTask->GetPid() : 0; }

private:
    // The working files' names in the data directory (XDataFileName): the exchange file's
    // name with "_" after it; empty for a name that is refused.
    void SetFilePaths();
    // Opens a working file by its name inside the data directory (no link followed): true
    // when open.
    static bool OpenWorkFile(OSFile& f, OSFileReadWriteMode nRW, OSFileOpenMode nMode);
    // Renames the data directory's entry from to to (a link is moved, never followed).
    static bool RenameInDataDir(const std::u16string& from, const std::u16string& to);
    void SampleData(unsigned flags);
    void ReadOutputLine(int j);
    bool LaunchProgram();   // false: state set to 7
    void ProgramEnded();
    void StopWorker();
    void CloseFiles();
    void Fail(XLONG errID);

    EpcTask* m_pTask = nullptr;
    OSFile m_aFiles[16];  // 0-7 input files, 8-15 output files (names in the data directory)
};
