#!/usr/bin/env python3
"""Derives the include graph of the runtime's areas from the sources and checks the layering.

    layering.py [--root DIR] [--dot] [--check]

An area is a directory under runtime/ (its tests/, fuzz/ and testsource/ are not part of it);
an edge A -> B means a header or source of A includes a header of B, as "B/<header>",
<B/<header>> or by a relative path ("../B/<header>"). --check fails (exit 1) when
  - the area graph has a circle,
  - an area includes an area of its own layer or above (runtime/layers.txt: one layer a line,
    lowest first, its areas separated by blanks), or an area is not in exactly one layer,
  - an include of another area comes after the first line of code (a mid-file include),
  - a plug-in (blocks/<library>/, drivers/<driver>/) includes a runtime header that is not
    part of the plug-in interface (runtime/PluginApi.txt), or a header of another plug-in
    (the block libraries share blocks/common/, which itself includes no plug-in),
  - a block library with folders by layer (blocks/<library>/layers.txt, laid out as the
    runtime's) has an include of a folder of its own layer or above, a bare include of another
    folder's header, or a folder not in exactly one layer.
Without options it prints the graph in layers, lowest first; --dot prints it for Graphviz.
--self-test runs the checks over small made-up trees, each with one known fault.
"""
import argparse
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
SKIP_DIRS = {"tests", "fuzz", "testsource", "demolib", "demo"}
SOURCE_EXT = (".h", ".hpp", ".cpp", ".c")
SHARED_BLOCK_DIR = "common"  # helpers every block library links; not a plug-in of its own


def sources(top):
    for base, dirs, files in os.walk(top):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS)
        for f in sorted(files):
            if f.endswith(SOURCE_EXT):
                yield os.path.join(base, f)


def without_comments(line, in_comment):
    """The line with its comments blanked, and whether a block comment runs on after it."""
    out = []
    i = 0
    while i < len(line):
        if in_comment:
            end = line.find("*/", i)
            if end < 0:
                break
            i = end + 2
            in_comment = False
            out.append(" ")
            continue
        block = line.find("/*", i)
        rest = line.find("//", i)
        if rest >= 0 and (block < 0 or rest < block):
            out.append(line[i:rest])
            break
        if block < 0:
            out.append(line[i:])
            break
        out.append(line[i:block])
        i = block + 2
        in_comment = True
    return "".join(out), in_comment


def includes(path):
    """(line number, included name, after code?, quoted?) of every include of a file."""
    out = []
    seen_code = False
    in_comment = False
    with open(path, encoding="utf-8", errors="replace") as fh:
        for no, line in enumerate(fh, 1):
            code, in_comment = without_comments(line, in_comment)
            s = code.strip()
            m = INCLUDE.match(s)
            if m:
                quoted = m.group(1) is not None
                out.append((no, m.group(1) if quoted else m.group(2), seen_code, quoted))
                continue
            if not s or s.startswith("#"):
                continue
            seen_code = True
    return out


def subdirs(path):
    return sorted(d for d in os.listdir(path) if os.path.isdir(os.path.join(path, d))) if os.path.isdir(path) else []


