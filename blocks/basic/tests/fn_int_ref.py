#!/usr/bin/env python3
"""Reference tables of the function and integer arithmetic blocks, from Python's math module
and Python's exact integers. Usage: fn_int_ref.py <out.inc>

FNX/FNXY rows: ifn, u1, u2, y, E (y is the result, or the substitute YERR on error).
Integer rows: block, vtype, SAT, i1, i2, n, E (operands and result as unsigned bit patterns
of the type's width)."""
import math
import sys

YERR = -999.5


def lit(x):
    if math.isnan(x):
        return "kNaN"
    if math.isinf(x):
        return "kInf" if x > 0 else "-kInf"
    return x.hex()


def call(f, *a):
    try:
        return f(*a)
    except ValueError:
        return math.nan
    except OverflowError:
        return None  # sign decided by the caller


def exp10(u):
    r = call(math.exp, u * math.log(10.0))
    return math.inf if r is None else r


def signed_overflow(f, u):
    r = call(f, u)
    return math.copysign(math.inf, u) if r is None else r


def pos_overflow(f, u):
    r = call(f, u)
    return math.inf if r is None else r


def fnx(ifn, u):
    """(s, ok) by the block's own rules."""
    fin = math.isfinite
    if ifn in (1, 2):
        if not (u >= -1.0) or u > 1.0:
            return 0.0, False
        return (math.acos if ifn == 1 else math.asin)(u), True
    if ifn == 3:
        return math.atan(u), True
    if ifn == 4:
        return (u if not fin(u) else float(math.ceil(u))), True
    if ifn == 5:
        s = call(math.cos, u)
        return s, not math.isnan(s)
    if ifn == 6:
        s = pos_overflow(math.cosh, u)
        return s, not math.isnan(s) and s != math.inf
    if ifn == 7:
        s = pos_overflow(math.exp, u)
        return s, fin(s)
    if ifn == 8:
        s = exp10(u)
        return s, fin(s)
    if ifn == 9:
        return math.fabs(u), True
    if ifn == 10:
        return (u if not fin(u) else float(math.floor(u))), True
    if ifn in (11, 12, 17):
        if u <= 0.0:
            return 0.0, False
        f = {11: math.log, 12: math.log10, 17: math.sqrt}[ifn]
        return (call(f, u) if not math.isinf(u) else math.inf), True
    if ifn == 14:
        s = call(math.sin, u)
        return s, not math.isnan(s)
    if ifn == 15:
        s = signed_overflow(math.sinh, u)
        return s, not math.isnan(s) and s != math.inf
    if ifn == 16:
        s = u * u
        return s, s != math.inf
    if ifn == 19:
        s = call(math.tan, u)
        return s, fin(s)
    if ifn == 20:
        return math.tanh(u), True
    return 0.0, False


def fnxy(ifn, a, b):
    if ifn == 1:
        return math.atan2(a, b), True
    if ifn == 2:
        if b == 0.0:
            return 0.0, False
        return call(math.fmod, a, b), True
    if ifn == 3:
        s = call(math.pow, a, b)
        return (math.inf if s is None else s), (s is not None and math.isfinite(s))
    return 0.0, False


ARGS = [-1000.0, -2.5, -1.5, -1.0, -0.5, -0.0, 0.0, 1e-300, 0.5, 1.0, 1.5, 2.0, 3.0,
        10.0, 100.0, 709.0, 710.0, 1000.0, 1e200, math.nan, math.inf, -math.inf]
ARGS2 = [(7.0, -2.0), (-7.0, 2.0), (1.0, -1.0), (0.0, 0.0), (-8.0, 1.0 / 3.0), (2.0, 0.5),
         (2.0, 1024.0), (-2.0, 3.0), (10.0, -300.0), (5.5, 0.0), (0.0, -1.0), (math.nan, 1.0),
         (math.inf, 2.0), (3.0, math.inf), (-0.0, -0.0), (1e300, 1e-300)]

TYPES = {2: (8, False), 3: (16, True), 4: (32, True), 5: (16, False), 6: (32, False),
         10: (64, True)}


def operands(w, s):
    lo, hi = (-(1 << (w - 1)), (1 << (w - 1)) - 1) if s else (0, (1 << w) - 1)
    c = {0, 1, 2, 3, 7, lo, hi, lo + 1, hi - 1, hi // 2, hi // 2 + 1, 1 << (w // 2),
         (1 << (w // 2)) - 1, 200}
    if s:
        c |= {-1, -2, -7, lo // 2, -(1 << (w // 2))}
    return sorted(v for v in c if lo <= v <= hi), lo, hi


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def int_rows():
    rows = []
    for vt, (w, s) in TYPES.items():
        ops, lo, hi = operands(w, s)
        m = 1 << w
        for a in ops:
            for b in ops:
                for blk in ("IDIV", "IMOD"):
                    if b == 0:
                        rows.append((blk, vt, 0, a % m, b % m, 1 % m, 1))
                    else:
                        q = trunc_div(a, b)
                        n = q if blk == "IDIV" else a - b * q
                        rows.append((blk, vt, 0, a % m, b % m, n % m, 0))
                for blk, exact in (("IADD", a + b), ("ISUB", a - b), ("IMUL", a * b)):
                    rows.append((blk, vt, 0, a % m, b % m, exact % m, 0))
                    if blk == "IMUL" and w == 64:
                        if abs(a) * abs(b) >= 1 << 63:
                            bound = lo if (a < 0) != (b < 0) else hi
                            rows.append((blk, vt, 1, a % m, b % m, bound % m, 1))
                        else:
                            rows.append((blk, vt, 1, a % m, b % m, exact % m, 0))
                    elif exact < lo or exact > hi:
                        rows.append((blk, vt, 1, a % m, b % m, (lo if exact < lo else hi) % m, 1))
                    else:
                        rows.append((blk, vt, 1, a % m, b % m, exact % m, 0))
    return rows


def main():
    out = []
    out.append("// Generated by fn_int_ref.py; do not edit.")
    out.append("constexpr double kYerr = %s;" % lit(YERR))
    out.append("const FnRow kFnxRows[] = {")
    for ifn in range(0, 22):
        if ifn in (13, 18):
            continue
        for u in ARGS:
            s, ok = fnx(ifn, u)
            out.append("    {%d, %s, 0.0, %s, %d}," % (ifn, lit(u), lit(s if ok else YERR), 0 if ok else 1))
    out.append("};")
    out.append("const FnRow kFnxyRows[] = {")
    for ifn in range(0, 5):
        for a, b in ARGS2:
            s, ok = fnxy(ifn, a, b)
            out.append("    {%d, %s, %s, %s, %d}," % (ifn, lit(a), lit(b), lit(s if ok else YERR), 0 if ok else 1))
    out.append("};")
    out.append("const IntRow kIntRows[] = {")
    for blk, vt, sat, a, b, n, e in int_rows():
        out.append('    {u"%s", %d, %d, 0x%xULL, 0x%xULL, 0x%xULL, %d},' % (blk, vt, sat, a, b, n, e))
    out.append("};")
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
