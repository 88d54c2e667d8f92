// State-space model blocks CSSM and DSSM: the model build and the cycle (pins and class
// constants are in the header).
#include "SsmBlocks.h"

#include <cmath>
#include <cstring>
#include <string>

#include "MatLib.h"
#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"
#include "platform/XPrint.h"

template class XBlockDef<CSSM>;
template class XBlockDef<DSSM>;
template class XBlockDef<CDELSSM>;
template class XBlockDef<DDELSSM>;

// The common pin places the cycle uses.
template <class D>
constexpr bool PinsInPlace()
{
    return XPin(D::kIn, u"R1") == D::IN_R1 && XPin(D::kIn, u"HLD") == D::IN_HLD &&
           XPinRun(D::kIn, u"u", 1, 16) == D::IN_U1 && XPin(D::kIn, u"UD") == D::IN_UD &&
           XPin(D::kOut, u"iE") == D::OUT_IE && XPinRun(D::kOut, u"y", 1, 16) == D::OUT_Y1 &&
           XPin(D::kStat, u"iErr") == D::STAT_IERR && XPin(D::kStat, u"inx") == D::STAT_INX &&
           XPin(D::kStat, u"imu") == D::STAT_IMU && XPin(D::kStat, u"ipy") == D::STAT_IPY &&
           XPin(D::kArr, u"x0") == D::ARR_X0;
}
static_assert(PinsInPlace<CSSM>() && PinsInPlace<DSSM>() && PinsInPlace<CDELSSM>() &&
              PinsInPlace<DDELSSM>());

namespace {

constexpr XDWORD kErrMask = 0x1000;
constexpr XDWORD kDetailMask = 0x8000;

// Rows and columns of a matrix array: rows as the array keeps them, columns from the elements
// present (a plain array filled from its start). False for an array that is not a Double
// matrix with data or whose elements do not lie in it.
bool Dims(const _XABV* a, XLONG* pRows, XLONG* pCols)
{
    if (XAviType(a->avi) != XAV_DOUBLE || a->nElemSize != 8 || a->pData == nullptr ||
        a->lTail != 0 || a->lHead < 0 || a->lHead > a->lByteSize || a->nRows <= 0)
        return false;
    *pRows = a->nRows;
    *pCols = a->lHead / a->nElemSize / a->nRows;
    return true;
}

// The array holds at least n Double values.
bool Holds(const _XABV* a, XLONG n)
{
    return XAviType(a->avi) == XAV_DOUBLE && a->nElemSize == 8 && a->pData != nullptr &&
           a->lByteSize / 8 >= n;
}

double* Data(const _XABV* a) { return reinterpret_cast<double*>(a->pData); }

// Zeroes an internal array over its capacity and marks it full.
void ZeroFull(_XABV* a)
{
    std::memset(a->pData, 0, static_cast<size_t>(a->lByteSize));
    a->lTail = 0;
    a->lHead = a->lByteSize;
}

}  // namespace

template <class D>
XSHORT XSsmBlock<D>::Refuse(const XCHAR* pszFormat, XLONG a, XLONG b, XLONG c, XLONG d)
{
    if (XPrintEnabled(kErrMask) && (this->GetRTFlags() & XRTF_TRACE) != 0)
        dPrint(kErrMask, pszFormat, D::kDef.pszName, a, b, c, d);
    XSetStatLong(this, STAT_IERR, XR_RANGE_CHECK);
    return XR_RANGE_CHECK;
}

template <class D>
XSHORT XSsmBlock<D>::Init(XBYTE bWarm)
{
    if (!(this->GetPeriod() > 0.0))
        return XR_NO_PERIOD;
    const XSHORT r = this->InitInputs();
    if (r != XR_OK || bWarm)
        return r;
    return Build();
}

