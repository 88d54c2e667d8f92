// Machine and product coordinate transforms (see McTransform.h).
#include "McTransform.h"

#include "McFrame.h"
#include "McVec3.h"

namespace {

// The group frame advanced by dt: rotation, origin with its velocity and acceleration, and
// the angular velocity and acceleration of the product axes (all zero for a static frame).
struct FrameAt {
    // A 3x4 row-major transform of which only the rotation elements (0-2, 4-6, 8-10) are read
    // here; the origin is kept in t.
    double R[12];
    McVec3 t, vt, ct, wF, alF;
    bool moving = false;
};

// A frame counts as moving when a stored velocity or acceleration is not exactly 0, whatever dt
// is: even at dt = 0 its motion enters the velocities and accelerations of the result.
FrameAt Advance(const double* f, double dt)
{
    FrameAt fr;
    for (int k = 6; k < kMcFrameSize; ++k)
        if (f[k] != 0.0)
            fr.moving = true;
    double pose[6];
    // With f = 10, f' = 4, f'' = 2 and dt = 0.5 this gives 10 + 0.5 (4 + 0.5) = 12.25, and the
    // velocity below becomes 5.
    for (int k = 0; k < 6; ++k)
        pose[k] = f[k] + dt * (f[k + 6] + (f[k + 12] * dt) / 2.0);
    fr.t = {pose[0], pose[1], pose[2]};
    if (!fr.moving) {
        mcAnglesToRot(0, fr.R, pose + 3, nullptr);
        return fr;
    }
    double vel[6];
    for (int k = 0; k < 6; ++k)
        vel[k] = f[k + 6] + f[k + 12] * dt;
    fr.vt = {vel[0], vel[1], vel[2]};
    fr.ct = {f[12], f[13], f[14]};
    const double ang[9] = {pose[3], pose[4], pose[5], vel[3], vel[4], vel[5], f[15], f[16], f[17]};
    double spin[6];
    mcAnglesToRot(2, fr.R, ang, spin);
    fr.wF = {spin[0], spin[1], spin[2]};
    fr.alF = {spin[3], spin[4], spin[5]};
    return fr;
}

// One state read from (or written to) the four-block layout: Cartesian position, velocity
// and acceleration, and the orientation with its angular velocity and acceleration.
struct State {
    McVec3 p, v, a;
    double R[12];
    McVec3 w, al;
};

// These bounds also keep nMcs at 6 or less, which the fixed local arrays of Read and Write rely
// on.
bool CountsValid(int nMcs, int posCount)
{
    return posCount >= 0 && posCount <= 3 && nMcs >= posCount && nMcs - posCount <= 3 && nMcs >= 1;
}

State Read(const double* in, int n, int nPos)
{
    State st;
    const int nAng = n - nPos;
    // For n = 6 and nPos = 3 the velocity starts at in[6] and the angle rates at in[9].
    st.p = Vec3Of(in, nPos);
    st.v = Vec3Of(in + n, nPos);
    st.a = Vec3Of(in + 2 * n, nPos);
    const McVec3 ang = Vec3Of(in + nPos, nAng), rate = Vec3Of(in + n + nPos, nAng),
                 acc = Vec3Of(in + 2 * n + nPos, nAng);
    const double rec[9] = {ang.x, ang.y, ang.z, rate.x, rate.y, rate.z, acc.x, acc.y, acc.z};
    double spin[6];
    mcAnglesToRot(2, st.R, rec, spin);
    st.w = {spin[0], spin[1], spin[2]};
    st.al = {spin[3], spin[4], spin[5]};
    return st;
}

void Write(const State& st, const double* in, double* out, int n, int nPos)
{
    const int nAng = n - nPos;
    double m[6];
    // Last read of in: Read has already copied the other blocks into the state, so out may
    // overwrite the input from here on.
    for (int k = 0; k < n; ++k)
        m[k] = in[3 * n + k];
    const double spin[6] = {st.w.x, st.w.y, st.w.z, st.al.x, st.al.y, st.al.z};
    double rec[9];
    mcRotToAngles(2, st.R, rec, spin, 0.0);
    Vec3Put(st.p, out, nPos);
    Vec3Put(st.v, out + n, nPos);
    Vec3Put(st.a, out + 2 * n, nPos);
    // Three angles are computed, but only the nAng that the layout has room for are stored.
    for (int j = 0; j < nAng; ++j) {
        out[nPos + j] = rec[j];
        out[n + nPos + j] = rec[3 + j];
        out[2 * n + nPos + j] = rec[6 + j];
    }
    for (int k = 0; k < n; ++k)
        out[3 * n + k] = m[k];
}

}  // namespace

