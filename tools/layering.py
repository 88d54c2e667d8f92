#!/usr/bin/env python3
"""Derives the include graph of the runtime's areas from the sources and checks the layering.

    layering.py [--root DIR] [--dot] [--check]

An area is a directory under runtime/ (its tests/, fuzz/ and testsource/ are not part of it);
an edge A -> B means a header or source of A includes "B/<header>". --check fails (exit 1) when
  - the area graph has a circle,
  - an include of another area comes after the first line of code (a mid-file include),
  - a plug-in (blocks/<library>/, drivers/<driver>/) includes a runtime header that is not
    part of the plug-in interface (runtime/PluginApi.txt),
  - a block library with folders by layer (blocks/<library>/layers.txt: one layer a line,
    lowest first, its folders separated by blanks) has an include of a folder of its own layer
    or above, a bare include of another folder's header, or a folder not in exactly one layer.
Without options it prints the graph in layers, lowest first; --dot prints it for Graphviz.
--self-test runs the checks over small made-up trees, each with one known fault.
"""
import argparse
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SKIP_DIRS = {"tests", "fuzz", "testsource", "demolib", "demo"}
SOURCE_EXT = (".h", ".hpp", ".cpp", ".c")


def sources(top):
    for base, dirs, files in os.walk(top):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS)
        for f in sorted(files):
            if f.endswith(SOURCE_EXT):
                yield os.path.join(base, f)


def includes(path):
    """(line number, included name, after code?) of every quoted include of a file."""
    out = []
    seen_code = False
    in_comment = False
    with open(path, encoding="utf-8", errors="replace") as fh:
        for no, line in enumerate(fh, 1):
            s = line.strip()
            if in_comment:
                if "*/" in s:
                    in_comment = False
                continue
            m = INCLUDE.match(line)
            if m:
                out.append((no, m.group(1), seen_code))
                continue
            if not s or s.startswith("//") or s.startswith("#"):
                continue
            if s.startswith("/*"):
                in_comment = "*/" not in s
                continue
            seen_code = True
    return out


def area_graph(root):
    rt = os.path.join(root, "runtime")
    areas = sorted(d for d in os.listdir(rt) if os.path.isdir(os.path.join(rt, d)))
    graph = {a: {} for a in areas}
    late = []
    for a in areas:
        for path in sources(os.path.join(rt, a)):
            for no, name, after_code in includes(path):
                head = name.split("/", 1)[0]
                if "/" not in name or head not in graph or head == a:
                    continue
                graph[a].setdefault(head, []).append(f"{os.path.relpath(path, root)}:{no}")
                if after_code:
                    late.append(f"{os.path.relpath(path, root)}:{no}: {name} after code")
    return graph, late


def circles(graph):
    """Strongly connected components with more than one area (Tarjan)."""
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def layers(graph):
    """Areas by layer: an area sits one above the highest area it includes."""
    level = {}

    def depth(v, path=()):
        if v in level:
            return level[v]
        if v in path:
            return 0
        level[v] = d = 1 + max((depth(w, path + (v,)) for w in graph[v]), default=-1)
        return d

    for v in graph:
        depth(v)
    by = {}
    for v, d in level.items():
        by.setdefault(d, []).append(v)
    return [sorted(by[d]) for d in sorted(by)]


def plugin_violations(root):
    api_file = os.path.join(root, "runtime", "PluginApi.txt")
    if not os.path.exists(api_file):
        return []
    with open(api_file, encoding="utf-8") as fh:
        api = {l.strip() for l in fh if l.strip() and not l.startswith("#")}
    rt = os.path.join(root, "runtime")
    areas = {d for d in os.listdir(rt) if os.path.isdir(os.path.join(rt, d))}
    bad = []
    for header in sorted(api):
        path = os.path.join(rt, header)
        if not os.path.exists(path):
            bad.append(f"runtime/PluginApi.txt: {header} does not exist")
            continue
        for no, name, _ in includes(path):
            if name.split("/", 1)[0] in areas and name not in api:
                bad.append(f"runtime/{header}:{no}: {name} is not in the plug-in interface")
    for top in ("blocks", "drivers"):
        for path in sources(os.path.join(root, top)):
            for no, name, _ in includes(path):
                if name.split("/", 1)[0] in areas and name not in api:
                    bad.append(f"{os.path.relpath(path, root)}:{no}: {name} is not in the plug-in interface")
    return bad


