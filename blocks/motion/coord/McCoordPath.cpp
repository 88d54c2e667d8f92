// The path move blocks (see McCoordPath.h): the checks of a path description, the generated
// time law, the slot record, and the listing of the blocks' paths for the group.
#include "McCoordPath.h"

#include <cmath>

#include "blocks/XBlockDefCycle.h"
#include "laws/McDoubleList.h"
#include "platform/XPrint.h"

template class XBlockDef<MC_MovePath>;
template class XBlockDef<MCP_MovePath>;

namespace {

using G = OM_AxesGroup;
using namespace mccoord;

constexpr XDWORD kPathMsg = 0x1000;

// Element count of an array of Doubles (head over element size with the tail at 0), -1
// otherwise; rows as the array declares them.
XLONG Count(const _XABV* a) { return McDoubleListOf(a).Fitting(); }
const double* D(const XBlock* b, XSHORT i) { return reinterpret_cast<const double*>(b->GetArrAddr(i)->pData); }

// The generated time law into xvt: one segment u = t / T when R is at most the period, else
// three with smooth ramps. The number of segments.
int32_t GenerateLaw(double* x, double T, double R, double P)
{
    for (int i = 0; i < 22; ++i)
        x[i] = 0.0;
    if (R <= P) {
        x[1] = 1.0;
        x[19] = T;
        return 1;
    }
    const double a = R / (T - R), h = a / 2.0;
    const double seg[3][6] = {{0, 0, 0, a, -h, 0}, {h, 1 - 2 * h, 0, 0, 0, 0}, {1 - h, 2 * h, 0, -2 * h, h, 0}};
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 6; ++j)
            x[6 * k + j] = seg[k][j];
    x[19] = R;
    x[20] = T - R;
    x[21] = T;
    return 3;
}

// u at the start and the end of every segment of a law stays within the range the curve is
// evaluated on, and every coefficient is a number.
bool LawInRange(const double* coef, int32_t nSeg)
{
    constexpr double lo = -0.001 - 1e-6, hi = 1.001 + 1e-6;
    for (int32_t k = 0; k < nSeg; ++k) {
        double end = 0.0;
        for (int j = 0; j <= kMcPathDegree; ++j) {
            if (!std::isfinite(coef[6 * k + j]))
                return false;
            end += coef[6 * k + j];
        }
        if (!(coef[6 * k] >= lo && coef[6 * k] <= hi && end >= lo && end <= hi))
            return false;
    }
    return true;
}

}  // namespace

template <class D, McForm F>
McPathBlock<D, F>::McPathBlock()
{
    McPathLinkAdd(&m_Link, this);
}
template <class D, McForm F>
McPathBlock<D, F>::~McPathBlock()
{
    McPathLinkRemove(m_Link.serial);
}
template class McPathBlock<MC_MovePath, McForm::MC>;
template class McPathBlock<MCP_MovePath, McForm::MCP>;

namespace {

// The first place, from the end, where the knots pk (count cntPk, r control points: degree + 1
// zeros, rising inner knots below 1, ones) or then the times pt (rising) fail; -1 when none.
XLONG BadKnot(const double* pk, XLONG cntPk, XLONG r, const double* pt, XLONG cntPt)
{
    for (XLONG i = cntPk - 1; i >= 0; --i) {
        bool ok;
        if (i <= kMcPathDegree)
            ok = pk[i] == 0.0;
        else if (i >= r)
            ok = pk[i] == 1.0;
        else
            ok = pk[i - 1] < pk[i] && pk[i] < 1.0;
        if (!ok)
            return i;
    }
    for (XLONG i = cntPt - 2; i >= 0; --i)
        if (!(pt[i] < pt[i + 1]))
            return i;
    return -1;
}

// The path follows the law generated into x (the block's xvt) over tt with ramps rt.
void GeneratedLaw(McSplinePath* path, double* x, double tt, double rt, double P)
{
    path->nSeg = GenerateLaw(x, tt, rt, P);
    path->coef = x;
    path->times = x + 18;
}

// The curve of the path: the block's control points, weights and knots.
void BindCurve(McSplinePath* path, const XBlock* b, int32_t dim, int32_t nCtrl)
{
    path->ctrl = D(b, ARR_PC);
    path->weights = D(b, ARR_PW);
    path->knots = D(b, ARR_PK);
    path->degree = kMcPathDegree;
    path->dim = dim;
    path->nCtrl = nCtrl;
}

}  // namespace

