#!/usr/bin/python3
"""Distance of jerk-limited plans from the minimum time, measured against an independent
computation: the shortest duration T for which a time-discretised linear program finds a
jerk sequence that takes the start state to the target state within the limits (bisection
on T). Jerk is constant on N steps of h = T/N; the state after each step is linear in the
jerks; |j| <= J, the acceleration within [-D, A] for a positive move and [-A, D] for a
negative one (the solver's model: aMax bounds the accelerations toward the target), |v| <= V
at every step, and the end state equal to the target.

usage: motion_lp_gap.py <motion_plan_corpus binary> [moves] [seed] [N]
Prints the distribution of T_plan / T_min - 1 over the corpus. Needs python3-scipy.
"""
import subprocess
import sys

import numpy as np
from scipy.optimize import linprog


def feasible(T, s0, v0, a0, sT, vT, aT, V, A, D, J, N):
    h = T / N
    # State after k steps as an affine function of the jerks j_0..j_{N-1}.
    ka = np.zeros(N)
    kv = np.zeros(N)
    ks = np.zeros(N)
    a, v, s = a0, v0, s0
    rows_a, rows_v, rhs_a, rhs_v = [], [], [], []
    for k in range(N):
        # One step with jerk j_k: s += v h + a h^2/2 + j h^3/6, v += a h + j h^2/2, a += j h.
        ks = ks + kv * h + ka * h * h / 2
        kv = kv + ka * h
        ks[k] += h ** 3 / 6
        kv[k] += h ** 2 / 2
        ka = ka.copy()
        ka[k] += h
        s = s + v * h + a * h * h / 2
        v = v + a * h
        rows_a.append(ka.copy())
        rhs_a.append(a)
        rows_v.append(kv.copy())
        rhs_v.append(v)
    up, down = (A, D) if sT >= s0 else (D, A)
    Ra = np.array(rows_a)
    Rv = np.array(rows_v)
    ca = np.array(rhs_a)
    cv = np.array(rhs_v)
    A_ub = np.vstack([Ra, -Ra, Rv, -Rv])
    b_ub = np.concatenate([up - ca, down + ca, V - cv, V + cv])
    A_eq = np.vstack([ks, kv, ka])
    b_eq = np.array([sT - s, vT - v, aT - a])
    res = linprog(np.zeros(N), A_ub=A_ub, b_ub=b_ub, A_eq=A_eq, b_eq=b_eq,
                  bounds=[(-J, J)] * N, method="highs")
    return res.status == 0


def minimum(row, N):
    s0, v0, a0, sT, vT, aT, V, A, D, J, Tp = row
    lo, hi = 0.0, Tp * 1.5
    if not feasible(hi, s0, v0, a0, sT, vT, aT, V, A, D, J, N):
        return None
    for _ in range(30):
        mid = (lo + hi) / 2
        if feasible(mid, s0, v0, a0, sT, vT, aT, V, A, D, J, N):
            hi = mid
        else:
            lo = mid
    return hi


def main():
    exe = sys.argv[1]
    moves = sys.argv[2] if len(sys.argv) > 2 else "200"
    seed = sys.argv[3] if len(sys.argv) > 3 else "7"
    N = int(sys.argv[4]) if len(sys.argv) > 4 else 200
    out = subprocess.run([exe, moves, seed], check=True, capture_output=True, text=True).stdout
    gaps = []
    for line in out.splitlines():
        row = [float(x) for x in line.split()]
        t = minimum(row, N)
        if t is None:
            continue
        gaps.append(row[-1] / t - 1)
    g = np.sort(np.array(gaps))
    print(f"moves {len(g)}, N = {N}")
    for q in (0, 10, 50, 90, 99, 100):
        print(f"  p{q:<3} {np.percentile(g, q):+.4f}")
    for lim in (0.01, 0.05, 0.2):
        print(f"  share above {lim:.0%}: {np.mean(g > lim):.3f}")


if __name__ == "__main__":
    main()