class Tree:
    """The runtime's areas and the plug-ins of a source tree, and what an include names."""

    def __init__(self, root):
        self.root = root
        self.areas = set(subdirs(os.path.join(root, "runtime")))
        self.blocks = set(subdirs(os.path.join(root, "blocks"))) - SKIP_DIRS
        self.drivers = set(subdirs(os.path.join(root, "drivers"))) - SKIP_DIRS

    def unit_of(self, rel):
        """("area", name) or ("plugin", "blocks/<library>" or "drivers/<driver>") of a path
        relative to the root, else None."""
        parts = rel.replace(os.sep, "/").split("/")
        if len(parts) < 3:
            return None
        if parts[0] == "runtime" and parts[1] in self.areas:
            return ("area", parts[1])
        if (parts[0] == "blocks" and parts[1] in self.blocks) or (parts[0] == "drivers" and parts[1] in self.drivers):
            return ("plugin", parts[0] + "/" + parts[1])
        return None

    def target(self, path, name, quoted):
        """What an include of the file path names: (kind, unit, runtime header or None), kind
        "area" (unit the area, the header as "<area>/<header>") or "plugin"; None for a header
        outside the runtime and the plug-ins (the system's, a library's)."""
        here = os.path.dirname(path)
        beside = os.path.normpath(os.path.join(here, name))
        if quoted and (name.startswith(".") or "/../" in name or os.path.exists(beside)):
            rel = os.path.relpath(beside, self.root)
            unit = self.unit_of(rel)
            if unit is None:
                return None
            header = rel.replace(os.sep, "/").split("/", 1)[1] if unit[0] == "area" else None
            return (unit[0], unit[1], header)
        head = name.split("/", 1)[0]
        if "/" not in name:
            return None
        if head in self.areas:
            return ("area", head, name)
        if head in self.blocks:
            return ("plugin", "blocks/" + head, None)
        if head in self.drivers:
            return ("plugin", "drivers/" + head, None)
        return None


def area_graph(root):
    """Edges between the areas (each with the includes behind it as (where, name)) and the
    mid-file includes of another area."""
    tree = Tree(root)
    areas = sorted(tree.areas)
    rt = os.path.join(root, "runtime")
    graph = {a: {} for a in areas}
    late = []
    for a in areas:
        for path in sources(os.path.join(rt, a)):
            where = os.path.relpath(path, root)
            for no, name, after_code, quoted in includes(path):
                t = tree.target(path, name, quoted)
                if t is None or t[0] != "area" or t[1] == a:
                    continue
                graph[a].setdefault(t[1], []).append((f"{where}:{no}", name))
                if after_code:
                    late.append(f"{where}:{no}: {name} after code")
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
    """Areas by layer, for a tree without runtime/layers.txt: an area sits one above the
    highest area it includes."""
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
    """Includes of the plug-ins (and of the interface's own headers) that reach past the
    plug-in interface, and includes of one plug-in's headers by another."""
    tree = Tree(root)
    api_file = os.path.join(root, "runtime", "PluginApi.txt")
    api = None
    if os.path.exists(api_file):
        with open(api_file, encoding="utf-8") as fh:
            api = {l.strip() for l in fh if l.strip() and not l.startswith("#")}
    rt = os.path.join(root, "runtime")
    bad = []
    for header in sorted(api or ()):
        path = os.path.join(rt, header)
        if not os.path.exists(path):
            bad.append(f"runtime/PluginApi.txt: {header} does not exist")
            continue
        for no, name, _, quoted in includes(path):
            t = tree.target(path, name, quoted)
            if t is not None and t[0] == "area" and t[2] not in api:
                bad.append(f"runtime/{header}:{no}: {name} is not in the plug-in interface")
    shared = "blocks/" + SHARED_BLOCK_DIR
    for top in ("blocks", "drivers"):
        for path in sources(os.path.join(root, top)):
            where = os.path.relpath(path, root)
            own = tree.unit_of(where)
            for no, name, _, quoted in includes(path):
                t = tree.target(path, name, quoted)
                if t is None:
                    continue
                if t[0] == "area":
                    if api is not None and t[2] not in api:
                        bad.append(f"{where}:{no}: {name} is not in the plug-in interface")
                elif own is not None and t[1] != own[1] and not (t[1] == shared and top == "blocks"):
                    bad.append(f"{where}:{no}: {name} is a header of the plug-in {t[1]}")
    return bad


def read_layers(path):
    """The layers of a layers.txt: lists of names, lowest first."""
    with open(path, encoding="utf-8") as fh:
        return [l.split() for l in fh if l.strip() and not l.lstrip().startswith("#")]


def library_layers(lib):
    """The layers of a block library from its layers.txt (lists of folders, lowest first)."""
    return read_layers(os.path.join(lib, "layers.txt"))


