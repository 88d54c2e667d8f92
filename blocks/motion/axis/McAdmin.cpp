// Power, reset, status, read, parameter and output blocks of a single axis.
#include "McAdmin.h"

#include <cmath>

#include "blocks/XBlockDefCycle.h"
#include "platform/XPrint.h"

// These are cyclic function blocks that power, reset, observe and parameterise one axis, which
// each Step looks up through its axis reference pin. They work together through the state kept in
// the OM_Axis object: MC_Power and MC_Reset move the state number and the stored error, the read
// blocks copy values out, and the write blocks change input pins of the axis itself. OM_AxisOut
// adds up the axis's setpoints and puts them on its outputs. Step returns XR_OK even when a
// command is refused, so a caller learns of failures from the Error and ErrorID pins.
template class XBlockDef<MC_Power>;
template class XBlockDef<MC_Reset>;
template class XBlockDef<MC_ReadStatus>;
template class XBlockDef<MC_ReadAxisError>;
template class XBlockDef<MC_ReadActualPosition>;
template class XBlockDef<MC_ReadParameter>;
template class XBlockDef<MC_ReadBoolParameter>;
template class XBlockDef<MC_WriteParameter>;
template class XBlockDef<MC_WriteBoolParameter>;
template class XBlockDef<OM_AxisOut>;

