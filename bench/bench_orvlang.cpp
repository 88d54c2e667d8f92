// The programmable block's machine: cost of a counting loop (sum of 1..n) on the plain and
// on the debug machine, per instruction and per loop pass, next to the same loop in Lua 5.4's
// interpreter (a reference only this benchmark links) on the same machine.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstring>
#include <vector>

#include "program/OrvVm.h"

namespace {

constexpr int kN = 10000;
// Instructions of one loop pass: ld ld add st inc ld pushp le jnz.
constexpr int kPassInstructions = 9;

// sum = S[5], i = S[6]; the loop bound is the program word at 40.
std::vector<XDWORD> SumProgram()
{
    auto w = [](int op, int k) { return (static_cast<XDWORD>(op) << 16) | static_cast<uint16_t>(k); };
    std::vector<XDWORD> p(8, 0);
    p.insert(p.end(), {w(16, 0), w(1, 5), w(16, 1), w(1, 6)});
    const int loop = static_cast<int>(p.size());
    p.insert(p.end(), {w(9, 5), w(9, 6), w(64, 0), w(1, 5), w(24, 6), w(9, 6), w(17, 40), w(77, 0),
                       w(84, loop), w(82, 0)});
    p.resize(41, 0);
    p[40] = kN;
    return p;
}

void Machine(benchmark::State& state, bool bDebug)
{
    std::vector<XDWORD> prog = SumProgram();
    std::vector<XBYTE> stack(32 * kOrvCellSize), heap(32 * kOrvCellSize);
    for (auto _ : state) {
        OrvVm vm;
        vm.pProg = reinterpret_cast<XBYTE*>(prog.data());
        vm.nProg = static_cast<XLONG>(prog.size());
        vm.pStack = stack.data();
        vm.nStack = 32;
        vm.pHeap = heap.data();
        vm.nHeap = 32;
        vm.nLevel = bDebug ? 2 : 0;
        vm.pc = 8;
        vm.sp = 1;
        const XSHORT r = bDebug ? OrvRun<true>(vm) : OrvRun<false>(vm);
        if (r != XR_OK || vm.S(5).L() != kN * (kN + 1) / 2)
            state.SkipWithError("wrong result");
        benchmark::DoNotOptimize(vm.S(5).L());
    }
    state.counters["ns_per_pass"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kN,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_instruction"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kN * kPassInstructions,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_OrvPlain(benchmark::State& state) { Machine(state, false); }
void BM_OrvDebug(benchmark::State& state) { Machine(state, true); }

void BM_Lua54(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_dostring(L, "function sum(n) local s = 0 for i = 1, n do s = s + i end return s end");
    for (auto _ : state) {
        lua_getglobal(L, "sum");
        lua_pushinteger(L, kN);
        lua_call(L, 1, 1);
        if (lua_tointeger(L, -1) != static_cast<lua_Integer>(kN) * (kN + 1) / 2)
            state.SkipWithError("wrong result");
        lua_pop(L, 1);
    }
    lua_close(L);
    state.counters["ns_per_pass"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kN,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_OrvPlain);
BENCHMARK(BM_OrvDebug);
BENCHMARK(BM_Lua54);
