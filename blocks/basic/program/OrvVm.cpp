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
    if (a.IsD() && b.IsD())
        a.SetD(f(a.D(), b.D()));
    else if (a.IsD() || b.IsD())
        a.SetDouble(f(a.Num(), b.Num()));
    else
        a.SetL(fi(a.L(), b.L()));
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
    // A local copy whose address never escapes: stores into the cells (bytes) cannot alias
    // the machine's pointers and registers, which then stay in registers.
    OrvVm vm = vmOut;
    XLONG pc = vm.pc;
    XLONG sp = vm.sp;
    vm.bKeepRegs = false;
    XLONG nSteps = 0;
    const XLONG nS = vm.nStack;
    const XLONG nP = vm.nProg;
    // Debug limits of stack stores and loads: the cell count at level 2, the top at level 3.
    auto storeLimit = [&] { return vm.nLevel >= 3 ? sp : nS; };
    auto loadLimit = [&] { return vm.nLevel >= 3 ? sp + 1 : nS; };
    // Program address checks of the debug machine: below 32768 and inside the program.
    auto badU = [&](XLONG u) { return u >= 32768 || u >= nP; };

#define ORV_FAIL(code, pcStore) \
    do {                        \
        vm.pc = (pcStore);      \
        vm.sp = sp;             \
        vmOut = vm;             \
        return (code);          \
    } while (0)
#define ORV_CHECK(cond, code) \
    do {                      \
        if (!(cond))          \
            ORV_FAIL(code, pc); \
    } while (0)