namespace {

constexpr XDWORD kPowerTrace = 0x4000;

// |x| is within the tolerance eps (0 always is, also when eps is 0).
bool Small(double x, double eps) { return x == 0.0 || std::fabs(x) < eps; }

// Outputs of a block without an axis: Error follows the command, ErrorID -720.
template <class Pins>
void NoAxis(const XBlock* b, bool bCommand, XSHORT nValidOrDone)
{
    XSetOutBool(b, Pins::OUT_ERROR, bCommand);
    XSetOutBool(b, Pins::OUT_BUSY, false);
    XSetOutBool(b, nValidOrDone, false);
    // The ID is set whatever the command is, so a block without an axis shows XR_MC_FAILURE even
    // while Error is false.
    XSetOutLong(b, Pins::OUT_ERROR_ID, XR_MC_FAILURE);
}

// Error is not touched here. A caller that wants it cleared does so itself, and the parameter read
// blocks depend on this to keep an earlier Error standing.
void SetOk(const XBlock* b, XSHORT nValid, XSHORT nBusy, XSHORT nErrorId, bool bValid)
{
    XSetOutBool(b, nBusy, false);
    XSetOutBool(b, nValid, bValid);
    XSetOutLong(b, nErrorId, XR_OK);
}

// ---- Parameter numbers ----------------------------------------------------------------------

using Ax = OM_Axis;

// A numbered parameter: how it is read, and the input it is written to (-1: read only)
// with the condition a written value must meet.
struct ParDef {
    XLONG nNumber;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get the
    // axis as an argument.
    double (*pfnRead)(const Ax*);
    XSHORT nInput;
    // Null in exactly those rows where nInput is -1, so test nInput before calling it.
    bool (*pfnAccept)(const Ax*, double);
};

double InOf(const Ax* a, XSHORT i) { return a->In(i); }

// Conditions compare with the axis inputs as they are at the moment of writing, so order matters
// when two limits move. With IN_MAX_POS 100 and a window of -50 to 50, moving to 60 to 90 needs
// number 2 (90) first, because number 3 with 60 would lie above the present upper limit of 50. The
// outer bound is exclusive: 100 is refused for number 2. A NaN fails each of these comparisons and
// is refused. Numbers 16 and 17 read the same input, but 17 cannot be written.
constexpr ParDef kParams[] = {
    {1, [](const Ax* a) { return a->TotalPos(); }, -1, nullptr},
    {2, [](const Ax* a) { return InOf(a, Ax::IN_SW_LIM_POS); }, Ax::IN_SW_LIM_POS,
     [](const Ax* a, double v) { return InOf(a, Ax::IN_MAX_POS) > v && v >= InOf(a, Ax::IN_SW_LIM_NEG); }},
    {3, [](const Ax* a) { return InOf(a, Ax::IN_SW_LIM_NEG); }, Ax::IN_SW_LIM_NEG,
     [](const Ax* a, double v) { return InOf(a, Ax::IN_MIN_POS) < v && v <= InOf(a, Ax::IN_SW_LIM_POS); }},
    {7, [](const Ax* a) { return InOf(a, Ax::IN_MAX_LAG); }, Ax::IN_MAX_LAG,
     [](const Ax*, double v) { return v >= 0.0; }},
    {8, [](const Ax* a) { return InOf(a, Ax::IN_V_SYS); }, -1, nullptr},
    {9, [](const Ax* a) { return InOf(a, Ax::IN_V_APPL); }, Ax::IN_V_APPL,
     [](const Ax* a, double v) { return InOf(a, Ax::IN_V_SYS) >= v && v > 0.0; }},
    {10, [](const Ax* a) { return InOf(a, Ax::IN_ACT_VEL); }, -1, nullptr},
    {11, [](const Ax* a) { return a->TotalVel(); }, -1, nullptr},
    {12, [](const Ax* a) { return InOf(a, Ax::IN_A_SYS); }, -1, nullptr},
    {13, [](const Ax* a) { return InOf(a, Ax::IN_A_APPL); }, Ax::IN_A_APPL,
     [](const Ax* a, double v) { return InOf(a, Ax::IN_A_SYS) >= v && v > 0.0; }},
    {14, [](const Ax* a) { return InOf(a, Ax::IN_D_SYS); }, -1, nullptr},
    {15, [](const Ax* a) { return InOf(a, Ax::IN_D_APPL); }, Ax::IN_D_APPL,
     [](const Ax* a, double v) { return InOf(a, Ax::IN_D_SYS) >= v && v > 0.0; }},
    {16, [](const Ax* a) { return InOf(a, Ax::IN_JERK); }, Ax::IN_JERK,
     [](const Ax*, double v) { return v >= 0.0; }},
    {17, [](const Ax* a) { return InOf(a, Ax::IN_JERK); }, -1, nullptr},
    {1000, [](const Ax* a) { return InOf(a, Ax::IN_ACT_POS) - a->St(Ax::ST_SADD); }, -1, nullptr},
    {1001, [](const Ax* a) { return InOf(a, Ax::IN_MAX_TRQ); }, Ax::IN_MAX_TRQ,
     [](const Ax*, double v) { return v >= 0.0; }},
    {1003, [](const Ax* a) { return InOf(a, Ax::IN_ACT_TRQ); }, -1, nullptr},
    {1004, [](const Ax* a) { return a->TotalTrq(); }, -1, nullptr},
};

// Boolean parameters: number and input.
struct BoolParDef {
    XLONG nNumber;
    XSHORT nInput;
};
// These numbers are absent from kParams, so the numeric blocks reject 4, 5 and 6, just as the
// boolean blocks reject the numbers of kParams.
constexpr BoolParDef kBoolParams[] = {
    {4, Ax::IN_EN_LIM_POS}, {5, Ax::IN_EN_LIM_NEG}, {6, Ax::IN_EN_LAG}};

// Gives null for a number not in the table, which callers turn into XR_MC_INVALID_PARAM. The
// pointer refers to a static table and stays valid.
const ParDef* FindPar(XLONG n)
{
    for (const ParDef& p : kParams)
        if (p.nNumber == n)
            return &p;
    return nullptr;
}
const BoolParDef* FindBoolPar(XLONG n)
{
    for (const BoolParDef& p : kBoolParams)
        if (p.nNumber == n)
            return &p;
    return nullptr;
}

// Marks an axis input written from outside when the new value differs from the old.
void MarkWritten(_XAV* p, bool bDiffers)
{
    // The flag is added to the other bits of avi, and an equal value leaves an earlier mark in
    // place. Callers must compare before they store, or old and new would always match.
    if (bDiffers)
        p->avi = static_cast<XWORD>(p->avi | XAVI_WRITTEN);
}

}  // namespace

