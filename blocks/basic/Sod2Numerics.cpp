// Closed forms of e^(A h) and its integral for the companion matrix of s^2 + a1 s + a0.
//
// Both matrices have the form c0 I + c1 A = [[c0, c1], [-a0 c1, c0 - a1 c1]] (Cayley-Hamilton);
// only the two scalars c0 and c1 differ between the cases of the roots.
#include "Sod2Numerics.h"

#include <cmath>

namespace {

// With c0 = 1 and c1 = 0 this gives the identity, and with c0 = c1 = 0 the zero matrix.
void Compose(double a0, double a1, double c0, double c1, double* m11, double* m12, double* m21,
             double* m22)
{
    *m11 = c0;
    *m12 = c1;
    *m21 = -a0 * c1;
    *m22 = c0 - a1 * c1;
}

}  // namespace

// Phi takes the value e^(l h) on each root l, so c0 and c1 are solved from c0 + c1 l = e^(l h) at
// the two roots. For a0 = 2, a1 = 3 the roots are -1 and -2, giving c1 = e^-h - e^-2h and c0 = 2
// e^-h - e^-2h.
void MdlExpA(double a0, double a1, double h, double* m11, double* m12, double* m21, double* m22)
{
    if (h <= 0.0) {
        *m11 = *m22 = 1.0;
        *m12 = *m21 = 0.0;
        return;
    }
    const double w = a1 * a1 - 4.0 * a0;
    double c0, c1;
    // Complex roots sigma +- i omega. The branch needs w strictly below 0, because s divides by
    // omega.
    if (w < 0.0) {
        const double sigma = -a1 / 2.0;
        const double omega = std::sqrt(-w) / 2.0;
        const double e = std::exp(sigma * h);
        const double s = std::sin(omega * h) / omega;
        c1 = e * s;
        c0 = e * (std::cos(omega * h) + (a1 / 2.0) * s);
    } else if (w == 0.0) {
        // With a double root the two equations coincide, so the derivative by the root supplies
        // the second one: c1 = h e^(lambda h).
        const double lambda = -a1 / 2.0;
        const double e = std::exp(lambda * h);
        c1 = h * e;
        c0 = e * (1.0 - lambda * h);
    } else {
        const double r = std::sqrt(w);
        const double l1 = (-a1 + r) / 2.0;
        const double l2 = (-a1 - r) / 2.0;
        const double e1 = std::exp(l1 * h);
        const double e2 = std::exp(l2 * h);
        c1 = (e2 - e1) / (l2 - l1);
        c0 = (l2 * e1 - l1 * e2) / (l2 - l1);
    }
    Compose(a0, a1, c0, c1, m11, m12, m21, m22);
}

// Psi keeps the form c0 I + c1 A, so its two scalars are the integrals over 0..h of the scalars
// that MdlExpA computes.
void MdlIntExpA(double a0, double a1, double h, double* m11, double* m12, double* m21,
                double* m22)
{
    if (h <= 0.0) {
        *m11 = *m12 = *m21 = *m22 = 0.0;
        return;
    }
    const double w = a1 * a1 - 4.0 * a0;
    double c0, c1;
    if (w < 0.0) {
        const double s = a1 / 2.0;
        const double omega = std::sqrt(-w) / 2.0;
        // D equals a0, and w < 0 makes it positive, so the divisions by D and omega are defined.
        const double D = s * s + omega * omega;
        const double e = std::exp(-s * h);
        const double co = std::cos(omega * h);
        const double si = std::sin(omega * h);
        c1 = 1.0 / D - e * (omega * co + s * si) / (omega * D);
        c0 = 2.0 * s / D - e * (2.0 * s * omega * co + (s * s - omega * omega) * si) / (omega * D);
    } else if (w == 0.0) {
        const double lambda = -a1 / 2.0;
        if (lambda != 0.0) {
            const double e = std::exp(lambda * h);
            const double l2 = lambda * lambda;
            c1 = e * (h / lambda - 1.0 / l2) + 1.0 / l2;
            c0 = e * (2.0 - lambda * h) / lambda - 2.0 / lambda;
        } else {
            // Here a0 and a1 are both 0: Phi(s) is [[1, s], [0, 1]], which integrates to h and h^2
            // / 2.
            c1 = h * h / 2.0;
            c0 = h;
        }
    } else {
        const double r = std::sqrt(w);
        const double l1 = (-a1 + r) / 2.0;
        const double l2 = (-a1 - r) / 2.0;
        // The product l1 l2 equals a0, so a zero root needs its own formula.
        if (a0 != 0.0) {
            const double e1 = std::exp(l1 * h);
            const double e2 = std::exp(l2 * h);
            c1 = (l2 * e1 - l1 * e2 + l1 - l2) / (l1 * l2 * (l1 - l2));
            c0 = (l2 * l2 * e1 - l1 * l1 * e2 + l1 * l1 - l2 * l2) / (l1 * l2 * (l2 - l1));
        } else {
            // One root is 0 and the other is -a1. For a1 = 2 the roots are l1 = 0 and l2 = -2, so
            // lambda = -2. The c0 of Phi is then constantly 1, and its integral is h.
            const double lambda = l1 != 0.0 ? l1 : l2;
            c1 = (std::exp(lambda * h) - lambda * h - 1.0) / (lambda * lambda);
            c0 = h;
        }
    }
    Compose(a0, a1, c0, c1, m11, m12, m21, m22);
}

void MdlMul22(double l11, double l12, double l21, double l22, double r11, double r12, double r21,
              double r22, double* m11, double* m12, double* m21, double* m22)
{
    *m11 = l11 * r11 + l12 * r21;
    *m12 = l11 * r12 + l12 * r22;
    *m21 = l21 * r11 + l22 * r21;
    *m22 = l21 * r12 + l22 * r22;
}
