// Status blocks of an axes group.
#include "McGroupStatus.h"

#include <cmath>
#include <cstring>

#include "blocks/XBlockDefCycle.h"

// Lets a program read a group's state, error code, position, velocity, acceleration and product
// frame without commanding it. Each Step hands a lambda to Read, which resolves the group, applies
// the enable rule and turns the lambda's return code into the common outputs, so a lambda only
// fills its own values. Axis values come straight from the member axes. Machine values are the
// group's current sample, and product values are that sample seen through the frame, both fetched
// by StateIn.
template class XBlockDef<MC_GroupReadStatus>;
template class XBlockDef<MC_GroupReadError>;
template class XBlockDef<MC_GroupReadActualPosition>;
template class XBlockDef<MC_GroupReadActualVelocity>;
template class XBlockDef<MC_GroupReadActualAcceleration>;
template class XBlockDef<MC_ReadCartesianTransform>;

namespace {

using G = OM_AxesGroup;
using Ax = OM_Axis;

// Cosine between velocity and acceleration beyond which the speed counts as growing or
// falling.
constexpr double kCosMotion = 0.01;

// The enable rule of every status block: without a group Error follows Enable (-720); with
// Enable cleared Valid, Busy and Error go to 0 and the values stay; else reading() gives the
// code of a fresh reading.
template <class B, class F>
XSHORT Read(const B* b, F reading)
{
    McPassRef(b, B::IN_GROUP, B::OUT_GROUP);
    const G* g = McGroupOf(b, B::IN_GROUP);
    const bool bEnable = XInBool(b, B::IN_ENABLE);
    // Stays the result when no group is resolved, so ErrorID shows it even while Enable is off.
    XSHORT r = XR_MC_FAILURE;
    if (g != nullptr && bEnable)
        r = reading(g);
    const bool bRead = g != nullptr && bEnable;
    XSetOutBool(b, B::OUT_VALID, bRead && !XIsError(r));
    XSetOutBool(b, B::OUT_BUSY, bRead);
    XSetOutBool(b, B::OUT_ERROR, (g == nullptr && bEnable) || (bRead && XIsError(r)));
    // A disabled block that has a group skips this write and keeps the code of its last reading.
    if (g == nullptr || bEnable)
        XSetOutLong(b, B::OUT_ERROR_ID, r);
    return XR_OK;
}

// The group's commanded state in machine (coord MCC_MCS) or product coordinates (MCC_PCS)
// into w (four rows of McsCount): 0, or the conversion's error with w all zeros.
XSHORT StateIn(const G* g, uint32_t coord, double (&w)[kMcScratch])
{
    const int n = g->Mcs();
    const double* sva = g->Arr(G::ARR_SVA);
    if (coord == MCC_MCS) {
        std::copy(sva, sva + 4 * n, w);
        return XR_OK;
    }
    // Time 0.0 takes the frame as it stands at this tick, matching the sample at the start of sva,
    // which is the current one.
    const XSHORT r = mcMcsToPcs(n, static_cast<int>(XInLong(g, G::IN_POS)), 0.0, g->Arr(G::ARR_FRAME), w, sva);
    if (XIsError(r))
        std::fill(w, w + 4 * n, 0.0);
    return r;
}

}  // namespace

// ---- MC_GroupReadStatus ---------------------------------------------------------------------

