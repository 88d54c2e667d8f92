// Three-vectors and the rotation part of a 3x4 transform, in closed form over plain
// arrays: the small algebra the frame conversions and the path geometry share.
#pragma once

struct McVec3 {
    double x = 0.0, y = 0.0, z = 0.0;
};

inline McVec3 operator+(McVec3 a, McVec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline McVec3 operator-(McVec3 a, McVec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline McVec3 operator*(double k, McVec3 a) { return {k * a.x, k * a.y, k * a.z}; }
inline McVec3 Cross(McVec3 a, McVec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// R v and R^T v for the rotation part of the 3x4 transform T.
inline McVec3 RotMul(const double* T, McVec3 v)
{
    return {T[0] * v.x + T[1] * v.y + T[2] * v.z, T[4] * v.x + T[5] * v.y + T[6] * v.z,
            T[8] * v.x + T[9] * v.y + T[10] * v.z};
}
inline McVec3 RotMulT(const double* T, McVec3 v)
{
    return {T[0] * v.x + T[4] * v.y + T[8] * v.z, T[1] * v.x + T[5] * v.y + T[9] * v.z,
            T[2] * v.x + T[6] * v.y + T[10] * v.z};
}

// Rotation part of out = A B (tA: A transposed); the translation of out is not touched.
inline void RotCompose(const double* A, const double* B, double* out, bool tA)
{
    double r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k)
                s += (tA ? A[4 * k + i] : A[4 * i + k]) * B[4 * k + j];
            r[3 * i + j] = s;
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[4 * i + j] = r[3 * i + j];
}

// Vector of up to three leading values of p (the rest 0) and back.
inline McVec3 Vec3Of(const double* p, int n)
{
    McVec3 v;
    if (n > 0)
        v.x = p[0];
    if (n > 1)
        v.y = p[1];
    if (n > 2)
        v.z = p[2];
    return v;
}
inline void Vec3Put(McVec3 v, double* p, int n)
{
    if (n > 0)
        p[0] = v.x;
    if (n > 1)
        p[1] = v.y;
    if (n > 2)
        p[2] = v.z;
}
