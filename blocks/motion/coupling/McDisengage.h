// The disengage blocks MC_CamOut and MC_GearOut: on a rising Execute each raises its request
// bit in the slave's bufState for one tick (until its next run), which the coupling block of
// its family that holds the slave answers by releasing it. They take no slot, never stop the
// slave and do not look at whether a coupling holds it. Without a slave reference Error
// follows Execute with ErrorID -720.
#pragma once

#include "McCouple.h"

template <class D, XLONG kRequest>
class McDisengageBlock : public XBlockDef<D> {
public:
    static constexpr auto kIn = XIns(mccouple::kSlaveIn, mccouple::kExecIn);
    static constexpr auto kOut =
        XOuts(mccouple::kSlaveOut, mcmove::BoolOut(u"Done", 37737), mcmove::BoolOut(u"Busy", 37729),
              mcmove::BoolOut(u"Error", 37738), mcpins::ErrorOut(u"ErrorID", 37513));
    static constexpr auto kStat = XOuts(mcpins::kExecStat, mccouple::kErrStat);
    static constexpr XSHORT IN_SLAVE = XPin(kIn, u"uSlave"), IN_EXEC = XPin(kIn, u"Execute");
    static constexpr XSHORT OUT_SLAVE = XPin(kOut, u"ySlave"), OUT_DONE = XPin(kOut, u"Done"),
                            OUT_BUSY = XPin(kOut, u"Busy"), OUT_ERROR = XPin(kOut, u"Error"),
                            OUT_ERROR_ID = XPin(kOut, u"ErrorID");
    static constexpr XSHORT ST_EXEC = XPin(kStat, u"xExec"), ST_ERR = XPin(kStat, u"errCode");

    XSHORT Start(XBYTE bWarm)
    {
        if (!bWarm) {
            XSetStatBool(this, ST_EXEC, false);
            XSetStatLong(this, ST_ERR, XR_OK);
        }
        return XR_OK;
    }

    XSHORT Step()
    {
        McPassRef(this, IN_SLAVE, OUT_SLAVE);
        OM_Axis* ax = McAxisOf(this, IN_SLAVE);
        const bool bExecute = XInBool(this, IN_EXEC);
        if (ax == nullptr) {
            XSetOutBool(this, OUT_ERROR, bExecute);
            XSetOutBool(this, OUT_DONE, false);
            XSetOutBool(this, OUT_BUSY, false);
            XSetOutLong(this, OUT_ERROR_ID, XR_MC_FAILURE);
            return XR_OK;
        }
        // xExec: the request of this Execute pulse has been raised (and is cleared now).
        const bool bRaised = XStatBool(this, ST_EXEC);
        XSetOutBool(this, OUT_DONE, bRaised);
        XSetOutBool(this, OUT_BUSY, false);
        if (bRaised)
            ax->SetStL(OM_Axis::ST_BUF, ax->Buf() & ~kRequest);
        if (bExecute && !bRaised) {
            ax->SetStL(OM_Axis::ST_BUF, ax->Buf() | kRequest);
            XSetStatBool(this, ST_EXEC, true);
            XSetOutBool(this, OUT_BUSY, true);
            XSetStatLong(this, ST_ERR, XR_OK);
        }
        const XLONG err = XStatLong(this, ST_ERR);
        XSetOutBool(this, OUT_ERROR, err <= -100);
        XSetOutLong(this, OUT_ERROR_ID, err);
        if (!bExecute) {
            XSetOutBool(this, OUT_ERROR, false);
            XSetOutBool(this, OUT_DONE, false);
            XSetStatBool(this, ST_EXEC, false);
        }
        return XR_OK;
    }
};