// ---- MC_Power -------------------------------------------------------------------------------

void MC_Power::Trace(const XCHAR* pszText)
{
    // Both the global print mask and this block's own trace flag must be on. The text goes through
    // %s, so a percent sign in it is not read as a format.
    if (XPrintEnabled(kPowerTrace) && (GetRTFlags() & XRTF_TRACE))
        dPrint(kPowerTrace, u"%s", pszText);
}

XSHORT MC_Power::Step()
{
    McPassRef(this, IN_AXIS, OUT_AXIS);
    OM_Axis* ax = McAxisOf(this, IN_AXIS);
    const bool bEnable = XInBool(this, IN_ENABLE);
    if (ax == nullptr) {
        // Written out instead of using NoAxis, because this block has two state pins to clear,
        // Status and Active.
        XSetOutBool(this, OUT_ERROR, bEnable);
        XSetOutBool(this, OUT_BUSY, false);
        XSetOutBool(this, OUT_STATUS, false);
        XSetOutBool(this, OUT_ACTIVE, false);
        XSetOutLong(this, OUT_ERROR_ID, XR_MC_FAILURE);
        return XR_OK;
    }
    // Enable acts by level, not by edge: one of the two methods runs in each cycle that has an
    // axis.
    return bEnable ? Enable(ax) : Disable(ax);
}

XSHORT MC_Power::Enable(OM_Axis* ax)
{
    // The start-up work is done only when leaving MC_DISABLED; in other states the call just
    // refreshes the outputs, so enabling does not lead out of ErrorStop. ST_SADD is subtracted
    // because OM_AxisOut adds it again: with an actual position of 120 and ST_SADD of 20, ST_S0
    // becomes 100 and the two offsets together give 120.
    if (ax->State() == MC_DISABLED) {
        // Start from the drive's values, so that the first enabled cycle has no step.
        ax->SetSt(Ax::ST_S0, ax->In(Ax::IN_ACT_POS) - ax->St(Ax::ST_SADD));
        const double v = ax->In(Ax::IN_ACT_VEL), m = ax->In(Ax::IN_ACT_TRQ);
        // The stride of 4 reaches the same entry in three consecutive setpoint groups, matching
        // the stride with which OM_AxisOut reads them.
        for (XSHORT k = 0; k < 3; ++k) {
            ax->SetSt(static_cast<XSHORT>(Ax::ST_V + 4 * k), v);
            ax->SetSt(static_cast<XSHORT>(Ax::ST_M + 4 * k), m);
        }
        // While the hold input is set the state stays MC_DISABLED, so the next cycle comes through
        // here again and takes fresh drive values. The block reports Busy with XR_MC_HALTED, but
        // not Error.
        if (ax->InBool(Ax::IN_HLD)) {
            XSetOutBool(this, OUT_BUSY, true);
            XSetOutBool(this, OUT_STATUS, false);
            XSetOutBool(this, OUT_ACTIVE, false);
            XSetOutBool(this, OUT_ERROR, false);
            XSetOutLong(this, OUT_ERROR_ID, XR_MC_HALTED);
            return XR_OK;
        }
        // An error still stored from before sends the axis to ErrorStop instead of Standstill.
        // MC_Reset can clear it beforehand, as it also accepts a disabled axis.
        if (XIsError(ax->StL(Ax::ST_ERR))) {
            ax->SetStL(Ax::ST_STATE, MC_ERRORSTOP);
            Trace(u"MC_Power: disable->errstop\n");
        } else {
            ax->SetStL(Ax::ST_STATE, MC_STANDSTILL);
            Trace(u"MC_Power: disable->standstill\n");
        }
    }
    XSetOutBool(this, OUT_STATUS, true);
    XSetOutBool(this, OUT_BUSY, false);
    XSetOutBool(this, OUT_ACTIVE, false);
    XSetOutBool(this, OUT_ERROR, false);
    XSetOutLong(this, OUT_ERROR_ID, XR_OK);
    return XR_OK;
}

