// The run loop and the core instructions (opcodes 0 to 99) of the programmable block's
// machine; instructions 100 and above go to the block (OrvHost::Extended).
#include "OrvVm.h"

#include <bit>

XLONG OrvArrCount(const _XABV* pArr, XLONG nSize)
{
    if (pArr == nullptr || pArr->pData == nullptr || pArr->nElemSize != nSize || pArr->lTail != 0 ||
        pArr->lHead < 0 || pArr->lHead > pArr->lByteSize)
        return -1;
    return pArr->lHead / nSize;
}

namespace {

// Messages of the run loop (OrvHost::Trace).
enum { kTraceAddress = 0, kTraceStack = 1, kTraceInstruction = 2 };

template <class F>
void Arith(OrvCell a, OrvCell b, F f, XLONG (*fi)(XLONG, XLONG))
{
    const bool bA = a.IsD(), bB = b.IsD();
    if (!bA && !bB)
        a.SetL(fi(a.L(), b.L()));
    else if (bA && bB)
        a.SetD(f(a.D(), b.D()));
    else
        a.SetDouble(f(a.Num(), b.Num()));
}

// Comparison of second (a) with top (b) into a's integer, by the mixed Long/Double rules.
template <class C>
void Compare(OrvCell a, OrvCell b, C c)
{
    bool r;
    if (b.IsD()) {
        if (a.IsD()) {
            r = c(a.D(), b.D());
            a.SetType(kOrvLong);
        } else {
            r = c(static_cast<double>(a.L()), b.D());
        }
    } else if (a.IsL()) {
        r = c(a.L(), b.L());
    } else {
        r = c(a.D(), static_cast<double>(b.L()));
        a.SetType(kOrvLong);
    }
    a.SetL(r ? 1 : 0);
}

double DoubleOf(XDWORD hi, XDWORD lo)
{
    const uint64_t bits = (static_cast<uint64_t>(hi) << 32) | lo;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

void Step(OrvCell c, int delta)
{
    if (c.IsL())
        c.SetL(OrvAdd(c.L(), delta));
    else
        c.SetD(c.D() + delta);
}

// The run loop moves cells as three 4-byte words (type word with the 2 bytes after it, the two
// halves of the value) and writes a type word with the 2 bytes after it kept: each read of a
// word is then served by the one store that last wrote it.
uint32_t Word(const XBYTE* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void SetWord(XBYTE* p, uint32_t v) { std::memcpy(p, &v, 4); }
// True for the type word (low half of t) of a Double or Long cell.
bool IsNumType(uint32_t t)
{
    static_assert(kOrvLong == 0x4000 && kOrvDouble == 0x8000);
    // The top 4 bits of the type word less 4 are 0 (Long) or 4 (Double).
    return (((t & 0xF000u) - 0x4000u) & 0xBFFFu) == 0;
}
// Copy of cell s into cell d (the same cell possibly); returns the type word (low half).
uint32_t Copy(XBYTE* d, const XBYTE* s)
{
    uint32_t t = Word(s), lo = Word(s + 4), hi = Word(s + 8);
    // The compiler would join the words into wider moves otherwise.
    asm("" : "+r"(t), "+r"(lo), "+r"(hi));
    SetWord(d, t);
    SetWord(d + 4, lo);
    SetWord(d + 8, hi);
    return t;
}
// OrvCell::SetLong.
void SetLong(XBYTE* d, XLONG v)
{
    uint32_t t = (Word(d) & 0xFFFF0000u) | kOrvLong, lo = static_cast<uint32_t>(v);
    asm("" : "+r"(t), "+r"(lo));  // two 4-byte stores, as in Copy
    SetWord(d, t);
    SetWord(d + 4, lo);
}

}  // namespace

template <bool Debug>
XSHORT OrvRun(OrvVm& vmOut)
{
    // The hot loop holds few values (pc, sp, the step budget, the memories and their bounds)
    // and calls nothing, so that they all stay in registers: the instructions beyond the core
    // and the traces leave it and the bounds are derived again when it resumes. The index
    // registers stay in vmOut (stores into cells, bytes, make the compiler reload them, but
    // few instructions use them).
    //
    // pc and sp hold 32-bit values in 64 bits; sp is kept as its byte offset in the stack
    // (spx = sp * 12), so that the top and second cells are one address each.
    int64_t pc = vmOut.pc;
    int64_t spx = static_cast<int64_t>(vmOut.sp) * kOrvCellSize;
    XLONG& lp0 = vmOut.lp0;
    XLONG& lp1 = vmOut.lp1;
    XLONG& ep0 = vmOut.ep0;
    XLONG& ep1 = vmOut.ep1;
    // The step limit: the run may still execute nBudget - pc instructions (pc the address of
    // the next one). Instructions in a row move pc and use steps one for one, so nBudget
    // moves only where control is transferred; 64 bits: any limit and address, no wrap.
    int64_t nBudget = static_cast<int64_t>(vmOut.nStepLimit) + pc;
    vmOut.bKeepRegs = false;
    XSHORT nResult = XR_OK;
    XLONG pcEnd = 0;
    int nTrace = -1;  // message to trace when the run ends, with pc as it was then
    XLONG pcTrace = 0;

#define ORV_FAIL(code, pcStore)                    \
    do {                                           \
        nResult = (code);                          \
        pcEnd = static_cast<XLONG>(pcStore);       \
        goto end;                                  \
    } while (0)
#define ORV_TRACE_FAIL(trace, code, pcStore) \
    do {                                     \
        nTrace = (trace);                    \
        pcTrace = static_cast<XLONG>(pc);    \
        ORV_FAIL(code, pcStore);             \
    } while (0)
#define ORV_CHECK(cond, code)     \
    do {                          \
        if (!(cond)) [[unlikely]] \
            ORV_FAIL(code, pc);   \
    } while (0)
#define ORV_DCHECK(cond, code)      \
    do {                            \
        if constexpr (Debug)        \
            if (!(cond))            \
                ORV_FAIL(code, pc); \
    } while (0)
// The operand of the instruction word w: k sign-extended, u zero-extended; its opcode.
#define ORV_K static_cast<XLONG>(static_cast<int16_t>(w & 0xFFFF))
#define ORV_U static_cast<XLONG>(w & 0xFFFF)
#define ORV_OP static_cast<int>(w >> 16)
// pc as the machine's register; sp read and set.
#define ORV_PC static_cast<XLONG>(pc)
#define ORV_SP static_cast<XLONG>(spx / kOrvCellSize)
#define ORV_SET_SP(v) (spx = static_cast<int64_t>(v) * kOrvCellSize)
// Stores of the top into S[base+k], H[base+k]; loads of S[base+k] (normalised or not).
#define ORV_STORE_S(base)                                 \
    do {                                                  \
        const XLONG d = OrvAdd(base, ORV_K);              \
        ORV_DCHECK(d < storeLimit(), XR_NUM_OVERFLOW);    \
        ORV_CHECK(inS(d), XR_NUM_OVERFLOW);               \
        ORV_DCHECK(!S(d).Holds(kOrvGuard), XR_NUM_RANGE); \
        Copy(S(d).p, pTop());                      \
        spx -= kOrvCellSize;                              \
    } while (0)
#define ORV_STORE_H(base)                                 \
    do {                                                  \
        const XLONG d = OrvAdd(base, ORV_K);              \
        ORV_CHECK(inH(d), XR_NUM_OVERFLOW);               \
        ORV_DCHECK(!H(d).Holds(kOrvGuard), XR_NUM_RANGE); \
        Copy(H(d).p, pTop());                             \
        spx -= kOrvCellSize;                              \
    } while (0)
#define ORV_LOAD(base, bNormalise)                                    \
    do {                                                              \
        const int64_t s = OrvAdd(base, ORV_K);                        \
        ORV_DCHECK(s < loadLimit(), XR_NUM_OVERFLOW);                 \
        ORV_CHECK(inS(s), XR_NUM_OVERFLOW);                           \
        ORV_DCHECK(!S(s).Holds(kOrvNotInit), XR_NUM_NOT_INITIALIZED); \
        ORV_DCHECK(!S(s).Holds(kOrvGuard), XR_NUM_RANGE);             \
        spx += kOrvCellSize;                                          \
        const uint32_t t = Copy(pTop(), S(s).p);                      \
        if (bNormalise && !IsNumType(t)) [[unlikely]]                 \
            goto normaliseTop;                                        \
    } while (0)

    if (pc < 0 || pc >= vmOut.nProg)
        ORV_TRACE_FAIL(kTraceAddress, XR_NUM_ADDRESS, pc);
    for (;;) {
        // Derived at each entry of the hot loop, and dead while it is left.
        XBYTE* const pS = vmOut.pStack;
        const XBYTE* const pP = vmOut.pProg;
        const XLONG nS = vmOut.nStack;
        const XLONG nP = vmOut.nProg;
        const int nLevel = vmOut.nLevel;
        // Unsigned bounds: i lies in 0 .. n-1 when uint32(i) < n (0 for an unusable memory).
        const uint64_t nSU = nS > 0 ? static_cast<uint64_t>(nS) : 0u;
        const uint32_t nPU = nP > 0 ? static_cast<uint32_t>(nP) : 0u;
        // Before each instruction pc must lie in 8 .. nP-1 (a pc of 7 or less ends the run, any
        // other fails as an address; only the start address, checked on its own, may lie below
        // 8), sp in 1 .. nS-2 (top and second exist and one push fits) and a step must be left.
        // (Read from vmOut where needed: the hot loop keeps its registers for what it uses.)
        auto nPcSpan = [&vmOut] { return vmOut.nProg > 8 ? static_cast<uint32_t>(vmOut.nProg - 8) : 0u; };
        auto nSpSpan = [&vmOut] { return vmOut.nStack > 2 ? static_cast<uint32_t>(vmOut.nStack - 2) : 0u; };
        // Fast form of those checks, the full one (slowNext) when it fails: pc below pcStop
        // (the program's end or the step budget, whichever comes first: pc is checked against
        // 8 where it jumps), spx at most spxMax after a push and not 0 after a pop (checked
        // after pc, so that a failure goes on at start).
        int64_t pcStop = 0;
        const int64_t spxMax = (static_cast<int64_t>(nS) - 2) * kOrvCellSize;
        auto S = [pS](int64_t i) { return OrvCell{pS + i * kOrvCellSize}; };
        auto pTop = [pS, &spx] { return pS + spx; };
        auto H = [&vmOut](XLONG i) { return vmOut.H(i); };
        auto P = [pP](int64_t i) {
            XDWORD w;
            std::memcpy(&w, pP + static_cast<size_t>(i) * 4, 4);
            return w;
        };
        // (A 64-bit index is a 32-bit value here.)
        // The opcode of the word at i (its high half), read on its own: no shift to extract it.
        auto Opcode = [pP](int64_t i) -> uint32_t {
            constexpr int nAt = std::endian::native == std::endian::little ? 2 : 0;
            uint16_t op;
            std::memcpy(&op, pP + i * 4 + nAt, 2);
            return op;
        };
        auto inS = [nSU](int64_t i) { return static_cast<uint64_t>(i) < nSU; };
        auto inH = [&vmOut](XLONG i) { return vmOut.InH(i); };
        auto inP = [nPU](XLONG i) { return static_cast<uint32_t>(i) < nPU; };
        // Debug limits of stack stores and loads: the cell count at level 2, the top at level 3.
        auto storeLimit = [&] { return nLevel >= 3 ? ORV_SP : nS; };
        auto loadLimit = [&] { return nLevel >= 3 ? ORV_SP + 1 : nS; };
        // Program address checks of the debug machine: below 32768 and inside the program.
        auto badU = [nP](XLONG u) { return u >= 32768 || u >= nP; };

// After an instruction whose pc is not 8 .. nP-1: the run ends, or fails on the address check.
#define ORV_END()                                                    \
    {                                                                \
        if (pc > 7) /* beyond the program: the next address check */ \
            ORV_TRACE_FAIL(kTraceAddress, XR_NUM_ADDRESS, pc);       \
        /* The run ends: pc 0, cell 0 receives a copy of the top. */ \
        if (!inS(ORV_SP))                                            \
            ORV_FAIL(XR_NUM_STACK_OVERFLOW, pc);                     \
        S(0).CopyFrom(OrvCell{pTop()});                              \
        ORV_FAIL(XR_OK, 0);                                          \
    }
// The top and the second cell; every instruction reads them before it moves sp.
#define ORV_TOP OrvCell{pTop()}
#define ORV_SECOND OrvCell{pTop() - kOrvCellSize}

        // Threaded dispatch (a label per opcode; every other opcode leaves the loop): each
        // instruction ends with its own copy of the next one's checks and jump (ORV_NEXT),
        // which predicts better and costs fewer jumps than a shared switch.
        static const void* const s_aOps[100] = {
#define ORV_L(n) &&op_##n
#define ORV_U_ &&op_undefined
            ORV_L(0), ORV_L(1), ORV_L(2), ORV_L(3), ORV_L(4), ORV_L(5), ORV_L(6), ORV_U_, ORV_U_, ORV_L(9),
            ORV_L(10), ORV_L(11), ORV_L(12), ORV_U_, ORV_U_, ORV_U_, ORV_L(16), ORV_L(17), ORV_L(18), ORV_L(19),
            ORV_L(20), ORV_U_, ORV_U_, ORV_U_, ORV_L(24), ORV_L(25), ORV_L(26), ORV_L(27), ORV_U_, ORV_U_,
            ORV_U_, ORV_U_, ORV_L(32), ORV_L(33), ORV_L(34), ORV_L(35), ORV_L(36), ORV_L(37), ORV_L(38), ORV_L(39),
            ORV_L(40), ORV_L(41), ORV_U_, ORV_U_, ORV_U_, ORV_U_, ORV_U_, ORV_U_, ORV_L(48), ORV_L(49),
            ORV_L(50), ORV_L(51), ORV_L(52), ORV_L(53), ORV_U_, ORV_U_, ORV_L(56), ORV_L(57), ORV_L(58), ORV_L(59),
            ORV_L(60), ORV_L(61), ORV_U_, ORV_U_, ORV_L(64), ORV_L(65), ORV_L(66), ORV_L(67), ORV_L(68), ORV_L(69),
            ORV_L(70), ORV_L(71), ORV_L(72), ORV_L(73), ORV_L(74), ORV_L(75), ORV_L(76), ORV_L(77), ORV_L(78), ORV_L(79),
            ORV_L(80), ORV_L(81), ORV_L(82), ORV_L(83), ORV_L(84), ORV_L(85), ORV_L(86), ORV_L(87), ORV_L(88), ORV_L(89),
            ORV_U_, ORV_U_, ORV_U_, ORV_U_, ORV_U_, ORV_U_, ORV_L(96), ORV_L(97), ORV_L(98), ORV_L(99),
#undef ORV_U_
#undef ORV_L
        };
        XDWORD w;
        goto start;  // pc was checked: the start address, or after an instruction beyond the core

// Each copy of the fetch and jump is kept apart: a compiler would otherwise join them into a
// few shared ones (cross-jumping), where the indirect jumps predict far worse (about 1.5
// times the time per loop pass). An empty statement with an operand of its own per copy
// (no code) makes the copies differ.
#define ORV_OWN_COPY() asm volatile("" ::"i"(__COUNTER__))
// Fetch and jump to the next instruction, its checks made. Opcodes from 100 (negative ones
// too: above 0x7FFF here) and undefined ones leave the loop, to be refused before anything
// else or executed beyond the core.
#define ORV_GO()                               \
    {                                          \
        w = P(pc);                             \
        const uint32_t op = Opcode(pc);        \
        ++pc;                                  \
        if (op >= 100) [[unlikely]]            \
            goto beyond;                       \
        ORV_OWN_COPY();                        \
        goto* s_aOps[op];                      \
    }
// The next instruction, from each instruction's end: after one that keeps sp, pushes one
// cell, pops one cell, or sets sp to anything.
#define ORV_NEXT()                            \
    {                                         \
        if (pc >= pcStop) [[unlikely]]        \
            goto slowNext;                    \
        ORV_GO()                              \
    }
#define ORV_NEXT_PUSH()                                  \
    {                                                    \
        if (pc >= pcStop) [[unlikely]]                   \
            goto slowNext;                               \
        if (spx > spxMax) [[unlikely]]                   \
            goto start;                                  \
        ORV_GO()                                         \
    }
#define ORV_NEXT_POP()                                   \
    {                                                    \
        if (pc >= pcStop) [[unlikely]]                   \
            goto slowNext;                               \
        if (spx == 0) [[unlikely]]                       \
            goto start;                                  \
        ORV_GO()                                         \
    }
#define ORV_NEXT_ANY() goto slowNext;
// Control goes to address t: the steps used so far are settled and pcStop derived again; an
// address below 8 takes the full check.
#define ORV_TRANSFER(t)                                    \
    do {                                                   \
        const int64_t to = (t);                            \
        nBudget += to - pc;                                \
        pc = to;                                           \
        pcStop = nBudget < vmOut.nProg ? nBudget : vmOut.nProg; \
        if (pc < 8) [[unlikely]]                           \
            goto slowNext;                                 \
    } while (0)

    slowNext:
        if (static_cast<uint32_t>(pc) - 8u >= nPcSpan())
            goto ended;
    start:
        if (static_cast<uint32_t>(ORV_SP) - 1u >= nSpSpan())
            goto stackFail;
        if (pc >= nBudget)
            goto timeout;
        pcStop = nBudget < vmOut.nProg ? nBudget : vmOut.nProg;
        if (pc < 8)  // the start address: the next pc takes the full check
            pcStop = pc + 1;
        ORV_GO()
    ended:
        ORV_END()
    stackFail:
        ORV_TRACE_FAIL(kTraceStack, XR_NUM_STACK_OVERFLOW, pc);
    timeout:
        ORV_FAIL(XR_TIMEOUT, pc);

        op_0: ORV_NEXT()
        // ---- stores of the top: S[k], S[sp+k], S[lp0+k], S[lp1+k], H[ep0+k], H[ep1+k]
        op_1: ORV_STORE_S(0); ORV_NEXT_POP()
        op_2: ORV_STORE_S(ORV_SP); ORV_NEXT_POP()
        op_3: ORV_STORE_S(lp0); ORV_NEXT_POP()
        op_4:
            ORV_STORE_S(lp1);
            ORV_TOP.Normalise();
            ORV_NEXT_POP()
        op_5: ORV_STORE_H(ep0); ORV_NEXT_POP()
        op_6: ORV_STORE_H(ep1); ORV_NEXT_POP()
        // ---- loads: S[k], S[sp+k] (not normalised), S[lp0+k], S[lp1+k]
    normaliseTop:  // a load that normalises: its cell is neither Double nor Long
        ORV_TOP.Normalise();
        ORV_NEXT_PUSH()
        op_9: ORV_LOAD(0, true); ORV_NEXT_PUSH()
        op_10: ORV_LOAD(ORV_SP, false); ORV_NEXT_PUSH()
        op_11: ORV_LOAD(lp0, true); ORV_NEXT_PUSH()
        op_12: ORV_LOAD(lp1, true); ORV_NEXT_PUSH()
        // ---- constants
        op_16:
            spx += kOrvCellSize;
            SetLong(pTop(), ORV_K);
            ORV_NEXT_PUSH()
        op_17: {
            const XLONG a = ORV_K;
            ORV_CHECK(inP(a), XR_NUM_ADDRESS);
            spx += kOrvCellSize;
            SetLong(pTop(), static_cast<XLONG>(P(a)));
            ORV_NEXT_PUSH()
        }
        op_18: {
            const XLONG a = OrvAdd(ORV_PC, ORV_K);
            ORV_CHECK(inP(a), XR_NUM_ADDRESS);
            spx += kOrvCellSize;
            SetLong(pTop(), static_cast<XLONG>(P(a)));
            ORV_NEXT_PUSH()
        }
        op_19:
        op_20: {
            const XLONG a = ORV_OP == 19 ? ORV_U : OrvAdd(ORV_PC, ORV_K);
            if constexpr (Debug)
                if (ORV_OP == 19 && badU(ORV_U))
                    ORV_FAIL(XR_NUM_ADDRESS, pc);
            ORV_CHECK(inP(a) && inP(a + 1), XR_NUM_ADDRESS);
            spx += kOrvCellSize;
            ORV_TOP.SetDouble(DoubleOf(P(a), P(a + 1)));
            ORV_NEXT_PUSH()
        }
        // ---- increments: S[k], S[lp0+k]
        op_24:
            ORV_DCHECK(ORV_K >= 1 && ORV_K < loadLimit(), XR_NUM_OVERFLOW);
            ORV_CHECK(inS(ORV_K), XR_NUM_OVERFLOW);
            Step(S(ORV_K), 1);
            ORV_NEXT()
        op_25:
            ORV_DCHECK(ORV_K >= 1 && ORV_K < loadLimit(), XR_NUM_OVERFLOW);
            ORV_CHECK(inS(ORV_K), XR_NUM_OVERFLOW);
            Step(S(ORV_K), -1);
            ORV_NEXT()
        op_26:
        op_27: {
            const XLONG i = OrvAdd(lp0, ORV_K);
            ORV_DCHECK(i < loadLimit(), XR_NUM_OVERFLOW);
            ORV_CHECK(inS(i), XR_NUM_OVERFLOW);
            if (ORV_OP == 27)
                ORV_DCHECK(S(i).IsL(), XR_NUM_TYPE);
            Step(S(i), ORV_OP == 26 ? 1 : -1);
            ORV_NEXT()
        }
        // ---- registers
        op_32:
        op_33: {
            const XLONG v = ORV_OP == 32 ? ORV_K : OrvAdd(ORV_SP, ORV_K);
            ORV_SET_SP(v);
            ORV_DCHECK(v < nS, XR_NUM_STACK_OVERFLOW);
            ORV_NEXT_ANY()
        }
        op_34: lp0 = ORV_K; ORV_NEXT()
        op_35: lp0 = OrvAdd(lp0, ORV_K); ORV_NEXT()
        op_36: lp1 = ORV_K; ORV_NEXT()
        op_37: lp1 = OrvAdd(lp1, ORV_K); ORV_NEXT()
        op_38: ep0 = ORV_K; ORV_NEXT()
        op_39: ep0 = OrvAdd(ep0, ORV_K); ORV_NEXT()
        op_40: ep1 = ORV_K; ORV_NEXT()
        op_41: ep1 = OrvAdd(ep1, ORV_K); ORV_NEXT()
        op_48:
        op_49:
        op_50:
        op_51:
        op_52:
        op_53: {
            ORV_DCHECK(ORV_TOP.IsL(), XR_NUM_TYPE);
            const XLONG v = ORV_TOP.L() & 0xFFFF;
            if (ORV_OP == 48) {
                ORV_SET_SP(v);
                ORV_NEXT_ANY()
            }
            spx -= kOrvCellSize;
            if (ORV_OP == 49)
                ORV_TRANSFER(v);
            else
                (ORV_OP == 50 ? lp0 : ORV_OP == 51 ? lp1 : ORV_OP == 52 ? ep0 : ep1) = v;
            ORV_NEXT_POP()
        }
        op_56:
        op_57:
        op_58:
        op_59:
        op_60:
        op_61: {
            const XLONG v = ORV_OP == 56   ? ORV_SP
                            : ORV_OP == 57 ? ORV_PC
                            : ORV_OP == 58 ? lp0
                            : ORV_OP == 59 ? lp1
                            : ORV_OP == 60 ? ep0
                                           : ep1;
            spx += kOrvCellSize;
            SetLong(pTop(), v);
            ORV_NEXT_PUSH()
        }
        // ---- arithmetic
        op_64:
            ORV_DCHECK(ORV_TOP.IsNum() && ORV_SECOND.IsNum(), XR_NUM_TYPE);
            Arith(ORV_SECOND, ORV_TOP, [](double a, double b) { return a + b; }, &OrvAdd);
            spx -= kOrvCellSize;
            ORV_NEXT_POP()
        op_65:
            ORV_DCHECK(ORV_TOP.IsNum() && ORV_SECOND.IsNum(), XR_NUM_TYPE);
            Arith(ORV_SECOND, ORV_TOP, [](double a, double b) { return a - b; }, &OrvSub);
            spx -= kOrvCellSize;
            ORV_NEXT_POP()
        op_66:
            ORV_DCHECK(ORV_TOP.IsNum() && ORV_SECOND.IsNum(), XR_NUM_TYPE);
            Arith(ORV_SECOND, ORV_TOP, [](double a, double b) { return a * b; }, &OrvMul);
            spx -= kOrvCellSize;
            ORV_NEXT_POP()
        op_67: {
            // A divisor is zero by its own kind; an integer division also refuses an integer
            // 0 whose value bytes read as a double are not 0.
            const bool bIntOp = !ORV_TOP.IsD() && !ORV_SECOND.IsD();
            if ((ORV_TOP.IsL() ? ORV_TOP.L() == 0 : ORV_TOP.D() == 0.0) || (bIntOp && ORV_TOP.L() == 0))
                ORV_FAIL(XR_DIVISION_BY_ZERO, pc - 1);
            ORV_DCHECK(ORV_TOP.IsNum() && ORV_SECOND.IsNum(), XR_NUM_TYPE);
            Arith(ORV_SECOND, ORV_TOP, [](double a, double b) { return a / b; }, &OrvDiv);
            spx -= kOrvCellSize;
            ORV_NEXT_POP()
        }
        op_68:
            if (ORV_TOP.L() == 0)
                ORV_FAIL(XR_DIVISION_BY_ZERO, pc - 1);
            ORV_DCHECK(ORV_TOP.IsL() && ORV_SECOND.IsL(), XR_NUM_TYPE);
            ORV_SECOND.SetL(OrvMod(ORV_SECOND.L(), ORV_TOP.L()));
            spx -= kOrvCellSize;
            ORV_NEXT_POP()
        op_69:
            ORV_DCHECK(ORV_TOP.IsNum(), XR_NUM_TYPE);
            if (ORV_TOP.IsD())
                ORV_TOP.SetD(-ORV_TOP.D());
            else
                ORV_TOP.SetL(OrvSub(0, ORV_TOP.L()));
            ORV_NEXT()
        op_70:
        op_71:
        op_72: {
            ORV_DCHECK(ORV_TOP.IsL() && ORV_SECOND.IsL(), XR_NUM_TYPE);
            const XLONG a = ORV_SECOND.L(), b = ORV_TOP.L();
            ORV_SECOND.SetL(ORV_OP == 70 ? (a & b) : ORV_OP == 71 ? (a | b) : (a ^ b));
            spx -= kOrvCellSize;
            ORV_NEXT_POP()
        }
        op_73:
            ORV_DCHECK(ORV_TOP.IsL(), XR_NUM_TYPE);
            ORV_TOP.SetL(~ORV_TOP.L());
            ORV_NEXT()
#define ORV_COMPARE(rel)                                                  \
    ORV_DCHECK(ORV_TOP.IsNum() && ORV_SECOND.IsNum(), XR_NUM_TYPE);       \
    Compare(ORV_SECOND, ORV_TOP, [](auto a, auto b) { return a rel b; }); \
    spx -= kOrvCellSize;                                                  \
    ORV_NEXT_POP()
        op_74: ORV_COMPARE(==);
        op_75: ORV_COMPARE(<);
        op_76: ORV_COMPARE(>);
        op_77: ORV_COMPARE(<=);
        op_78: ORV_COMPARE(>=);
        op_79: ORV_COMPARE(!=);
#undef ORV_COMPARE
        // ---- transfers
        op_80:
            spx += kOrvCellSize;
            SetLong(pTop(), ORV_PC);
            ORV_DCHECK(!badU(ORV_U), XR_NUM_ADDRESS);
            ORV_TRANSFER(ORV_U);
            ORV_NEXT_PUSH()
        op_81:
        op_88: {
            ORV_DCHECK(ORV_TOP.IsL(), XR_NUM_TYPE);
            ORV_DCHECK(ORV_TOP.L() >= 0 && ORV_TOP.L() < nP, XR_NUM_ADDRESS);
            const XLONG a = ORV_TOP.L();
            spx -= kOrvCellSize;
            ORV_TRANSFER(a);
            ORV_NEXT_POP()
        }
        op_82:
            ORV_DCHECK(!badU(ORV_U), XR_NUM_ADDRESS);
            ORV_TRANSFER(ORV_U);
            ORV_NEXT()
        // Conditional jumps: jz, jnz to u, jrz, jrnz relative; the condition is popped.
        op_83: {
            ORV_DCHECK(ORV_TOP.IsNum(), XR_NUM_TYPE);
            const bool bJump = !ORV_TOP.True();
            if (bJump)
                ORV_DCHECK(!badU(ORV_U), XR_NUM_ADDRESS);
            spx -= kOrvCellSize;
            if (bJump)
                ORV_TRANSFER(ORV_U);
            ORV_NEXT_POP()
        }
        op_84: {
            ORV_DCHECK(ORV_TOP.IsNum(), XR_NUM_TYPE);
            bool bJump;  // OrvCell::True, the Long first
            if (((Word(pTop()) >> 12) & 0xF) == XAV_LONG) [[likely]]
                bJump = Word(pTop() + 4) != 0;
            else
                bJump = ORV_TOP.D() != 0.0;
            if (bJump)
                ORV_DCHECK(ORV_K < nP, XR_NUM_ADDRESS);
            spx -= kOrvCellSize;
            if (bJump)
                ORV_TRANSFER(ORV_U);
            ORV_NEXT_POP()
        }
        op_86:
        op_87: {
            ORV_DCHECK(ORV_TOP.IsNum(), XR_NUM_TYPE);
            const bool bJump = ORV_TOP.True() == (ORV_OP == 87);
            if (bJump)
                ORV_DCHECK(inP(OrvAdd(ORV_PC, ORV_K)), XR_NUM_ADDRESS);
            spx -= kOrvCellSize;
            if (bJump)
                ORV_TRANSFER(OrvAdd(ORV_PC, ORV_K));
            ORV_NEXT_POP()
        }
        op_85:
            ORV_DCHECK(inP(OrvAdd(ORV_PC, ORV_K)), XR_NUM_ADDRESS);
            ORV_TRANSFER(OrvAdd(ORV_PC, ORV_K));
            ORV_NEXT()
        op_89:
            S(0).SetL(ORV_K);
            ORV_FAIL(static_cast<XSHORT>(ORV_K), pc - 1);
        op_96: {
            XBYTE t[kOrvCellSize];
            std::memcpy(t, pTop(), kOrvCellSize);
            ORV_TOP.CopyFrom(ORV_SECOND);
            std::memcpy(pTop() - kOrvCellSize, t, kOrvCellSize);
            ORV_NEXT()
        }
        op_97:
        op_98: {
            ORV_DCHECK(ORV_TOP.IsL() && ORV_SECOND.IsL(), XR_NUM_TYPE);
            const XLONG n = ORV_TOP.L() & 255;
            const XLONG a = ORV_SECOND.L();
            if (ORV_OP == 97)
                ORV_SECOND.SetL(n >= 32 ? 0 : OrvWrap(static_cast<uint32_t>(a) << n));
            else
                ORV_SECOND.SetL(a >> (n >= 32 ? 31 : n));
            spx -= kOrvCellSize;
            ORV_NEXT_POP()
        }
        op_99: {
            ORV_DCHECK(ORV_TOP.IsL(), XR_NUM_TYPE);
            if constexpr (Debug)
                if (ORV_K >= 32)
                    ORV_FAIL(XR_NUM_INSTRUCTION, pc - 1);
            const XLONG n = ORV_K & 255;
            ORV_TOP.SetL(n >= 32 ? 0 : OrvWrap(static_cast<uint32_t>(ORV_TOP.L()) << n));
            ORV_NEXT()
        }
    op_undefined:
        goto beyond;

    beyond:
        // Undefined opcodes and the instructions beyond the core (100 and above).
        {
            const int op = static_cast<int16_t>(w >> 16);
            if (op < 0 || op > kOrvMaxOpcode || kOrvOps[static_cast<size_t>(op)].pszName == nullptr)
                ORV_TRACE_FAIL(kTraceInstruction, XR_NUM_INSTRUCTION, pc - 1);
            nResult = XR_NOT_IMPLEMENTED;
            vmOut.pc = ORV_PC;
            vmOut.sp = ORV_SP;
            const int64_t nLeft = nBudget - pc;
            OrvStep s;
            if (!OrvIsSlotOp(op))
                s = OrvData<Debug>(vmOut, op, w, &nResult);
            else if (vmOut.pHost != nullptr)
                s = vmOut.pHost->Extended(vmOut, Debug, op, w, &nResult);
            else
                s = OrvHost().Extended(vmOut, Debug, op, w, &nResult);
            if (s == OrvStep::EndKeep) {
                vmOut.bKeepRegs = true;
                return nResult;
            }
            if (s == OrvStep::EndStore)
                return nResult;
            pc = vmOut.pc;
            ORV_SET_SP(vmOut.sp);
            nBudget = nLeft + pc;
            if (static_cast<uint32_t>(pc) - 8u < nPcSpan())
                continue;
            ORV_END()
        }
    }
end:
    if (nTrace >= 0 && vmOut.pHost != nullptr)
        vmOut.pHost->Trace(nTrace, pcTrace, ORV_SP);
    vmOut.pc = pcEnd;
    vmOut.sp = ORV_SP;
    return nResult;
#undef ORV_SECOND
#undef ORV_TOP
#undef ORV_END
#undef ORV_TRANSFER
#undef ORV_NEXT_ANY
#undef ORV_NEXT_POP
#undef ORV_NEXT_PUSH
#undef ORV_NEXT
#undef ORV_GO
#undef ORV_OWN_COPY
#undef ORV_SET_SP
#undef ORV_SP
#undef ORV_PC
#undef ORV_OP
#undef ORV_U
#undef ORV_K
#undef ORV_LOAD
#undef ORV_STORE_H
#undef ORV_STORE_S
#undef ORV_DCHECK
#undef ORV_CHECK
#undef ORV_TRACE_FAIL
#undef ORV_FAIL
}

template XSHORT OrvRun<false>(OrvVm& vm);
template XSHORT OrvRun<true>(OrvVm& vm);
