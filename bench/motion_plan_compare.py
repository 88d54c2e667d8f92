#!/usr/bin/python3
"""Compares two outputs of motion_plan_corpus (--corpus, --unequal or --turning) move by move:
one from the planner before a change, one after.

    motion_plan_compare.py before.txt after.txt

Counts the moves whose result code differs, whose plan takes longer than before (beyond 1e-9
relative) or shorter, and, for --turning outputs, whose plan no longer keeps the limit of each
regime where it did before, or ends farther than 1e-6 from its target. Lists the first moves of
each kind; exits with 1 when any move got longer, lost its regimes, missed its target or changed
its result code.
"""
import sys


def rows(path):
    with open(path) as f:
        for line in f:
            yield line.split()


def main(before, after):
    n = codes = longer = shorter = lost = off = 0
    worst = most = 0.0
    shown = 0

    def show(kind, a, b):
        nonlocal shown
        if shown < 20:
            print('%s: move %s before %s after %s' % (kind, a[0], ' '.join(a[1:]), ' '.join(b[1:])))
            shown += 1

    for a, b in zip(rows(before), rows(after)):
        if a[0] != b[0]:
            sys.exit('the outputs list different moves (%s, %s)' % (a[0], b[0]))
        n += 1
        if a[1] != b[1]:
            codes += 1
            show('result', a, b)
            continue
        ta, tb = float(a[2]), float(b[2])
        if tb > ta * (1 + 1e-9):
            longer += 1
            worst = max(worst, tb / ta - 1)
            show('longer', a, b)
        elif tb < ta * (1 - 1e-9):
            shorter += 1
            most = max(most, 1 - tb / ta)
        if len(a) > 4 and len(b) > 4:
            if a[3] == '1' and b[3] != '1':
                lost += 1
                show('regimes lost', a, b)
            if b[1] == '0' and float(b[4]) > 1e-6:
                off += 1
                show('off target', a, b)
    print('%d moves: result code differs %d, longer %d (by up to %.3g), shorter %d (by up to %.3g), '
          'regimes lost %d, off target %d' % (n, codes, longer, worst, shorter, most, lost, off))
    return 1 if codes or longer or lost or off else 0


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