XRESULT mcMcsToPcs(int nMcs, int posCount, double dt, const double* frame, double* out, const double* in)
{
    if (!CountsValid(nMcs, posCount))
        return XR_MC_INVALID_PARAM;
    const FrameAt fr = Advance(frame, dt);
    const State mcs = Read(in, nMcs, posCount);
    State pcs;
    // Lever arm from the frame origin in machine axes; the products with wF and alF below need it
    // before it is rotated.
    const McVec3 r = mcs.p - fr.t;
    pcs.p = RotMulT(fr.R, r);
    RotCompose(fr.R, mcs.R, pcs.R, true);
    if (fr.moving) {
        const McVec3 vr = mcs.v - fr.vt;
        pcs.v = RotMulT(fr.R, vr - Cross(fr.wF, r));
        // The centripetal term is added because vr still contains wF x r: the Coriolis term
        // removes it twice, one time too many. For a point at rest in the machine with wF = (0, 0,
        // 2), r = (1, 0, 0), R the identity and the other frame terms 0, the product velocity is
        // (0, -2, 0) and the acceleration (-4, 0, 0), towards the origin.
        pcs.a = RotMulT(fr.R, mcs.a - fr.ct - Cross(fr.alF, r) - 2.0 * Cross(fr.wF, vr) +
                                  Cross(fr.wF, Cross(fr.wF, r)));
        const McVec3 wr = mcs.w - fr.wF;
        pcs.w = RotMulT(fr.R, wr);
        pcs.al = RotMulT(fr.R, mcs.al - fr.alF - Cross(fr.wF, wr));
    } else {
        pcs.v = RotMulT(fr.R, mcs.v);
        pcs.a = RotMulT(fr.R, mcs.a);
        pcs.w = RotMulT(fr.R, mcs.w);
        pcs.al = RotMulT(fr.R, mcs.al);
    }
    Write(pcs, in, out, nMcs, posCount);
    return XR_OK;
}

// Inverse of mcMcsToPcs for the same frame and dt.
XRESULT mcPcsToMcs(int nMcs, int posCount, double dt, const double* frame, const double* in, double* out)
{
    if (!CountsValid(nMcs, posCount))
        return XR_MC_INVALID_PARAM;
    const FrameAt fr = Advance(frame, dt);
    const State pcs = Read(in, nMcs, posCount);
    State mcs;
    const McVec3 r = RotMul(fr.R, pcs.p);
    const McVec3 rv = RotMul(fr.R, pcs.v);
    const McVec3 rw = RotMul(fr.R, pcs.w);
    mcs.p = r + fr.t;
    RotCompose(fr.R, pcs.R, mcs.R, false);
    if (fr.moving) {
        mcs.v = rv + fr.vt + Cross(fr.wF, r);
        // Here rv is the velocity relative to the rotating axes, without wF x r, so each frame
        // term is simply added.
        mcs.a = RotMul(fr.R, pcs.a) + fr.ct + Cross(fr.alF, r) + 2.0 * Cross(fr.wF, rv) +
                Cross(fr.wF, Cross(fr.wF, r));
        mcs.w = rw + fr.wF;
        mcs.al = RotMul(fr.R, pcs.al) + fr.alF + Cross(fr.wF, rw);
    } else {
        mcs.v = rv;
        mcs.a = RotMul(fr.R, pcs.a);
        mcs.w = rw;
        mcs.al = RotMul(fr.R, pcs.al);
    }
    Write(mcs, in, out, nMcs, posCount);
    return XR_OK;
}