#define ORV_DCHECK(cond, code)          \
    do {                                \
        if constexpr (Debug)            \
            if (!(cond))                \
                ORV_FAIL(code, pc);     \
    } while (0)

    for (;;) {
        if (pc < 0 || pc >= nP) {
            if (vm.pHost != nullptr)
                vm.pHost->Trace(kTraceAddress, pc, sp);
            ORV_FAIL(XR_NUM_ADDRESS, pc);
        }
        if (sp < 1 || sp >= nS - 1) {
            if (vm.pHost != nullptr)
                vm.pHost->Trace(kTraceStack, pc, sp);
            ORV_FAIL(XR_NUM_STACK_OVERFLOW, pc);
        }
        if (++nSteps > vm.nStepLimit)
            ORV_FAIL(XR_TIMEOUT, pc);
        const XDWORD w = vm.P(pc);
        ++pc;
        const int op = static_cast<int16_t>(w >> 16);
        const XLONG k = static_cast<int16_t>(w & 0xFFFF);
        const XLONG u = static_cast<XLONG>(w & 0xFFFF);
        if (op < 0 || op > kOrvMaxOpcode || kOrvOps[static_cast<size_t>(op)].pszName == nullptr) {
            if (vm.pHost != nullptr)
                vm.pHost->Trace(kTraceInstruction, pc, sp);
            ORV_FAIL(XR_NUM_INSTRUCTION, pc - 1);
        }
        // sp lies in 1 .. nS-2 here: top and second exist and one push fits.
        const OrvCell top = vm.S(sp);
        const OrvCell second = vm.S(sp - 1);

        switch (op) {
        case 0: break;
        // ---- stores of the top: S[k], S[sp+k], S[lp0+k], S[lp1+k], H[ep0+k], H[ep1+k]
        case 1:
        case 2:
        case 3:
        case 4: {
            const XLONG d = OrvAdd(op == 1 ? 0 : op == 2 ? sp : op == 3 ? vm.lp0 : vm.lp1, k);
            ORV_DCHECK(d < storeLimit(), XR_NUM_OVERFLOW);
            ORV_CHECK(vm.InS(d), XR_NUM_OVERFLOW);
            ORV_DCHECK(!vm.S(d).Holds(kOrvGuard), XR_NUM_RANGE);
            vm.S(d).CopyFrom(top);
            --sp;
            if (op == 4)
                vm.S(sp).Normalise();
            break;
        }
        case 5:
        case 6: {
            const XLONG d = OrvAdd(op == 5 ? vm.ep0 : vm.ep1, k);
            ORV_CHECK(vm.InH(d), XR_NUM_OVERFLOW);
            ORV_DCHECK(!vm.H(d).Holds(kOrvGuard), XR_NUM_RANGE);
            vm.H(d).CopyFrom(top);
            --sp;
            break;
        }
        // ---- loads: S[k], S[sp+k] (not normalised), S[lp0+k], S[lp1+k]
        case 9:
        case 10:
        case 11:
        case 12: {
            const XLONG s = OrvAdd(op == 9 ? 0 : op == 10 ? sp : op == 11 ? vm.lp0 : vm.lp1, k);
            ORV_DCHECK(s < loadLimit(), XR_NUM_OVERFLOW);
            ORV_CHECK(vm.InS(s), XR_NUM_OVERFLOW);
            ORV_DCHECK(!vm.S(s).Holds(kOrvNotInit), XR_NUM_NOT_INITIALIZED);
            ORV_DCHECK(!vm.S(s).Holds(kOrvGuard), XR_NUM_RANGE);
            ++sp;
            vm.S(sp).CopyFrom(vm.S(s));
            if (op != 10)
                vm.S(sp).Normalise();
            break;
        }
        // ---- constants
        case 16:
            vm.S(++sp).SetLong(k);
            break;
        case 17:
        case 18: {
            const XLONG a = op == 17 ? k : OrvAdd(pc, k);
            ORV_CHECK(vm.InP(a), XR_NUM_ADDRESS);
            vm.S(++sp).SetLong(static_cast<XLONG>(vm.P(a)));
            break;
        }
        case 19:
        case 20: {
            const XLONG a = op == 19 ? u : OrvAdd(pc, k);
            if constexpr (Debug)
                if (op == 19 && badU(u))
                    ORV_FAIL(XR_NUM_ADDRESS, pc);
            ORV_CHECK(vm.InP(a) && vm.InP(a + 1), XR_NUM_ADDRESS);
            vm.S(++sp).SetDouble(DoubleOf(vm.P(a), vm.P(a + 1)));
            break;
        }
        // ---- increments: S[k], S[lp0+k]
        case 24:
        case 25: {
            ORV_DCHECK(k >= 1 && k < loadLimit(), XR_NUM_OVERFLOW);
            ORV_CHECK(vm.InS(k), XR_NUM_OVERFLOW);
            Step(vm.S(k), op == 24 ? 1 : -1);
            break;
        }
        case 26:
        case 27: {
            const XLONG i = OrvAdd(vm.lp0, k);
            ORV_DCHECK(i < loadLimit(), XR_NUM_OVERFLOW);
            ORV_CHECK(vm.InS(i), XR_NUM_OVERFLOW);
            if (op == 27)
                ORV_DCHECK(vm.S(i).IsL(), XR_NUM_TYPE);
            Step(vm.S(i), op == 26 ? 1 : -1);
            break;
        }
        // ---- registers
        case 32:
        case 33:
            sp = op == 32 ? k : OrvAdd(sp, k);
            ORV_DCHECK(sp < nS, XR_NUM_STACK_OVERFLOW);
            break;
        case 34: vm.lp0 = k; break;
        case 35: vm.lp0 = OrvAdd(vm.lp0, k); break;
        case 36: vm.lp1 = k; break;
        case 37: vm.lp1 = OrvAdd(vm.lp1, k); break;
        case 38: vm.ep0 = k; break;
        case 39: vm.ep0 = OrvAdd(vm.ep0, k); break;
        case 40: vm.ep1 = k; break;
        case 41: vm.ep1 = OrvAdd(vm.ep1, k); break;
        case 48:
        case 49:
        case 50:
        case 51:
        case 52:
        case 53: {
            ORV_DCHECK(top.IsL(), XR_NUM_TYPE);
            const XLONG v = top.L() & 0xFFFF;
            if (op == 48) {
                sp = v;
                break;
            }
            --sp;
            if (op == 49)
                pc = v;
            else
                (op == 50 ? vm.lp0 : op == 51 ? vm.lp1 : op == 52 ? vm.ep0 : vm.ep1) = v;
            break;
        }
        case 56:
        case 57:
        case 58:
        case 59:
        case 60:
        case 61: {
            const XLONG v = op == 56   ? sp
                            : op == 57 ? pc
                            : op == 58 ? vm.lp0
                            : op == 59 ? vm.lp1
                            : op == 60 ? vm.ep0
                                       : vm.ep1;
            vm.S(++sp).SetLong(v);
            break;
        }
        // ---- arithmetic
        case 64:
        case 65:
        case 66:
            ORV_DCHECK(top.IsNum() && second.IsNum(), XR_NUM_TYPE);
            if (op == 64)
                Arith(second, top, [](double a, double b) { return a + b; }, &OrvAdd);
            else if (op == 65)
                Arith(second, top, [](double a, double b) { return a - b; }, &OrvSub);
            else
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
            second.SetL(op == 70 ? (a & b) : op == 71 ? (a | b) : (a ^ b));
            --sp;
            break;
        }
        case 73:
            ORV_DCHECK(top.IsL(), XR_NUM_TYPE);
            top.SetL(~top.L());
            break;
        case 74:
        case 75:
        case 76:
        case 77:
        case 78:
        case 79:
            ORV_DCHECK(top.IsNum() && second.IsNum(), XR_NUM_TYPE);
            switch (op) {
            case 74: Compare(second, top, [](auto a, auto b) { return a == b; }); break;
            case 75: Compare(second, top, [](auto a, auto b) { return a < b; }); break;
            case 76: Compare(second, top, [](auto a, auto b) { return a > b; }); break;
            case 77: Compare(second, top, [](auto a, auto b) { return a <= b; }); break;
            case 78: Compare(second, top, [](auto a, auto b) { return a >= b; }); break;
            default: Compare(second, top, [](auto a, auto b) { return a != b; }); break;
            }
            --sp;
            break;
        // ---- transfers
        case 80:
            vm.S(++sp).SetLong(pc);
            ORV_DCHECK(!badU(u), XR_NUM_ADDRESS);
            pc = u;
            break;
        case 81:
        case 88:
            ORV_DCHECK(top.IsL(), XR_NUM_TYPE);
            ORV_DCHECK(top.L() >= 0 && top.L() < nP, XR_NUM_ADDRESS);
            pc = top.L();
            --sp;
            break;
        case 82:
            ORV_DCHECK(!badU(u), XR_NUM_ADDRESS);
            pc = u;
            break;
        case 83:
        case 84:
        case 86:
        case 87: {
            ORV_DCHECK(top.IsNum(), XR_NUM_TYPE);
            const bool bZero = !top.True();
            if (bZero != (op == 83 || op == 86))
                goto popped;
            if (op == 83)
                ORV_DCHECK(!badU(u), XR_NUM_ADDRESS);
            else if (op == 84)
                ORV_DCHECK(k < nP, XR_NUM_ADDRESS);
            else
                ORV_DCHECK(vm.InP(OrvAdd(pc, k)), XR_NUM_ADDRESS);
            pc = op <= 84 ? u : OrvAdd(pc, k);
        popped:
            --sp;
            break;
        }
        case 85:
            ORV_DCHECK(vm.InP(OrvAdd(pc, k)), XR_NUM_ADDRESS);
            pc = OrvAdd(pc, k);
            break;
        case 89:
            vm.S(0).SetL(k);
            ORV_FAIL(static_cast<XSHORT>(k), pc - 1);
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
            if (op == 97)
                second.SetL(n >= 32 ? 0 : OrvWrap(static_cast<uint32_t>(a) << n));
            else
                second.SetL(a >> (n >= 32 ? 31 : n));
            --sp;
            break;
        }
        case 99: {
            ORV_DCHECK(top.IsL(), XR_NUM_TYPE);
            if constexpr (Debug)
                if (k >= 32)
                    ORV_FAIL(XR_NUM_INSTRUCTION, pc - 1);
            const XLONG n = k & 255;
            top.SetL(n >= 32 ? 0 : OrvWrap(static_cast<uint32_t>(top.L()) << n));
            break;
        }
        default: {
            XSHORT nResult = XR_NOT_IMPLEMENTED;
            vm.pc = pc;
            vm.sp = sp;
            vmOut = vm;
            OrvStep s;
            if (!OrvIsSlotOp(op))
                s = OrvData<Debug>(vmOut, op, w, &nResult);
            else if (vm.pHost != nullptr)
                s = vm.pHost->Extended(vmOut, Debug, op, w, &nResult);
            else
                s = OrvHost().Extended(vmOut, Debug, op, w, &nResult);
            if (s == OrvStep::EndKeep) {
                vmOut.bKeepRegs = true;
                return nResult;
            }
            if (s == OrvStep::EndStore)
                return nResult;
            vm = vmOut;
            pc = vm.pc;
            sp = vm.sp;
            break;
        }
        }

        if (pc > 7)
            continue;
        // The run ends: pc 0, cell 0 receives a copy of the top.
        if (!vm.InS(sp))
            ORV_FAIL(XR_NUM_STACK_OVERFLOW, pc);
        vm.S(0).CopyFrom(vm.S(sp));
        vm.sp = sp;
        vm.pc = 0;
        vmOut = vm;
        return XR_OK;
    }
#undef ORV_DCHECK
#undef ORV_CHECK
#undef ORV_FAIL
}

template XSHORT OrvRun<false>(OrvVm& vm);
template XSHORT OrvRun<true>(OrvVm& vm);
