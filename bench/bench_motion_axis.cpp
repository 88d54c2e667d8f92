// The axis block of the motion library: ns per Main of OM_Axis (input update included), the
// library loaded as a plug-in through the registry, with every supervision enabled: while
// disabled (following the drive), driven by a move (row 2 written every cycle as a driving
// block does), and coasting without a driving block.
#include <benchmark/benchmark.h>

#include "BlockRig.h"
#include "McAxis.h"

namespace {

struct Setup : benchrig::BlockRig {
    Setup() : BlockRig(u"OM_Axis", 1, 0.0, 0.0, 0.001, u"MotionLib", u"MotionLib_T")
    {
        if (block == nullptr)
            return;
        ax = static_cast<OM_Axis*>(block);  // made by the class name OM_Axis
        const struct {
            XSHORT in;
            double v;
        } params[] = {{OM_Axis::IN_MAX_POS, 1e6},  {OM_Axis::IN_MIN_POS, -1e6}, {OM_Axis::IN_SW_LIM_POS, 9e5},
                      {OM_Axis::IN_SW_LIM_NEG, -9e5}, {OM_Axis::IN_V_SYS, 2.0},  {OM_Axis::IN_V_APPL, 1.0},
                      {OM_Axis::IN_A_SYS, 4.0},    {OM_Axis::IN_A_APPL, 1.0},  {OM_Axis::IN_D_SYS, 4.0},
                      {OM_Axis::IN_D_APPL, 1.0},   {OM_Axis::IN_MAX_LAG, 1e6}, {OM_Axis::IN_EN_LIM_POS, 1},
                      {OM_Axis::IN_EN_LIM_NEG, 1}, {OM_Axis::IN_EN_LAG, 1}};
        for (const auto& p : params)
            XSetPinDouble(&ins[p.in].xav, p.v);
        ok = block->Init(0) == 0 && block->Main() == 0;
    }
    OM_Axis* ax = nullptr;
    bool ok = false;
};

enum Mode { kDisabled, kDriven, kCoasting };

void BM_AxisMain(benchmark::State& st)
{
    Setup s;
    if (!s.ok) {
        st.SkipWithError("MotionLib_T not loaded, block not created or Init failed");
        return;
    }
    const Mode mode = static_cast<Mode>(st.range(0));
    const double v = 0.5, T = 0.001;
    char mover = 0;
    if (mode != kDisabled) {
        s.ax->SetStL(OM_Axis::ST_STATE, MC_DISCRETE);
        s.ax->SetSt(OM_Axis::ST_V_T1, v);
        s.ax->SetSt(OM_Axis::ST_V_T2, v);
    }
    XSHORT r = 0;
    double pos = 0.0;
    for (auto _ : st) {
        if (mode == kDriven) {
            // The driving block's part: a rebased row 2 at constant velocity.
            s.ax->SetStRef(OM_Axis::ST_ACT_MOVE, &mover);
            pos += v * T;
            if (pos > 1.0)
                pos = 0.0;
            s.ax->SetSt(OM_Axis::ST_S_T2, pos);
            s.ax->SetSt(OM_Axis::ST_V_T2, v);
        }
        r |= s.block->Main();
        benchmark::DoNotOptimize(s.outs[1]);
    }
    if (r != 0 || (mode == kCoasting && s.ax->State() != MC_CONTINUOUS))
        st.SkipWithError("Main failed or the axis left its state");
}
BENCHMARK(BM_AxisMain)->Arg(kDisabled)->Arg(kDriven)->Arg(kCoasting)->ArgNames({"disabled0_driven1_coasting2"});

}  // namespace
