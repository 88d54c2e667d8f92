// Item model: symbol path to identifier and back in configurations of 10 000 blocks, and one
// read pass of a group of 100 items, against reading the same 100 values directly.
//
// Two shapes of 10 000 GAIN blocks: 100 tasks of 100 blocks (the blocks a path names are
// searched among 100 siblings), and one task of 10 000 blocks (the worst case of the linear
// search the path grammar implies: the last block of the task). Paths are drawn with a fixed
// seed.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "ConfigBuilder.h"
#include "executive/XCore.h"
#include "items/DBrowser.h"
#include "items/DGroup.h"
#include "items/DNamesAndIDs.h"
#include "startup/XStartup.h"
#include "platform/XStrings.h"

namespace {

struct Shape {
    XSHORT nTasks;
    XSHORT nBlocks;
};

struct Fixture {
    bool bOk = false;
    Fixture() { bOk = InitCore(0) && orvcfg::LoadDemoLib() >= 0; }
    ~Fixture()
    {
        LockExecs();
        delete g_pActExec;
        g_pActExec = nullptr;
        UnlockExecs();
        ExitCore(0);
    }
    // Makes a configuration of that shape active (built once per shape).
    bool Use(Shape s)
    {
        if (!bOk)
            return false;
        if (s.nTasks == cur.nTasks && s.nBlocks == cur.nBlocks)
            return true;
        orvcfg::DemoShape shape;
        shape.nLevels = 1;
        shape.nBoundTasks = s.nTasks;
        shape.nGainsPerTask = s.nBlocks;
        shape.bDriver = false;
        shape.bNested = false;
        shape.bUnboundTask = false;
        shape.bQuickTask = false;
        XExecutive* ex = orvcfg::BuildDemoExec(shape);
        if (ex == nullptr)
            return false;
        LockExecs();
        delete g_pActExec;
        g_pActExec = ex;
        UnlockExecs();
        cur = s;
        return true;
    }
    Shape cur{0, 0};
};

Fixture& Get()
{
    static Fixture f;
    return f;
}

std::u16string Path(int t, int b, const char* pin)
{
    std::string s = "Task" + std::to_string(t) + ".G" + std::to_string(b) + pin;
    return std::u16string(s.begin(), s.end());
}

std::vector<std::u16string> RandomPaths(Shape s, const char* pin)
{
    std::mt19937 rng(12345);
    std::vector<std::u16string> v;
    for (int i = 0; i < 256; ++i)
        v.push_back(Path(static_cast<int>(rng() % s.nTasks), static_cast<int>(rng() % s.nBlocks), pin));
    return v;
}

void PathToId(benchmark::State& state, Shape s, bool bLast)
{
    Fixture& f = Get();
    if (!f.Use(s)) {
        state.SkipWithError("configuration not built");
        return;
    }
    std::vector<std::u16string> paths =
        bLast ? std::vector<std::u16string>{Path(s.nTasks - 1, s.nBlocks - 1, ":u")} : RandomPaths(s, ":u");
    DBrowser b(256);
    DItemID id;
    void* obj = nullptr;
    size_t i = 0;
    for (auto _ : state) {
        XSHORT r = b.FindExactSymbol(paths[i++ % paths.size()].c_str(), &id, &obj);
        benchmark::DoNotOptimize(r);
        if (r != 9)
            state.SkipWithError("lookup failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PathToId_100x100_Random(benchmark::State& st) { PathToId(st, {100, 100}, false); }
void BM_PathToId_100x100_Last(benchmark::State& st) { PathToId(st, {100, 100}, true); }
void BM_PathToId_1x10000_Random(benchmark::State& st) { PathToId(st, {1, 10000}, false); }
void BM_PathToId_1x10000_Last(benchmark::State& st) { PathToId(st, {1, 10000}, true); }

void BM_IdToPath_100x100(benchmark::State& state)
{
    Fixture& f = Get();
    Shape s{100, 100};
    if (!f.Use(s)) {
        state.SkipWithError("configuration not built");
        return;
    }
    DBrowser b(256);
    std::vector<DItemID> ids;
    for (const std::u16string& p : RandomPaths(s, ":u")) {
        DItemID id;
        void* obj = nullptr;
        b.FindExactSymbol(p.c_str(), &id, &obj);
        ids.push_back(id);
    }
    XCHAR* name = nullptr;
    size_t i = 0;
    for (auto _ : state) {
        XSHORT r = b.FindItemName(&ids[i++ % ids.size()], &name);
        benchmark::DoNotOptimize(r);
    }
    deletestr(name);
    state.SetItemsProcessed(state.iterations());
}

// A group of 100 items (inputs and outputs of random blocks in 100 tasks), one read pass,
// against copying the same 100 values without the item model.
void BM_GroupRead100(benchmark::State& state)
{
    Fixture& f = Get();
    Shape s{100, 100};
    if (!f.Use(s)) {
        state.SkipWithError("configuration not built");
        return;
    }
    DBrowser b(256);
    DNamesAndIDs list(&b);
    std::vector<std::u16string> paths = RandomPaths(s, ":y");
    paths.resize(100);
    for (const std::u16string& p : paths)
        list.AddItem(p.c_str(), nullptr);
    list.ConvertNamesToIDs();
    DGroup g(&b, 1, 100);
    if (g.AddAllItems(&list) != 0) {
        state.SkipWithError("group not resolved");
        return;
    }
    for (auto _ : state) {
        XSHORT r = g.ReadOrWriteValues(0);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

void BM_DirectRead100(benchmark::State& state)
{
    Fixture& f = Get();
    Shape s{100, 100};
    if (!f.Use(s)) {
        state.SkipWithError("configuration not built");
        return;
    }
    DBrowser b(256);
    std::vector<_XAV*> src;
    for (const std::u16string& p : RandomPaths(s, ":y")) {
        DItemID id;
        void* obj = nullptr;
        b.FindExactSymbol(p.c_str(), &id, &obj);
        src.push_back(static_cast<_XAV*>(obj));
    }
    src.resize(100);
    std::vector<_XAV> dst(100);
    for (auto _ : state) {
        for (size_t i = 0; i < 100; ++i)
            CopyAnyVar(&dst[i], src[i]);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

}  // namespace

BENCHMARK(BM_PathToId_100x100_Random);
BENCHMARK(BM_PathToId_100x100_Last);
BENCHMARK(BM_PathToId_1x10000_Random);
BENCHMARK(BM_PathToId_1x10000_Last);
BENCHMARK(BM_IdToPath_100x100);
BENCHMARK(BM_GroupRead100);
BENCHMARK(BM_DirectRead100);
