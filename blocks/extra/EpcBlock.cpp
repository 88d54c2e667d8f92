// EPC.
#include "EpcBlock.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "blocks/XBlockDefCycle.h"
#include "common/XDataPath.h"
#include "executive/XCore.h"
#include "platform/OSProcess.h"
#include "platform/XPrint.h"

// Runs an external program and exchanges numbers with it through text files in the data directory.
// Step is a state machine: it opens the working files, appends input vectors as lines and, on
// EXEC, has LaunchProgram rename the files to the names the program reads and start an EpcTask.
// The task's thread starts, polls and stops the process, so Step need not wait for it.
// ProgramEnded then takes over the output files, which SampleData reads one line per call. The
// methods share m_aFiles, inputs in the first half and outputs in the second.
template class XBlockDef<EPC>;

namespace {

constexpr XDWORD kTraceProgress = 0x4000, kTraceFile = 0x2000, kTraceFailure = 0x1000;
constexpr int kFiles = 8;
constexpr unsigned kSampled = 1, kUnsampled = 2, kOutputs = 4;
constexpr size_t kMaxLine = 16384;  // bytes of an output line taken; the rest is passed
constexpr int kMaxAgain = 16;       // state changes handled in one step

// The mask is tested before the arguments are evaluated, so a trace that is off costs no
// formatting. The do/while form makes the macro one statement, as the unbraced if bodies below
// need.
#define EPC_TRACE(mask, ...)                                                            \
    do {                                                                                \
        if (XPrintEnabled(mask) && (this->GetRTFlags() & XRTF_TRACE) != 0)              \
            dPrint((mask), __VA_ARGS__);                                                \
    } while (0)

// The names of a ";" list, at most kFiles.
int SplitNames(const XCHAR* s, std::u16string* aNames)
{
    if (s == nullptr || s[0] == 0)
        return 0;
    int n = 0;
    std::u16string text(s);
    size_t a = 0;
    // Empty names count, so each name keeps its position: "a;;b" gives three names with the second
    // empty, and "a;" gives two. A ninth name is dropped.
    while (n < kFiles) {
        const size_t b = text.find(u';', a);
        aNames[n++] = text.substr(a, b == std::u16string::npos ? std::u16string::npos : b - a);
        if (b == std::u16string::npos)
            break;
        a = b + 1;
    }
    return n;
}

// The program's name of a working file: its path without the final "_".
std::u16string ProgramName(const OSFile& f)
{
    std::u16string p(f.GetPathName());
    if (!p.empty())
        p.pop_back();
    return p;
}

// "%lg": six significant digits in the C locale.
std::string G6(double v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// " %lg": blanks, then a finite number; its end in *pEnd.
bool ScanNumber(const char* p, const char* end, double* pv, const char** pEnd)
{
    while (p < end && IsBlank(*p))
        ++p;
    if (p < end && *p == '+')
        ++p;
    // from_chars takes no leading plus sign, hence the skip above. An overflow such as 1e999 is
    // refused through ec; "inf" and "nan" do parse and are refused by isfinite.
    const auto r = std::from_chars(p, end, *pv);
    if (r.ec != std::errc() || !std::isfinite(*pv))
        return false;
    *pEnd = r.ptr;
    return true;
}

}  // namespace

// ---- EpcTask ------------------------------------------------------------------------------------

EpcTask::EpcTask(const std::u16string* aArgs, int nArgs, const XCHAR* sCwd)
    : m_nArgs(nArgs < kMaxArgs ? nArgs : kMaxArgs), m_sCwd(sCwd != nullptr ? sCwd : u"")
{
    for (int i = 0; i < m_nArgs; ++i)
        m_aArgs[i] = aArgs[i];
}

EpcTask::~EpcTask()
{
    // The thread uses this object's strings and event, so it has to end before they are destroyed.
    // Deleting a running task therefore blocks until its process has been dealt with.
    RequestStop();
    WaitForTask(-1);
}

void EpcTask::RequestStop()
{
    // The flag is set before the event, so a worker woken by the event finds it when it tests
    // again.
    m_bStop.store(true, std::memory_order_release);
    m_Stop.Set();
}

// Starts the program, then repeats a stop test, a poll and a pause that RequestStop can cut short.
// m_nResult is stored before each return, so the block may read it once WaitForTask reports the
// end.
XDWORD EpcTask::TaskMain(void*)
{
    if (m_nArgs < 1 || m_aArgs[0].empty()) {
        m_nResult.store(XR_INVALID_PARAM, std::memory_order_release);
        return static_cast<XDWORD>(XR_INVALID_PARAM);
    }
    const XCHAR* args[kMaxArgs];
    for (int i = 0; i < m_nArgs; ++i)
        args[i] = m_aArgs[i].c_str();
    XLONG lPid = 0, nErr = 0;
    const XRESULT r = OSProcessStart(args[0], args, m_nArgs, m_sCwd.c_str(), &lPid, &nErr);
    if (r != XR_OK) {
        XDPRINT(kTraceProgress, u"EPC: CreateProcess failed (code %i)\n", int(r == XR_OS_ERROR ? nErr : XLONG{r}));
        m_nResult.store(r, std::memory_order_release);
        return static_cast<XDWORD>(XLONG{r});
    }
    m_lPid.store(lPid, std::memory_order_release);
    XDPRINT(kTraceProgress, u"EPC: started '%s' (process %i)\n", args[0], int(lPid));
    for (;;) {
        XLONG lExit = 0;
        if (m_bStop.load(std::memory_order_acquire)) {
            if (OSProcessStop(lPid, kGraceMs, &lExit) < 0)
                XDPRINT(kTraceProgress, u"EPC: terminating external proces failed (code %i)\n", int(XR_OS_ERROR));
            m_nResult.store(XR_ASSERTION, std::memory_order_release);  // -101: stopped
            return static_cast<XDWORD>(XR_ASSERTION);
        }
        const XLONG p = OSProcessPoll(lPid, &lExit);
        if (p < 0) {
            XDPRINT(kTraceProgress, u"EPC: waiting external proces failed (code %i)\n", int(p));
            OSProcessStop(lPid, kGraceMs, &lExit);
            m_nResult.store(XR_OS_ERROR, std::memory_order_release);
            return static_cast<XDWORD>(XR_OS_ERROR);
        }
        if (p == 1) {
            // The exit status as a signed byte; a signal the block did not send is a failure.
            const XLONG res = lExit < 0 ? XLONG{XR_OS_ERROR} : XLONG{static_cast<int8_t>(static_cast<uint8_t>(lExit))};
            m_nResult.store(res, std::memory_order_release);
            return 0;
        }
        m_Stop.Wait(kPollMs);
    }
}

// ---- EPC ----------------------------------------------------------------------------------------

EPC::~EPC() { StopWorker(); }

// Splits at blanks and tabs outside quotes. A quote switches quoting anywhere in a word and is
// dropped: a"b c"d gives the one word ab cd, and "" gives an empty word, as bInWord is set without
// a character. There is no escape for a quote, an unclosed one runs to the end of the text, and
// words past nMax are dropped.
int EPC::SplitCommand(const XCHAR* pszCmd, std::u16string* aWords, int nMax)
{
    int n = 0;
    if (pszCmd == nullptr)
        return 0;
    std::u16string word;
    bool bInWord = false, bQuoted = false;
    for (const XCHAR* p = pszCmd;; ++p) {
        const XCHAR c = *p;
        if (c == 0 || (!bQuoted && (c == u' ' || c == u'\t'))) {
            if (bInWord && n < nMax)
                aWords[n++] = word;
            word.clear();
            bInWord = false;
            if (c == 0)
                break;
        } else if (c == u'"') {
            bQuoted = !bQuoted;
            bInWord = true;
        } else {
            word += c;
            bInWord = true;
        }
    }
    return n;
}

// The values 1.5 and 2 give "1.5 2" in format 1, " 1.5, 2" in format 2 and " 1,5; 2" in format 3;
// other formats use a blank on both sides of a value. With n 0 the line holds just its end.
std::string EPC::FormatLine(const double* pValues, int n, int nFormat)
{
    std::string line;
    for (int k = 0; k < n; ++k) {
        std::string e = G6(pValues[k]);
        if (nFormat == 3) {
            if (const size_t dot = e.find('.'); dot != std::string::npos)
                e[dot] = ',';
        }
        if (nFormat != 1)
            line.push_back(' ');
        line.append(e);
        line.push_back(nFormat == 3 ? ';' : (nFormat == 2 ? ',' : ' '));
    }
    if (!line.empty())
        line.pop_back();  // the separator after the last element becomes the line end
    line.append("\r\n");
    return line;
}

// Returns the count of numbers read before the line ends, nMax is reached or an element does not
// parse. *pStop is n unless an element failed, and then its offset, so values beyond nMax are
// passed over unreported. In format 2, "1,,2" gives 1 and stops at offset 2, the empty element.
int EPC::ParseLine(const char* p, size_t n, int nFormat, double* pValues, int nMax, size_t* pStop)
{
    const char* const begin = p;
    const char* end = p + n;
    int k = 0;
    *pStop = n;
    while (k < nMax) {
        while (p < end && IsBlank(*p))
            ++p;
        if (p >= end)
            break;
        double v = 0.0;
        const char* after = nullptr;
        if (nFormat == 3) {
            // The token up to the next ";" or blank, its decimal comma read as a point.
            std::string tok;
            for (const char* q = p; q < end && *q != ';' && *q != ' '; ++q)
                tok += *q == ',' ? '.' : *q;
            const char* te = nullptr;
            if (!ScanNumber(tok.data(), tok.data() + tok.size(), &v, &te)) {
                *pStop = static_cast<size_t>(p - begin);
                break;
            }
            // tok is as long as the text it copies, so an offset in tok holds for the line too.
            // What follows the number up to ";" is skipped: "1,5 x;2" gives 1.5 and 2.
            after = p + (te - tok.data());
            while (after < end && *after != ';')
                ++after;
            if (after < end)
                ++after;
        } else {
            if (!ScanNumber(p, end, &v, &after)) {
                *pStop = static_cast<size_t>(p - begin);
                break;
            }
            if (nFormat == 2) {
                while (after < end && *after != ',')
                    ++after;
                if (after < end)
                    ++after;
            } else {
                while (after < end && !IsBlank(*after))
                    ++after;
            }
        }
        pValues[k++] = v;
        p = after;
    }
    return k;
}

// Sets the error number and the state; the outputs ERR, DONE and BUSY follow in Step's kError
// case. Callers in Step therefore go round its loop once more instead of returning.
void EPC::Fail(XLONG errID)
{
    XAVSetError(GetOutAddr(OUT_ERRID), static_cast<XSHORT>(errID));
    XSetStatLong(this, STAT_STATE, kError);
}

void EPC::SetFilePaths()
{
    std::u16string names[kFiles];
    const int ni = SplitNames(XInText(this, IN_IFNS), names);
    for (int i = 0; i < kFiles; ++i)
        m_aFiles[i].SetPathName(u"");
    // A name that is refused keeps an empty name, whose opening fails (-307).
    std::u16string rel;
    for (int i = 0; i < ni; ++i)
        if (XDataFileName(names[i].c_str(), rel, true))
            m_aFiles[i].SetPathName((rel + u"_").c_str());
    XSetStatLong(this, STAT_IFILES, ni);
    const int no = SplitNames(XInText(this, IN_OFNS), names);
    for (int j = 0; j < kFiles; ++j)
        m_aFiles[kFiles + j].SetPathName(u"");
    for (int j = 0; j < no; ++j)
        if (XDataFileName(names[j].c_str(), rel, true))
            m_aFiles[kFiles + j].SetPathName((rel + u"_").c_str());
    XSetStatLong(this, STAT_OFILES, no);
}

bool EPC::OpenWorkFile(OSFile& f, OSFileReadWriteMode nRW, OSFileOpenMode nMode)
{
    const std::u16string name(f.GetPathName());
    return !name.empty() && XOpenDataFile(f, name.c_str(), nRW, nMode);
}

// Works through its own OSFile, so the entry in m_aFiles keeps its "_" name and can be opened
// again after the rename. An empty name fails before anything is touched.
bool EPC::RenameInDataDir(const std::u16string& from, const std::u16string& to)
{
    OSDir dir;
    OSFile f;
    return !from.empty() && !to.empty() && dir.Open(g_sDataPath) && f.SetPathName(from.c_str()) &&
           f.RenameTo(dir, to.c_str());
}

void EPC::CloseFiles()
{
    for (int j = kFiles; j < 2 * kFiles; ++j)
        m_aFiles[j].Close();
    for (int i = 0; i < kFiles; ++i)
        m_aFiles[i].Close();
}

// Waits until the process is gone, so it belongs in Start, Exit and the destructor; Step uses
// RequestStop and WaitForTask(0) instead.
void EPC::StopWorker()
{
    if (m_pTask != nullptr) {
        m_pTask->RequestStop();
        delete m_pTask;  // waits until the program's group is ended and reaped
        m_pTask = nullptr;
    }
}

bool EPC::WaitWorker(XLONG lMs) { return m_pTask == nullptr || m_pTask->WaitForTask(lMs); }

XSHORT EPC::Start(XBYTE bWarm)
{
    // A warm start leaves the running program, the files and the state as they are.
    if (bWarm != 0)
        return XR_OK;
    StopWorker();
    CloseFiles();
    for (int i = 0; i < kFiles; ++i) {
        _XABV* a = GetArrAddr(static_cast<XSHORT>(ARR_OUT1 + i));
        if (a->pData != nullptr && a->lByteSize > 0) {
            std::memset(a->pData, 0, static_cast<size_t>(a->lByteSize));
            // Head at the end and tail at 0 mark the array as full from its start, so the outputs
            // show zeros until a first line is read.
            a->lHead = a->lByteSize;
            a->lTail = 0;
        }
        XSetOutRef(this, static_cast<XSHORT>(OUT_YVEC1 + i), a);
    }
    XSetStatLong(this, STAT_STATE, kOpen);
    XSetStatLong(this, STAT_SAMPLES, 0);
    for (XSHORT o : {OUT_DONE, OUT_BUSY, OUT_ERR})
        XSetOutBool(this, o, false);
    XAVSetError(GetOutAddr(OUT_ERRID), 0);
    for (XSHORT o : {OUT_RES, OUT_ICNT, OUT_OCNT})
        XSetOutLong(this, o, 0);
    SetFilePaths();
    return XR_OK;
}

// Writes one line for each input that is due and reads one from each open output. sl chooses by
// bit: with sl 5, uVec1 and uVec3 get a line at each sample, while uVec2 gets one in the step that
// launches the program. Failures go through Fail, so callers have to test the state afterwards.
void EPC::SampleData(unsigned flags)
{
    const XLONG samples = XStatLong(this, STAT_SAMPLES);
    // Only a call that samples counts a sample (the count is that of the lines written).
    if ((flags & kSampled) && samples < XInLong(this, IN_IFM) && !XInBool(this, IN_DSI)) {
        XSetStatLong(this, STAT_SAMPLES, samples + 1);
        XSetOutLong(this, OUT_ICNT, samples + 1);
    } else {
        // DSI or a full count stops sampling, but not the inputs outside sl. With IFM 3, the calls
        // that find a count of 0, 1 and 2 write, and the one that finds 3 does not.
        flags &= ~kSampled;
    }
    if (!XInBool(this, IN_DSO))
        XSetOutLong(this, OUT_OCNT, XSatInc(XOutLong(this, OUT_OCNT)));
    else
        flags &= ~kOutputs;
    const XLONG sl = XInLong(this, IN_SL);
    const int nFormat = static_cast<int>(XInLong(this, IN_FORMAT));
    const int ni = static_cast<int>(XStatLong(this, STAT_IFILES));
    for (int i = 0; i < ni && i < kFiles; ++i) {
        const bool bSampled = (sl & (1 << i)) != 0;
        if (!((bSampled && (flags & kSampled)) || (!bSampled && (flags & kUnsampled))))
            continue;
        // A plain array that holds elements from its start, each read in its own type.
        const _XABV* a = XInRef(this, static_cast<XSHORT>(IN_UVEC1 + i));
        XLONG n = 0;
        if (a != nullptr && a->pData != nullptr && (a->wFlags & XAF_RING) == 0 && a->nElemSize > 0 && a->lTail == 0 &&
            a->lHead > 0 && a->lHead <= a->lByteSize)
            n = a->lHead / a->nElemSize;
        if (n <= 0) {
            EPC_TRACE(kTraceFailure, u"EPC: uVec%i not connected or empty\n", i + 1);
            Fail(XR_INPUT_CONNECTION);
            return;
        }
        std::vector<double> v(static_cast<size_t>(n));
        for (XLONG k = 0; k < n; ++k) {
            _XAV e{};
            XArrGetItem(a, k, &e);
            v[static_cast<size_t>(k)] = GetDoubleFromAnyVar(&e);
            ClearAnyVar(&e);
        }
        const std::string line = FormatLine(v.data(), static_cast<int>(n), nFormat);
        XLONG nWritten = 0;
        OSFile& f = m_aFiles[i];
        if (!f.IsOpened() || !f.Write(line.data(), static_cast<XLONG>(line.size()), &nWritten) ||
            nWritten != static_cast<XLONG>(line.size())) {
            EPC_TRACE(kTraceFailure, u"EPC: write file '%s' failed (code %i)\n", f.GetPathName(), int(XR_FILE_WRITE));
            Fail(XR_FILE_WRITE);
            return;
        }
    }
    if (flags & kOutputs) {
        const int no = static_cast<int>(XStatLong(this, STAT_OFILES));
        for (int j = 0; j < no && j < kFiles; ++j)
            if (m_aFiles[kFiles + j].IsOpened())
                ReadOutputLine(j);
    }
}

// Reads pieces of up to 1024 bytes until an LF turns up, then moves back to the byte after it:
// with 1024 bytes read and the LF at index 99, nUsed is 100 and the seek is -924. A CR before the
// LF is harmless, as ParseLine takes it for a blank. A last line without LF is still used.
void EPC::ReadOutputLine(int j)
{
    OSFile& f = m_aFiles[kFiles + j];
    std::string line;
    char buf[1024];
    bool bEnd = false;
    for (;;) {
        XLONG nRead = 0;
        if (!f.Read(buf, sizeof buf, &nRead) || nRead <= 0) {
            bEnd = true;
            break;
        }
        const char* lf = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(nRead)));
        if (lf != nullptr) {
            const XLONG nUsed = static_cast<XLONG>(lf - buf) + 1;
            if (line.size() < kMaxLine)
                line.append(buf, static_cast<size_t>(nUsed - 1));
            // The next call starts just after this line's LF.
            if (!f.Seek(nUsed - nRead, nullptr, OS_SEEK_CURRENT))
                EPC_TRACE(kTraceFile, u"EPC: seek() failed (file '%s', code %i)\n", f.GetPathName(), int(XR_OS_ERROR));
            break;
        }
        if (line.size() < kMaxLine)
            line.append(buf, static_cast<size_t>(nRead));
    }
    if (bEnd && line.empty())
        return;  // no more lines: the array keeps its values
    if (line.size() > kMaxLine)
        line.resize(kMaxLine);
    _XABV* a = GetArrAddr(static_cast<XSHORT>(ARR_OUT1 + j));
    if (a->pData == nullptr || a->nElemSize != 8 || XAviType(a->avi) != XAV_DOUBLE || a->lByteSize < 8)
        return;
    std::vector<double> v(static_cast<size_t>(a->lByteSize / 8));
    size_t nStop = 0;
    const int n = ParseLine(line.data(), line.size(), static_cast<int>(XInLong(this, IN_FORMAT)), v.data(),
                            static_cast<int>(v.size()), &nStop);
    if (nStop < line.size())
        EPC_TRACE(kTraceProgress, u"EPC: invalid output-file format (file='%s', value='%hs')\n", f.GetPathName(),
                  line.substr(nStop, 31).c_str());
    // Only the parsed elements are overwritten: two numbers for an array of five leave the last
    // three as they were.
    std::memcpy(a->pData, v.data(), static_cast<size_t>(n) * 8);
}

