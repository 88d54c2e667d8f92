// GRADS.
#include "GradSearch.h"

#include <cmath>

#include "blocks/XBlockDefCycle.h"

// Steps a search by finite differences as a state machine whose whole state sits in the block's
// status values, so it advances by one sampling period per Step call. After a start, Step goes
// through three phases: apply x0, apply x0 + d0 while measuring f at x0, then repeated iterations
// carried out by Iterate. Each phase or iteration counts k from 1 to n and acts at k = 1, when the
// point applied n steps earlier has had its settling time. WAIT gates all three phases: every way
// of ending a search sets it, and only an accepted start clears it.
template class XBlockDef<GRADS>;

// Parameters are read from the inputs at each use, so a change needs no recalculation here and
// takes effect in a running search.
XSHORT GRADS::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    return XR_OK;
}

XSHORT GRADS::Start(XBYTE bWarm)
{
    // A warm start keeps the status values, so a search under way goes on from its stored k,
    // points and phase.
    if (bWarm != 0)
        return XR_OK;
    XSetStatBool(this, STAT_WAIT, true);
    // With the stored levels of START and BRK cleared, an input that is already high in the first
    // step counts as a rising edge.
    for (XSHORT s : {STAT_RUN0, STAT_BRK0, STAT_INIT, STAT_STEP0, STAT_STEP1, STAT_STEPK})
        XSetStatBool(this, s, false);
    XSetStatBool(this, STAT_CYCLE0, true);
    return XR_OK;
}

// The evaluation at k = 1 of an iteration: f at the current point, the gradient from the last
// two points, the limited step and the next point.
void GRADS::Iterate()
{
    const double fk = XInDouble(this, IN_F);
    const double xk = XStatDouble(this, STAT_XK), xkm1 = XStatDouble(this, STAT_XKM1);
    XSetStatDouble(this, STAT_FK, fk);
    // xk and xkm1 differ by the last step taken, which the dmin limit below keeps away from zero
    // as long as dmin is positive.
    const double grad = (fk - XStatDouble(this, STAT_FKM1)) / (xk - xkm1);
    XSetStatDouble(this, STAT_GRAD, grad);
    // With gamma 0.3, dmin 0.01 and dmax 1, a gradient of 5 gives -1.5, limited to -1, and a
    // gradient of 0.02 gives -0.006, widened to -0.01. A zero dx meets the negative test first and
    // becomes -dmin. NaN fails every comparison and reaches the finite check unchanged.
    double dx = -XInDouble(this, IN_GAMMA) * grad;
    const double dmax = XInDouble(this, IN_DMAX), dmin = XInDouble(this, IN_DMIN);
    if (dx < -dmax)
        dx = -dmax;
    else if (dx > dmax)
        dx = dmax;
    else if (dx > -dmin && dx <= 0.0)
        dx = -dmin;
    else if (dx >= 0.0 && dx < dmin)
        dx = dmin;
    XSetStatDouble(this, STAT_DX, dx);
    double xkp1 = xk + dx;
    if (!std::isfinite(xkp1)) {
        // Nothing sound to apply: x stays where it is and the search ends.
        XSetOutBool(this, OUT_E, true);
        XSetOutLong(this, OUT_IE, kErrNotFinite);
        XSetOutBool(this, OUT_BSY, false);
        XSetStatBool(this, STAT_WAIT, true);
        return;
    }
    const double xmin = XInDouble(this, IN_XMIN), xmax = XInDouble(this, IN_XMAX);
    if (xkp1 < xmin || xkp1 > xmax) {
        // No return here: the bound becomes the next point, and the measurement just taken must
        // still enter the optimum below. f at the bound itself is not evaluated.
        xkp1 = xkp1 < xmin ? xmin : xmax;
        XSetOutBool(this, OUT_E, true);
        XSetOutLong(this, OUT_IE, kErrBound);
        XSetOutBool(this, OUT_BSY, false);
        XSetStatBool(this, STAT_WAIT, true);
    }
    XSetStatDouble(this, STAT_XKP1, xkp1);
    // fk belongs to xk, the point applied before this call, not to xkp1. On equal values the
    // earlier point stays the optimum.
    if (fk < XStatDouble(this, STAT_FOPTM)) {
        XSetStatDouble(this, STAT_FOPTM, fk);
        XSetStatDouble(this, STAT_XOPTM, xk);
    }
    XSetStatDouble(this, STAT_XKM1, xk);
    XSetStatDouble(this, STAT_XK, xkp1);
    XSetStatDouble(this, STAT_FKM1, fk);
    XSetOutDouble(this, OUT_XOPT, XStatDouble(this, STAT_XOPTM));
    XSetOutDouble(this, OUT_FOPT, XStatDouble(this, STAT_FOPTM));
    const XLONG iterm = XStatLong(this, STAT_ITERM);
    // iterm starts at 1, so itermax = 20 allows 20 moves. The 21st evaluation only rates the last
    // of them, then puts the best point on x and leaves iter at 20.
    if (iterm <= XInLong(this, IN_ITERMAX)) {
        XSetOutDouble(this, OUT_X, xkp1);
        XSetOutLong(this, OUT_ITER, iterm);
    } else {
        XSetOutDouble(this, OUT_X, XStatDouble(this, STAT_XOPTM));
        XSetStatBool(this, STAT_WAIT, true);
        XSetOutBool(this, OUT_BSY, false);
    }
}

