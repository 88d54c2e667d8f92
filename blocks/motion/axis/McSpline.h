// OM_AxisSpline: smooth set-points at the rate of a faster task from the samples an axis
// produces once per its own tick (current state, one and two ticks ahead).
//
// Between samples the block follows a cubic in time for position, a second cubic for
// velocity and a straight line for torque (McHermite.h), re-planned when a sample does not
// continue the running plan; without samples it runs on the last prediction and then
// extrapolates at constant velocity. Its state machine (xState, shown on iState) is the table
// kTransitions in McSpline.cpp.
//
// Sampling across threads: the block takes the run lock of the axis's task without waiting
// and reads the axis only while it holds it, so a sample is never taken while the axis's
// task (a driving block before the axis included) is writing it; a call that does not get
// the lock takes no sample. Within the lock a sample counts only when the axis's values of
// its tick are complete (bit MCB_PREPARING clear) and its tick is newer than the last one.
#pragma once

#include "McAxis.h"
#include "laws/McHermite.h"

namespace mcpins {
// The plan array of OM_AxisSpline: 13 Doubles (10 used), empty at load.
constexpr _XABV SplinePolyImage()
{
    _XABV img{};
    img.wFlags = 0;
    img.avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE) | 0x0100);
    img.nElemSize = 8;
    img.nRows = 1;
    img.lByteSize = 13 * 8;
    img.lHead = -1;
    img.lTail = -1;
    return img;
}
}  // namespace mcpins

class OM_AxisSpline : public XBlockDef<OM_AxisSpline> {
public:
    static constexpr auto kIn = XIns(XInPin(u"uAxis", XIF_CONNECTABLE, XTM_REFERENCE,
                                            mcpins::kRefDef, 37733));
    static constexpr auto kOut = XOuts(
        mcpins::DoubleOut(u"pos", 38467), mcpins::DoubleOut(u"vel", 38468),
        mcpins::DoubleOut(u"trq", 38469),
        XOutPin(u"iState", XAVDefLong(0), XIF_ENUM, XEnumHelp(38470, 37134)));
    static constexpr auto kStat = XOuts(
        mcpins::DoubleOut(u"time"), mcpins::DoubleOut(u"xpos1"), mcpins::DoubleOut(u"xvel1"),
        mcpins::DoubleOut(u"xacc1"), mcpins::DoubleOut(u"xtrq1"), mcpins::DoubleOut(u"xpos2"),
        mcpins::DoubleOut(u"xvel2"), mcpins::DoubleOut(u"xacc2"), mcpins::DoubleOut(u"xtrq2"),
        XOutPin(u"xState", XAVDefLong(0)), XOutPin(u"xTick", XAVDefLong(0)));
    static constexpr auto kArr = std::array<_XABI, 1>{_XABI{
        u"poly", -1, {0xFFFF, 0, -XPIN_MAX, XPIN_MAX, mcpins::SplinePolyImage()}, nullptr}};
    static constexpr XClassDef kDef = {u"OM_AxisSpline", XLibClsid(0x59F), 37412, kLibMcSingle, 0};

    static constexpr XSHORT IN_AXIS = XPin(kIn, u"uAxis");
    static constexpr XSHORT OUT_POS = XPin(kOut, u"pos"), OUT_VEL = XPin(kOut, u"vel"),
                            OUT_TRQ = XPin(kOut, u"trq"), OUT_STATE = XPin(kOut, u"iState");
    static constexpr XSHORT ST_TIME = XPin(kStat, u"time"), ST_X1 = XPin(kStat, u"xpos1"),
                            ST_X2 = XPin(kStat, u"xpos2"), ST_STATE = XPin(kStat, u"xState"),
                            ST_TICK = XPin(kStat, u"xTick");
    static constexpr XSHORT ARR_POLY = 0;
    static_assert(XPin(kStat, u"xtrq1") == ST_X1 + 3 && XPin(kStat, u"xtrq2") == ST_X2 + 3);

    // The interpolation states (xState).
    enum : XLONG {
        IDLE = 0,
        LOCKED = 1,      // the segment ends at the newest sample's current state
        RUNNING = 2,     // towards the sample's t1, waiting for the next sample
        PREDICTED = 3,   // on prediction from t1 to t2: no sample in the last segment
        REDIRECTED = 5,  // re-planned mid-segment towards a changed t1
        JUMPED = -1,     // re-planned from the set-point after the axis's position jumped
        EXTRAPOLATING = -2,
        EXTRAPOLATING_LATE = -3,  // as -2, the axis already past its next tick
        BAD_RATIO = -4,  // axis period below twice the block's: t1 values unsmoothed
        DOUBLE_SAMPLE = -5,  // re-planned from the set-point after two samples in one segment
    };

    // Clears the plan and, unless warm, the state. -700 when the configuration gave poly
    // room for fewer than 10 coefficients.
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();

private:
    bool PolyOk() const;
    McSplinePlan Plan() const;
    void SetPlan(const McSplinePlan& plan) const;
    void ClearPlan() const;
    McSplineState Stored(XSHORT first) const;
    void Store(XSHORT first, const McSplineState& s) const;
    bool Traced(XDWORD dwMask);

    // The steps of a call on the working state of the call (defined with them).
    struct Work;
    void TakeSample(Work& w, XLONG delta, XLONG xTick);
    void Classify(Work& w, XLONG delta) const;
    void Transit(Work& w, XLONG xTick);
    void EndSegment(Work& w, double P) const;
    void Publish(Work& w) const;

    // Period of the axis as last read (the block reads the axis only under its task's lock).
    double m_dAxisT = 0.0;
};
