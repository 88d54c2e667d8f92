#!/usr/bin/env python3
"""Writes the seed corpus of the machine's fuzz target (run from this directory).

A seed is: debug-level byte, stack pointer, program counter, then the program's words
(little-endian), opcode in the high half and operand in the low half of each word."""
import os
import struct

OPS = {"nop": 0, "st": 1, "ste0": 5, "ld": 9, "ldrel": 10, "pushk": 16, "pushp": 17, "pushd": 19,
       "inc": 24, "setsp": 32, "setlp0": 34, "topsp": 48, "ret": 49, "pushsp": 56, "add": 64,
       "sub": 65, "mul": 66, "div": 67, "mod": 68, "and": 70, "lt": 75, "eq": 74, "call": 80,
       "jmpt": 81, "jmp": 82, "jz": 83, "jnz": 84, "jr": 85, "halt": 89, "swap": 96, "shl": 97,
       "shlk": 99, "sark": 100, "blds": 102, "rep": 107, "sin": 130, "sumn": 162, "dot": 169}

def word(op, k=0):
    return (OPS[op] << 16) | (k & 0xFFFF)

def seed(name, level, sp, pc, words):
    os.makedirs("corpus", exist_ok=True)
    with open(os.path.join("corpus", name), "wb") as f:
        f.write(bytes([level, sp, pc]) + b"".join(struct.pack("<I", w) for w in words))

entries = [word("call", 8), word("call", 8), word("ret"), word("ret")] + [0] * 4
# A counting loop: S[5] counts up to 10.
loop = [word("pushk", 0), word("st", 5), word("inc", 5), word("ld", 5), word("pushk", 10),
        word("lt"), word("jnz", 10), word("ret")]
seed("loop_plain", 0, 1, 0, entries + loop)
seed("loop_debug2", 1, 1, 0, entries + loop)
seed("loop_debug3", 2, 1, 0, entries + loop)
# Arithmetic with a Double constant, a division by zero and a halt.
seed("double_add", 1, 1, 8, [0] * 8 + [word("pushd", 12), word("pushk", 3), word("add"),
                                     word("jmp", 0), 0x3FF80000, 0])
seed("div_zero", 0, 2, 8, [0] * 8 + [word("pushk", 0), word("div"), word("jmp", 0)])
seed("halt", 1, 1, 8, [0] * 8 + [word("halt", 0xFF38)])
# Frames and transfers through the stack.
seed("frames", 1, 3, 8, [0] * 8 + [word("pushsp"), word("topsp"), word("setlp0", 2),
                                    word("ste0", 1), word("pushk", 13), word("jmpt"),
                                    word("jmp", 0)])
seed("shifts", 2, 2, 8, [0] * 8 + [word("pushk", 40), word("shl"), word("shlk", 3),
                                    word("swap"), word("jmp", 0)])
# Instructions of the block (pins, mathematics, reductions, copies).
seed("extended", 0, 4, 8, [0] * 8 + [word("pushk", 2), word("pushk", 1), word("blds"),
                                      word("rep", 3), word("sumn", 3), word("sin"),
                                      word("sark", 40), word("jmp", 0)])

# The block target: a debug-level byte, then the program (entries first).
OPS.update({"dfread": 126, "dfwrite": 127, "open": 176, "close": 177, "getpar": 178, "setpar": 179,
            "read": 182, "write": 183, "st": 1, "ld": 9})

def block_seed(name, level, words):
    os.makedirs("corpus_block", exist_ok=True)
    with open(os.path.join("corpus_block", name), "wb") as f:
        f.write(bytes([level]) + b"".join(struct.pack("<I", w) for w in words))

entries = [word("call", 8), word("call", 8), word("call", 8), word("call", 8)] + [0] * 4
# Open a file, write three bytes from S[20], read its position, close it.
files = [word("open", 0), word("st", 10), word("pushk", 65), word("st", 20), word("pushk", 3),
         word("pushk", 20), word("ld", 10), word("write"), word("pushk", 0), word("pushk", 12),
         word("ld", 10), word("getpar"), word("ld", 10), word("close"), word("ret")]
block_seed("files_plain", 0, entries + files)
block_seed("files_debug", 2, entries + files)
# The binary and the text data file: write element 3, read it back.
for mode, name in ((0, "binary"), (4, "text")):
    block_seed("datafile_" + name, 1, entries + [word("pushd", 30), word("pushk", 3), word("dfwrite", mode),
                                                 word("pushk", 3), word("dfread", mode), word("ret")]
               + [0] * 16 + [0x40040000, 0])
