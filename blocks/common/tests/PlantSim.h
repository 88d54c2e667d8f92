// Processes for closed-loop tests and benchmarks of controller blocks: single-input,
// single-output linear processes (first order plus dead time, n equal lags, an integrator,
// an integrator with lags), discretised exactly for an input held over each period
// (zero-order hold), so that a simulated loop samples the continuous process without
// integration error. Header only; test and benchmark code, not part of any library.
#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <deque>
#include <vector>

namespace plantsim {

// Dense row-major square matrix helpers of the discretisation.
using Mat = std::vector<double>;

inline Mat MatMul(const Mat& a, const Mat& b, size_t n)
{
    Mat r(n * n, 0.0);
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < n; ++k)
            for (size_t j = 0; j < n; ++j)
                r[i * n + j] += a[i * n + k] * b[k * n + j];
    return r;
}

// e^M by scaling and squaring of a Taylor series (the matrices here are small and their
// norms moderate, so 20 terms after scaling below 0.5 are exact to rounding).
inline Mat Expm(Mat m, size_t n)
{
    double norm = 0.0;
    for (size_t i = 0; i < n; ++i) {
        double row = 0.0;
        for (size_t j = 0; j < n; ++j)
            row += std::fabs(m[i * n + j]);
        norm = std::max(norm, row);
    }
    int s = 0;
    while (norm > 0.5) {
        norm /= 2.0;
        ++s;
    }
    for (double& x : m)
        x = std::ldexp(x, -s);
    Mat r(n * n, 0.0), term(n * n, 0.0);
    for (size_t i = 0; i < n; ++i)
        r[i * n + i] = term[i * n + i] = 1.0;
    for (int k = 1; k <= 20; ++k) {
        term = MatMul(term, m, n);
        for (double& x : term)
            x /= k;
        for (size_t i = 0; i < n * n; ++i)
            r[i] += term[i];
    }
    for (int i = 0; i < s; ++i)
        r = MatMul(r, r, n);
    return r;
}

// x' = A x + B u(t - delay), y = C x: the input is held over each period T and reaches the
// states nDelay whole periods later.
class Process {
public:
    Process(const Mat& A, const std::vector<double>& B, const std::vector<double>& C, double T,
            int nDelay = 0)
        : m_n(B.size()), m_C(C), m_x(B.size(), 0.0), m_Delay(static_cast<size_t>(nDelay), 0.0)
    {
        // e^([A B; 0 0] T) = [Ad Bd; 0 1].
        const size_t n1 = m_n + 1;
        Mat M(n1 * n1, 0.0);
        for (size_t i = 0; i < m_n; ++i) {
            for (size_t j = 0; j < m_n; ++j)
                M[i * n1 + j] = A[i * m_n + j] * T;
            M[i * n1 + m_n] = B[i] * T;
        }
        const Mat E = Expm(M, n1);
        m_Ad.assign(m_n * m_n, 0.0);
        m_Bd.assign(m_n, 0.0);
        for (size_t i = 0; i < m_n; ++i) {
            for (size_t j = 0; j < m_n; ++j)
                m_Ad[i * m_n + j] = E[i * n1 + j];
            m_Bd[i] = E[i * n1 + m_n];
        }
    }

    // K e^(-L s) / (tau s + 1); L a whole number of periods.
    static Process Fopdt(double K, double tau, double L, double T)
    {
        return Process({-1.0 / tau}, {K / tau}, {1.0}, T, DelaySteps(L, T));
    }
    // K / (tau s + 1)^n.
    static Process Lags(int n, double tau, double K, double T)
    {
        const size_t m = static_cast<size_t>(n);
        Mat A(m * m, 0.0);
        std::vector<double> B(m, 0.0), C(m, 0.0);
        for (size_t i = 0; i < m; ++i) {
            A[i * m + i] = -1.0 / tau;
            if (i > 0)
                A[i * m + i - 1] = 1.0 / tau;
        }
        B[0] = K / tau;
        C[m - 1] = 1.0;
        return Process(A, B, C, T);
    }
    // K / (s (tau s + 1)^n); n = 0 gives the plain integrator K / s.
    static Process IntegratingLags(int n, double tau, double K, double T)
    {
        const size_t m = static_cast<size_t>(n) + 1;
        Mat A(m * m, 0.0);
        std::vector<double> B(m, 0.0), C(m, 0.0);
        for (size_t i = 0; i + 1 < m; ++i) {
            A[i * m + i] = -1.0 / tau;
            if (i > 0)
                A[i * m + i - 1] = 1.0 / tau;
        }
        if (m > 1)
            A[(m - 1) * m + (m - 2)] = 1.0;
        B[0] = m > 1 ? K / tau : K;
        C[m - 1] = 1.0;
        return Process(A, B, C, T);
    }

    // Applies u over the next period: the output at its end.
    double Step(double u)
    {
        double uIn = u;
        if (!m_Delay.empty()) {
            uIn = m_Delay.front();
            m_Delay.pop_front();
            m_Delay.push_back(u);
        }
        std::vector<double> x(m_n, 0.0);
        for (size_t i = 0; i < m_n; ++i) {
            for (size_t j = 0; j < m_n; ++j)
                x[i] += m_Ad[i * m_n + j] * m_x[j];
            x[i] += m_Bd[i] * uIn;
        }
        m_x = x;
        return Output();
    }
    double Output() const
    {
        double y = 0.0;
        for (size_t i = 0; i < m_n; ++i)
            y += m_C[i] * m_x[i];
        return y;
    }

private:
    static int DelaySteps(double L, double T)
    {
        const double n = std::round(L / T);
        assert(std::fabs(n * T - L) < 1e-9 * (1.0 + L));
        return static_cast<int>(n);
    }

    size_t m_n;
    std::vector<double> m_C, m_x, m_Ad, m_Bd;
    std::deque<double> m_Delay;
};

}  // namespace plantsim