XSHORT MC_Power::Disable(OM_Axis* ax)
{
    // Buffer flags and move references go together with the state, so no earlier move is still
    // referenced at the next enable. The loop needs the reference slots from ST_ACT_MOVE to
    // ST_NN_MOVE to be consecutive. ST_ERR is kept, and Enable looks at it later.
    auto disable = [ax] {
        ax->SetStL(Ax::ST_STATE, MC_DISABLED);
        ax->SetStL(Ax::ST_BUF, 0);
        for (XSHORT i = Ax::ST_ACT_MOVE; i <= Ax::ST_NN_MOVE; ++i)
            ax->SetStRef(i, nullptr);
    };
    const XLONG state = ax->State();
    switch (state) {
    case MC_DISABLED: break;
    case MC_STANDSTILL: disable(); break;
    // A stop in progress is allowed to finish: with EpsV of 0.01, a total velocity of 0.5 keeps
    // the state and 0.005 disables the axis.
    case MC_STOPPING:
        if (Small(ax->TotalVel(), ax->EpsV()))
            disable();
        break;
    case MC_ERRORSTOP:
        // The axis stays in ErrorStop as long as the ramp flag is set; a later cycle disables it
        // once the flag is gone.
        if (!(ax->Buf() & MCB_AXIS_RAMP)) {
            Trace(u"MC_Power: errstop->disable\n");
            disable();
        }
        break;
    default:
        // Remaining states, such as a running move: at rest the axis is disabled at once.
        // Otherwise it goes to ErrorStop with this block entered as the active move, and the
        // MC_ERRORSTOP case above completes the disabling in a later cycle.
        if (Small(ax->St(Ax::ST_V), ax->EpsV()) && Small(ax->St(Ax::ST_A), ax->EpsA())) {
            disable();
        } else {
            // Trace takes fixed text only, so the same two conditions are repeated here to print
            // the state number.
            if (XPrintEnabled(kPowerTrace) && (GetRTFlags() & XRTF_TRACE))
                dPrint(kPowerTrace, u"MC_Power: (state=%i)->errstop\n", static_cast<int>(state));
            ax->SetStL(Ax::ST_STATE, MC_ERRORSTOP);
            ax->SetStL(Ax::ST_ERR, XR_MC_AXIS_DISABLED);
            ax->SetStRef(Ax::ST_ACT_MOVE, this);
        }
        break;
    }
    // The state is read again after the switch, so the outputs already show a disable made in this
    // cycle.
    const bool bOn = ax->State() != MC_DISABLED;
    XSetOutBool(this, OUT_ERROR, false);
    XSetOutLong(this, OUT_ERROR_ID, XR_OK);
    XSetOutBool(this, OUT_BUSY, bOn);
    XSetOutBool(this, OUT_ACTIVE, bOn);
    XSetOutBool(this, OUT_STATUS, bOn);
    return XR_OK;
}

// ---- MC_Reset -------------------------------------------------------------------------------

XSHORT MC_Reset::Start(XBYTE bWarm)
{
    // A cold start forgets the last Execute, so an Execute that is already true then counts as a
    // rising edge. A warm start leaves the remembered value alone.
    if (!bWarm)
        XSetStatBool(this, ST_EXEC, false);
    return XR_OK;
}

