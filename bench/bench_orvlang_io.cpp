// The programmable block's file and socket instructions, each run of the block's Main next to
// the same system calls made directly: 8 bytes written to a file and the position set back
// (write, setpar), and an 8-byte UDP round trip on loopback (write on one slot, read on the
// other).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BlockRig.h"
#include "executive/XCore.h"
#include "platform/OSSocket.h"
#include "platform/XStrings.h"
#include "../blocks/basic/tests/OrvAsm.h"

namespace {

std::string TempDir()
{
    char dir[] = "/tmp/orvlang_bench_XXXXXX";
    return mkdtemp(dir) != nullptr ? dir : "/tmp";
}

// The rig's block with a program of its own (the array resized to it).
void Load(benchrig::BlockRig& rig, const std::string& text)
{
    const std::vector<XDWORD> w = orvtest::Assemble(text);
    _XABV& a = rig.arrs[0];
    rig.data.emplace_back(w.size() / 2 + 1);
    a.pData = reinterpret_cast<XBYTE*>(rig.data.back().data());
    a.lByteSize = a.lHead = static_cast<XLONG>(w.size() * 4);
    a.lTail = 0;
    std::memcpy(a.pData, w.data(), w.size() * 4);
}

XLONG Cell(benchrig::BlockRig& rig, int i)
{
    XLONG v;
    std::memcpy(&v, rig.arrs[1].pData + i * 12 + 4, 4);
    return v;
}

void BM_OrvFileWrite(benchmark::State& st)
{
    const std::string dir = TempDir();
    std::u16string u(dir.begin(), dir.end());
    xstrcpy(g_sDataPath, XCORE_PATH_SIZE, u.c_str());
    benchrig::BlockRig rig(u"ORVLANG", 0, 0, 0, 0.01);
    if (rig.block == nullptr) {
        st.SkipWithError("no ORVLANG");
        return;
    }
    Load(rig, "call main; call init; ret; ret; .org 8; init: open 3; st 10; pushk 0; st 16; pushk 0; st 17; ret; "
              "main: pushk 8; pushk 20; ld 10; write; st 11; pushk 0; pushk 16; ld 10; setpar; st 12; ret");
    rig.ok = rig.block->Init(0) == XR_OK && Cell(rig, 10) == 1;
    benchrig::RunMainLoop(st, rig, "no file slot", [](int) {});
    rig.block->Exit();
    std::filesystem::remove_all(dir);
    g_sDataPath[0] = 0;
}

void BM_CFileWrite(benchmark::State& st)
{
    const std::string dir = TempDir();
    const int fd = open((dir + "/c.dat").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    char buf[8] = {};
    for (auto _ : st) {
        benchmark::DoNotOptimize(write(fd, buf, 8));
        benchmark::DoNotOptimize(lseek(fd, 0, SEEK_SET));
    }
    close(fd);
    std::filesystem::remove_all(dir);
}

void BM_OrvUdpRoundTrip(benchmark::State& st)
{
    benchrig::BlockRig rig(u"ORVLANG", 0, 0, 0, 0.01);
    if (rig.block == nullptr) {
        st.SkipWithError("no ORVLANG");
        return;
    }
    // Slot A (S10) bound on loopback; slot B (S11) connected to A once its port is known
    // (word 600); every run sends 8 bytes on B and receives them on A.
    Load(rig, "call main; call init; ret; ret; .org 8; "
              "init: pushk 0; pushk 0; pushk 0; pushp 601; open 64; st 10; pushk 0; st 11; ret; "
              "main: ld 11; jnz ready; pushp 600; pushp 601; pushk 0; pushp 601; open 64; st 11; "
              "ready: pushk 8; pushk 20; ld 11; write; st 12; pushk 8; pushk 20; ld 10; read; st 13; ret; "
              ".org 600; .word 0; .word 0x7F000001");
    if (rig.block->Init(0) != XR_OK || Cell(rig, 10) != 1) {
        st.SkipWithError("no socket slot");
        return;
    }
    XLONG fd;
    std::memcpy(&fd, rig.arrs[4].pData + 4, 4);
    const XDWORD port = static_cast<XDWORD>(OSSockLocalPort(fd));
    std::memcpy(rig.arrs[0].pData + 600 * 4, &port, 4);
    rig.ok = true;
    benchrig::RunMainLoop(st, rig, "no socket slot", [](int) {});
    if (Cell(rig, 13) != 8)
        st.SkipWithError("round trip lost");
    rig.block->Exit();
}

void BM_CUdpRoundTrip(benchmark::State& st)
{
    const int a = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const int b = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(a, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t n = sizeof sa;
    getsockname(a, reinterpret_cast<sockaddr*>(&sa), &n);
    connect(b, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    char buf[8] = {};
    for (auto _ : st) {
        benchmark::DoNotOptimize(send(b, buf, 8, MSG_NOSIGNAL));
        benchmark::DoNotOptimize(recv(a, buf, 8, 0));
    }
    close(a);
    close(b);
}

}  // namespace

BENCHMARK(BM_OrvFileWrite);
BENCHMARK(BM_CFileWrite);
BENCHMARK(BM_OrvUdpRoundTrip);
BENCHMARK(BM_CUdpRoundTrip);
