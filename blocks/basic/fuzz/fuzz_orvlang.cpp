// libFuzzer target over the programmable block's machine: random programs run by the plain
// and by the debug machine on the same memory.
//
// Input: byte 0 picks the debug level (0, 2 or 3), byte 1 the stack pointer and byte 2 the
// program counter to start from; the rest are the program's words (little-endian), which
// also give the first stack cells their types and values. Neither machine may crash, hang
// or touch memory outside its arrays; a program the debug machine runs to a normal end must
// give the plain machine the same end and the same memory (both runs see the same random
// numbers and the same millisecond counter; a program that reads the clock (186) is not
// compared).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/XRand.h"
#include "platform/XTimer.h"
#include "program/OrvVm.h"

namespace {

constexpr XLONG kCells = 24;
constexpr XLONG kSteps = 20000;  // enough for any seed; endless loops end at the limit

struct Memory {
    std::vector<XDWORD> prog;
    std::vector<XBYTE> stack = std::vector<XBYTE>(kCells * kOrvCellSize);
    std::vector<XBYTE> heap = std::vector<XBYTE>(kCells / 2 * kOrvCellSize);
    OrvVm vm;

    void Bind(int level, XLONG pc, XLONG sp)
    {
        vm.pProg = prog.empty() ? nullptr : reinterpret_cast<XBYTE*>(prog.data());
        vm.nProg = static_cast<XLONG>(prog.size());
        vm.pStack = stack.data();
        vm.nStack = kCells;
        vm.pHeap = heap.data();
        vm.nHeap = kCells / 2;
        vm.nLevel = level;
        vm.pc = pc;
        vm.sp = sp;
        vm.nStepLimit = kSteps;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static const int s_aLevels[] = {0, 2, 3, 2};
    const int level = s_aLevels[data[0] & 3];
    const XLONG sp = data[1] % kCells;
    Memory a;
    a.prog.resize(std::min<size_t>((size - 3) / 4, 512));
    if (!a.prog.empty())
        std::memcpy(a.prog.data(), data + 3, a.prog.size() * 4);
    const XLONG pc = a.prog.empty() ? 0 : data[2] % static_cast<XLONG>(a.prog.size());
    for (size_t i = 0; i < a.prog.size() && i < static_cast<size_t>(kCells); ++i) {
        OrvCell c = {a.stack.data() + i * kOrvCellSize};
        c.SetType(static_cast<XWORD>((a.prog[i] >> 16) & 0xF0FF));
        c.SetL(static_cast<XLONG>(a.prog[i]));
    }
    Memory b = a;
    a.Bind(level, pc, sp);
    b.Bind(level, pc, sp);
    static const auto s_init = SetCurrentTimeHook([] { return 123456.0; });
    (void)s_init;
    XSRand(0);
    const XSHORT rPlain = OrvRun<false>(a.vm);
    XSRand(0);
    const XSHORT rDebug = OrvRun<true>(b.vm);
    const bool bClock = std::any_of(a.prog.begin(), a.prog.end(), [](XDWORD w) { return (w >> 16) == 186; });
    if (level != 0 && rDebug == XR_OK && !bClock) {
        if (rPlain != XR_OK || a.stack != b.stack || a.heap != b.heap || a.vm.pc != b.vm.pc ||
            a.vm.sp != b.vm.sp || a.vm.lp0 != b.vm.lp0 || a.vm.ep1 != b.vm.ep1)
            std::abort();
    }
    return 0;
}