def library_layers(lib):
    """The layers of a block library from its layers.txt (lists of folders, lowest first)."""
    with open(os.path.join(lib, "layers.txt"), encoding="utf-8") as fh:
        return [l.split() for l in fh if l.strip() and not l.lstrip().startswith("#")]


def library_violations(root):
    """Includes of the block libraries with folders by layer that run upward or sideways."""
    bad = []
    blocks = os.path.join(root, "blocks")
    if not os.path.isdir(blocks):
        return bad
    for name in sorted(os.listdir(blocks)):
        lib = os.path.join(blocks, name)
        if not os.path.exists(os.path.join(lib, "layers.txt")):
            continue
        rel = os.path.relpath(lib, root)
        level = {}
        for n, folders in enumerate(library_layers(lib)):
            for f in folders:
                if f in level:
                    bad.append(f"{rel}/layers.txt: {f} is listed twice")
                level[f] = n
        folders = sorted(d for d in os.listdir(lib) if os.path.isdir(os.path.join(lib, d)) and d not in SKIP_DIRS)
        for f in folders:
            if f not in level:
                bad.append(f"{rel}/{f}: folder has no layer in layers.txt")
        for f in sorted(level):
            if f not in folders:
                bad.append(f"{rel}/layers.txt: {f} is not a folder")
        headers = {f: set(os.listdir(os.path.join(lib, f))) for f in folders}
        for f in folders:
            if f not in level:
                continue
            for path in sources(os.path.join(lib, f)):
                where = os.path.relpath(path, root)
                for no, inc, _ in includes(path):
                    head, _, base = inc.partition("/")
                    if not base:
                        owners = [g for g in folders if inc in headers[g]]
                        if inc not in headers[f] and owners:
                            bad.append(f"{where}:{no}: bare include of {owners[0]}/{inc}")
                        continue
                    if head == f or head not in level:
                        continue
                    if level[head] > level[f]:
                        bad.append(f"{where}:{no}: {inc} runs upward ({f} is on layer {level[f]}, "
                                   f"{head} on layer {level[head]})")
                    elif level[head] == level[f]:
                        bad.append(f"{where}:{no}: {inc} runs sideways ({f} and {head} share layer {level[f]})")
    return bad


def faults_of(root):
    graph, late = area_graph(root)
    faults = []
    for comp in circles(graph):
        edges = [f"{a}->{b} ({graph[a][b][0]})" for a in comp for b in sorted(graph[a]) if b in comp]
        faults.append("include circle {" + ", ".join(comp) + "}: " + "; ".join(edges))
    return faults + late + plugin_violations(root) + library_violations(root)


