// Configuration load: ReadConfigFromFile of a configuration with 10 000 GAIN blocks (ten tasks
// of 1000) through the runtime's 10240-byte stream, against reading the same file's bytes
// through the same stream size (the floor: file access and the ring, without objects).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "ConfigBuilder.h"
#include "executive/XConfigFile.h"
#include "executive/XCore.h"
#include "startup/XStartup.h"

namespace {

// Both benchmarks share one instance, so the file is built and written only once. Every early
// return in the constructor leaves bOk false, and each benchmark tests that flag before it touches
// the path.
struct Fixture {
    std::string sPath;
    std::u16string path;
    long nBytes = 0;
    bool bOk = false;

    Fixture()
    {
        // mkstemp replaces the six X characters in place, which is why this is a writable array
        // and not a pointer to a literal. The file it creates only reserves the name, so its
        // descriptor is closed at once.
        char tmpl[] = "/tmp/orvbenchXXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd < 0)
            return;
        close(fd);
        sPath = tmpl;
        // Widens char by char, which is a correct UTF-16 conversion only because the path is plain
        // ASCII.
        path.assign(sPath.begin(), sPath.end());
        if (!InitCore(0) || orvcfg::LoadDemoLib() < 0)
            return;
        orvcfg::DemoShape shape;
        // 10 tasks of 1000 blocks give the 10 000 that the load benchmark reports as its "blocks"
        // counter; change them together.
        shape.nBoundTasks = 10;
        shape.nGainsPerTask = 1000;
        shape.bDriver = false;
        shape.bNested = false;
        XExecutive* ex = orvcfg::BuildDemoExec(shape);
        XLONG n = 0;
        bOk = ex != nullptr && WriteConfigToFile(path.c_str(), XCFG_STREAM_SIZE, ex, &n) == XR_OK;
        nBytes = n;
        delete ex;
    }
    ~Fixture()
    {
        ExitCore(0);
        if (!sPath.empty())
            unlink(sPath.c_str());
    }
};

Fixture& Get()
{
    // Constructed on the first call and destroyed at program exit, when the temporary file is
    // removed. The benchmarks call this ahead of their loops, which keeps the building out of the
    // measured time.
    static Fixture f;
    return f;
}

void BM_LoadConfig10000Blocks(benchmark::State& state)
{
    Fixture& f = Get();
    if (!f.bOk) {
        state.SkipWithError("configuration not written");
        return;
    }
    for (auto _ : state) {
        XExecutive* ex = nullptr;
        if (ReadConfigFromFile(f.path.c_str(), XCFG_STREAM_SIZE, &ex, 0, nullptr) != XR_OK) {
            state.SkipWithError("load failed");
            return;
        }
        // Lies inside the timed loop, so the figure covers destroying the 10 000 blocks as well as
        // loading them.
        delete ex;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.nBytes);
    state.counters["blocks"] = 10000;
}
BENCHMARK(BM_LoadConfig10000Blocks)->Unit(benchmark::kMillisecond);

void BM_ReadSameFileBytes(benchmark::State& state)
{
    Fixture& f = Get();
    if (!f.bOk) {
        state.SkipWithError("configuration not written");
        return;
    }
    std::vector<char> buf(XCFG_STREAM_SIZE);
    for (auto _ : state) {
        FILE* p = fopen(f.sPath.c_str(), "rb");
        size_t nTotal = 0, n = 0;
        // Asks for one byte less than the stream size, 10239 for a stream of 10240. A short last
        // read is still counted, and the following read returns 0 and ends the loop.
        while ((n = fread(buf.data(), 1, buf.size() - 1, p)) > 0)
            nTotal += n;
        fclose(p);
        benchmark::DoNotOptimize(nTotal);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.nBytes);
}
BENCHMARK(BM_ReadSameFileBytes)->Unit(benchmark::kMillisecond);

}  // namespace