XSHORT McPathStart(XBlock* b, const McCoordDef& d, const OM_AxesGroup* g, uint32_t& cmd, XSHORT& err)
{
    const double tt = XInDouble(b, d.inTotal), rt = XInDouble(b, d.inRamp);
    XSetStatDouble(b, d.stTt, tt);
    XSetStatDouble(b, d.stRt, rt);
    XSetStatDouble(b, d.stTp, XInDouble(b, d.inTp));
    const XLONG st = g->StL(G::ST_STATE);
    if (st == MC_DISABLED || st == MC_HOMING || st == MC_STOPPING || st == MC_ERRORSTOP) {
        err = XR_MC_AXIS_STATE;
        return XR_OK;
    }
    const double P = b->GetPeriod();
    if (!(P > 0.0))
        return XR_NO_PERIOD;

    const _XABV* pc = b->GetArrAddr(ARR_PC);
    const XLONG cntPc = Count(pc), cntPk = Count(b->GetArrAddr(ARR_PK)), cntPw = Count(b->GetArrAddr(ARR_PW));
    const XLONG cntPv = Count(b->GetArrAddr(ARR_PV)), cntPt = Count(b->GetArrAddr(ARR_PT));
    const XLONG r = cntPc >= 0 ? pc->nRows : 0;
    const XLONG rowPv = cntPv >= 0 ? b->GetArrAddr(ARR_PV)->nRows : 0;
    const double* pk = D(b, ARR_PK);
    const double* pt = D(b, ARR_PT);
    const XLONG idx = BadKnot(pk, cntPk, r, pt, cntPt);

    const XLONG cs = XInLong(b, d.inCoord), bm = XInLong(b, d.inBuf), tm = XInLong(b, d.inTm);
    const XLONG n = cs == 1 ? XInLong(g, G::IN_ACS) : XInLong(g, G::IN_MCS);
    if (!(tt >= 0.0) || !(rt >= 0.0) || !(2.0 * rt <= 0.999999 * tt) || !(tt == 0.0 || tt >= 3.0 * P) || tm < 0 ||
        tm > 15 || bm < 1 || bm > 6 || cs < 1 || cs > 3 || !std::isfinite(XInDouble(b, d.inTp))) {
        if (XPrintEnabled(kPathMsg))
            dPrint(kPathMsg, u"MovePath: invalid parametr1(xtt=%lf, xrt=%lf, tmode=%i, bmode=%i)\n", tt, rt, tm, bm);
        err = XR_MC_INVALID_PARAM;
        return XR_OK;
    }
    if (idx >= 0 || cntPt < 1 || !(pt[0] <= 1e-6) || !(pt[cntPt - 1] >= 1e-6)) {
        if (XPrintEnabled(kPathMsg))
            dPrint(kPathMsg, u"MovePath: invalid parametr2(idx=%i, pk[0]=%lf, pk[%i]=%lf, pt[0]=%lf, pt[%i]=%lf)\n", idx,
                   cntPk > 0 ? pk[0] : 0.0, cntPk - 1, cntPk > 0 ? pk[cntPk - 1] : 0.0, cntPt > 0 ? pt[0] : 0.0,
                   cntPt - 1, cntPt > 0 ? pt[cntPt - 1] : 0.0);
        err = XR_MC_INVALID_PARAM;
        return XR_OK;
    }
    const XLONG colPc = r > 0 ? cntPc / r : -1, colPv = rowPv > 0 ? cntPv / rowPv : -1;
    if (r < kMcPathDegree + 1 || colPc != n || cntPw != r || cntPk != r + 6 || rowPv != kMcPathDegree + 1 ||
        colPv != cntPt - 1 || colPv < 1 || colPc * r != cntPc) {
        if (XPrintEnabled(kPathMsg))
            dPrint(kPathMsg, u"MovePath: range error(cnt=%i, rowPC=%i, colPC=%i, colPK=%i, rowPV=%i, colPV=%i, cntPT=%i)\n",
                   n, r, colPc, cntPk, rowPv, colPv, cntPt);
        err = XR_RANGE_CHECK;
        return XR_OK;
    }
    // The laws the group will follow stay within the curve's parameter range.
    const _XABV* xvt = b->GetArrAddr(ARR_XVT);
    if (!LawInRange(D(b, ARR_PV), static_cast<int32_t>(colPv)) ||
        XArrCheckGeometry(xvt, XAV_DOUBLE, 22) != XR_OK) {
        err = XR_MC_INVALID_PARAM;
        return XR_OK;
    }
    McSplinePath& path = d.pathLink(b)->path;
    path.nSeg = static_cast<int32_t>(colPv);
    path.coef = D(b, ARR_PV);
    path.times = pt;
    if (tt != 0.0)
        GeneratedLaw(&path, reinterpret_cast<double*>(xvt->pData), tt, rt, P);
    BindCurve(&path, b, static_cast<int32_t>(colPc), static_cast<int32_t>(r));
    cmd |= MCX_PENDING;
    err = XR_OK;
    return XR_OK;
}

void McPathRecord(XBlock* b, const McCoordDef& d, int n, double* rec)
{
    const McPathLink& link = *d.pathLink(b);
    rec[n + 4] = link.serial;
    rec[n + 5] = link.path.degree;
    rec[n + 6] = link.path.dim;
    rec[n + 7] = link.path.nCtrl;
    rec[n + 8] = link.path.nSeg;
}
