#!/usr/bin/python3
"""Compares two outputs of motion_plan_corpus (--corpus, --unequal or --turning) move by move:
one from the planner before a change, one after.

    motion_plan_compare.py before.txt after.txt [landed.txt]

Counts the moves whose result code differs, whose plan takes longer than before (beyond 1e-9
relative) or shorter, whose plan no longer keeps the limit of each regime where it did before,
or ends farther than 1e-6 from its target, and the plans of each side that end off the target
by more than 1e-12 of the position range. Lists the first moves of each kind; exits with 1 when
any move got longer, lost its regimes, missed its target or changed its result code.

A plan may end off its target within the position tolerance, and a plan that lands elsewhere
is no plan of the same move: landed.txt, from the planner after the change,

    motion_plan_corpus --landed <mode> [n seed] < before.txt > landed.txt

holds for each move whose plan before ended off the target by more than 1e-12 of the range the
duration of the plan to the state that plan reached. A longer plan counts as explained (and not
as longer) where the planner after the change plans the move to where the plan before ended in
no more time than the plan before took (1e-9 relative): the time gained was the landing's.
"""
import sys


def rows(path):
    with open(path) as f:
        for line in f:
            yield line.split()


def main(before, after, landed_path=None):
    landed = {}
    if landed_path:
        for r in rows(landed_path):
            if r[1] == '0':
                landed[r[0]] = float(r[2])
    n = codes = longer = shorter = lost = off = explained = 0
    off_before = off_after = 0
    worst = most = 0.0
    shown = 0

    def show(kind, a, b):
        nonlocal shown
        if shown < 20:
            print('%s: move %s before %s after %s' % (kind, a[0], ' '.join(a[1:7]), ' '.join(b[1:7])))
            shown += 1

    for a, b in zip(rows(before), rows(after)):
        if a[0] != b[0]:
            sys.exit('the outputs list different moves (%s, %s)' % (a[0], b[0]))
        n += 1
        if a[1] != b[1]:
            codes += 1
            show('result', a, b)
            continue
        if len(a) > 5 and len(b) > 5:
            off_before += float(a[5]) > 1e-12
            off_after += float(b[5]) > 1e-12
        ta, tb = float(a[2]), float(b[2])
        if tb > ta * (1 + 1e-9):
            if a[0] in landed and landed[a[0]] <= ta * (1 + 1e-9):
                explained += 1
            else:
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
    print('plans ending off the target by more than 1e-12 of the range: before %d, after %d; '
          'longer explained by where the plan before ended: %d' % (off_before, off_after, explained))
    return 1 if codes or longer or lost or off else 0


if __name__ == '__main__':
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