// Each input file is closed, renamed from data.txt_ to data.txt and opened again under the old
// name, so samples taken while the program runs collect in a new file for the next launch. On
// false, Fail has set the state and no new worker is left; on true, BUSY is set and the state is
// kRunning.
bool EPC::LaunchProgram()
{
    XSetStatLong(this, STAT_SAMPLES, 0);
    const int ni = static_cast<int>(XStatLong(this, STAT_IFILES));
    for (int i = 0; i < ni && i < kFiles; ++i) {
        OSFile& f = m_aFiles[i];
        f.Close();
        const std::u16string target = ProgramName(f);
        if (!RenameInDataDir(f.GetPathName(), target)) {
            EPC_TRACE(kTraceFailure, u"EPC: rename input file '%s' failed(code %i)\n", target.c_str(), int(XR_OS_ERROR));
            Fail(XR_OS_ERROR);
            return false;
        }
        if (!OpenWorkFile(f, OS_FILE_WRITE, OS_OPEN_APPEND)) {
            EPC_TRACE(kTraceFailure, u"EPC: open file '%s' failed(code %i)\n", f.GetPathName(), int(XR_FILE_OPEN));
            Fail(XR_FILE_OPEN);
            return false;
        }
    }
    std::u16string words[EpcTask::kMaxArgs];
    const int nWords = SplitCommand(XInText(this, IN_CMD), words, EpcTask::kMaxArgs);
    XCHAR dir[OS_PATH_SIZE];
    if (!OSExternalProgramDir(dir, OS_PATH_SIZE)) {
        EPC_TRACE(kTraceFailure, u"EPC: external programs are not allowed\n");
        Fail(XR_NOT_IMPLEMENTED);
        return false;
    }
    // The program must be a bare name: an empty command, ".", ".." and any slash or backslash in
    // the first word are refused. The arguments after it are not tested.
    if (nWords == 0 || words[0].find_first_of(u"/\\") != std::u16string::npos || words[0] == u"." ||
        words[0] == u"..") {
        EPC_TRACE(kTraceFailure, u"EPC: alloc task failed\n");
        Fail(XR_INVALID_PARAM);
        return false;
    }
    // The program runs in the data directory, where it finds the exchange files by name.
    m_pTask = new (std::nothrow) EpcTask(words, nWords, g_sDataPath);
    if (m_pTask == nullptr) {
        EPC_TRACE(kTraceFailure, u"EPC: alloc task failed\n");
        Fail(XR_NO_MEMORY);
        return false;
    }
    XSetOutLong(this, OUT_RES, -1);
    if (!m_pTask->CreateTask(GetBlockName(), 20, 64000, 0, m_pTask)) {
        EPC_TRACE(kTraceFailure, u"EPC: CreateTask failed\n");
        delete m_pTask;
        m_pTask = nullptr;
        Fail(XR_TASK_CREATION);
        return false;
    }
    XSetOutBool(this, OUT_DONE, false);
    XSetOutBool(this, OUT_BUSY, true);
    XSetStatLong(this, STAT_STATE, kRunning);
    return true;
}

