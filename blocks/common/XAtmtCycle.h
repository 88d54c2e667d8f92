// The cycle shared by the table-driven automaton blocks of the block libraries (ATMT of the
// basic library, EATMT of the extra library).
//
// In each step the rows of the transition table are scanned in order; the first row whose
// state is the active one and whose condition fires moves the automaton to the row's next
// state (with morestps the scan goes on with the following rows, from the new state). SET's
// rising edge forces the state ns0, R1 resets to state 0 and wins over SET, HLD holds
// everything; the time in the active state (tk, shown on tstep) grows by the period up to
// 1000000 s, and TOUT tells that it passed the state's time-out.
//
// The class D declares the common pins (IN_R1, IN_NS0, IN_SET, IN_HLD, IN_MORESTPS, IN_NTR,
// OUT_KSA, OUT_TSTEP, OUT_TOUT, STAT_TK, STAT_KSTATE, STAT_SET0, STAT_IS) and:
//   kStates                  states 0 .. kStates-1
//   kFirstStepOnlyShows      the first step after a cold Init only shows the state
//   kTraceMask, kTraceText   print mask and format of the transition trace (state, condition,
//                            next state)
//   XSHORT CheckArrays(XLONG lRows)  the arrays fit a table of lRows rows: 0, -209 or -213
//   XLONG TableRows(XLONG ntr)       rows of the table to scan for ntr asked (at most those
//                                    the table holds)
//   void ReadRow(XLONG r, XLONG nRows, XLONG* s, XLONG* c, XLONG* next)  row r of a table
//                                    of nRows rows stored column by column
//   bool Fires(XLONG c)              the condition c holds
//   void ClearAllQ(), SetQ(XLONG s, bool v)   the state indicators
//   double Timeout(XLONG s)          time-out of state s (0 or less: none)
// A row whose next state lies outside 0 .. kStates-1 is never taken (a trace line under
// kTraceMask tells so).
#pragma once

#include "blocks/XBlock.h"
#include "common/XLibPins.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"

template <class D>
struct XAtmtCycle {
    // Time in a state stops here (seconds).
    static constexpr double kMaxTimeInState = 1000000.0;

    static bool IsState(XLONG s) { return s >= 0 && s < D::kStates; }

    // Makes s the shown state with no time in it.
    static void Activate(D* b, XLONG s)
    {
        b->SetQ(s, true);
        XSetPinLong(b->GetOutAddr(D::OUT_KSA), s);
        XSetPinDouble(b->GetStatAddr(D::STAT_TK), 0.0);
        XSetPinDouble(b->GetOutAddr(D::OUT_TSTEP), 0.0);
    }

    // After Init's input update: the arrays must fit ntr rows; unless warm, state 0 with no
    // time in it, to be shown by the first step.
    static XSHORT Start(D* b, XBYTE bWarm)
    {
        const XLONG ntr = XInLong(b, D::IN_NTR);
        const XSHORT r = b->CheckArrays(ntr > 0 ? ntr : 0);
        if (r != XR_OK || bWarm)
            return r;
        XSetStatLong(b, D::STAT_KSTATE, 0);
        XSetStatDouble(b, D::STAT_TK, 0.0);
        XSetStatBool(b, D::STAT_SET0, false);
        XSetStatLong(b, D::STAT_IS, 0);
        return XR_OK;
    }

    static XSHORT Step(D* b)
    {
        const double T = b->GetPeriod();
        if (!(T > 0.0))
            return XR_NO_PERIOD;
        if (XSHORT r = b->CheckArrays(0); r != XR_OK)
            return r;
        _XSV* pKstate = b->GetStatAddr(D::STAT_KSTATE);
        _XSV* pTk = b->GetStatAddr(D::STAT_TK);
        _XSV* pIs = b->GetStatAddr(D::STAT_IS);
        _XSV* pSet0 = b->GetStatAddr(D::STAT_SET0);
        XLONG kstate = XPinLong(pKstate);

        // The first step shows the state it starts in.
        if (XPinLong(pIs) == 0) {
            b->ClearAllQ();
            b->SetQ(kstate, true);
            XSetPinLong(b->GetOutAddr(D::OUT_KSA), kstate);
            XSetPinDouble(b->GetOutAddr(D::OUT_TSTEP), XPinDouble(pTk));
            XSetPinLong(pIs, 1);
            XSetPinBool(b->GetOutAddr(D::OUT_TOUT), false);
            if (D::kFirstStepOnlyShows)
                return XR_OK;
        }

        const bool set = XInBool(b, D::IN_SET);
        if (set && !XPinBool(pSet0)) {
            b->ClearAllQ();
            const XLONG ns0 = XInLong(b, D::IN_NS0);
            if (IsState(ns0))
                kstate = ns0;
            XSetPinLong(pKstate, kstate);
            Activate(b, kstate);
        }
        XSetPinBool(pSet0, set);

        if (XInBool(b, D::IN_R1)) {
            b->ClearAllQ();
            b->SetQ(0, true);
            XSetPinLong(pKstate, 0);
            XSetPinLong(b->GetOutAddr(D::OUT_KSA), 0);
            XSetPinDouble(pTk, 0.0);
            XSetPinDouble(b->GetOutAddr(D::OUT_TSTEP), 0.0);
            return XR_OK;
        }
        if (XInBool(b, D::IN_HLD))
            return XR_OK;

        // Rows in table order, only those the table holds (a table of nRows rows then).
        const XLONG nRows = b->TableRows(XInLong(b, D::IN_NTR));
        const bool bMore = XInBool(b, D::IN_MORESTPS);
        const bool bTrace = XPrintEnabled(D::kTraceMask) && (b->GetRTFlags() & XRTF_TRACE) != 0;
        bool bFired = false;
        for (XLONG r = 0; r < nRows && (bMore || !bFired); ++r) {
            XLONG s, c, next;
            b->ReadRow(r, nRows, &s, &c, &next);
            if (s != kstate || !IsState(s) || !b->Fires(c))
                continue;
            if (!IsState(next)) {
                if (bTrace)
                    dPrint(D::kTraceMask, u"%s: row %i leads to no state (%i)\n",
                           D::kDef.pszName, r, next);
                continue;
            }
            if (bTrace)
                dPrint(D::kTraceMask, D::kTraceText, kstate, c, next);
            b->SetQ(kstate, false);
            kstate = next;
            Activate(b, kstate);
            bFired = true;
        }
        XSetPinLong(pKstate, kstate);

        double tk = XPinDouble(pTk) + T;
        if (tk > kMaxTimeInState)
            tk = kMaxTimeInState;
        XSetPinDouble(pTk, tk);
        XSetPinDouble(b->GetOutAddr(D::OUT_TSTEP), tk);
        bool bTout = false;
        if (IsState(kstate)) {
            const double dTout = b->Timeout(kstate);
            bTout = dTout > 0.0 && tk > dTout;
        }
        XSetPinBool(b->GetOutAddr(D::OUT_TOUT), bTout);
        return XR_OK;
    }
};
