// Pins shared by the blocks that work on an axes group: the group reference taken on
// uAxesGroup and passed on as yAxesGroup, the Execute and Enable commands, and the outputs of
// the Execute handshake (Done, Busy, Error, ErrorID).
#pragma once

#include "McAxesGroup.h"
#include "axis/McLiveSet.h"

namespace mcpins {
constexpr _XII kGroupExecuteIn = BoolIn(u"Execute", XIF_SIGNAL);
constexpr _XII kGroupEnableIn = BoolIn(u"Enable", XIF_SIGNAL);
// The handshake outputs after yAxesGroup (and yAxis) of the blocks that have no
// CommandAborted.
constexpr auto kGroupHandshakeOuts = XOuts(BoolOut(u"Done"), BoolOut(u"Busy"), BoolOut(u"Error"), ErrorOut(u"ErrorID"));
// The handshake state of the blocks that wait for the group: 0 idle, 1 finished, 2 waiting.
constexpr _XSI kExecLongStat = XOutPin(u"xExec", XAVDefLong(0));
}  // namespace mcpins

// Member i (below kMcMaxAcs) of the group's axes array, resolved now: null for an empty place
// or a reference that is not a live axis of the group's executive. The group must have passed
// McGroupOf (its axes array then holds kMcMaxAcs references).
OM_Axis* McGroupMember(const OM_AxesGroup* g, int i);

// The elements of a referenced array as a vector of Doubles: its element count (head over
// element size when the tail is 0), else 0. Null when it is not an array of Doubles.
const double* McRefDoubles(const _XABV* a, XLONG& count);

// The Execute handshake outputs of a group block (pin indexes of the class B).
template <class B>
void McGroupSetDone(const B* b, bool bDone, bool bBusy, bool bError, XSHORT nErrorId)
{
    XSetOutBool(b, B::OUT_DONE, bDone);
    XSetOutBool(b, B::OUT_BUSY, bBusy);
    XSetOutBool(b, B::OUT_ERROR, bError);
    XSetOutLong(b, B::OUT_ERROR_ID, nErrorId);
}
// The outcome r of an operation that has ended: Done for success or a warning, Error for an
// error.
template <class B>
void McGroupSetResult(const B* b, XSHORT r)
{
    McGroupSetDone(b, !XIsError(r), false, XIsError(r), r);
}
// Execute low after the operation: Done, Busy and Error cleared, ErrorID kept.
template <class B>
void McGroupClear(const B* b)
{
    XSetOutBool(b, B::OUT_DONE, false);
    XSetOutBool(b, B::OUT_BUSY, false);
    XSetOutBool(b, B::OUT_ERROR, false);
}
// Without a group: Error follows the command, ErrorID -720.
template <class B>
void McGroupMissing(const B* b, bool bCommand)
{
    McGroupSetDone(b, false, false, bCommand, XR_MC_FAILURE);
}
// The start of an Execute block's tick: the group reference passed on, the group resolved and
// Execute read into *pbExec. Null without a group, whose outputs are then set (McGroupMissing).
// pMemo: the block's memo of the group's lookup (see McGroupOf), or null.
template <class B>
OM_AxesGroup* McGroupEnter(const B* b, bool* pbExec, McLiveMemo* pMemo = nullptr)
{
    McPassRef(b, B::IN_GROUP, B::OUT_GROUP);
    OM_AxesGroup* g = McGroupOf(b, B::IN_GROUP, pMemo);
    *pbExec = XInBool(b, B::IN_EXECUTE);
    if (g == nullptr)
        McGroupMissing(b, *pbExec);
    return g;
}