template <class D>
XSHORT XSsmBlock<D>::Build()
{
    XSetStatBool(this, D::STAT_R10, false);
    XSetStatLong(this, STAT_IERR, 0);
    const bool bUseD = XInBool(this, IN_UD);
    XLONG rA = 0, cA = 0, rB = 0, cB = 0, rC = 0, cC = 0, rD = 0, cD = 0, rX = 0, cX = 0;
    if (!Dims(this->GetArrAddr(ARR_A), &rA, &cA) || !Dims(this->GetArrAddr(ARR_B), &rB, &cB) ||
        !Dims(this->GetArrAddr(ARR_C), &rC, &cC) || !Dims(this->GetArrAddr(ARR_X0), &rX, &cX) ||
        (bUseD && !Dims(this->GetArrAddr(ARR_D), &rD, &cD)))
        return Refuse(u"%s: a model array is not a matrix of doubles\n", 0, 0);
    if (XPrintEnabled(kDetailMask)) {
        for (XSHORT i = 0; i < 4; ++i) {
            XLONG r = 0, c = 0;
            if ((i < 3 || bUseD) && Dims(this->GetArrAddr(i), &r, &c))
                mPrintMatrix(kDetailMask, (std::u16string(D::kDef.pszName) + u": " + this->GetArrName(i)).c_str(),
                             Data(this->GetArrAddr(i)), static_cast<int>(r), static_cast<int>(c),
                             static_cast<int>(r));
        }
        mPrintVector(kDetailMask, (std::u16string(D::kDef.pszName) + u": x0").c_str(),
                     Data(this->GetArrAddr(ARR_X0)), static_cast<int>(rX));
    }
    const XLONG n = rA, m = cB, p = rC;
    if (rA != cA)
        return Refuse(u"%s: Matrix A[%i/%i] must be square!\n", rA, cA);
    if (n > ssm::kMaxStates)
        return Refuse(u"%s: Maximum order of matrix A[%i/%i] is '%i'!\n", rA, cA, ssm::kMaxStates);
    if (rB != n)
        return Refuse(u"%s: Matrix B[%i/%i] must have '%i' rows!\n", rB, cB, n);
    if (m > ssm::kMaxIo)
        return Refuse(u"%s: Maximum number of columns of matrix B[%i/%i] is '%i'!\n", rB, cB, ssm::kMaxIo);
    if (cC != n)
        return Refuse(u"%s: Matrix C[%i/%i] must have '%i' columns!\n", rC, cC, n);
    if (p > ssm::kMaxIo)
        return Refuse(u"%s: Maximum number of rows of matrix C[%i/%i] is '%i'!\n", rC, cC, ssm::kMaxIo);
    if (bUseD && (rD != p || cD != m))
        return Refuse(u"%s: Matrix D[%i/%i] must have '%i' rows and '%i' columns!\n", rD, cD, p, m);
    if (rX != n || cX < 1)
        return Refuse(u"%s: Vector x0[%i] must have '%i' rows!\n", rX, n);
    // Every element of the model must be a number: a NaN or an infinity would run through
    // the state into every output for good.
    const struct {
        XSHORT iArr;
        XLONG r, c;
        const XCHAR* pszFormat;
    } kModel[] = {{ARR_A, rA, cA, u"%s: Matrix A[%i/%i] holds a value that is not a finite number!\n"},
                  {ARR_B, rB, cB, u"%s: Matrix B[%i/%i] holds a value that is not a finite number!\n"},
                  {ARR_C, rC, cC, u"%s: Matrix C[%i/%i] holds a value that is not a finite number!\n"},
                  {ARR_D, rD, cD, u"%s: Matrix D[%i/%i] holds a value that is not a finite number!\n"},
                  {ARR_X0, rX, 1, u"%s: Vector x0[%i/%i] holds a value that is not a finite number!\n"}};
    for (const auto& a : kModel)
        if (!XAllFinite(Data(this->GetArrAddr(a.iArr)), static_cast<size_t>(a.r) * static_cast<size_t>(a.c)))
            return Refuse(a.pszFormat, a.r, a.c);
    // The internal arrays must hold what the model needs.
    const XLONG nWork = n * (n > m ? n : m);
    bool bFits = Holds(this->GetArrAddr(D::ARR_S), 2 * n + kInputVectors * m + p);
    if constexpr (D::kContinuous)
        for (XSHORT i = D::ARR_AD; i < D::ARR_S; ++i)
            bFits = bFits && Holds(this->GetArrAddr(i), D::IsInputMatrix(i) ? n * m : nWork);
    if (!bFits)
        return Refuse(u"%s: The internal arrays cannot hold a model of order %i with %i inputs\n", n, m);
    const double T = this->GetPeriod();
    XLONG d = 0;
    if constexpr (D::kDelayed) {
        // The delay in samples; its input vectors must fit the ring with the one of a step.
        const double del = XInDouble(this, D::IN_DEL);
        if (!(del >= 0.0) || !std::isfinite(del))
            return Refuse(u"%s: The delay del must be a number of 0 or more\n", 0, 0);
        // Counted in floating point before it becomes a Long: the d + 1 vectors of a step (one
        // place each at least, so that no input count lets the refill run on) must fit.
        const double steps = D::kContinuous ? std::trunc(del / T) + 1.0 : std::trunc(del / T + 0.5);
        const _XABV* pRing = this->GetArrAddr(D::ARR_RING);
        if (!Holds(pRing, 0) || (pRing->wFlags & XAF_RING) == 0 ||
            !((steps + 1.0) * static_cast<double>(m > 1 ? m : 1) <= static_cast<double>(pRing->lByteSize / 8)))
            return Refuse(u"%s: The delay of %i periods with %i inputs does not fit the ring B\n",
                          XTruncLong(steps), m);
        d = static_cast<XLONG>(steps);
    }

    XSetStatLong(this, STAT_INX, n);
    XSetStatLong(this, STAT_IMU, m);
    XSetStatLong(this, STAT_IPY, p);
    if constexpr (D::kContinuous)
        for (XSHORT i = D::ARR_AD; i < D::ARR_S; ++i)
            ZeroFull(this->GetArrAddr(i));
    ZeroFull(this->GetArrAddr(D::ARR_S));
    int err = 0;
    mCopyVec(&err, Data(this->GetArrAddr(D::ARR_S)), Data(this->GetArrAddr(ARR_X0)), static_cast<int>(n));
    if constexpr (D::kContinuous && D::kDelayed) {
        int nd = 0;
        auto W = [this](int k) { return Data(this->GetArrAddr(static_cast<XSHORT>(D::ARR_P + k))); };
        mCtoDDelay(&err, Data(this->GetArrAddr(D::ARR_AD)), Data(this->GetArrAddr(D::ARR_BD)),
                   Data(this->GetArrAddr(D::ARR_BD2)), Data(this->GetArrAddr(ARR_A)),
                   Data(this->GetArrAddr(ARR_B)), static_cast<int>(n), static_cast<int>(m),
                   static_cast<int>(XInLong(this, D::IN_IS)), &nd, T, XInDouble(this, D::IN_DEL),
                   XInDouble(this, D::IN_EPS), W(0), W(1), W(2), W(3));
        if (XPrintEnabled(kDetailMask))
            dPrint(kDetailMask, u"CDELSSM: Number of sampling periods of the delay del = %i\n", nd);
        mPrintMatrix(kDetailMask, u"CDELSSM: Ad", Data(this->GetArrAddr(D::ARR_AD)), static_cast<int>(n),
                     static_cast<int>(n), static_cast<int>(n));
        mPrintMatrix(kDetailMask, u"CDELSSM: Bd1", Data(this->GetArrAddr(D::ARR_BD)), static_cast<int>(n),
                     static_cast<int>(m), static_cast<int>(n));
        mPrintMatrix(kDetailMask, u"CDELSSM: Bd2", Data(this->GetArrAddr(D::ARR_BD2)), static_cast<int>(n),
                     static_cast<int>(m), static_cast<int>(n));
    } else if constexpr (D::kContinuous) {
        double* P = Data(this->GetArrAddr(D::ARR_P));
        mCtoD(&err, Data(this->GetArrAddr(D::ARR_AD)), Data(this->GetArrAddr(D::ARR_BD)),
              Data(this->GetArrAddr(ARR_A)), Data(this->GetArrAddr(ARR_B)), static_cast<int>(n),
              static_cast<int>(m), static_cast<int>(XInLong(this, D::IN_IS)),
              T, XInDouble(this, D::IN_EPS), P,
              Data(this->GetArrAddr(static_cast<XSHORT>(D::ARR_P + 1))),
              Data(this->GetArrAddr(static_cast<XSHORT>(D::ARR_P + 2))));
        mPrintMatrix(kDetailMask, u"CSSM: Ad", Data(this->GetArrAddr(D::ARR_AD)), static_cast<int>(n),
                     static_cast<int>(n), static_cast<int>(n));
        mPrintMatrix(kDetailMask, u"CSSM: Bd", Data(this->GetArrAddr(D::ARR_BD)), static_cast<int>(n),
                     static_cast<int>(m), static_cast<int>(n));
    }
    if (err != 0) {
        XSetStatLong(this, STAT_IERR, err);
        return static_cast<XSHORT>(err);
    }
    if constexpr (D::kDelayed) {
        XSetStatLong(this, D::STAT_IDEL, d);
        RefillRing(d, m);
    }
    return XR_OK;
}