XSHORT MC_Reset::Step()
{
    McPassRef(this, IN_AXIS, OUT_AXIS);
    OM_Axis* ax = McAxisOf(this, IN_AXIS);
    const bool bExec = XInBool(this, IN_EXECUTE);
    // This path returns without storing Execute. If Execute rises while there is no axis and is
    // still held when one appears, the reset is carried out then.
    if (ax == nullptr) {
        NoAxis<McExecutePins>(this, bExec, OUT_DONE);
        return XR_OK;
    }
    if (bExec && !XStatBool(this, ST_EXEC)) {
        const XLONG state = ax->State();
        XSHORT res = XR_OK;
        // The state is checked before the ramp flag, so a moving axis gets XR_MC_AXIS_STATE, and
        // XR_MC_BUSY is left for a disabled or stopped axis that is still ramping.
        if (state != MC_DISABLED && state != MC_ERRORSTOP)
            res = XR_MC_AXIS_STATE;
        else if (ax->Buf() & MCB_AXIS_RAMP)
            res = XR_MC_BUSY;
        if (res == XR_OK) {
            // A disabled axis stays disabled and merely loses its stored error; it takes MC_Power
            // to bring it to Standstill.
            if (state == MC_ERRORSTOP)
                ax->SetStL(Ax::ST_STATE, MC_STANDSTILL);
            ax->SetStL(Ax::ST_ERR, XR_OK);
        }
        XSetOutBool(this, OUT_DONE, res == XR_OK);
        // Any result other than XR_OK counts as Error here, XR_MC_BUSY included. The outputs then
        // hold for as long as Execute stays true.
        XSetOutBool(this, OUT_ERROR, res != XR_OK);
        XSetOutLong(this, OUT_ERROR_ID, res);
        XSetOutBool(this, OUT_BUSY, false);
    } else if (!bExec) {
        XSetOutBool(this, OUT_DONE, false);
        XSetOutBool(this, OUT_BUSY, false);
        XSetOutBool(this, OUT_ERROR, false);
        XSetOutLong(this, OUT_ERROR_ID, XR_OK);
    }
    // Stored last, since the edge test above needs the value from the previous cycle.
    XSetStatBool(this, ST_EXEC, bExec);
    return XR_OK;
}

// ---- Status and read blocks -----------------------------------------------------------------

XSHORT MC_ReadStatus::Step()
{
    McPassRef(this, IN_AXIS, OUT_AXIS);
    OM_Axis* ax = McAxisOf(this, IN_AXIS);
    const bool bEnable = XInBool(this, IN_ENABLE);
    if (ax == nullptr) {
        NoAxis<McEnablePins>(this, bEnable, OUT_VALID);
        return XR_OK;
    }
    XSetOutBool(this, OUT_ERROR, false);
    XSetOutLong(this, OUT_ERROR_ID, XR_OK);
    XSetOutBool(this, OUT_VALID, bEnable);
    XSetOutBool(this, OUT_BUSY, bEnable);
    // When not enabled, the state and motion outputs keep their last values, and Valid being false
    // marks them as stale.
    if (!bEnable)
        return XR_OK;
    // ErrorStop .. Homing, in output order, by state.
    static constexpr XLONG kStateOf[8] = {MC_ERRORSTOP, MC_DISABLED,     MC_STOPPING,
                                          MC_STANDSTILL, MC_DISCRETE,    MC_CONTINUOUS,
                                          MC_SYNCHRONIZED, MC_HOMING};
    const XLONG state = ax->State();
    // Relies on the eight output pins being numbered consecutively from OUT_ERRORSTOP in the order
    // of kStateOf. At most one of them is true, and none for a state not in the list.
    for (XSHORT k = 0; k < 8; ++k)
        XSetOutBool(this, static_cast<XSHORT>(OUT_ERRORSTOP + k), state == kStateOf[k]);
    const double acc = ax->TotalAcc(), vel = ax->TotalVel(), eps = ax->EpsA();
    XSetOutBool(this, OUT_CONST_VEL, std::fabs(acc) < eps);
    // Accelerating means that the speed grows in the direction of travel. With eps 0.1, an
    // acceleration of -2 at velocity -5 sets Accel, while -2 at velocity 5 sets Decel.
    XSetOutBool(this, OUT_ACCEL, (acc >= eps && vel >= 0.0) || (acc <= -eps && vel <= 0.0));
    XSetOutBool(this, OUT_DECEL, (acc <= -eps && vel >= 0.0) || (acc >= eps && vel <= 0.0));
    return XR_OK;
}

