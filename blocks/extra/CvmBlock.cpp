// CVM.
#include "CvmBlock.h"

#include <cmath>

#include "blocks/XBlockDefCycle.h"

template class XBlockDef<CVM>;

XSHORT CVM::Start(XBYTE bWarm)
{
    if (bWarm != 0)
        return XR_OK;
    XSetStatBool(this, STAT_RUN0, false);
    XSetStatBool(this, STAT_INIT, false);
    XSetOutDouble(this, OUT_CV, 0.0);
    XSetOutBool(this, OUT_RDY, false);
    return XR_OK;
}

// Samples per length L: L / (v T) rounded to the nearest whole number, saturated; 0 when that
// is no positive number of samples.
XLONG CVM::Samples(double L, double T) const
{
    const double step = XInDouble(this, IN_V) * T;
    if (!(step > 0.0))
        return 0;
    const XLONG k = XStepsN(L / step);
    return k > 0 ? k : 0;
}

XSHORT CVM::Step()
{
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const bool bRun = XInBool(this, IN_RUN);
    if (bRun && !XStatBool(this, STAT_RUN0)) {
        XSetStatLong(this, STAT_IM, 1);
        XSetStatLong(this, STAT_IN, 0);
        XSetStatLong(this, STAT_II, 0);
        XSetStatDouble(this, STAT_SUMU, 0.0);
        XSetStatDouble(this, STAT_SUMX, 0.0);
        XSetStatDouble(this, STAT_SUMS2, 0.0);
        XSetStatLong(this, STAT_MI, Samples(XInDouble(this, IN_LAVG), T));
        XSetOutDouble(this, OUT_CV, 0.0);
        XSetOutDouble(this, OUT_AVG, 0.0);
        XSetOutBool(this, OUT_RDY, false);
        XSetStatBool(this, STAT_INIT, true);
    }
    XSetStatBool(this, STAT_RUN0, bRun);
    if (!bRun) {
        XSetOutBool(this, OUT_RDY, false);
        return XR_OK;
    }
    const double u = XInDouble(this, IN_U);
    if (XStatBool(this, STAT_INIT)) {
        const XLONG mi = XStatLong(this, STAT_MI);
        if (mi <= 0)
            return XR_OK;  // refused measurement: waits for the next rising edge
        XSetStatDouble(this, STAT_SUMU, XStatDouble(this, STAT_SUMU) + u);
        const XLONG ii = XSatInc(XStatLong(this, STAT_II));
        XSetStatLong(this, STAT_II, ii);
        if (ii == mi) {
            XSetStatDouble(this, STAT_RAVG, XStatDouble(this, STAT_SUMU) / mi);
            XSetStatDouble(this, STAT_SUMU, 0.0);
            XSetStatLong(this, STAT_M, Samples(XInDouble(this, IN_LCUT), T));
            XSetStatBool(this, STAT_INIT, false);
        }
        return XR_OK;
    }
    const XLONG m = XStatLong(this, STAT_M);
    const XLONG n = XInLong(this, IN_N);
    if (m <= 0 || n < 2) {
        XSetOutBool(this, OUT_RDY, false);
        return XR_OK;
    }
    XSetStatDouble(this, STAT_SUMU, XStatDouble(this, STAT_SUMU) + u);
    const XLONG im = XStatLong(this, STAT_IM);
    if (im >= m) {
        // The piece mean as its deviation from ravg (the initial average, then the mean of the
        // last group), which stays put through the group: sums of deviations keep the spread
        // where sums of the means themselves would cancel it away (mean 1e6, spread 1e-3).
        const double x = XStatDouble(this, STAT_SUMU) / m - XStatDouble(this, STAT_RAVG);
        XSetStatDouble(this, STAT_SUMX, XStatDouble(this, STAT_SUMX) + x);
        XSetStatDouble(this, STAT_SUMS2, XStatDouble(this, STAT_SUMS2) + x * x);
        XSetStatDouble(this, STAT_SUMU, 0.0);
        XSetStatLong(this, STAT_IM, 1);
        XSetStatLong(this, STAT_IN, XSatInc(XStatLong(this, STAT_IN)));
        XSetStatLong(this, STAT_M, Samples(XInDouble(this, IN_LCUT), T));
    } else {
        XSetStatLong(this, STAT_IM, im + 1);
    }
    if (XStatLong(this, STAT_IN) >= n) {
        const double dmean = XStatDouble(this, STAT_SUMX) / n;
        const double ravg = XStatDouble(this, STAT_RAVG) + dmean;
        const double var = (XStatDouble(this, STAT_SUMS2) - n * dmean * dmean) / (n - 1);
        // Rounding can make the sum of squares fall a little short of n·mean²: no spread.
        const double cv = 100.0 * std::sqrt(var > 0.0 ? var : 0.0) / ravg;
        XSetStatDouble(this, STAT_RAVG, ravg);
        if (std::isfinite(cv)) {
            XSetOutDouble(this, OUT_CV, cv);
            XSetOutDouble(this, OUT_AVG, ravg);
        }
        XSetStatLong(this, STAT_IN, 0);
        XSetStatDouble(this, STAT_SUMX, 0.0);
        XSetStatDouble(this, STAT_SUMS2, 0.0);
        XSetOutBool(this, OUT_RDY, true);
    }
    return XR_OK;
}