// Step calls this once WaitForTask has reported the end, so the result is final. Each output file
// is then renamed from the program's name to the "_" name and opened for reading; one that cannot
// be renamed stays closed, and its array keeps the last values.
void EPC::ProgramEnded()
{
    const XLONG res = m_pTask->GetResult();
    delete m_pTask;
    m_pTask = nullptr;
    XSetOutLong(this, OUT_RES, res);
    XSetOutBool(this, OUT_BUSY, false);
    // Exit statuses arrive as signed bytes: 157 is -99 and passes as an ordinary result, while 156
    // is -100 and counts as an error.
    if (res < -99) {
        EPC_TRACE(kTraceFailure, u"EPC: external proces failed (code %i)\n", int(res));
        Fail(res);
        return;
    }
    // An output file the program did not write is only traced; one the block refuses (a name
    // refused at the start, a link taken over in the program's file's place) is a failure:
    // the program's results cannot be read.
    const int no = static_cast<int>(XStatLong(this, STAT_OFILES));
    for (int j = 0; j < no && j < kFiles; ++j) {
        OSFile& f = m_aFiles[kFiles + j];
        f.Close();
        if (f.GetPathName()[0] == 0) {
            EPC_TRACE(kTraceFailure, u"EPC: output file %i refused (code %i)\n", j + 1, int(XR_FILE_OPEN));
            Fail(XR_FILE_OPEN);
            return;
        }
        const std::u16string prog = ProgramName(f);
        if (!RenameInDataDir(prog, f.GetPathName())) {
            XDPRINT(kTraceFile, u"EPC: rename output file '%s' failed (code %i)\n", prog.c_str(), int(XR_OS_ERROR));
            continue;
        }
        if (!OpenWorkFile(f, OS_FILE_READ, OS_OPEN_EXISTING)) {
            EPC_TRACE(kTraceFailure, u"EPC: open file '%s' failed (code %i)\n", f.GetPathName(), int(XR_FILE_OPEN));
            Fail(XR_FILE_OPEN);
            return;
        }
    }
    XSetOutBool(this, OUT_DONE, true);
    SampleData(kOutputs);
    if (XStatLong(this, STAT_STATE) == kError)
        return;
    XSetOutBool(this, OUT_BUSY, false);
    // With EXEC still true, kEnded holds DONE until EXEC falls, so one long EXEC does not launch
    // twice. If EXEC has already fallen, the next step in kWait clears DONE.
    XSetStatLong(this, STAT_STATE, XInBool(this, IN_EXEC) ? kEnded : kWait);
    // Cleared after SampleData has counted, so the line just read is number 0 and the next counted
    // call gives 1.
    XSetOutLong(this, OUT_OCNT, 0);
}