XSHORT MC_ReadAxisError::Step()
{
    McPassRef(this, IN_AXIS, OUT_AXIS);
    OM_Axis* ax = McAxisOf(this, IN_AXIS);
    const bool bEnable = XInBool(this, IN_ENABLE);
    if (ax == nullptr) {
        NoAxis<McEnablePins>(this, bEnable, OUT_VALID);
        XSetOutLong(this, OUT_AXIS_ERROR, 0);
        return XR_OK;
    }
    XSetOutBool(this, OUT_ERROR, false);
    SetOk(this, OUT_VALID, OUT_BUSY, OUT_ERROR_ID, bEnable);
    // The axis's error is data here, not a failure of this block: Valid is true and ErrorID is
    // XR_OK even when the axis reports an error. Without Enable the last value remains.
    if (bEnable)
        XSetOutLong(this, OUT_AXIS_ERROR, ax->StL(Ax::ST_ERR));
    return XR_OK;
}

XSHORT MC_ReadActualPosition::Step()
{
    McPassRef(this, IN_AXIS, OUT_AXIS);
    OM_Axis* ax = McAxisOf(this, IN_AXIS);
    const bool bEnable = XInBool(this, IN_ENABLE);
    if (ax == nullptr) {
        NoAxis<McEnablePins>(this, bEnable, OUT_VALID);
        XSetOutDouble(this, OUT_POSITION, 0.0);
        return XR_OK;
    }
    XSetOutBool(this, OUT_ERROR, false);
    SetOk(this, OUT_VALID, OUT_BUSY, OUT_ERROR_ID, bEnable);
    // The same value as parameter number 1 of MC_ReadParameter; it is kept unchanged while Enable
    // is false.
    if (bEnable)
        XSetOutDouble(this, OUT_POSITION, ax->TotalPos());
    return XR_OK;
}

// ---- Parameter blocks -----------------------------------------------------------------------

// The read blocks: Error is left as it is on success (it stays set after an unknown number
// until Enable is cleared).
XSHORT MC_ReadParameter::Step()
{
    McPassRef(this, IN_AXIS, OUT_AXIS);
    OM_Axis* ax = McAxisOf(this, IN_AXIS);
    const bool bEnable = XInBool(this, IN_ENABLE);
    if (ax == nullptr) {
        NoAxis<McEnablePins>(this, bEnable, OUT_VALID);
        XSetOutDouble(this, OUT_VALUE, 0.0);
        return XR_OK;
    }
    // The way to clear an Error left by an unknown number. The value output is not touched.
    if (!bEnable) {
        XSetOutBool(this, OUT_ERROR, false);
        SetOk(this, OUT_VALID, OUT_BUSY, OUT_ERROR_ID, false);
        return XR_OK;
    }
    // The number is looked up in each enabled cycle, so it may change without toggling Enable.
    const ParDef* p = FindPar(XInLong(this, IN_NUMBER));
    if (p == nullptr) {
        XSetOutBool(this, OUT_ERROR, true);
        XSetOutBool(this, OUT_BUSY, false);
        XSetOutBool(this, OUT_VALID, false);
        XSetOutLong(this, OUT_ERROR_ID, XR_MC_INVALID_PARAM);
        XSetOutDouble(this, OUT_VALUE, 0.0);
        return XR_OK;
    }
    SetOk(this, OUT_VALID, OUT_BUSY, OUT_ERROR_ID, true);
    XSetOutDouble(this, OUT_VALUE, p->pfnRead(ax));
    return XR_OK;
}

