// libFuzzer target over the programmable block with its handle slots: random programs run by
// the block (cold Init, three periodic runs, Exit) with files and the data file in a scratch
// directory, on the plain or the debug machine.
//
// Input: byte 0 picks the debug level (0 to 3), the rest are the program's words
// (little-endian). Opens are limited to file kinds (the operand of every open keeps its low
// three bits), so that a random program never sends packets to random addresses; the sockets
// are tested on loopback by the unit tests. Nothing may crash, hang or leak a descriptor, and
// no file may appear outside the scratch directory.
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "BlockFixtures.h"
#include "executive/XCore.h"
#include "platform/XStrings.h"
#include "platform/XTimer.h"
#include "program/OrvLang.h"

namespace {

size_t Descriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// An access to a text data file by line index walks the file up to its line, and a write at a
// far index fills every line before it, up to the block's maximum of 256 KiB: while the block
// runs, the files an input grows are bounded more tightly (writes past 4 KiB fail), so that a
// program looping over such accesses up to its step limit stays a short run. The fuzzer's own log and artifacts are not: the bound holds only
// around the block's runs, and a deadly signal (or libFuzzer's timeout) lifts it before the
// report is written.
constexpr rlim_t kDataFileLimit = 1 << 12;
rlimit s_wide{}, s_small{};
struct sigaction s_prev[NSIG];

void Widen(int sig, siginfo_t* info, void* ctx)
{
    setrlimit(RLIMIT_FSIZE, &s_wide);
    const struct sigaction& p = s_prev[sig];
    if ((p.sa_flags & SA_SIGINFO) != 0 && p.sa_sigaction != nullptr) {
        p.sa_sigaction(sig, info, ctx);
    } else if (p.sa_handler != SIG_DFL && p.sa_handler != SIG_IGN && p.sa_handler != nullptr) {
        p.sa_handler(sig);
    } else {
        sigaction(sig, &p, nullptr);
        raise(sig);
    }
}

std::string Scratch()
{
    char dir[] = "/tmp/orvlang_fuzz_XXXXXX";
    if (mkdtemp(dir) == nullptr)
        std::abort();
    std::u16string u;
    for (const char* p = dir; *p != 0; ++p)
        u += static_cast<char16_t>(*p);
    xstrcpy(g_sDataPath, XCORE_PATH_SIZE, u.c_str());
    // A manual clock that only the program's sleeps move: nothing really sleeps, and a run's
    // sleeps end it once they have taken its period.
    static double s_dNow = 5000.0;
    SetCurrentTimeHook([] { return s_dNow; });
    SetTaskSleepHook([](XDWORD ms) { s_dNow += ms; });
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &s_wide);
    s_small = rlimit{kDataFileLimit, s_wide.rlim_max};
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM}) {
        struct sigaction sa {};
        sa.sa_sigaction = Widen;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, &s_prev[sig]);
    }
    static std::string s_path = dir;
    std::atexit([] { std::filesystem::remove_all(s_path); });
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string s_dir = Scratch();
    if (size < 1)
        return 0;
    std::vector<XDWORD> prog(std::min<size_t>((size - 1) / 4, 256));
    if (!prog.empty())
        std::memcpy(prog.data(), data + 1, prog.size() * 4);
    for (XDWORD& w : prog)
        if ((w >> 16) == 176)
            w &= 0xFFFF0007u;
    const size_t nFds = Descriptors();
    {
        TestSeq seq(u"Task", XCF_EXECUTABLE | XCF_SEQUENCE);
        ORVLANG* b = new ORVLANG();
        b->SetBlockName(u"P");
        seq.AllocateBlockArray(1);
        seq.AddBlock(b);
        b->SetOwnerSeq(&seq);
        seq.Allocate(b->GetInCount(), b->GetOutCount(), b->GetStatCount(), b->GetArrCount());
        seq.m_dPeriod = 0.01;
        std::vector<std::vector<XBYTE>> mem;
        for (XSHORT i = 0; i < b->GetArrCount(); ++i) {
            _XABV* a = b->GetArrAddr(i);
            if (i == ORVLANG::ARR_PROGRAM) {
                a->lByteSize = static_cast<XLONG>(prog.size() * 4);
                a->lHead = a->lByteSize;
                a->lTail = 0;
            }
            mem.emplace_back(static_cast<size_t>(a->lByteSize) + 1);
            a->pData = mem.back().data();
        }
        if (!prog.empty())
            std::memcpy(b->GetArrAddr(ORVLANG::ARR_PROGRAM)->pData, prog.data(), prog.size() * 4);
        XAVSetLong(&b->GetInAddr(ORVLANG::IN_DEBUG)->xav, data[0] & 3);
        AssignAnyVarString(&b->GetInAddr(ORVLANG::IN_FNAME)->xav, u"f.dat");
        setrlimit(RLIMIT_FSIZE, &s_small);
        b->Init(0);
        for (int i = 0; i < 3; ++i)
            b->Main();
        b->Exit();
        setrlimit(RLIMIT_FSIZE, &s_wide);
    }
    if (Descriptors() != nFds)
        std::abort();  // a slot left open
    for (const auto& e : std::filesystem::directory_iterator(s_dir))
        std::filesystem::remove_all(e.path());
    return 0;
}