def layer_levels(layers_file, rel, names, what):
    """The layer of each name listed in a layers.txt, and the faults of the listing: a name
    listed twice or naming no such directory, a directory without a layer."""
    bad = []
    level = {}
    for n, row in enumerate(read_layers(layers_file)):
        for f in row:
            if f in level:
                bad.append(f"{rel}/layers.txt: {f} is listed twice")
            level[f] = n
    for f in names:
        if f not in level:
            bad.append(f"{rel}/{f}: {what} has no layer in {rel}/layers.txt")
    for f in sorted(level):
        if f not in names:
            bad.append(f"{rel}/layers.txt: {f} is not {'an' if what[0] in 'aeiou' else 'a'} {what}")
    return level, bad


def direction(where, inc, f, head, level):
    """The fault of an include of layer level[head] from level[f], or None."""
    if level[head] > level[f]:
        return f"{where}: {inc} runs upward ({f} is on layer {level[f]}, {head} on layer {level[head]})"
    if level[head] == level[f]:
        return f"{where}: {inc} runs sideways ({f} and {head} share layer {level[f]})"
    return None


def area_layer_violations(root, graph):
    """Includes between the runtime's areas against runtime/layers.txt."""
    layers_file = os.path.join(root, "runtime", "layers.txt")
    if not os.path.exists(layers_file):
        return []
    level, bad = layer_levels(layers_file, "runtime", sorted(graph), "area")
    for a in sorted(graph):
        for b in sorted(graph[a]):
            if a not in level or b not in level:
                continue
            for where, inc in graph[a][b]:
                fault = direction(where, inc, a, b, level)
                if fault:
                    bad.append(fault)
    return bad


def library_violations(root):
    """Includes of the block libraries with folders by layer that run upward or sideways."""
    bad = []
    blocks = os.path.join(root, "blocks")
    for name in subdirs(blocks):
        lib = os.path.join(blocks, name)
        if not os.path.exists(os.path.join(lib, "layers.txt")):
            continue
        rel = os.path.relpath(lib, root)
        folders = [d for d in subdirs(lib) if d not in SKIP_DIRS]
        level, listing = layer_levels(os.path.join(lib, "layers.txt"), rel, folders, "folder")
        bad += listing
        headers = {f: set(os.listdir(os.path.join(lib, f))) for f in folders}
        for f in folders:
            if f not in level:
                continue
            for path in sources(os.path.join(lib, f)):
                where = os.path.relpath(path, root)
                for no, inc, _, quoted in includes(path):
                    if quoted and (inc.startswith(".") or "/../" in inc):
                        # A relative name counts as the folder it reaches.
                        resolved = os.path.relpath(os.path.normpath(os.path.join(os.path.dirname(path), inc)), lib)
                        if resolved.startswith(".."):
                            continue
                        inc_in_lib = resolved.replace(os.sep, "/")
                    else:
                        inc_in_lib = inc
                    head, _, base = inc_in_lib.partition("/")
                    if not base:
                        owners = [g for g in folders if inc in headers[g]]
                        if inc not in headers[f] and owners:
                            bad.append(f"{where}:{no}: bare include of {owners[0]}/{inc}")
                        continue
                    if head == f or head not in level:
                        continue
                    fault = direction(f"{where}:{no}", inc, f, head, level)
                    if fault:
                        bad.append(fault)
    return bad


def faults_of(root):
    graph, late = area_graph(root)
    faults = []
    for comp in circles(graph):
        edges = [f"{a}->{b} ({graph[a][b][0][0]})" for a in comp for b in sorted(graph[a]) if b in comp]
        faults.append("include circle {" + ", ".join(comp) + "}: " + "; ".join(edges))
    return faults + area_layer_violations(root, graph) + late + plugin_violations(root) + library_violations(root)