XSHORT MC_ReadBoolParameter::Step()
{
    McPassRef(this, IN_AXIS, OUT_AXIS);
    OM_Axis* ax = McAxisOf(this, IN_AXIS);
    const bool bEnable = XInBool(this, IN_ENABLE);
    if (ax == nullptr) {
        NoAxis<McEnablePins>(this, bEnable, OUT_VALID);
        XSetOutBool(this, OUT_VALUE, false);
        return XR_OK;
    }
    if (!bEnable) {
        XSetOutBool(this, OUT_ERROR, false);
        SetOk(this, OUT_VALID, OUT_BUSY, OUT_ERROR_ID, false);
        return XR_OK;
    }
    const BoolParDef* p = FindBoolPar(XInLong(this, IN_NUMBER));
    if (p == nullptr) {
        XSetOutBool(this, OUT_ERROR, true);
        XSetOutBool(this, OUT_BUSY, false);
        XSetOutBool(this, OUT_VALID, false);
        XSetOutLong(this, OUT_ERROR_ID, XR_MC_INVALID_PARAM);
        XSetOutBool(this, OUT_VALUE, false);
        return XR_OK;
    }
    SetOk(this, OUT_VALID, OUT_BUSY, OUT_ERROR_ID, true);
    // The table gives the input pin directly, so this is the axis's present setting, including one
    // made by MC_WriteBoolParameter.
    XSetOutBool(this, OUT_VALUE, ax->InBool(p->nInput));
    return XR_OK;
}

namespace {

// The write blocks' frame: pass the reference, answer without an axis, act on a rising edge
// of Execute (pfnWrite gives the result and sets the outputs), clear the outputs when
// neither Execute nor its last value is set, remember Execute.
template <class B>
XSHORT WriteStep(B* b, void (*pfnWrite)(B*, OM_Axis*))
{
    McPassRef(b, B::IN_AXIS, B::OUT_AXIS);
    OM_Axis* ax = McAxisOf(b, B::IN_AXIS);
    const bool bExec = XInBool(b, B::IN_EXECUTE);
    // As in MC_Reset, Execute is not remembered on this path, so a command still held when an axis
    // appears is carried out then.
    if (ax == nullptr) {
        NoAxis<McExecutePins>(b, bExec, B::OUT_DONE);
        return XR_OK;
    }
    const bool bLast = XStatBool(b, B::ST_EXEC);
    if (bExec && !bLast) {
        // In the cycle where Execute falls, neither branch runs and the outputs stay. A pulse of
        // one cycle therefore shows its result for two cycles and is cleared in the third, whereas
        // MC_Reset clears in the second.
        pfnWrite(b, ax);
    } else if (!bExec && !bLast) {
        XSetOutBool(b, B::OUT_DONE, false);
        XSetOutBool(b, B::OUT_BUSY, false);
        XSetOutBool(b, B::OUT_ERROR, false);
        XSetOutLong(b, B::OUT_ERROR_ID, XR_OK);
    }
    XSetStatBool(b, B::ST_EXEC, bExec);
    return XR_OK;
}

}  // namespace

XSHORT MC_WriteParameter::Start(XBYTE bWarm)
{
    if (!bWarm)
        XSetStatBool(this, ST_EXEC, false);
    return XR_OK;
}

XSHORT MC_WriteParameter::Step()
{
    // The lambda must not capture, as WriteStep takes a plain function pointer; it works on b
    // instead of this.
    return WriteStep<MC_WriteParameter>(this, [](MC_WriteParameter* b, OM_Axis* ax) {
        XSHORT res = XR_MC_INVALID_PARAM;
        const ParDef* p = FindPar(XInLong(b, IN_NUMBER));
        // Unknown and read-only numbers both end as XR_MC_INVALID_PARAM, and the test on nInput
        // also ensures that pfnAccept is not null. With IN_V_SYS at 500, number 9 accepts 500,
        // gives XR_MC_OUT_OF_RANGE for 0 or 501, and number 8 is invalid whatever the value.
        if (p != nullptr && p->nInput >= 0) {
            const double v = XInDouble(b, IN_VALUE);
            res = XR_MC_OUT_OF_RANGE;
            if (p->pfnAccept(ax, v)) {
                // The value goes straight into the axis's input pin, where later reads and range
                // conditions find it.
                _XAV* in = &ax->GetInAddr(p->nInput)->xav;
                // Must come before the store, which overwrites the old value it is compared with.
                MarkWritten(in, XPinDouble(in) != v);
                XSetPinDouble(in, v);
                res = XR_OK;
            }
        }
        const bool bError = XIsError(res);
        XSetOutBool(b, OUT_BUSY, false);
        XSetOutBool(b, OUT_ERROR, bError);
        XSetOutBool(b, OUT_DONE, !bError);
        XSetOutLong(b, OUT_ERROR_ID, res);
    });
}