template <class D>
void XSsmBlock<D>::RefillRing(XLONG d, XLONG m)
{
    if constexpr (D::kDelayed) {
        _XABV* pRing = this->GetArrAddr(D::ARR_RING);
        XBufReset(pRing);
        for (XLONG k = 0; k < d; ++k)
            for (XLONG i = 0; i < m; ++i)
                XPushDouble(pRing, 0.0);
    }
}

template <class D>
XSHORT XSsmBlock<D>::Step()
{
    const XLONG iErr = XStatLong(this, STAT_IERR);
    if (iErr != 0) {
        XSetOutLong(this, OUT_IE, iErr);
        return static_cast<XSHORT>(iErr);
    }
    const int n = static_cast<int>(XStatLong(this, STAT_INX));
    const int m = static_cast<int>(XStatLong(this, STAT_IMU));
    const int p = static_cast<int>(XStatLong(this, STAT_IPY));
    double* s = Data(this->GetArrAddr(D::ARR_S));
    double* x = s;
    double* u = s + 2 * n;
    double* ud = u + m;
    double* ud1 = ud + m;
    double* y = s + 2 * n + kInputVectors * m;
    int err = 0;
    if (XInBool(this, IN_R1)) {
        if (!XStatBool(this, D::STAT_R10)) {
            mCopyVec(&err, x, Data(this->GetArrAddr(ARR_X0)), n);
            if constexpr (D::kDelayed) {
                for (int i = 0; i < m; ++i)
                    u[i] = 0.0;
                RefillRing(XStatLong(this, D::STAT_IDEL), m);
            }
        }
        XSetStatBool(this, D::STAT_R10, true);
        return XR_OK;
    }
    XSetStatBool(this, D::STAT_R10, false);
    if (XInBool(this, IN_HLD))
        return XR_OK;
    if (n > ssm::kMaxStates || p > ssm::kMaxIo || m > ssm::kMaxIo || n < 0 || m < 0 || p < 0)
        return XR_RANGE_CHECK;  // states changed by a client
    // A sample that is not a finite number is not taken: state, ring and outputs stay as
    // they were (as while held), and iE shows it for this step.
    double uIn[ssm::kMaxIo];
    for (int i = 0; i < m; ++i)
        uIn[i] = XInDouble(this, static_cast<XSHORT>(IN_U1 + i));
    if (!XAllFinite(uIn, static_cast<size_t>(m))) {
        XSetOutLong(this, OUT_IE, XR_INPUT_ERROR);
        return XR_OK;
    }
    for (int i = 0; i < m; ++i)
        u[i] = uIn[i];
    const double* A;
    const double* B;
    if constexpr (D::kContinuous) {
        A = Data(this->GetArrAddr(D::ARR_AD));
        B = Data(this->GetArrAddr(D::ARR_BD));
    } else {
        A = Data(this->GetArrAddr(ARR_A));
        B = Data(this->GetArrAddr(ARR_B));
    }
    // D is read every step: used only while it is p x m (UD may be set after Init).
    XLONG rD = 0, cD = 0;
    const bool bUseD = XInBool(this, IN_UD) && Dims(this->GetArrAddr(ARR_D), &rD, &cD) &&
                       rD == p && cD == m;
    // Work of max(n, p) values: the products D u and A x (s keeps n places for A x).
    double tmp[ssm::kMaxStates];
    if constexpr (D::kDelayed) {
        // u joins the ring; the oldest vector leaves it as ud, the next oldest is ud1.
        _XABV* pRing = this->GetArrAddr(D::ARR_RING);
        for (int i = 0; i < m; ++i)
            XPushDouble(pRing, u[i]);
        for (int i = 0; i < m; ++i)
            XPopDouble(pRing, &ud[i]);
        const double* B2 = nullptr;
        const double* pud1 = nullptr;
        if constexpr (D::kContinuous) {
            for (int i = 0; i < m; ++i)
                ud1[i] = *XBufItemD(pRing, i);
            B2 = Data(this->GetArrAddr(D::ARR_BD2));
            pud1 = ud1;
        }
        mSsmStepDelayed(&err, A, B, B2, Data(this->GetArrAddr(ARR_C)), Data(this->GetArrAddr(ARR_D)),
                        n, m, p, bUseD, y, x, u, ud, pud1, tmp);
    } else {
        (void)ud;
        (void)ud1;
        mSsmStep(&err, A, B, Data(this->GetArrAddr(ARR_C)), Data(this->GetArrAddr(ARR_D)), n, m, p,
                 bUseD, y, x, u, tmp);
    }
    for (int i = 0; i < p; ++i)
        XSetOutDouble(this, static_cast<XSHORT>(OUT_Y1 + i), y[i]);
    XSetOutLong(this, OUT_IE, err);
    return XR_OK;
}

template class XSsmBlock<CSSM>;
template class XSsmBlock<DSSM>;
template class XSsmBlock<CDELSSM>;
template class XSsmBlock<DDELSSM>;
