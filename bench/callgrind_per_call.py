#!/usr/bin/python3
"""Steady cost per call of functions from callgrind, in one of two ways:

- one run that collected only the steady part (--collect-atstart=no --toggle-collect='*LawTick*'
  for BM_BlocksAtLaw): inclusive Ir per call of the function named by --per (LawTick, one per
  timed tick; callgrind counts calls also where it does not collect, so those of the function
  itself would count the warm-up too);
- two runs of one benchmark that differ only in length: (inclusive Ir in the longer run - in
  the shorter) / (calls in the longer - in the shorter), so that set-up and warm-up cancel
  out; they cancel only when the benchmark function ran equally often in both (Google
  Benchmark re-runs it while it raises the iterations), which is checked and shown.

    callgrind_per_call.py [--tree DEPTH] --per REGEX one.out REGEX...
    callgrind_per_call.py [--tree DEPTH] short.out long.out REGEX...

Every function matching a regex is listed; --tree lists its callees per call, DEPTH deep. The
figures are exact instruction counts, independent of the machine's load (see
docs/performance.md, "Motion blocks against their law").
"""
import collections
import re
import sys


def parse(path):
    """Self cost, call-edge cost, call-edge count and calls per function of a callgrind file."""
    names = {}
    own = collections.Counter()
    edge = collections.Counter()
    edge_calls = collections.Counter()
    calls = collections.Counter()
    fn = cfn = None
    pending = None

    def name(s):
        m = re.match(r'\((\d+)\)(?: (.*))?', s)
        if not m:
            return s
        if m.group(2) is not None:
            names[m.group(1)] = m.group(2)
        return names[m.group(1)]

    with open(path, errors='replace') as f:
        for line in f:
            line = line.rstrip('\n')
            if line.startswith('fn='):
                fn = name(line[3:])
            elif line.startswith('cfn='):
                cfn = name(line[4:])
            elif line.startswith('calls='):
                pending = int(line[6:].split()[0])
            elif line and (line[0].isdigit() or line[0] in '+-*'):
                parts = line.split()
                if len(parts) < 2:
                    continue
                cost = int(parts[1])
                if pending is not None:
                    edge[(fn, cfn)] += cost
                    edge_calls[(fn, cfn)] += pending
                    if cfn != fn:
                        calls[cfn] += pending
                    pending = None
                else:
                    own[fn] += cost
    return own, edge, edge_calls, calls


def inclusive(run, f):
    own, edge, _, _ = run
    return own[f] + sum(v for k, v in edge.items() if k[0] == f)


def short(f):
    return re.sub(r'\(.*', '', f.replace('(anonymous namespace)', 'anon'))[-100:]


def main(argv):
    depth = 0
    per = None
    while argv and argv[0] in ('--tree', '--per'):
        if argv[0] == '--tree':
            depth = int(argv[1])
        else:
            per = re.compile(argv[1])
        argv = argv[2:]
    if len(argv) < 2:
        sys.exit(__doc__)
    if per is not None:
        b = parse(argv[0])
        ticks = sum(n for f, n in b[3].items() if per.search(f))
        if ticks <= 0:
            sys.exit('no calls of the --per function')
        for pat in argv[1:]:
            rx = re.compile(pat)
            for f in sorted(b[3]):
                if rx.search(f) and inclusive(b, f) > 0:
                    print(f'{inclusive(b, f) / ticks:9.1f}  per {ticks} ticks  {short(f)}')
                    if depth:
                        tree(EMPTY, b, f, ticks, depth, '    ', False)
        return
    if len(argv) >= 3 and argv[1].endswith('.out'):
        a, b = parse(argv[0]), parse(argv[1])
        pats = argv[2:]
        runs = [{f: r[3][f] for f in r[3] if re.search(r'BM_\w+\(benchmark::State&\)$', f)} for r in (a, b)]
        for f in sorted(runs[1]):
            same = runs[0].get(f, 0) == runs[1][f]
            print(f'# {short(f)} ran {runs[0].get(f, 0)} and {runs[1][f]} times'
                  + ('' if same else ': its warm-up does not cancel'))
    else:
        sys.exit(__doc__)
    for pat in pats:
        rx = re.compile(pat)
        for f in sorted(b[3]):
            n = b[3][f] - a[3][f]
            if not rx.search(f) or n <= 0:
                continue
            print(f'{(inclusive(b, f) - inclusive(a, f)) / n:9.1f}  calls {n:8d}  {short(f)}')
            if depth:
                tree(a, b, f, n, depth, '    ')


EMPTY = (collections.Counter(), collections.Counter(), collections.Counter(), collections.Counter())


def tree(a, b, f, n, depth, indent, counts=True):
    """Callees of f per call (per tick with --per, where call counts are not shown)."""
    kids = [(k[1], (b[1][k] - a[1].get(k, 0)) / n, (b[2][k] - a[2].get(k, 0)) / n) for k in b[1] if k[0] == f]
    for callee, cost, count in sorted(kids, key=lambda x: -x[1]):
        if cost >= 3:
            times = f'x{count:.2f}  ' if counts else ''
            print(f'{indent}{cost:7.0f}  {times}{short(callee)}')
            if depth > 1:
                tree(a, b, callee, n, depth - 1, indent + '    ', counts)


if __name__ == '__main__':
    main(sys.argv[1:])