XSHORT MC_WriteBoolParameter::Start(XBYTE bWarm)
{
    if (!bWarm)
        XSetStatBool(this, ST_EXEC, false);
    return XR_OK;
}

XSHORT MC_WriteBoolParameter::Step()
{
    return WriteStep<MC_WriteBoolParameter>(this, [](MC_WriteBoolParameter* b, OM_Axis* ax) {
        const BoolParDef* p = FindBoolPar(XInLong(b, IN_NUMBER));
        // There is no range to check for a boolean, so finding the number alone decides the
        // outputs, which are set before the early return.
        XSetOutBool(b, OUT_BUSY, false);
        XSetOutBool(b, OUT_DONE, p != nullptr);
        XSetOutBool(b, OUT_ERROR, p == nullptr);
        XSetOutLong(b, OUT_ERROR_ID, p != nullptr ? XR_OK : XR_MC_INVALID_PARAM);
        if (p == nullptr)
            return;
        const bool v = XInBool(b, IN_VALUE);
        _XAV* in = &ax->GetInAddr(p->nInput)->xav;
        MarkWritten(in, XPinBool(in) != v);
        XSetPinBool(in, v);
    });
}

// ---- OM_AxisOut -----------------------------------------------------------------------------

XSHORT OM_AxisOut::Step()
{
    OM_Axis* ax = McAxisOf(this, IN_AXIS);
    if (ax == nullptr) {
        // The position and state outputs keep their last values in this case.
        XSetOutLong(this, OUT_ERROR_ID, XR_MC_FAILURE);
        return XR_OK;
    }
    // Drops the preparing flag each time this block runs and leaves the other buffer flags as they
    // are.
    ax->SetStL(Ax::ST_BUF, ax->Buf() & ~MCB_PREPARING);
    const bool sup = ax->Superimposed();
    const double s0 = ax->St(Ax::ST_S0), sAdd = ax->St(Ax::ST_SADD);
    // Each of the three groups fills four consecutive outputs, and a second set starting at ST_S2
    // is added while a superimposed move is active.
    for (XSHORT k = 0; k < 3; ++k) {
        const XSHORT p = static_cast<XSHORT>(Ax::ST_S + 4 * k), q = static_cast<XSHORT>(Ax::ST_S2 + 4 * k);
        const XSHORT o = static_cast<XSHORT>(OUT_POS0 + 4 * k);
        // Both offsets go into the position alone, not into the three values after it. With ST_S0
        // 100, ST_S 5, ST_S2 2 and ST_SADD 20 the output is 127 with a superimposed move and 125
        // without.
        XSetOutDouble(this, o, ((s0 + ax->St(p)) + (sup ? ax->St(q) : 0.0)) + sAdd);
        for (XSHORT j = 1; j < 4; ++j)
            XSetOutDouble(this, static_cast<XSHORT>(o + j),
                          ax->St(static_cast<XSHORT>(p + j)) + (sup ? ax->St(static_cast<XSHORT>(q + j)) : 0.0));
    }
    XSetOutLong(this, OUT_STATE, ax->State());
    // With an axis present, ErrorID carries the error stored in the axis, not a result of this
    // block.
    XSetOutLong(this, OUT_ERROR_ID, ax->StL(Ax::ST_ERR));
    XSetOutLong(this, OUT_TICK, ax->StL(Ax::ST_TICK));
    return XR_OK;
}
