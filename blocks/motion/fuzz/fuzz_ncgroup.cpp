// libFuzzer target of the NC program block on an axes group.
//
// The input is the main program (0001.nc) and also program 2 (0002.nc, so that M98 P2 runs it
// as a subprogram) in a data directory of its own. MotionLib_T's OM_AxesGroup, three OM_Axis
// and an OM_Gcode run it in a 10 ms sequence for at most 600 ticks, until the block shows Done
// or an error, then Execute falls. The tool radii are 0.25 per D number, so that programs with
// G41 and G42 run compensated. Every Main of the block must return 0, every commanded
// position of the axes must be a number, Done and Error exclude each other and Error comes
// with an error code; after Execute falls the block must be armed again. Any crash, sanitizer
// report or broken rule is a finding.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "BlockFixtures.h"
#include "axis/McAxis.h"
#include "common/XArrValue.h"
#include "executive/XCore.h"
#include "gcode/McGcode.h"
#include "group/McAxesGroup.h"
#include "registry/GRegistry.h"

namespace {

void Check(bool b)
{
    if (!b)
        std::abort();
}

class Task : public XBlockCont {
public:
    XSHORT FindClass(GRegistry*) override { return -200; }
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"SYSTEM"; }
    XWORD GetClassFlags() override { return XCF_EXECUTABLE | XCF_SEQUENCE; }
    double GetPeriod() override { return 0.01; }
    XSHORT Init(XBYTE) override { return 0; }
    XSHORT Main() override { return 0; }
    XSHORT Exit() override { return 0; }
};

using G = OM_AxesGroup;
using Ax = OM_Axis;
using B = OM_Gcode;

struct Machine {
    Machine()
    {
        char tmpl[] = "/tmp/orv_ncfuzz_XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        dir = tmpl;
        const std::u16string wide(dir.begin(), dir.end());
        std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, g_sDataPath);
        SetPluginDirectory(nullptr);
        if (g_Registry.LoadAndRegisterModule(u"MotionLib", u"MotionLib_T", 0) < 0)
            return;
        g_Registry.Lock();
        group = dynamic_cast<XBlock*>(g_Registry.NewInstance(u"OM_AxesGroup"));
        for (XBlock*& a : axes)
            a = dynamic_cast<XBlock*>(g_Registry.NewInstance(u"OM_Axis"));
        nc = dynamic_cast<XBlock*>(g_Registry.NewInstance(u"OM_Gcode"));
        g_Registry.Unlock();
        XBlock* all[] = {group, nc, axes[0], axes[1], axes[2]};
        task.AllocateBlockArray(5);
        for (size_t i = 0; i < 5; ++i) {
            if (all[i] == nullptr)
                return;
            task.AddBlock(all[i]);
            all[i]->SetOwnerSeq(&task);
            pins[i].Give(all[i]);
        }
        ok = true;
    }
    ~Machine()
    {
        if (!dir.empty()) {
            std::remove((dir + "/0001.nc").c_str());
            std::remove((dir + "/0002.nc").c_str());
            rmdir(dir.c_str());
        }
    }
    static void In(XBlock* b, XSHORT i, double v) { XSetPinDouble(&b->GetInAddr(i)->xav, v); }
    // A cold start of every block: the group of three axes at rest at 0, in Standby.
    void Reset()
    {
        const struct {
            XSHORT in;
            double v;
        } ax[] = {{Ax::IN_MAX_POS, 1e4},  {Ax::IN_MIN_POS, -1e4}, {Ax::IN_SW_LIM_POS, 1e3}, {Ax::IN_SW_LIM_NEG, -1e3},
                  {Ax::IN_V_SYS, 100.0},  {Ax::IN_V_APPL, 50.0}, {Ax::IN_A_SYS, 2000.0},  {Ax::IN_A_APPL, 1000.0},
                  {Ax::IN_D_SYS, 2000.0}, {Ax::IN_D_APPL, 1000.0}};
        for (XBlock* a : axes)
            for (const auto& p : ax)
                In(a, p.in, p.v);
        const struct {
            XSHORT in;
            double v;
        } gin[] = {{G::IN_MCS, 3}, {G::IN_ACS, 3}, {G::IN_POS, 3}, {G::IN_VEL, 50}, {G::IN_ACC, 1000}};
        for (const auto& p : gin)
            In(group, p.in, p.v);
        XAVSetRef(&nc->GetInAddr(B::IN_GROUP)->xav, group);
        In(nc, B::IN_MAIN, 1);
        In(nc, B::IN_EXEC, 0);
        Check(group->Init(0) == 0 && nc->Init(0) == 0);
        double* radius = XArrItemD(nc->GetArrAddr(B::ARR_CUTTER), 0);
        for (int d = 0; d < B::kTable; ++d)
            radius[d] = 0.25 * (d + 1);
        for (int i = 0; i < 3; ++i) {
            Check(axes[i]->Init(0) == 0);
            *reinterpret_cast<void**>(group->GetArrAddr(G::ARR_AXES)->pData + i * sizeof(void*)) = axes[i];
            XSetStatLong(axes[i], Ax::ST_STATE, MC_STANDSTILL);
        }
        XSetStatLong(group, G::ST_STATE, MC_STANDSTILL);
    }
    XSHORT Tick()
    {
        group->Main();
        const XSHORT r = nc->Main();
        for (XBlock* a : axes)
            a->Main();
        return r;
    }
    bool Out(XSHORT o) const { return XOutBool(nc, o); }

    std::string dir;
    Task task;
    XBlock* group = nullptr;
    XBlock* nc = nullptr;
    XBlock* axes[3] = {};
    PinMemory pins[5];
    bool ok = false;
};

void Write(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    Check(f != nullptr);
    Check(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Machine m;
    Check(m.ok);
    Write(m.dir + "/0001.nc", data, size);
    Write(m.dir + "/0002.nc", data, size);
    m.Reset();
    Machine::In(m.nc, B::IN_EXEC, 1);
    for (int k = 0; k < 600; ++k) {
        Check(m.Tick() == 0);
        for (XBlock* a : m.axes)
            Check(std::isfinite(XOutDouble(a, Ax::OUT_POS)));
        const bool bDone = m.Out(B::OUT_DONE), bError = m.Out(B::OUT_ERROR);
        Check(!(bDone && bError));
        if (bError)
            Check(XOutLong(m.nc, B::OUT_ERROR_ID) < -99);
        if (bDone || bError || m.Out(B::OUT_ABORTED))
            break;
    }
    Machine::In(m.nc, B::IN_EXEC, 0);
    m.Tick();
    if (!m.Out(B::OUT_BUSY))  // a program still running goes on to its end
        Check(XStatLong(m.nc, B::ST_INIT) == 1);
    return 0;
}
