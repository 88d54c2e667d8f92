// Exact discretisation of a continuous second-order system for the process models.
//
// A process x1' = x2, x2' = -a0 x1 - a1 x2 + input has the companion matrix
// A = [[0, 1], [-a0, -a1]]. For a step h the models need Phi(h) = e^(A h) and its integral
// Psi(h) = integral over 0..h of e^(A s) ds. Both are computed in closed form from the roots of
// s^2 + a1 s + a0 (complex, double, real, one root zero, both zero); the case is chosen by exact
// comparisons of the discriminant. A 2x2 matrix is four doubles row by row: m11, m12, m21, m22.
#pragma once

// Phi(h) into m[0..3]; the identity for h <= 0.
void MdlExpA(double a0, double a1, double h, double* m11, double* m12, double* m21, double* m22);
// Psi(h) into m[0..3]; zeros for h <= 0.
void MdlIntExpA(double a0, double a1, double h, double* m11, double* m12, double* m21,
                double* m22);
// The product L R of two 2x2 matrices. The result may not alias an operand.
void MdlMul22(double l11, double l12, double l21, double l22, double r11, double r12, double r21,
              double r22, double* m11, double* m12, double* m21, double* m22);