def self_test():
    """Each case: files of a made-up tree, and a text every fault list of it must hold."""
    base = {
        "runtime/low/A.h": '#pragma once\n#include "low/B.h"\n',
        "runtime/low/B.h": "#pragma once\n",
        "runtime/high/C.h": '#pragma once\n#include "low/A.h"\n',
        "runtime/PluginApi.txt": "# interface\nlow/A.h\nlow/B.h\n",
        "blocks/lib/L.cpp": '#include "low/A.h"\n',
        "blocks/mot/layers.txt": "# lowest first\nbase\nleft right\ntop\n",
        "blocks/mot/base/P.h": "#pragma once\n",
        "blocks/mot/left/Q.h": '#pragma once\n#include "base/P.h"\n',
        "blocks/mot/left/Q.cpp": '#include "Q.h"\n#include "low/A.h"\n',
        "blocks/mot/right/R.h": '#pragma once\n#include "base/P.h"\n',
        "blocks/mot/top/T.cpp": '#include "left/Q.h"\n#include "right/R.h"\n',
        "blocks/mot/tests/X.cpp": '#include "top/T.h"\n#include "P.h"\n',
    }
    cases = [
        ("clean tree", {}, None),
        ("circle of two areas", {"runtime/low/B.cpp": '#include "high/C.h"\n'}, "include circle {high, low}"),
        ("circle of three areas", {"runtime/mid/M.h": '#include "low/A.h"\n',
                                   "runtime/low/B.cpp": '#include "high/C.h"\n',
                                   "runtime/high/C.cpp": '#include "mid/M.h"\n'}, "include circle {high, low, mid}"),
        ("include after code", {"runtime/high/D.cpp": 'int x;\n#include "low/B.h"\n'}, "low/B.h after code"),
        ("include after a block comment and code", {"runtime/high/D.cpp": '/* a\n b */\nint x;\n#include "low/B.h"\n'},
         "low/B.h after code"),
        ("plug-in includes a header outside the interface", {"drivers/d/D.cpp": '#include "high/C.h"\n'},
         "drivers/d/D.cpp:1: high/C.h is not in the plug-in interface"),
        ("interface not closed", {"runtime/PluginApi.txt": "low/A.h\n"}, "low/B.h is not in the plug-in interface"),
        ("interface names a missing header", {"runtime/PluginApi.txt": "low/A.h\nlow/B.h\nlow/Z.h\n"},
         "low/Z.h does not exist"),
        ("library include upward", {"blocks/mot/base/P.cpp": '#include "left/Q.h"\n'},
         "blocks/mot/base/P.cpp:1: left/Q.h runs upward (base is on layer 0, left on layer 1)"),
        ("library include sideways", {"blocks/mot/right/R.cpp": '#include "left/Q.h"\n'},
         "blocks/mot/right/R.cpp:1: left/Q.h runs sideways (right and left share layer 1)"),
        ("library bare include of another folder", {"blocks/mot/top/U.cpp": '#include "Q.h"\n'},
         "blocks/mot/top/U.cpp:1: bare include of left/Q.h"),
        ("library folder without a layer", {"blocks/mot/extra/E.h": "#pragma once\n"},
         "blocks/mot/extra: folder has no layer"),
        ("library layer names no folder", {"blocks/mot/layers.txt": "base\nleft right\ntop\ngone\n"},
         "blocks/mot/layers.txt: gone is not a folder"),
        ("library folder on two layers", {"blocks/mot/layers.txt": "base\nleft right\ntop base\n"},
         "blocks/mot/layers.txt: base is listed twice"),
    ]
    failed = 0
    for name, extra, expect in cases:
        with tempfile.TemporaryDirectory() as root:
            for rel, text in {**base, **extra}.items():
                os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w", encoding="utf-8") as fh:
                    fh.write(text)
            faults = faults_of(root)
            ok = not faults if expect is None else any(expect in f for f in faults)
            if not ok:
                failed += 1
                print(f"FAIL {name}: expected {expect!r}, got {faults}")
    print(f"self-test: {len(cases) - failed} of {len(cases)} cases pass")
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    ap.add_argument("--dot", action="store_true")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--why", metavar="A->B", help="list the includes behind one edge")
    ap.add_argument("--self-test", action="store_true")
    args = ap.parse_args()
    if args.self_test:
        return self_test()
    graph, late = area_graph(args.root)

    if args.why:
        a, b = args.why.split("->")
        for where in graph.get(a, {}).get(b, []):
            print(where)
        return 0
    if args.dot:
        print("digraph areas {\n  rankdir=BT;")
        for a in sorted(graph):
            for b in sorted(graph[a]):
                print(f"  {a} -> {b};")
        print("}")
        return 0

    for n, layer in enumerate(layers(graph)):
        print(f"layer {n}:")
        for a in layer:
            print(f"  {a} -> {', '.join(sorted(graph[a])) or '(nothing)'}")
    blocks = os.path.join(args.root, "blocks")
    for name in sorted(os.listdir(blocks)) if os.path.isdir(blocks) else []:
        if os.path.exists(os.path.join(blocks, name, "layers.txt")):
            print(f"blocks/{name} by layer, lowest first:")
            for n, folders in enumerate(library_layers(os.path.join(blocks, name))):
                print(f"  {n}: {' '.join(folders)}")
    if not args.check:
        return 0

    faults = faults_of(args.root)
    for f in faults:
        print("FAULT: " + f)
    print("layering: " + ("no fault" if not faults else f"{len(faults)} fault(s)"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
