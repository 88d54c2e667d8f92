// Analog blocks of the basic library: ns per Main of each class with its signal inputs
// connected (the input update included), the library loaded as a plug-in through the
// registry. DER, AVG and EVAR run at windows of 10 and 10000 samples: their running sums make
// a step cost the same at both.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "BlockRig.h"
#include "streams/XArrVar.h"

namespace {

constexpr XSHORT kSources = 4;

// Fills a table from its default contents "[a b; c d]", column by column (element (r, k) of
// R rows is element r + k * R), as a configuration carries them.
void FillMatrix(_XABV* a, const XCHAR* text)
{
    std::vector<std::vector<double>> rows(1);
    std::string num;
    auto flush = [&] {
        if (!num.empty())
            rows.back().push_back(std::strtod(num.c_str(), nullptr));
        num.clear();
    };
    for (const XCHAR* p = text; *p != 0; ++p) {
        if (*p == u';') {
            flush();
            rows.emplace_back();
        } else if (*p == u' ' || *p == u'[' || *p == u']') {
            flush();
        } else {
            num += static_cast<char>(*p);
        }
    }
    flush();
    const XLONG R = static_cast<XLONG>(rows.size());
    for (XLONG r = 0; r < R; ++r)
        for (XLONG k = 0; k < static_cast<XLONG>(rows[r].size()); ++k) {
            _XAV v = XAVDefDouble(rows[r][k]);
            XArrSetItem(&v, a, r + k * R);
        }
}

// A source and one block of the class, its numeric signal inputs connected to the source
// (Boolean ones left at their defaults), its arrays given zeroed data; the window input n,
// when the class has one, set to nWindow before Init.
struct Setup : benchrig::BlockRig {
    Setup(const XCHAR* pszClass, XLONG nWindow) : BlockRig(pszClass, kSources, 1.0, 0.25, 0.001)
    {
        if (block == nullptr)
            return;
        for (XSHORT i = 0; i < block->GetArrCount(); ++i)
            if (const XCHAR* text = block->GetInitArrAddr(i)->pszDefault)
                FillMatrix(&arrs[i], text);
        for (XSHORT i = 0; i < block->GetInCount(); ++i) {
            const _XII* d = block->GetInitInAddr(i);
            if (IsDoubleSignal(i)) {
                Connect(i, static_cast<XSHORT>(i % kSources));
            } else if (std::u16string(d->pszName) == u"RUN" ) {
                XAVSetBool(&ins[i].xav, 1);
            } else if (std::u16string(d->pszName) == u"n" && nWindow > 0) {
                XDouble2AnyVar(&ins[i].xav, nWindow);
            }
        }
        ok = block->Init(0) == 0;
    }
};

void RunMain(benchmark::State& st, const XCHAR* pszClass)
{
    Setup s(pszClass, static_cast<XLONG>(st.range(0)));
    // A new input value every step, so that the sums and filters see a moving signal.
    benchrig::RunMainLoop(st, s, "BasicLib_T not loaded, block not created or Init failed",
                          [&](int k) { XAVSetDouble(&s.outs[0], (k & 1023) * 0.001); });
}

#define WINDOW_BENCH(C)                                         \
    void BM_##C(benchmark::State& st) { RunMain(st, u## #C); } \
    BENCHMARK(BM_##C)
#define ANALOG_BENCH(C) WINDOW_BENCH(C)->Arg(0)

ANALOG_BENCH(INTE);
ANALOG_BENCH(SINT);
ANALOG_BENCH(LPF);
ANALOG_BENCH(BPF);
ANALOG_BENCH(LC);
ANALOG_BENCH(LLC);
ANALOG_BENCH(DEL);
ANALOG_BENCH(DELM);
ANALOG_BENCH(VDEL);
ANALOG_BENCH(RLIM);
ANALOG_BENCH(SAT);
ANALOG_BENCH(SPIKE);
ANALOG_BENCH(CMP);
ANALOG_BENCH(SHLD);
ANALOG_BENCH(NSCL);
ANALOG_BENCH(DEMOD);
ANALOG_BENCH(SEL);
ANALOG_BENCH(SELQUAD);
ANALOG_BENCH(SELOCT);
ANALOG_BENCH(SELHEXD);
ANALOG_BENCH(SELU);
ANALOG_BENCH(SWU);
ANALOG_BENCH(SSW);
ANALOG_BENCH(SWR);
ANALOG_BENCH(RDFT);
// Operator, actuator and table-driven blocks (tables with their default contents).
ANALOG_BENCH(MCU);
ANALOG_BENCH(POUT);
ANALOG_BENCH(PWM);
ANALOG_BENCH(TSE);
ANALOG_BENCH(RLY);
ANALOG_BENCH(ARLY);
ANALOG_BENCH(CNDR);
ANALOG_BENCH(FLCU);
ANALOG_BENCH(PRGM);
// Window lengths 10 and 10000: constant cost; MINMAX scans its window (linear in n).
WINDOW_BENCH(DER)->Arg(10)->Arg(10000);
WINDOW_BENCH(AVG)->Arg(10)->Arg(10000);
WINDOW_BENCH(EVAR)->Arg(10)->Arg(10000);
WINDOW_BENCH(MINMAX)->Arg(10)->Arg(1000);

}  // namespace