def self_test():
    """Each case: files of a made-up tree, and a text every fault list of it must hold."""
    base = {
        "runtime/layers.txt": "# lowest first\nlow\nmid side\nhigh\n",
        "runtime/low/A.h": '#pragma once\n#include "low/B.h"\n',
        "runtime/low/B.h": "#pragma once\n",
        "runtime/mid/M.h": '#pragma once\n#include <low/B.h>\n',
        "runtime/side/S.h": '#pragma once\n#include "../low/B.h"\n',
        "runtime/high/C.h": '#pragma once\n#include "low/A.h"\n',
        "runtime/PluginApi.txt": "# interface\nlow/A.h\nlow/B.h\n",
        "blocks/common/H.h": '#pragma once\n#include "low/A.h"\n',
        "blocks/lib/L.cpp": '#include "low/A.h"\n#include <low/B.h>\n#include "common/H.h"\n#include "sub/K.h"\n',
        "blocks/lib/sub/K.h": '#pragma once\n#include "../../../runtime/low/B.h"\n',
        "blocks/mot/layers.txt": "# lowest first\nbase\nleft right\ntop\n",
        "blocks/mot/base/P.h": "#pragma once\n",
        "blocks/mot/left/Q.h": '#pragma once\n#include "base/P.h"\n',
        "blocks/mot/left/Q.cpp": '#include "Q.h"\n#include "low/A.h"\n#include "common/H.h"\n',
        "blocks/mot/right/R.h": '#pragma once\n#include "../base/P.h"\n',
        "blocks/mot/top/T.cpp": '/* one line */\n#include "left/Q.h"\n#include "right/R.h"\n',
        "blocks/mot/tests/X.cpp": '#include "top/T.h"\n#include "P.h"\n#include "lib/sub/K.h"\n#include "high/C.h"\n',
        "drivers/d/D.cpp": '#include <vector>\n#include <sys/types.h>\n#include "platform/X.h"\n#include "low/B.h"\n',
    }
    cases = [
        ("clean tree", {}, None),
        ("circle of two areas", {"runtime/low/B.cpp": '#include "high/C.h"\n'}, "include circle {high, low}"),
        ("circle of three areas", {"runtime/mid/M.h": '#include "low/A.h"\n',
                                   "runtime/low/B.cpp": '#include "high/C.h"\n',
                                   "runtime/high/C.cpp": '#include "mid/M.h"\n'}, "include circle {high, low, mid}"),
        ("circle through a relative include", {"runtime/low/B.cpp": '#include "../high/C.h"\n'},
         "include circle {high, low}"),
        ("circle through an angle include", {"runtime/low/B.cpp": '#include <high/C.h>\n'},
         "include circle {high, low}"),
        ("include after a one-line block comment", {"runtime/low/B.cpp": '/* one line */\n#include "high/C.h"\n'},
         "include circle {high, low}"),
        ("include after a block comment of two lines", {"runtime/low/B.cpp": '/* a\n b */\n#include "high/C.h"\n'},
         "include circle {high, low}"),
        ("include in a block comment", {"runtime/high/D.cpp": '/*\n#include "x.h"\n*/ int x;\n#include "low/B.h"\n'},
         "runtime/high/D.cpp:4: low/B.h after code"),
        ("include after code", {"runtime/high/D.cpp": 'int x;\n#include "low/B.h"\n'}, "low/B.h after code"),
        ("include after a block comment and code", {"runtime/high/D.cpp": '/* a\n b */\nint x;\n#include "low/B.h"\n'},
         "low/B.h after code"),
        ("include after a one-line block comment and code", {"runtime/high/D.cpp": '/* a */ int x;\n#include "low/B.h"\n'},
         "low/B.h after code"),
        ("include after code on a comment's last line", {"runtime/high/D.cpp": '/* a\n b */ int x;\n#include "low/B.h"\n'},
         "low/B.h after code"),
        ("area include upward", {"runtime/mid/M.cpp": '#include "high/C.h"\n'},
         "runtime/mid/M.cpp:1: high/C.h runs upward (mid is on layer 1, high on layer 2)"),
        ("area include upward by a relative path", {"runtime/low/B.cpp": '#include "../side/S.h"\n'},
         "runtime/low/B.cpp:1: ../side/S.h runs upward (low is on layer 0, side on layer 1)"),
        ("area include sideways", {"runtime/side/S.cpp": '#include <mid/M.h>\n'},
         "runtime/side/S.cpp:1: mid/M.h runs sideways (side and mid share layer 1)"),
        ("area without a layer", {"runtime/new/N.h": "#pragma once\n"},
         "runtime/new: area has no layer in runtime/layers.txt"),
        ("area layer names no area", {"runtime/layers.txt": "low\nmid side\nhigh\ngone\n"},
         "runtime/layers.txt: gone is not an area"),
        ("area on two layers", {"runtime/layers.txt": "low\nmid side\nhigh low\n"},
         "runtime/layers.txt: low is listed twice"),
        ("plug-in includes a header outside the interface", {"drivers/d/D.cpp": '#include "high/C.h"\n'},
         "drivers/d/D.cpp:1: high/C.h is not in the plug-in interface"),
        ("plug-in includes a header outside the interface by an angle include",
         {"blocks/lib/M.cpp": '#include <vector>\n#include <mid/M.h>\n'},
         "blocks/lib/M.cpp:2: mid/M.h is not in the plug-in interface"),
        ("plug-in includes a header outside the interface by a relative path",
         {"blocks/lib/sub/K.cpp": '#include "../../../runtime/side/S.h"\n'},
         "blocks/lib/sub/K.cpp:1: ../../../runtime/side/S.h is not in the plug-in interface"),
        ("plug-in includes another plug-in", {"blocks/lib/N.cpp": '#include "mot/base/P.h"\n'},
         "blocks/lib/N.cpp:1: mot/base/P.h is a header of the plug-in blocks/mot"),
        ("driver includes a block library by a relative path", {"drivers/d/E.cpp": '#include "../../blocks/lib/sub/K.h"\n'},
         "drivers/d/E.cpp:1: ../../blocks/lib/sub/K.h is a header of the plug-in blocks/lib"),
        ("driver includes another driver", {"drivers/e/E.cpp": '#include "d/D.h"\n', "drivers/d/D.h": "#pragma once\n"},
         "drivers/e/E.cpp:1: d/D.h is a header of the plug-in drivers/d"),
        ("shared block helpers include a plug-in", {"blocks/common/G.h": '#include <lib/sub/K.h>\n'},
         "blocks/common/G.h:1: lib/sub/K.h is a header of the plug-in blocks/lib"),
        ("interface not closed", {"runtime/PluginApi.txt": "low/A.h\n"}, "low/B.h is not in the plug-in interface"),
        ("interface names a missing header", {"runtime/PluginApi.txt": "low/A.h\nlow/B.h\nlow/Z.h\n"},
         "low/Z.h does not exist"),
        ("library include upward", {"blocks/mot/base/P.cpp": '#include "left/Q.h"\n'},
         "blocks/mot/base/P.cpp:1: left/Q.h runs upward (base is on layer 0, left on layer 1)"),
        ("library include upward by a relative path", {"blocks/mot/base/P.cpp": '#include "../top/T.h"\n'},
         "blocks/mot/base/P.cpp:1: ../top/T.h runs upward (base is on layer 0, top on layer 2)"),
        ("library include sideways", {"blocks/mot/right/R.cpp": '#include "left/Q.h"\n'},
         "blocks/mot/right/R.cpp:1: left/Q.h runs sideways (right and left share layer 1)"),
        ("library include sideways after a one-line block comment",
         {"blocks/mot/right/R.cpp": '#include "R.h"\n/* one line */\n#include <left/Q.h>\n'},
         "blocks/mot/right/R.cpp:3: left/Q.h runs sideways (right and left share layer 1)"),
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
        for where, name in graph.get(a, {}).get(b, []):
            print(f"{where}: {name}")
        return 0
    if args.dot:
        print("digraph areas {\n  rankdir=BT;")
        for a in sorted(graph):
            for b in sorted(graph[a]):
                print(f"  {a} -> {b};")
        print("}")
        return 0

    layers_file = os.path.join(args.root, "runtime", "layers.txt")
    by_layer = read_layers(layers_file) if os.path.exists(layers_file) else layers(graph)
    for n, layer in enumerate(by_layer):
        print(f"layer {n}:")
        for a in layer:
            print(f"  {a} -> {', '.join(sorted(graph.get(a, {}))) or '(nothing)'}")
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
