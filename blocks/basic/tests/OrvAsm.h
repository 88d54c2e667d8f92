// A small assembler for the tests of the programmable block: program text in the mnemonics of
// the machine's instruction table into 32-bit words.
//
//   ".org 8; loop: ld 1; pushk 1; sub; st 1; ld 1; jnz loop; jmp 0"
//
// Statements are separated by ';' or new lines. "name:" defines a label at the current
// address; an operand that names a label is its address, or for the relative instructions
// (pushpr, pushdr, jr, jrz, jrnz) its distance from the next instruction. Directives:
// ".org n" pads with no-operations up to address n, ".word n" one raw word, ".double x" the
// two words of a Double constant (high-order word first), ".op o k" an instruction word of
// any opcode o (also undefined ones) with operand k. Numbers are decimal or 0x hexadecimal.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "program/OrvVm.h"

namespace orvtest {

inline XDWORD Word(int op, int32_t operand)
{
    return (static_cast<XDWORD>(static_cast<uint16_t>(op)) << 16) |
           static_cast<uint16_t>(operand);
}

inline std::vector<XDWORD> Assemble(const std::string& text)
{
    struct Fix {
        size_t at;
        int op;
        std::string label;
        bool rel;
    };
    std::vector<XDWORD> w;
    std::map<std::string, int32_t> labels;
    std::vector<Fix> fixes;
    auto number = [](const std::string& s, int64_t* v) {
        if (s.empty())
            return false;
        char* end = nullptr;
        *v = std::strtoll(s.c_str(), &end, 0);
        return *end == 0;
    };
    std::string all = text;
    for (char& c : all)
        if (c == '\n')
            c = ';';
    std::stringstream stmts(all);
    std::string stmt;
    while (std::getline(stmts, stmt, ';')) {
        std::stringstream in(stmt);
        std::string tok;
        if (!(in >> tok))
            continue;
        while (tok.back() == ':') {
            labels[tok.substr(0, tok.size() - 1)] = static_cast<int32_t>(w.size());
            if (!(in >> tok))
                break;
        }
        if (tok.back() == ':')
            continue;
        std::string a, b;
        in >> a >> b;
        int64_t v = 0, v2 = 0;
        if (tok == ".org") {
            if (!number(a, &v) || v < static_cast<int64_t>(w.size()))
                throw std::runtime_error("bad .org " + a);
            w.resize(static_cast<size_t>(v), 0);
        } else if (tok == ".word") {
            if (!number(a, &v))
                throw std::runtime_error("bad .word " + a);
            w.push_back(static_cast<XDWORD>(v));
        } else if (tok == ".double") {
            const double d = std::strtod(a.c_str(), nullptr);
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            w.push_back(static_cast<XDWORD>(bits >> 32));
            w.push_back(static_cast<XDWORD>(bits));
        } else if (tok == ".op") {
            if (!number(a, &v) || !number(b, &v2))
                throw std::runtime_error("bad .op " + stmt);
            w.push_back(Word(static_cast<int>(v), static_cast<int32_t>(v2)));
        } else {
            int op = -1;
            for (size_t i = 0; i < kOrvOps.size(); ++i)
                if (kOrvOps[i].pszName != nullptr && tok == kOrvOps[i].pszName)
                    op = static_cast<int>(i);
            if (op < 0)
                throw std::runtime_error("unknown mnemonic " + tok);
            const OrvArg arg = kOrvOps[static_cast<size_t>(op)].arg;
            if (arg == OrvArg::None) {
                if (!a.empty())
                    throw std::runtime_error("no operand expected: " + stmt);
                w.push_back(Word(op, 0));
            } else if (number(a, &v)) {
                w.push_back(Word(op, static_cast<int32_t>(v)));
            } else if (!a.empty()) {
                fixes.push_back({w.size(), op, a, arg == OrvArg::Rel});
                w.push_back(0);
            } else {
                throw std::runtime_error("operand expected: " + stmt);
            }
        }
    }
    for (const Fix& f : fixes) {
        auto it = labels.find(f.label);
        if (it == labels.end())
            throw std::runtime_error("unknown label " + f.label);
        const int32_t target = it->second;
        w[f.at] = Word(f.op, f.rel ? target - static_cast<int32_t>(f.at + 1) : target);
    }
    return w;
}

}  // namespace orvtest