XSHORT GRADS::Step()
{
    const double x0 = XInDouble(this, IN_X0);
    // Runs once after a cold start; later, x holds its last value while waiting and does not
    // follow x0.
    if (XStatBool(this, STAT_CYCLE0)) {
        XSetOutDouble(this, OUT_X, x0);
        XSetOutDouble(this, OUT_XOPT, 0.0);
        XSetOutDouble(this, OUT_FOPT, 0.0);
        XSetOutBool(this, OUT_BSY, false);
        XSetOutLong(this, OUT_ITER, 0);
        XSetOutBool(this, OUT_E, false);
        XSetOutLong(this, OUT_IE, 0);
        XSetStatBool(this, STAT_WAIT, true);
        XSetStatBool(this, STAT_CYCLE0, false);
    }
    const bool bStart = XInBool(this, IN_START);
    if (bStart && !XStatBool(this, STAT_RUN0) && XStatBool(this, STAT_WAIT)) {
        // Cleared before the tests, so that a refused start shows its own code and not that of the
        // previous search.
        XSetOutBool(this, OUT_E, false);
        XSetOutLong(this, OUT_IE, 0);
        // Both bounds are exclusive: with x0 = 0 and xmin = 0, d0 = 0.05 is accepted and d0 = 0 is
        // refused. A NaN fails the comparisons and is refused too.
        const double x1 = x0 + XInDouble(this, IN_D0);
        if (XInLong(this, IN_N) < 1) {
            XSetOutBool(this, OUT_E, true);
            XSetOutLong(this, OUT_IE, kErrPeriod);
        } else if (XInDouble(this, IN_XMIN) < x1 && x1 < XInDouble(this, IN_XMAX)) {
            XSetStatLong(this, STAT_K, 1);
            XSetStatLong(this, STAT_ITERM, 1);
            XSetStatBool(this, STAT_WAIT, false);
            XSetStatBool(this, STAT_INIT, true);
            XSetStatBool(this, STAT_STEP0, true);
            XSetStatBool(this, STAT_STEP1, false);
            XSetStatBool(this, STAT_STEPK, false);
            XSetOutBool(this, OUT_BSY, true);
        } else {
            XSetOutBool(this, OUT_E, true);
            XSetOutLong(this, OUT_IE, kErrStart);
        }
    }
    // Stored even when no search began, so START held high past the end of a search does not start
    // another.
    XSetStatBool(this, STAT_RUN0, bStart);
    const bool bBrk = XInBool(this, IN_BRK);
    // Tested after START, so when both edges fall in one step the search is halted before x0 is
    // applied.
    if (bBrk && !XStatBool(this, STAT_BRK0))
        XSetStatBool(this, STAT_WAIT, true);
    XSetStatBool(this, STAT_BRK0, bBrk);

    // A phase ends when k reaches n; an n lowered below k during a phase ends it at once, an n
    // below 1 ends the search (k would never reach it).
    const XLONG n = XInLong(this, IN_N);
    if (n < 1 && !XStatBool(this, STAT_WAIT)) {
        XSetOutBool(this, OUT_E, true);
        XSetOutLong(this, OUT_IE, kErrPeriod);
        XSetOutBool(this, OUT_BSY, false);
        XSetStatBool(this, STAT_WAIT, true);
    }
    if (XStatBool(this, STAT_INIT) && !XStatBool(this, STAT_WAIT)) {
        if (XStatBool(this, STAT_STEP0)) {
            const XLONG k = XStatLong(this, STAT_K);
            if (k == 1) {
                XSetStatDouble(this, STAT_XKM1, x0);
                XSetOutDouble(this, OUT_X, x0);
                XSetOutDouble(this, OUT_XOPT, x0);
                XSetOutDouble(this, OUT_FOPT, 0.0);
                XSetOutLong(this, OUT_ITER, 0);
            }
            if (k >= n) {
                XSetStatBool(this, STAT_STEP0, false);
                XSetStatBool(this, STAT_STEP1, true);
                // The next phase's block still runs in this step but does nothing at k = 0; the
                // increment at the end of Step makes k 1 for the next call. With n = 100, x0 is
                // applied in step 1, f at x0 is read in step 101 and f at x0 + d0 in step 201.
                XSetStatLong(this, STAT_K, 0);
            }
        }
        if (XStatBool(this, STAT_STEP1)) {
            const XLONG k = XStatLong(this, STAT_K);
            if (k == 1) {
                const double f = XInDouble(this, IN_F);
                const double xk = x0 + XInDouble(this, IN_D0);
                XSetStatDouble(this, STAT_FKM1, f);
                XSetStatDouble(this, STAT_XK, xk);
                XSetOutDouble(this, OUT_X, xk);
                XSetStatDouble(this, STAT_XOPTM, x0);
                // f at x0 seeds the optimum, so the search result is never worse than the starting
                // point's measurement.
                XSetStatDouble(this, STAT_FOPTM, f);
                XSetOutDouble(this, OUT_XOPT, x0);
                XSetOutDouble(this, OUT_FOPT, f);
                XSetOutLong(this, OUT_ITER, 0);
            }
            if (k >= n) {
                XSetStatBool(this, STAT_STEP1, false);
                XSetStatBool(this, STAT_INIT, false);
                XSetStatBool(this, STAT_STEPK, true);
                XSetStatLong(this, STAT_K, 0);
            }
        }
    }
    if (XStatBool(this, STAT_STEPK) && !XStatBool(this, STAT_WAIT)) {
        if (XStatLong(this, STAT_K) == 1)
            Iterate();
        // k is read again because n = 1 ends the iteration in the very step that evaluated it.
        if (XStatLong(this, STAT_K) >= n) {
            XSetStatLong(this, STAT_K, 0);
            XSetStatLong(this, STAT_ITERM, XSatInc(XStatLong(this, STAT_ITERM)));
        }
    }
    if (!XStatBool(this, STAT_WAIT))
        XSetStatLong(this, STAT_K, XSatInc(XStatLong(this, STAT_K)));
    return XR_OK;
}