// In the switch, continue runs the new state within the same step and return ends the step: a
// failed open passes kOpen, kError and kErrorWait in one call. kMaxAgain bounds the passes, so
// states that keep changing cannot hold up the caller.
XSHORT EPC::Step()
{
    // RESET interrupts every state but kResetting; this exception lets the clearing in kReset run
    // once, however long RESET is held.
    if (XInBool(this, IN_RESET) && XStatLong(this, STAT_STATE) != kResetting)
        XSetStatLong(this, STAT_STATE, kReset);
    const bool bExec = XInBool(this, IN_EXEC);
    for (int again = 0; again < kMaxAgain; ++again) {
        const XLONG state = XStatLong(this, STAT_STATE);
        switch (state) {
        case kOpen: {
            bool bOk = true;
            const int ni = static_cast<int>(XStatLong(this, STAT_IFILES));
            for (int i = 0; i < ni && i < kFiles && bOk; ++i) {
                if (!OpenWorkFile(m_aFiles[i], OS_FILE_WRITE, OS_OPEN_APPEND)) {
                    EPC_TRACE(kTraceFailure, u"EPC: open file '%s' failed(code %i)\n", m_aFiles[i].GetPathName(),
                              int(XR_FILE_OPEN));
                    Fail(XR_FILE_OPEN);
                    bOk = false;
                }
            }
            if (!bOk)
                continue;
            const int no = static_cast<int>(XStatLong(this, STAT_OFILES));
            for (int j = 0; j < no && j < kFiles; ++j) {
                OSFile& f = m_aFiles[kFiles + j];
                if (f.GetPathName()[0] != 0 && !OpenWorkFile(f, OS_FILE_READ, OS_OPEN_EXISTING))
                    EPC_TRACE(kTraceFile, u"EPC: open file '%s' failed (code %i)\n", f.GetPathName(), int(XR_FILE_OPEN));
            }
            XSetStatLong(this, STAT_SAMPLES, 0);
            XSetStatLong(this, STAT_STATE, kWait);
            continue;
        }
        case kWait:
            // Sampling comes before the launch, so this step's line is still in the files the
            // program gets. The inputs outside sl are added here, in the step where EXEC is true.
            SampleData(bExec ? kSampled | kUnsampled | kOutputs : kSampled | kOutputs);
            if (XStatLong(this, STAT_STATE) == kError)
                continue;
            for (XSHORT o : {OUT_DONE, OUT_BUSY, OUT_ERR})
                XSetOutBool(this, o, false);
            if (bExec && !LaunchProgram())
                continue;
            return XR_OK;
        case kStart:
            if (!LaunchProgram())
                continue;
            return XR_OK;
        case kRunning:
            SampleData(kSampled | kOutputs);
            if (XStatLong(this, STAT_STATE) == kError)
                continue;
            // A wait of 0 only asks, so the step does not block on the program.
            if (m_pTask == nullptr || m_pTask->WaitForTask(0)) {
                if (m_pTask == nullptr) {
                    Fail(XR_ASSERTION);
                    continue;
                }
                ProgramEnded();
                if (XStatLong(this, STAT_STATE) == kError)
                    continue;
            }
            return XR_OK;
        case kEnded:
            SampleData(kSampled | kOutputs);
            if (XStatLong(this, STAT_STATE) == kError)
                continue;
            if (!bExec) {
                for (XSHORT o : {OUT_DONE, OUT_BUSY, OUT_ERR})
                    XSetOutBool(this, o, false);
                XSetStatLong(this, STAT_STATE, kWait);
            }
            return XR_OK;
        case kReset:
            XSetOutBool(this, OUT_DONE, false);
            XSetOutBool(this, OUT_ERR, false);
            XAVSetError(GetOutAddr(OUT_ERRID), -1);
            XSetOutLong(this, OUT_RES, -1);
            XSetStatLong(this, STAT_SAMPLES, 0);
            XSetOutLong(this, OUT_ICNT, 0);
            XSetOutLong(this, OUT_OCNT, 0);
            if (m_pTask != nullptr)
                m_pTask->RequestStop();  // the worker ends the program's group and reaps it
            CloseFiles();
            // The stop was only requested; later steps in kResetting look for its end, and BUSY
            // stays as it is until then.
            XSetStatLong(this, STAT_STATE, kResetting);
            continue;
        case kResetting:
            if (m_pTask != nullptr && m_pTask->WaitForTask(0)) {
                XSetOutBool(this, OUT_BUSY, false);
                XSetOutLong(this, OUT_RES, m_pTask->GetResult());
                delete m_pTask;
                m_pTask = nullptr;
            }
            // The reset ends once RESET has fallen and the program is reaped: a later EXEC
            // never starts a second copy beside one that still runs.
            if (!XInBool(this, IN_RESET) && m_pTask == nullptr) {
                XSetOutBool(this, OUT_BUSY, false);
                XSetOutBool(this, OUT_ERR, false);
                XAVSetError(GetOutAddr(OUT_ERRID), 0);
                XSetStatLong(this, STAT_STATE, kOpen);
                continue;
            }
            return XR_OK;
        // Sets the outputs once and moves on; kErrorWait leaves them alone, so ERR and ERRID stay
        // readable until a reset.
        case kError:
            XSetOutBool(this, OUT_ERR, true);
            XSetOutBool(this, OUT_DONE, false);
            XSetOutBool(this, OUT_BUSY, false);
            XSetStatLong(this, STAT_STATE, kErrorWait);
            continue;
        case kErrorWait:
            if (XInBool(this, IN_RESET)) {
                XSetStatLong(this, STAT_STATE, kReset);
                continue;
            }
            return XR_OK;
        default:
            // A state written from outside: start over with the files.
            Fail(XR_INVALID_PARAM);
            continue;
        }
    }
    return XR_OK;
}

// Ends the program before closing the files, and waits for it as the destructor does.
XSHORT EPC::Exit()
{
    StopWorker();
    CloseFiles();
    return XR_OK;
}
