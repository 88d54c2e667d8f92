// What the coupling blocks read of their masters and write into their slave (see McCouple.h).
#include <cmath>

#include "McCouple.h"

namespace {
using Ax = OM_Axis;
}  // namespace

// Sums the master motion a slave follows for row k, with k = 0 as the current row and 1 and 2 as
// the next two ticks. The position is absolute because ST_S0 is added; velocity and acceleration
// need no base. McGearIn applies its ratio to the result afterwards.
McSva McMasterSide(const OM_Axis* master, const OM_Axis* slave, int k)
{
    // Rows lie four statics apart in both the main and the second set, so k = 2 reads offset 8.
    // Changing that layout breaks this index arithmetic.
    const XSHORT row = static_cast<XSHORT>(4 * k);
    McSva m{master->St(Ax::ST_S0) + master->St(static_cast<XSHORT>(Ax::ST_S + row)),
            master->St(static_cast<XSHORT>(Ax::ST_V + row)), master->St(static_cast<XSHORT>(Ax::ST_A + row))};
    auto add = [&](const OM_Axis* ax) {
        m.s += ax->St(static_cast<XSHORT>(Ax::ST_S2 + row));
        m.v += ax->St(static_cast<XSHORT>(Ax::ST_V2 + row));
        m.a += ax->St(static_cast<XSHORT>(Ax::ST_A2 + row));
    };
    if (master->Buf() & MCB_SUPERIMPOSED)
        add(master);
    // The phase offset is stored in the slave's second set but counts as master motion, so a gear
    // ratio scales it too.
    if (slave->Buf() & MCB_PHASING)
        add(slave);
    return m;
}

double McMasterPos(const OM_Axis* master, const OM_Axis* slave, int k)
{
    const XSHORT row = static_cast<XSHORT>(4 * k);
    double s = master->St(Ax::ST_S0) + master->St(static_cast<XSHORT>(Ax::ST_S + row));
    if (master->Buf() & MCB_SUPERIMPOSED)
        s += master->St(static_cast<XSHORT>(Ax::ST_S2 + row));
    if (slave->Buf() & MCB_PHASING)
        s += slave->St(static_cast<XSHORT>(Ax::ST_S2 + row));
    return s;
}

// Indexes are shifted by one: pRows[0] receives row 1 and pRows[1] row 2, so the caller must
// provide two elements.
void McMasterRows(const OM_Axis* master, const OM_Axis* slave, McSva* pRows)
{
    const double s0 = master->St(Ax::ST_S0);
    pRows[0] = McSva{s0 + master->St(Ax::ST_S_T1), master->St(Ax::ST_V_T1), master->St(Ax::ST_A_T1)};
    pRows[1] = McSva{s0 + master->St(Ax::ST_S_T2), master->St(Ax::ST_V_T2), master->St(Ax::ST_A_T2)};
    auto add = [&](const OM_Axis* ax) {
        pRows[0].s += ax->St(Ax::ST_S2_T1);
        pRows[0].v += ax->St(Ax::ST_V2_T1);
        pRows[0].a += ax->St(Ax::ST_A2_T1);
        pRows[1].s += ax->St(Ax::ST_S2_T2);
        pRows[1].v += ax->St(Ax::ST_V2_T2);
        pRows[1].a += ax->St(Ax::ST_A2_T2);
    };
    if (master->Buf() & MCB_SUPERIMPOSED)
        add(master);
    if (slave->Buf() & MCB_PHASING)
        add(slave);
}

bool McWithinSystem(const OM_Axis* slave, const McSva& c)
{
    const bool bLinear = XInLong(slave, Ax::IN_AXIS_TYPE) == 1;
    // A NaN velocity or acceleration fails its comparison. Position needs the explicit finite
    // test, since a non-linear axis skips the range check.
    return std::fabs(c.v) <= slave->In(Ax::IN_V_SYS) &&
           std::fabs(c.a) <= std::fmax(slave->In(Ax::IN_A_SYS), slave->In(Ax::IN_D_SYS)) && std::isfinite(c.s) &&
           (!bLinear || (c.s >= slave->In(Ax::IN_MIN_POS) && c.s <= slave->In(Ax::IN_MAX_POS)));
}

// Takes s relative to ST_S0, unlike the absolute positions McMasterSide returns.
void McSetRow(OM_Axis* ax, int k, double s, double v, double a)
{
    const XSHORT row = static_cast<XSHORT>(4 * k);
    ax->SetSt(static_cast<XSHORT>(Ax::ST_S + row), s);
    ax->SetSt(static_cast<XSHORT>(Ax::ST_V + row), v);
    ax->SetSt(static_cast<XSHORT>(Ax::ST_A + row), a);
}

// Moves row 0's position into the base while each row's absolute position stays the same: base 100
// with rows 5, 6, 7 becomes base 105 with rows 0, 1, 2.
void McRebase(OM_Axis* ax)
{
    const double s = ax->St(Ax::ST_S);
    ax->SetSt(Ax::ST_S0, ax->St(Ax::ST_S0) + s);
    ax->SetSt(Ax::ST_S_T1, ax->St(Ax::ST_S_T1) - s);
    ax->SetSt(Ax::ST_S_T2, ax->St(Ax::ST_S_T2) - s);
    ax->SetSt(Ax::ST_S, 0.0);
}

void McCoupleBlend(OM_Axis* ax, McEntry entry, double e, XLONG mode)
{
    if (entry != McEntry::NEXT && entry != McEntry::NN)
        return;
    if (e != 0.0 || (mode != MC_BLENDING_HIGH && mode != MC_BLENDING_PREVIOUS)) {
        McSlotBlend(ax, entry, e, std::fabs(e), mode);
        return;
    }
    // An entry at rest: "high" and "previous" keep the command's own end velocity p. Blending
    // "previous" against a unit velocity of either sense gives p for the sense that p has.
    const XSHORT st = entry == McEntry::NEXT ? Ax::ST_VF : Ax::ST_VF_N;
    const double E = ax->St(st);
    McSlotBlend(ax, entry, 1.0, 1.0, MC_BLENDING_PREVIOUS);
    if (ax->St(st) == 0.0) {
        // The first attempt overwrote the end velocity, so it is put back before trying the
        // negative sense.
        ax->SetSt(st, E);
        McSlotBlend(ax, entry, -1.0, 1.0, MC_BLENDING_PREVIOUS);
    }
}

bool McPeriodConflict(double T, const OM_Axis* ax)
{
    return McAxisPeriodDiffers(T, ax);
}

XLONG McSlaveStateCode(const OM_Axis* ax)
{
    const XLONG st = ax->State();
    if (st == MC_DISABLED || st == MC_HOMING || st == MC_STOPPING)
        return XR_MC_AXIS_STATE;
    if (st == MC_ERRORSTOP) {
        const XLONG err = ax->StL(Ax::ST_ERR);
        // An error stop without a code of -100 or below still reports a failure, so a stored 0
        // cannot pass as XR_OK.
        return err <= -100 ? err : XR_MC_FAILURE;
    }
    return XR_OK;
}