XSHORT MC_GroupReadStatus::Step()
{
    return Read(this, [this](const G* g) -> XSHORT {
        // The order must match the consecutive output pins from OUT_MOVING on, since index k
        // selects both. A state not listed here clears all six.
        static constexpr XLONG kStateOf[6] = {MC_GROUP_MOVING, MC_HOMING, MC_ERRORSTOP,
                                              MC_STANDSTILL,   MC_STOPPING, MC_DISABLED};
        const XLONG state = g->StL(G::ST_STATE);
        for (XSHORT k = 0; k < 6; ++k)
            XSetOutBool(this, static_cast<XSHORT>(OUT_MOVING + k), state == kStateOf[k]);
        auto flags = [this](bool bConst, bool bAccel, bool bDecel, bool bInPos) {
            XSetOutBool(this, OUT_CONST_VEL, bConst);
            XSetOutBool(this, OUT_ACCEL, bAccel);
            XSetOutBool(this, OUT_DECEL, bDecel);
            XSetOutBool(this, OUT_IN_POS, bInPos);
        };
        // The main command decides the coordinate system when both run; the superimposed one
        // counts only when it is alone.
        const bool bMain = g->StRef(G::ST_MOVE_ACT) != nullptr;
        if (!bMain && g->StRef(G::ST_MOVE_ACT_SI) == nullptr) {
            flags(false, false, false, true);
            return XR_OK;
        }
        const uint32_t coord = g->StW(bMain ? G::ST_CMD_ACT : G::ST_CMD_ACT_SI) & MCC_COORD;
        // Leaves before flags(), so the four motion outputs keep their previous values.
        if (coord == 0)
            return XR_FALSE;
        if (coord == MCC_ACS) {
            // Per member, with its own thresholds.
            bool bConst = true, bAccel = false, bDecel = false, bInPos = true;
            XSHORT r = XR_OK;
            for (int i = 0; i < g->Acs(); ++i) {
                const Ax* ax = McGroupMember(g, i);
                if (ax == nullptr) {
                    // A missing member makes the code an error, but the flags are still formed
                    // from the remaining members.
                    r = XR_MC_BASE_AXIS;
                    continue;
                }
                const double v = ax->TotalVel(), a = ax->TotalAcc(), ea = ax->EpsA(), ev = ax->EpsV();
                // Constant velocity and in-position must hold for every member found, while one
                // member is enough for accelerating or decelerating. Two axes can therefore set
                // both of the latter at once, as does a single axis with v = 0 and |a| at or above
                // its threshold.
                bConst = bConst && !(std::fabs(a) > ea);
                bInPos = bInPos && !(std::fabs(a) > ea || std::fabs(v) > ev);
                bAccel = bAccel || (a >= ea && v >= 0.0) || (a <= -ea && v <= 0.0);
                bDecel = bDecel || (a <= -ea && v >= 0.0) || (a >= ea && v <= 0.0);
            }
            flags(bConst, bAccel, bDecel, bInPos);
            return r;
        }
        // Machine or product coordinates: path speed and acceleration; the angle coordinates
        // count only while the translation is at rest.
        double w[kMcScratch];
        const XSHORT r = StateIn(g, coord, w);
        const int n = g->Mcs(), m = static_cast<int>(XInLong(g, G::IN_POS));
        const double epsV = kMcEps * XInDouble(g, G::IN_VEL), epsA = kMcEps * XInDouble(g, G::IN_ACC);
        double svv = 0.0, saa = 0.0, sva = 0.0;
        for (int i = 0; i < n; ++i) {
            // On reaching the first angle at index m, the sums hold the translation alone. If that
            // moves or accelerates, the angles stay out, so the two kinds of unit are not mixed.
            if (i == m && (svv > epsV * epsV || saa > epsA * epsA))
                break;
            svv += w[n + i] * w[n + i];
            saa += w[2 * n + i] * w[2 * n + i];
            sva += w[n + i] * w[2 * n + i];
        }
        const double speed = std::sqrt(svv), acc = std::sqrt(saa);
        const bool bMoving = speed > 0.0 && acc > 0.0;
        // Velocity (3, 4, 0) with acceleration (4, 3, 0) gives 24 / (5 * 5) = 0.96: speeding up.
        // On a circle at constant speed the two are perpendicular and the result is 0, so neither
        // flag is set, nor is constant velocity, because acc is above epsA.
        const double cosine = bMoving ? sva / (speed * acc) : 0.0;
        flags(acc < epsA, bMoving && cosine > kCosMotion && acc > epsA, bMoving && cosine < -kCosMotion && acc > epsA,
              acc < epsA && speed < epsV);
        return r;
    });
}

