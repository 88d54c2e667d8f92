// The run loop and the core instructions (opcodes 0 to 99) of the programmable block's
// machine; instructions 100 and above go to the block (OrvHost::Extended).
#include "OrvVm.h"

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

}  // namespace

template <bool Debug>
XSHORT OrvRun(OrvVm& vmOut)
{
    // The hot loop holds few values (pc, sp, the steps left, the memories and their bounds)
    // and calls nothing, so that they all stay in registers: the instructions beyond the core
    // and the traces leave it and the bounds are derived again when it resumes. The index
    // registers stay in vmOut (stores into cells, bytes, make the compiler reload them, but
    // few instructions use them).
    XLONG pc = vmOut.pc, sp = vmOut.sp;
    XLONG& lp0 = vmOut.lp0;
    XLONG& lp1 = vmOut.lp1;
    XLONG& ep0 = vmOut.ep0;
    XLONG& ep1 = vmOut.ep1;
    // Instructions the run may still execute (64 bits: any limit, no wrap).
    int64_t nLeft = vmOut.nStepLimit;
    vmOut.bKeepRegs = false;
    XSHORT nResult = XR_OK;
    XLONG pcEnd = 0;
    int nTrace = -1;  // message to trace when the run ends, with pc as it was then
    XLONG pcTrace = 0;

#define ORV_FAIL(code, pcStore) \
    do {                        \
        nResult = (code);       \
        pcEnd = (pcStore);      \
        goto end;               \
    } while (0)
#define ORV_TRACE_FAIL(trace, code, pcStore) \
    do {                                     \
        nTrace = (trace);                    \
        pcTrace = pc;                        \
        ORV_FAIL(code, pcStore);             \
    } while (0)
#define ORV_CHECK(cond, code)   \
    do {                        \
        if (!(cond)) [[unlikely]] \
            ORV_FAIL(code, pc); \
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
// Stores of the top into S[base+k], H[base+k]; loads of S[base+k] (normalised or not).
#define ORV_STORE_S(base)                                 \
    do {                                                  \
        const XLONG d = OrvAdd(base, ORV_K);                  \
        ORV_DCHECK(d < storeLimit(), XR_NUM_OVERFLOW);    \
        ORV_CHECK(inS(d), XR_NUM_OVERFLOW);               \
        ORV_DCHECK(!S(d).Holds(kOrvGuard), XR_NUM_RANGE); \
        S(d).CopyFrom(top);                               \
        --sp;                                             \
    } while (0)
#define ORV_STORE_H(base)                                 \
    do {                                                  \
        const XLONG d = OrvAdd(base, ORV_K);                  \
        ORV_CHECK(inH(d), XR_NUM_OVERFLOW);               \
        ORV_DCHECK(!H(d).Holds(kOrvGuard), XR_NUM_RANGE); \
        H(d).CopyFrom(top);                               \
        --sp;                                             \
    } while (0)
#define ORV_LOAD(base, bNormalise)                                          \
    do {                                                                    \
        const XLONG s = OrvAdd(base, ORV_K);                                    \
        ORV_DCHECK(s < loadLimit(), XR_NUM_OVERFLOW);                       \
        ORV_CHECK(inS(s), XR_NUM_OVERFLOW);                                 \
        ORV_DCHECK(!S(s).Holds(kOrvNotInit), XR_NUM_NOT_INITIALIZED);       \
        ORV_DCHECK(!S(s).Holds(kOrvGuard), XR_NUM_RANGE);                   \
        ++sp;                                                               \
        S(sp).CopyFrom(S(s));                                               \
        if (bNormalise)                                                     \
            S(sp).Normalise();                                              \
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
        const uint32_t nSU = nS > 0 ? static_cast<uint32_t>(nS) : 0u;
        const uint32_t nPU = nP > 0 ? static_cast<uint32_t>(nP) : 0u;
        // pc is checked once per instruction, after it: a pc of 8 .. nP-1 goes on (one unsigned
        // compare), a pc of 7 or less ends the run, any other fails as an address. Only the
        // start address is checked on its own, since a run may start below 8.
        const uint32_t nPcSpan = nP > 8 ? static_cast<uint32_t>(nP - 8) : 0u;
        // sp must lie in 1 .. nS-2 before each instruction: sp - 1 below nS - 2, unsigned.
        const uint32_t nSpSpan = nS > 2 ? static_cast<uint32_t>(nS - 2) : 0u;
        auto S = [pS](XLONG i) { return OrvCell{pS + static_cast<size_t>(i) * kOrvCellSize}; };
        auto H = [&vmOut](XLONG i) { return vmOut.H(i); };
        auto P = [pP](XLONG i) {
            XDWORD w;
            std::memcpy(&w, pP + static_cast<size_t>(i) * 4, 4);
            return w;
        };
        auto inS = [nSU](XLONG i) { return static_cast<uint32_t>(i) < nSU; };
        auto inH = [&vmOut](XLONG i) { return vmOut.InH(i); };
        auto inP = [nPU](XLONG i) { return static_cast<uint32_t>(i) < nPU; };
        // Debug limits of stack stores and loads: the cell count at level 2, the top at level 3.
        auto storeLimit = [&] { return nLevel >= 3 ? sp : nS; };
        auto loadLimit = [&] { return nLevel >= 3 ? sp + 1 : nS; };
        // Program address checks of the debug machine: below 32768 and inside the program.
        auto badU = [nP](XLONG u) { return u >= 32768 || u >= nP; };
        XDWORD w;

// After an instruction: go on, or end the run.
// After an instruction: go on (continue of the enclosing loop), or end the run.
#define ORV_NEXT()                                                   \
    {                                                                \
        if (static_cast<uint32_t>(pc) - 8u < nPcSpan) [[likely]]     \
            continue;                                                \
        if (pc > 7) /* beyond the program: the next address check */ \
            ORV_TRACE_FAIL(kTraceAddress, XR_NUM_ADDRESS, pc);       \
        /* The run ends: pc 0, cell 0 receives a copy of the top. */ \
        if (!inS(sp))                                                \
            ORV_FAIL(XR_NUM_STACK_OVERFLOW, pc);                     \
        S(0).CopyFrom(S(sp));                                        \
        ORV_FAIL(XR_OK, 0);                                          \
    }

        for (;;) {
            if (static_cast<uint32_t>(sp) - 1u >= nSpSpan) [[unlikely]]
                ORV_TRACE_FAIL(kTraceStack, XR_NUM_STACK_OVERFLOW, pc);
            if (--nLeft < 0) [[unlikely]]
                ORV_FAIL(XR_TIMEOUT, pc);
            w = P(pc);
            ++pc;
            // sp lies in 1 .. nS-2 here: top and second exist and one push fits. An undefined
            // opcode (a negative one too: above 0x7FFF here) leaves the loop, to be refused
            // before anything else.
            const OrvCell top = S(sp);
            const OrvCell second = S(sp - 1);

        switch (w >> 16) {
        case 0: break;
        // ---- stores of the top: S[k], S[sp+k], S[lp0+k], S[lp1+k], H[ep0+k], H[ep1+k]
        case 1: ORV_STORE_S(0); break;
        case 2: ORV_STORE_S(sp); break;
        case 3: ORV_STORE_S(lp0); break;
        case 4:
            ORV_STORE_S(lp1);
            S(sp).Normalise();
            break;
        case 5: ORV_STORE_H(ep0); break;
        case 6: ORV_STORE_H(ep1); break;
        // ---- loads: S[k], S[sp+k] (not normalised), S[lp0+k], S[lp1+k]
        case 9: ORV_LOAD(0, true); break;
        case 10: ORV_LOAD(sp, false); break;
        case 11: ORV_LOAD(lp0, true); break;
        case 12: ORV_LOAD(lp1, true); break;
        // ---- constants
        case 16:
            S(++sp).SetLong(ORV_K);
            break;
        case 17:
        case 18: {
            const XLONG a = ORV_OP == 17 ? ORV_K : OrvAdd(pc, ORV_K);
            ORV_CHECK(inP(a), XR_NUM_ADDRESS);
            S(++sp).SetLong(static_cast<XLONG>(P(a)));
            break;
        }
        case 19:
        case 20: {
            const XLONG a = ORV_OP == 19 ? ORV_U : OrvAdd(pc, ORV_K);
            if constexpr (Debug)
                if (ORV_OP == 19 && badU(ORV_U))
                    ORV_FAIL(XR_NUM_ADDRESS, pc);
            ORV_CHECK(inP(a) && inP(a + 1), XR_NUM_ADDRESS);
            S(++sp).SetDouble(DoubleOf(P(a), P(a + 1)));
            break;
        }
        // ---- increments: S[k], S[lp0+k]
        case 24:
        case 25: {
            ORV_DCHECK(ORV_K >= 1 && ORV_K < loadLimit(), XR_NUM_OVERFLOW);
            ORV_CHECK(inS(ORV_K), XR_NUM_OVERFLOW);
            Step(S(ORV_K), ORV_OP == 24 ? 1 : -1);
            break;
        }
        case 26:
        case 27: {
            const XLONG i = OrvAdd(lp0, ORV_K);
            ORV_DCHECK(i < loadLimit(), XR_NUM_OVERFLOW);
            ORV_CHECK(inS(i), XR_NUM_OVERFLOW);
            if (ORV_OP == 27)
                ORV_DCHECK(S(i).IsL(), XR_NUM_TYPE);
            Step(S(i), ORV_OP == 26 ? 1 : -1);
            break;
        }
        // ---- registers
        case 32:
        case 33:
            sp = ORV_OP == 32 ? ORV_K : OrvAdd(sp, ORV_K);
            ORV_DCHECK(sp < nS, XR_NUM_STACK_OVERFLOW);
            break;
        case 34: lp0 = ORV_K; break;
        case 35: lp0 = OrvAdd(lp0, ORV_K); break;
        case 36: lp1 = ORV_K; break;
        case 37: lp1 = OrvAdd(lp1, ORV_K); break;
        case 38: ep0 = ORV_K; break;
        case 39: ep0 = OrvAdd(ep0, ORV_K); break;
        case 40: ep1 = ORV_K; break;
        case 41: ep1 = OrvAdd(ep1, ORV_K); break;
        case 48:
        case 49:
        case 50:
        case 51:
        case 52:
        case 53: {
            ORV_DCHECK(top.IsL(), XR_NUM_TYPE);
            const XLONG v = top.L() & 0xFFFF;
            if (ORV_OP == 48) {
                sp = v;
                break;
            }
            --sp;
            if (ORV_OP == 49)
                pc = v;
            else
                (ORV_OP == 50 ? lp0 : ORV_OP == 51 ? lp1 : ORV_OP == 52 ? ep0 : ep1) = v;
            break;
        }
        case 56:
        case 57:
        case 58:
        case 59:
        case 60:
        case 61: {
            const XLONG v = ORV_OP == 56   ? sp
                            : ORV_OP == 57 ? pc
                            : ORV_OP == 58 ? lp0
                            : ORV_OP == 59 ? lp1
                            : ORV_OP == 60 ? ep0
                                       : ep1;
            S(++sp).SetLong(v);
            break;
        }
        // ---- arithmetic
        case 64:
            ORV_DCHECK(top.IsNum() && second.IsNum(), XR_NUM_TYPE);
            Arith(second, top, [](double a, double b) { return a + b; }, &OrvAdd);
            --sp;
            break;
        case 65:
            ORV_DCHECK(top.IsNum() && second.IsNum(), XR_NUM_TYPE);
            Arith(second, top, [](double a, double b) { return a - b; }, &OrvSub);
            --sp;
            break;
        case 66:
            ORV_DCHECK(top.IsNum() && second.IsNum(), XR_NUM_TYPE);
            Arith(second, top, [](double a, double b) { return a * b; }, &OrvMul);
            --sp;
            break;
        case 67: {
            // A divisor is zero by its own kind; an integer division also refuses an integer
            // 0 whose value bytes read as a double are not 0.
            const bool bIntOp = !top.IsD() && !second.IsD();
            if ((top.IsL() ? top.L() == 0 : top.D() == 0.0) || (bIntOp && top.L() == 0))
                ORV_FAIL(XR_DIVISION_BY_ZERO, pc - 1);
            ORV_DCHECK(top.IsNum() && second.IsNum(), XR_NUM_TYPE);
            Arith(second, top, [](double a, double b) { return a / b; }, &OrvDiv);
            --sp;
            break;
        }
        case 68:
            if (top.L() == 0)
                ORV_FAIL(XR_DIVISION_BY_ZERO, pc - 1);
            ORV_DCHECK(top.IsL() && second.IsL(), XR_NUM_TYPE);
            second.SetL(OrvMod(second.L(), top.L()));
            --sp;
            break;
        case 69:
            ORV_DCHECK(top.IsNum(), XR_NUM_TYPE);
            if (top.IsD())
                top.SetD(-top.D());
            else
                top.SetL(OrvSub(0, top.L()));
            break;
        case 70:
        case 71:
        case 72: {
            ORV_DCHECK(top.IsL() && second.IsL(), XR_NUM_TYPE);
            const XLONG a = second.L(), b = top.L();
            second.SetL(ORV_OP == 70 ? (a & b) : ORV_OP == 71 ? (a | b) : (a ^ b));
            --sp;
            break;
        }
        case 73:
            ORV_DCHECK(top.IsL(), XR_NUM_TYPE);
            top.SetL(~top.L());
            break;
#define ORV_COMPARE(rel)                                                  \
    ORV_DCHECK(top.IsNum() && second.IsNum(), XR_NUM_TYPE);               \
    Compare(second, top, [](auto a, auto b) { return a rel b; });         \
    --sp;                                                                 \
    break
        case 74: ORV_COMPARE(==);
        case 75: ORV_COMPARE(<);
        case 76: ORV_COMPARE(>);
        case 77: ORV_COMPARE(<=);
        case 78: ORV_COMPARE(>=);
        case 79: ORV_COMPARE(!=);
#undef ORV_COMPARE
        // ---- transfers
        case 80:
            S(++sp).SetLong(pc);
            ORV_DCHECK(!badU(ORV_U), XR_NUM_ADDRESS);
            pc = ORV_U;
            break;
        case 81:
        case 88:
            ORV_DCHECK(top.IsL(), XR_NUM_TYPE);
            ORV_DCHECK(top.L() >= 0 && top.L() < nP, XR_NUM_ADDRESS);
            pc = top.L();
            --sp;
            break;
        case 82:
            ORV_DCHECK(!badU(ORV_U), XR_NUM_ADDRESS);
            pc = ORV_U;
            break;
        // Conditional jumps: jz, jnz to u, jrz, jrnz relative; the condition is popped.
        case 83:
            ORV_DCHECK(top.IsNum(), XR_NUM_TYPE);
            if (!top.True()) {
                ORV_DCHECK(!badU(ORV_U), XR_NUM_ADDRESS);
                pc = ORV_U;
            }
            --sp;
            break;
        case 84:
            ORV_DCHECK(top.IsNum(), XR_NUM_TYPE);
            if (top.True()) {
                ORV_DCHECK(ORV_K < nP, XR_NUM_ADDRESS);
                pc = ORV_U;
            }
            --sp;
            break;
        case 86:
        case 87:
            ORV_DCHECK(top.IsNum(), XR_NUM_TYPE);
            if (top.True() == (ORV_OP == 87)) {
                ORV_DCHECK(inP(OrvAdd(pc, ORV_K)), XR_NUM_ADDRESS);
                pc = OrvAdd(pc, ORV_K);
            }
            --sp;
            break;
        case 85:
            ORV_DCHECK(inP(OrvAdd(pc, ORV_K)), XR_NUM_ADDRESS);
            pc = OrvAdd(pc, ORV_K);
            break;
        case 89:
            S(0).SetL(ORV_K);
            ORV_FAIL(static_cast<XSHORT>(ORV_K), pc - 1);
        case 96: {
            XBYTE t[kOrvCellSize];
            std::memcpy(t, top.p, kOrvCellSize);
            top.CopyFrom(second);
            std::memcpy(second.p, t, kOrvCellSize);
            break;
        }
        case 97:
        case 98: {
            ORV_DCHECK(top.IsL() && second.IsL(), XR_NUM_TYPE);
            const XLONG n = top.L() & 255;
            const XLONG a = second.L();
            if (ORV_OP == 97)
                second.SetL(n >= 32 ? 0 : OrvWrap(static_cast<uint32_t>(a) << n));
            else
                second.SetL(a >> (n >= 32 ? 31 : n));
            --sp;
            break;
        }
        case 99: {
            ORV_DCHECK(top.IsL(), XR_NUM_TYPE);
            if constexpr (Debug)
                if (ORV_K >= 32)
                    ORV_FAIL(XR_NUM_INSTRUCTION, pc - 1);
            const XLONG n = ORV_K & 255;
            top.SetL(n >= 32 ? 0 : OrvWrap(static_cast<uint32_t>(top.L()) << n));
            break;
        }
        default:
            goto beyond;
        }
        ORV_NEXT()
        }

    beyond:
        // Undefined opcodes and the instructions beyond the core (100 and above).
        {
            const int op = static_cast<int16_t>(w >> 16);
            if (op < 0 || op > kOrvMaxOpcode || kOrvOps[static_cast<size_t>(op)].pszName == nullptr)
                ORV_TRACE_FAIL(kTraceInstruction, XR_NUM_INSTRUCTION, pc - 1);
            nResult = XR_NOT_IMPLEMENTED;
            vmOut.pc = pc;
            vmOut.sp = sp;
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
            sp = vmOut.sp;
            ORV_NEXT()
        }
    }
end:
    if (nTrace >= 0 && vmOut.pHost != nullptr)
        vmOut.pHost->Trace(nTrace, pcTrace, sp);
    vmOut.pc = pcEnd;
    vmOut.sp = sp;
    return nResult;
#undef ORV_NEXT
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