// ---- MC_GroupReadError ----------------------------------------------------------------------

XSHORT MC_GroupReadError::Step()
{
    return Read(this, [this](const G* g) -> XSHORT {
        // The group's error is delivered as a value. The reading itself succeeds, so Valid is set
        // and Error stays off.
        XSetOutLong(this, OUT_GROUP_ERROR, g->StL(G::ST_ERR));
        return XR_OK;
    });
}

// ---- Actual values --------------------------------------------------------------------------

template <class D, int K>
XSHORT McGroupReadActual<D, K>::Start(XBYTE bWarm)
{
    if (!bWarm) {
        _XABV* a = this->GetArrAddr(ARR_VAL);
        if (a->pData != nullptr && a->lByteSize > 0)
            std::memset(a->pData, 0, static_cast<size_t>(a->lByteSize));
        // The head counts bytes: a cleared array shows one Double, or less if its storage is
        // smaller.
        a->lHead = std::min<XLONG>(static_cast<XLONG>(sizeof(double)), a->lByteSize);
        a->lTail = 0;
    }
    return XR_OK;
}

template <class D, int K>
XSHORT McGroupReadActual<D, K>::Step()
{
    _XABV* a = this->GetArrAddr(ARR_VAL);
    // Set outside Read, so the reference is available even while disabled or without a group.
    XSetOutRef(this, OUT_VALUES, a);
    return Read(static_cast<D*>(this), [this, a](const G* g) -> XSHORT {
        const XLONG coord = XInLong(this, IN_COORD);
        // Any selector other than 1 sizes by machine coordinates, so a too small array is reported
        // before an invalid selector.
        const int n = coord == 1 ? g->Acs() : g->Mcs();
        // The array as the configuration sized it must hold the n values.
        if (XArrCheckGeometry(a, XAV_DOUBLE, n) != XR_OK)
            return XR_RANGE_CHECK;
        double* val = reinterpret_cast<double*>(a->pData);
        XSHORT r = XR_OK;
        if (coord == 1) {
            for (int i = 0; i < n; ++i) {
                const Ax* ax = McGroupMember(g, i);
                if (ax == nullptr)
                    r = XR_MC_BASE_AXIS;
                val[i] = ax == nullptr ? 0.0 : K == 0 ? ax->TotalPos() : K == 1 ? ax->TotalVel() : ax->TotalAcc();
            }
        } else if (coord == 2 || coord == 3) {
            double w[kMcScratch];
            r = StateIn(g, coord == 2 ? MCC_MCS : MCC_PCS, w);
            // K selects the row: with n = 6 and K = 1, elements 6 to 11 are the velocities. After
            // a failed conversion these are zeros.
            std::copy(w + K * n, w + (K + 1) * n, val);
        } else {
            r = XR_MC_INVALID_PARAM;
        }
        // Six values give a head of 48 bytes. An invalid selector also gets here, with the old
        // values left in place.
        a->lHead = std::min<XLONG>(n * static_cast<XLONG>(sizeof(double)), a->lByteSize);
        a->lTail = 0;
        return r;
    });
}

// ---- MC_ReadCartesianTransform --------------------------------------------------------------

XSHORT MC_ReadCartesianTransform::Step()
{
    return Read(this, [this](const G* g) -> XSHORT {
        const double* frame = g->Arr(G::ARR_FRAME);
        // The frame holds three translations followed by three angles, and the six output pins
        // must be consecutive in that order.
        for (XSHORT k = 0; k < 6; ++k)
            XSetOutDouble(this, static_cast<XSHORT>(OUT_TRANS_X + k), frame[k]);
        return XR_OK;
    });
}

template class McGroupReadActual<MC_GroupReadActualPosition, 0>;
template class McGroupReadActual<MC_GroupReadActualVelocity, 1>;
template class McGroupReadActual<MC_GroupReadActualAcceleration, 2>;
