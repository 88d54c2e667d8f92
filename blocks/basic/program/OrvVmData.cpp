// Instructions 100 to 188 of the programmable block's machine that need no file, port or
// socket: shifts and conversions, block copies, the block's pins and qualities, time, random
// numbers, mathematics, reductions, the system clock and sleeping. Both machines check every
// cell, word and pin they touch; the debug machine adds its type and range checks first.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "OrvVm.h"
#include "platform/XPrint.h"
#include "platform/XRand.h"
#include "platform/XTimer.h"
#include "streams/XAnyVar.h"

namespace {

// Executes one instruction of the machine's upper opcode range on the registers and memories of an
// OrvVm. OrvData picks the host, builds a short-lived Data object and calls Run, which handles
// simple instructions itself and passes quality, mathematics and reduction opcodes to helpers.
// They share vm: operands are found relative to vm.sp, and a handler moves vm.sp once its checks
// have passed, with the quality read (123) and the time slice (116) as exceptions. A handler
// returns Go to continue, or stores a result code in *pnResult and returns one of the two end
// steps. Checks under Debug come before the checks both machines make, so the same bad program can
// end with a different code in each.
constexpr XDWORD kPrintTrace = 0x4000;

// Conversion of a double to a 32-bit integer toward zero, limited to the integer's range
// (NaN gives 0).
XLONG Truncate(double d)
{
    // NaN must be caught first: it fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(d))
        return 0;
    // Limits before the cast, because converting a double outside the integer's range is
    // undefined. Values inside it lose their fraction: 2.9 gives 2 and -2.9 gives -2.
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return static_cast<XLONG>(d);
}

// Clears the quality of a value: the low 12 bits of its type word.
XWORD NoQuality(XWORD w) { return static_cast<XWORD>(w & 0xF000); }

// A pin value the machine may copy: not a String (owned text) nor a reference (a pointer).
bool Copyable(XWORD w)
{
    // The type is the top 4 bits of the word, so quality bits do not disturb the test: 0x4003 and
    // 0x4000 both give 4.
    const int t = w >> 12;
    return t != XAV_STRING && t != XAV_REFERENCE;
}

// The machine as instruction handlers see it: the working registers, the checks' results.
template <bool Debug>
class Data {
public:
    // Keeps references and the result pointer without copying, so register changes made by a
    // handler are at once those of the caller's vm. The object must not outlive the call it
    // serves.
    Data(OrvVm& vm, OrvHost& host, XSHORT* pnResult) : vm(vm), host(host), pnResult(pnResult) {}

    OrvStep Run(int op, XDWORD w);

private:
    OrvVm& vm;
    OrvHost& host;
    XSHORT* pnResult;

    // Ends the run with code, pc stored as the next instruction (or pcStore).
    OrvStep Fail(XSHORT code) { return FailAt(code, vm.pc); }
    // Callers pass vm.pc - 1 to leave the stored pc on the failing instruction itself; Fail leaves
    // it on the one after. EndStore makes the run keep the working registers, so vm.sp has to be
    // right at the moment of the failure.
    OrvStep FailAt(XSHORT code, XLONG pcStore)
    {
        vm.pc = pcStore;
        *pnResult = code;
        return OrvStep::EndStore;
    }
    // Looks up vm.sp at each call, so after a handler has moved vm.sp, T() is the new top.
    // Handlers use this to set vm.sp first and then store their result through T().
    OrvCell T() const { return vm.S(vm.sp); }
    OrvCell At(XLONG i) const { return vm.S(i); }
    // Every index from first to first + n - 1 lies in the stack (n >= 0).
    bool InStack(int64_t first, int64_t n) const { return n >= 0 && first >= 0 && first + n <= vm.nStack; }
    OrvStep Unary(int op);
    OrvStep Binary(int op);
    OrvStep Reduce(int op, XLONG k);
    OrvStep ArrayReduce(int op);
    OrvStep Quality(int op, XLONG k);
    _XAV* Place(XLONG k, OrvCell* pCell);
};

// Resolves a quality operand to a pin (returned) or a stack cell (in *pCell): 0 to 15 are inputs,
// 16 to 31 parameters, 32 to 47 outputs, 64 the cell at lp0 and 80 the cell at lp1. For example,
// 35 is output 3. When both the result and pCell->p are null, the place does not exist.
template <bool Debug>
_XAV* Data<Debug>::Place(XLONG k, OrvCell* pCell)
{
    *pCell = {nullptr};
    if (k >= 0 && k < 16)
        return host.Pin('u', k);
    if (k >= 16 && k < 32)
        return host.Pin('p', k - 16);
    if (k >= 32 && k < 48)
        return host.Pin('y', k - 32);
    // The program sets lp0 and lp1 itself, so they are checked against the stack before a cell is
    // formed from them.
    if ((k == 64 || k == 80) && vm.InS(k == 64 ? vm.lp0 : vm.lp1))
        *pCell = vm.S(k == 64 ? vm.lp0 : vm.lp1);
    return nullptr;
}

// Writes (124) or reads (123) the quality of a place. An operand that names no kind of place ends
// with XR_NUM_INSTRUCTION and pc on the instruction; a valid operand whose pin or cell is absent
// ends with XR_NUM_OVERFLOW and pc behind it.
template <bool Debug>
OrvStep Data<Debug>::Quality(int op, XLONG k)
{
    const bool bKnown = (k >= 0 && k < 48) || k == 64 || k == 80;
    OrvCell cell{nullptr};
    if (op == 124) {
        if (Debug && !T().IsL())
            return Fail(XR_NUM_TYPE);
        if (!bKnown)
            return FailAt(XR_NUM_INSTRUCTION, vm.pc - 1);
        _XAV* pin = Place(k, &cell);
        // Just the low byte of the operand counts. For a cell it replaces the low byte of the type
        // word, and the type and bits 8 to 11 stay.
        const XBYTE q = static_cast<XBYTE>(T().L() & 0xFF);
        if (pin != nullptr)
            XAVSetQuality(pin, q);
        else if (cell.p != nullptr)
            cell.SetType(static_cast<XWORD>((cell.Type() & 0xFF00) | q));
        else
            return Fail(XR_NUM_OVERFLOW);
        // The operand is popped only on success; after a failure it is still on the stack.
        --vm.sp;
        return OrvStep::Go;
    }
    // 123: push first, then the place
    ++vm.sp;
    if (!bKnown)
        return FailAt(XR_NUM_INSTRUCTION, vm.pc - 1);
    _XAV* pin = Place(k, &cell);
    XBYTE q;
    if (pin != nullptr)
        q = XAVQuality(pin);
    else if (cell.p != nullptr)
        q = static_cast<XBYTE>(cell.Type() & 0xFF);
    else
        return Fail(XR_NUM_OVERFLOW);
    // The quality has to be read before this store: the place may be this very cell, and SetLong
    // replaces its type word.
    T().SetLong(q);
    return OrvStep::Go;
}

// Replaces the top cell's value by a function of it. Only the value bytes are read and written, so
// the plain machine takes the bytes of a Long cell as a double too and leaves its type word as it
// is. Arguments outside a function's domain are not refused: sqrt of -1 gives NaN and the run goes
// on.
template <bool Debug>
OrvStep Data<Debug>::Unary(int op)
{
    const OrvCell t = T();
    if (Debug && !t.IsD())
        return Fail(XR_NUM_TYPE);
    const double x = t.D();
    double r;
    switch (op) {
    case 129: r = std::atan(x); break;
    case 130: r = std::sin(x); break;
    case 131: r = std::cos(x); break;
    case 132: r = std::exp(x); break;
    case 133: r = std::log(x); break;
    case 135: r = std::sqrt(x); break;
    case 138: r = std::acos(x); break;
    case 139: r = std::asin(x); break;
    case 141: r = std::fabs(x); break;
    case 143: r = std::sinh(x); break;
    case 144: r = std::cosh(x); break;
    case 145: r = std::tan(x); break;
    case 146: r = std::tanh(x); break;
    case 147: r = std::ceil(x); break;
    default: r = std::floor(x); break;
    }
    t.SetD(r);
    return OrvStep::Go;
}

// Combines the two top cells into the lower one, which is the first argument: 2 pushed before 3
// gives pow(2, 3) = 8. For 150 the top is a Long exponent, so 0.5 and 4 give 8.
template <bool Debug>
OrvStep Data<Debug>::Binary(int op)
{
    const OrvCell t = T(), s = At(vm.sp - 1);
    if (Debug && (!s.IsD() || (op != 150 && !t.IsD()) || (op == 150 && !t.IsL())))
        return Fail(XR_NUM_TYPE);
    const double a = s.D();
    double r;
    switch (op) {
    case 134: r = std::pow(a, t.D()); break;
    case 140: r = std::atan2(a, t.D()); break;
    case 142: r = std::fmod(a, t.D()); break;
    default: r = std::ldexp(a, t.L()); break;
    }
    s.SetD(r);
    --vm.sp;
    return OrvStep::Go;
}

// 160 to 163: over the k top cells.
template <bool Debug>
OrvStep Data<Debug>::Reduce(int op, XLONG k)
{
    const XLONG sp0 = vm.sp;
    if (Debug) {
        // Keeps sp0 - k at 1 or above, so cell 0 is never taken as an operand, not even by 163,
        // which reaches one cell deeper than the others.
        if (k < 2 || k >= sp0)
            return Fail(XR_NUM_OVERFLOW);
        for (XLONG i = sp0 - k + 1; i <= sp0; ++i)
            if (!At(i).IsD())
                return Fail(XR_NUM_TYPE);
        // 163 uses k + 1 cells, x and k coefficients; the loop above covered the upper k.
        if (op == 163 && !At(sp0 - k).IsD())
            return Fail(XR_NUM_TYPE);
    }
    if (op == 163) {
        // k coefficients below x, the constant term deepest (at sp0 - k)
        if (static_cast<int64_t>(sp0) - k < 0 || static_cast<int64_t>(sp0) - k >= vm.nStack)
            return Fail(XR_NUM_OVERFLOW);
        // Horner's scheme from the highest power, just below x, downwards. With k = 3, sp0 = 9, x
        // = 2 and cells 8, 7, 6 holding 3, 4, 5, r goes 3, 10, 25, and the result lands in cell 6.
        const double x = At(sp0).D();
        XLONG sp = sp0 - 1;
        double r = At(sp).D();
        while (sp > sp0 - k) {
            --sp;
            r = r * x + At(sp).D();
        }
        vm.sp = sp0 - k;
        T().SetD(r);
        return OrvStep::Go;
    }
    // The lowest operand, which also receives the result: sp0 = 9 and k = 4 give 6. The plain
    // machine treats k of 1 or less as 2.
    const XLONG base = k <= 1 ? sp0 - 1 : sp0 - k + 1;
    if (base < 0)
        return Fail(XR_NUM_OVERFLOW);
    double r = At(sp0).D();
    // Runs from the top down. For minimum and maximum, a NaN in the top cell stays the result,
    // while a NaN further down is passed over, since comparisons with NaN are false.
    for (XLONG sp = sp0 - 1; sp >= base; --sp) {
        const double v = At(sp).D();
        if (op == 160)
            r = v < r ? v : r;
        else if (op == 161)
            r = v > r ? v : r;
        else
            r = r + v;
    }
    vm.sp = base;
    T().SetD(r);
    return OrvStep::Go;
}

// 165 to 171: over cells addressed by index; the result cell becomes Double.
template <bool Debug>
OrvStep Data<Debug>::ArrayReduce(int op)
{
    // Operands from the top down: count and start for 165 to 167; count, x and start for 168;
    // count and two starts for 169 and 170; and for 171 also the two strides.
    const int nOperands = op <= 167 ? 2 : op <= 170 ? 3 : 5;
    const XLONG sp0 = vm.sp;
    if (sp0 - nOperands + 1 < 0)
        return Fail(XR_NUM_OVERFLOW);
    // The deepest operand cell: a dot product (169) with sp0 = 9 leaves its result in cell 7.
    const XLONG dst = sp0 - nOperands + 1;  // the cell that receives the result
    const OrvCell cCount = At(sp0), c2 = At(sp0 - 1);
    if (Debug) {
        if (!cCount.IsL() || (op == 168 ? !c2.IsD() : !c2.IsL()))
            return Fail(XR_NUM_TYPE);
        for (int i = 2; i < nOperands; ++i)
            if (!At(sp0 - i).IsL())
                return Fail(XR_NUM_TYPE);
    }
    const XLONG count = cCount.L();
    // Indexes and strides are 64-bit, so start + (count - 1) * stride cannot overflow for 32-bit
    // operands.
    int64_t a = 0, b = 0, sa = 1, sb = 1;
    double x = 0.0;
    if (op <= 167) {
        a = c2.L();
    } else if (op == 168) {
        x = c2.D();
        a = At(sp0 - 2).L();
    } else {
        a = c2.L();
        b = At(sp0 - 2).L();
        if (op == 171) {
            sa = At(sp0 - 3).L();
            sb = At(sp0 - 4).L();
        }
    }
    // Every element read lies in the stack (in the debug machine: below the result cell), and
    // a count is never larger than the stack.
    const int64_t limit = Debug ? dst : vm.nStack;
    // The plain machine accepts a count of 0, and sums then give 0.0. The debug machine wants at
    // least 1, and positive strides.
    if (count < 0 || count > vm.nStack || ((op == 165 || op == 166) && count < 1 && Debug) ||
        (Debug && (count < 1 || a < ((op == 165 || op == 166) ? 1 : 0) || b < 0 || sa < 1 || sb < 1)))
        return Fail(XR_NUM_OVERFLOW);
    // Indexes change linearly, so testing the first and last element covers those between, also
    // for the negative strides the plain machine allows: start 10, stride -2, count 3 reads 10, 8,
    // 6. With count 0, minimum and maximum still read their first element, so that one must be
    // inside.
    auto inside = [&](int64_t first, int64_t stride) {
        if (count == 0)
            return (op != 165 && op != 166) || (first >= 0 && first < limit);
        const int64_t last = first + (count - 1) * stride;
        return first >= 0 && last >= 0 && first < limit && last < limit;
    };
    if (!inside(a, sa) || (op >= 169 && !inside(b, sb)))
        return Fail(XR_NUM_OVERFLOW);
    auto elem = [&](int64_t i) { return At(static_cast<XLONG>(i)); };
    // Has to follow the range check, as it reads the elements' type words.
    if (Debug) {
        for (XLONG i = 0; i < count; ++i)
            if (!elem(a + i * sa).IsD() || (op >= 169 && !elem(b + i * sb).IsD()))
                return Fail(XR_NUM_TYPE);
    }
    double r = 0.0;
    switch (op) {
    case 165:
    case 166:
        r = elem(a).D();
        for (XLONG i = 1; i < count; ++i) {
            const double v = elem(a + i).D();
            if (op == 165 ? v < r : v > r)
                r = v;
        }
        break;
    case 167:
        for (XLONG i = 0; i < count; ++i)
            r += elem(a + i).D();
        break;
    // The first element is the constant term, so the loop starts at the last: elements 5, 4, 3
    // with x = 2 give 3, 10, 25.
    case 168:
        for (XLONG i = count - 1; i >= 0; --i)
            r = r * x + elem(a + i).D();
        break;
    case 169:
    case 171:
        for (XLONG i = 0; i < count; ++i)
            r += elem(a + i * sa).D() * elem(b + i * sb).D();
        break;
    // The second array is read backwards: for count 3 the sum is a0*b2 + a1*b1 + a2*b0.
    default:  // 170
        for (XLONG i = 0; i < count; ++i)
            r += elem(a + i).D() * elem(b + count - 1 - i).D();
        break;
    }
    vm.sp = dst;
    // SetDouble rather than SetD, because this cell held an index or stride and its type word must
    // change as well.
    T().SetDouble(r);
    return OrvStep::Go;
}

template <bool Debug>
OrvStep Data<Debug>::Run(int op, XDWORD w)
{
    const XLONG k = static_cast<int16_t>(w & 0xFFFF);
    const XLONG u = static_cast<XLONG>(w & 0xFFFF);
    const XLONG sp = vm.sp;
    const OrvCell top = T();
    const OrvCell second = At(sp - 1);
    switch (op) {
    case 100:
        if (Debug && !top.IsL())
            return Fail(XR_NUM_TYPE);
        if (Debug && k >= 32)
            return FailAt(XR_NUM_INSTRUCTION, vm.pc - 1);
        // Shift counts use the low byte and stop at 31, as a shift by 32 or more is undefined. A
        // negative k also ends there: -3 gives 253, so 31, which leaves just the sign (0 or -1).
        top.SetL(top.L() >> ((k & 0xFF) >= 32 ? 31 : (k & 0xFF)));
        return OrvStep::Go;
    // The operand is the target type. 0x1000 makes a truth value, 0 or 1, where a Double within
    // 1e-6 of zero counts as false. Other operands, or a cell already of the target type, change
    // nothing.
    case 101:
        if (u == 0x8000 && top.IsL())
            top.SetDouble(static_cast<double>(top.L()));
        else if (u == 0x4000 && top.IsD())
            top.SetLong(Truncate(top.D()));
        else if (u == 0x1000)
            top.SetLong(top.IsD() ? std::fabs(top.D()) > 1e-6 : top.L() != 0);
        return OrvStep::Go;
    case 102:
    case 103: {
        if (Debug && (!top.IsL() || !second.IsL()))
            return Fail(XR_NUM_TYPE);
        const XLONG count = second.L(), addr = top.L();
        const int64_t nSrc = op == 102 ? vm.nStack : vm.nHeap;
        // At level 3 the debug machine also requires a stack source to end below the two operands,
        // at sp - 2 or lower.
        if (Debug && (count < 1 || addr < 1 ||
                      (op == 102 ? static_cast<int64_t>(addr) + count >= (vm.nLevel >= 3 ? sp : vm.nStack)
                                 : static_cast<int64_t>(addr) + count > vm.nHeap)))
            return Fail(XR_NUM_OVERFLOW);
        if (count < 0 || addr < 0 || static_cast<int64_t>(addr) + count > nSrc)
            return Fail(XR_NUM_OVERFLOW);
        // The block replaces its two operands, so the new top is sp - 2 + count. With sp = 10,
        // count = 3 and addr = 4, cells 4 to 6 go to 9 to 11 and sp becomes 11.
        if (static_cast<int64_t>(sp) - 2 + count >= vm.nStack)
            return Fail(XR_NUM_STACK_OVERFLOW);
        // memmove, because a stack source can overlap the destination. Count and address were read
        // beforehand, as the copy overwrites their cells.
        if (count > 0)
            std::memmove(At(sp - 1).p, (op == 102 ? vm.S(addr) : vm.H(addr)).p,
                         static_cast<size_t>(count) * kOrvCellSize);
        vm.sp = sp - 2 + count;
        return OrvStep::Go;
    }
    case 104:
    case 105: {
        if (Debug && (!top.IsL() || !second.IsL()))
            return Fail(XR_NUM_TYPE);
        const XLONG addr = top.L(), count = second.L();
        if (Debug && (count < 1 || addr < 1 ||
                      static_cast<int64_t>(addr) + (op == 104 ? count : 2 * static_cast<int64_t>(count)) > vm.nProg))
            return Fail(XR_NUM_OVERFLOW);
        // Constants lie in every second program word: addr = 10 and count = 3 read words 10, 12
        // and 14, so the last index is addr + 2 * (count - 1). The sum is 64-bit so that a large
        // count cannot wrap past the check.
        if (count < 0 || addr < 0 || (count > 0 && static_cast<int64_t>(addr) + 2 * (static_cast<int64_t>(count) - 1) >= vm.nProg))
            return Fail(XR_NUM_OVERFLOW);
        if (static_cast<int64_t>(sp) - 2 + count >= vm.nStack)
            return Fail(XR_NUM_STACK_OVERFLOW);
        // Writing starts at sp - 1, over the operands, whose values are already in addr and count.
        XLONG s = sp - 2;
        for (XLONG i = 0; i < count; ++i) {
            const XLONG v = static_cast<XLONG>(vm.P(addr + 2 * i));
            if (op == 104)
                At(++s).SetLong(v);
            else
                At(++s).SetDouble(static_cast<double>(v));
        }
        vm.sp = s;
        return OrvStep::Go;
    }
    case 106:
    case 108: {
        if (Debug && sp < 4)
            return Fail(XR_NUM_STACK_OVERFLOW);
        // Three operands are needed, the deepest being the count at sp - 2.
        if (sp < 2)
            return Fail(XR_NUM_OVERFLOW);
        const OrvCell third = At(sp - 2);
        if (Debug && (!top.IsL() || !third.IsL() || (op == 106 && !second.IsL())))
            return Fail(XR_NUM_TYPE);
        const XLONG count = third.L();
        if (op == 106) {
            const XLONG dst = top.L(), src = second.L();
            if (Debug && (count < 1 || src < 1 || dst < 0 || static_cast<int64_t>(src) + count > vm.nStack ||
                          static_cast<int64_t>(dst) + count >= vm.nStack))
                return Fail(XR_NUM_OVERFLOW);
            if (!InStack(src, count) || !InStack(dst, count))
                return Fail(XR_NUM_OVERFLOW);
            // Source and destination may overlap, which memmove allows.
            if (count > 0)
                std::memmove(At(dst).p, At(src).p, static_cast<size_t>(count) * kOrvCellSize);
        } else {
            const XLONG addr = top.L();
            if (Debug && (count < 1 || addr < 1 || static_cast<int64_t>(addr) + count > vm.nStack))
                return Fail(XR_NUM_OVERFLOW);
            if (!InStack(addr, count))
                return Fail(XR_NUM_OVERFLOW);
            // The filled range may include the cell that holds the value, and memcpy must not have
            // source and destination overlap, so the value is copied out first.
            XBYTE v[kOrvCellSize];
            std::memcpy(v, second.p, kOrvCellSize);
            for (XLONG i = 0; i < count; ++i)
                std::memcpy(At(addr + i).p, v, kOrvCellSize);
        }
        vm.sp = sp - 3;
        return OrvStep::Go;
    }
    case 107:
        if (Debug && sp < 2)
            return Fail(XR_NUM_STACK_OVERFLOW);
        // The top cell counts as the first of the u cells: sp = 5 and u = 3 write cells 6 and 7
        // and leave sp at 7. u = 1 changes nothing.
        if (u == 0 || static_cast<int64_t>(sp) + u > vm.nStack)
            return Fail(XR_NUM_OVERFLOW);
        for (XLONG i = 1; i < u; ++i)
            At(sp + i).CopyFrom(top);
        vm.sp = sp + u - 1;
        return OrvStep::Go;
    case 112:
    case 114:
    case 115: {
        if (Debug && (k < 0 || k > 15))
            return Fail(XR_NUM_OVERFLOW);
        const _XAV* pin = host.Pin(op == 112 ? 'u' : op == 114 ? 'y' : 'p', k);
        if (pin == nullptr)
            return Fail(XR_NUM_OVERFLOW);
        // A String or reference would put a pointer into a cell that the program can alter as
        // plain numbers.
        if (!Copyable(pin->avi))
            return Fail(XR_NUM_TYPE);
        const OrvCell c = At(sp + 1);
        std::memcpy(c.p, pin, kOrvCellSize);
        // The pin's quality is dropped here; a program that needs it reads it with 123.
        c.SetType(NoQuality(pin->avi));
        vm.sp = sp + 1;
        return OrvStep::Go;
    }
    case 113: {
        if (Debug && (k < 0 || k > 15))
            return Fail(XR_NUM_OVERFLOW);
        _XAV* pin = host.Pin('y', k);
        if (pin == nullptr)
            return Fail(XR_NUM_OVERFLOW);
        const int ty = XAVType(pin);
        // The debug machine demands equal types; the plain one gives the pin the type of the cell.
        if (Debug && !((top.IsD() && ty == XAV_DOUBLE) || (top.IsL() && ty == XAV_LONG)))
            return Fail(XR_NUM_TYPE);
        if (!Copyable(pin->avi) || !Copyable(top.Type()))
            return Fail(XR_NUM_TYPE);
        // The copy covers the whole value, so the pin's own cap is saved and put back. The quality
        // is then set to good, whatever the low bits of the cell's type word were.
        const XWORD cap = pin->cap;
        std::memcpy(pin, top.p, kOrvCellSize);
        pin->cap = cap;
        XAVSetQuality(pin, XAVQ_GOOD);
        vm.sp = sp - 1;
        return OrvStep::Go;
    }
    case 116: {
        if (Debug && !top.IsD())
            return Fail(XR_NUM_TYPE);
        const double limit = top.D();
        // The limit is popped before the test, so the stack is the same whether the run ends here
        // or goes on. When it ends, pc is already on the next instruction.
        vm.sp = sp - 1;
        if (limit <= ElapsedTime(vm.dStart)) {
            *pnResult = XR_FALSE;
            return OrvStep::EndStore;
        }
        return OrvStep::Go;
    }
    case 117:
        if (XPrintEnabled(kPrintTrace)) {
            if (top.IsD())
                dPrint(kPrintTrace, u"ILL_TRACE %u: lpc=%u, lsp=%u, rval=%lG\n", static_cast<XDWORD>(k),
                       static_cast<XDWORD>(vm.pc), static_cast<XDWORD>(sp), top.D());
            else
                dPrint(kPrintTrace, u"ILL_TRACE %u: lpc=%u, lsp=%u, ival=%i(0x%X)\n", static_cast<XDWORD>(k),
                       static_cast<XDWORD>(vm.pc), static_cast<XDWORD>(sp), top.L(), top.L());
        }
        return OrvStep::Go;
    case 118: {
        const double d = host.Period();
        // Written as a negated comparison so that a NaN period is refused too.
        if (!(d > 0.0)) {
            *pnResult = XR_NO_PERIOD;
            return OrvStep::EndKeep;
        }
        At(sp + 1).SetDouble(d);
        vm.sp = sp + 1;
        return OrvStep::Go;
    }
    case 119:
    case 184:
    case 185:
        return OrvStep::Go;
    case 120:
        At(sp + 1).SetDouble(static_cast<double>(XRand()) / 32768.0);
        vm.sp = sp + 1;
        return OrvStep::Go;
    case 121:
        At(sp + 1).SetDouble(CurrentTime());
        vm.sp = sp + 1;
        return OrvStep::Go;
    case 122:
        if (Debug && !top.IsD())
            return Fail(XR_NUM_TYPE);
        top.SetD(ElapsedTime(top.D()));
        return OrvStep::Go;
    case 123:
    case 124:
        return Quality(op, k);
    case 125: {
        if (Debug && (k < 2 || k >= sp))
            return Fail(XR_NUM_OVERFLOW);
        // Combines the k top cells into the lowest of them: k = 3 and sp = 9 take 9, 8 and 7 and
        // leave the result in 7. As in Reduce, the plain machine takes k of 1 or less as 2.
        const XLONG target = k <= 1 ? sp - 1 : sp - k + 1;
        if (target < 0)
            return Fail(XR_NUM_OVERFLOW);
        if (Debug)
            for (XLONG i = target; i <= sp; ++i)
                if (!At(i).IsL())
                    return Fail(XR_NUM_TYPE);
        XWORD q = static_cast<XWORD>(top.L() & 0xFFFF);
        for (XLONG s = sp - 1; s >= target; --s)
            q = QPropag(q, static_cast<XWORD>(At(s).L() & 0xFFFF));
        vm.sp = target;
        T().SetL(q);
        return OrvStep::Go;
    }
    case 128:
        if (Debug && !top.IsL())
            return Fail(XR_NUM_TYPE);
        // The smallest integer has no positive counterpart; OrvSub wraps, so it stays as it is
        // instead of overflowing.
        top.SetL(top.L() < 0 ? OrvSub(0, top.L()) : top.L());
        return OrvStep::Go;
    case 134:
    case 140:
    case 142:
    case 150:
        return Binary(op);
    case 149: {
        if (Debug && !top.IsD())
            return Fail(XR_NUM_TYPE);
        // The fraction replaces the top and the exponent is pushed above it as a Long: 8.0 becomes
        // 0.5 and 4, the order that 150 takes them in.
        int e = 0;
        top.SetD(std::frexp(top.D(), &e));
        At(sp + 1).SetLong(e);
        vm.sp = sp + 1;
        return OrvStep::Go;
    }
    case 160:
    case 161:
    case 162:
    case 163:
        return Reduce(op, k);
    case 165:
    case 166:
    case 167:
    case 168:
    case 169:
    case 170:
    case 171:
        return ArrayReduce(op);
    case 186: {
        if (Debug && !top.IsL())
            return Fail(XR_NUM_TYPE);
        const XLONG addr = top.L();
        if (Debug && static_cast<int64_t>(addr) + 8 >= vm.nStack)
            return Fail(XR_NUM_OVERFLOW);
        if (!InStack(addr, 8))
            return Fail(XR_NUM_OVERFLOW);
        // The debug machine refuses to overwrite a Double with a clock field. This is checked for
        // the eight cells before the first one is written.
        if (Debug)
            for (XLONG i = 0; i < 8; ++i)
                if (At(addr + i).IsD())
                    return Fail(XR_NUM_TYPE);
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        std::tm t{};
        gmtime_r(&ts.tv_sec, &t);
        // UTC fields in the order year, month (from 1), day, weekday (Sunday is 0), hour, minute,
        // second, millisecond. tm counts years from 1900 and months from 0, hence the additions.
        const XLONG v[8] = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday,
                            t.tm_hour,        t.tm_min,     t.tm_sec,  static_cast<XLONG>(ts.tv_nsec / 1000000)};
        vm.sp = sp - 1;
        for (XLONG i = 0; i < 8; ++i)
            At(addr + i).SetLong(v[i]);
        return OrvStep::Go;
    }
    case 187: {
        if (Debug && !top.IsD())
            return Fail(XR_NUM_TYPE);
        // Whole milliseconds, truncated (the nanosecond added keeps a time such as 0.001
        // from losing its millisecond to rounding); NaN and negative times sleep 0. The sleeps
        // of a frame (for a level task: of all blocks of all tasks of the level's cycle) take
        // its first share at most, counted by what they sleep: a sleep beyond it is not slept,
        // it ends the run (-102, pc on the sleep), and the next run starts as any run does.
        // Outside a periodic run the frame is the task's period and this run's sleeps count;
        // without a period nothing sleeps.
        const double d = top.D();
        // The upper limit keeps the conversion to 32 bits defined for huge or infinite times.
        XDWORD ms = d > 0.0 ? static_cast<XDWORD>(std::min(d * 1000.0 + 1e-6, 4294967295.0)) : 0;
        XLARGE llCycle = 0, llSlept = 0;
        if (!host.RunFrame(&llCycle, &llSlept)) {
            const double dPeriod = host.Period();
            llCycle = dPeriod > 0.0 ? static_cast<XLARGE>(std::min(dPeriod, 1e9) * 1e9) : 0;
            llSlept = vm.llSlept;
        }
        const XLARGE llSleep = static_cast<XLARGE>(ms) * 1000000;
        if (llCycle <= 0) {
            ms = 0;
        } else if (llSlept + llSleep > static_cast<XLARGE>(static_cast<double>(llCycle) * kOrvSleepShare)) {
            vm.bSleepOver = true;
            return FailAt(XR_TIMEOUT, vm.pc - 1);
        }
        vm.sp = sp - 1;
        // Counted before sleeping, so a sleep the runtime cuts short counts in full for this run.
        // Sleep is called even for 0 ms, which lets it report that the tasks are stopping.
        vm.llSlept += llCycle > 0 ? llSleep : 0;
        if (!host.Sleep(ms))
            return Fail(XR_EXEC_TERMINATING);  // the runtime stops its tasks
        return OrvStep::Go;
    }
    case 188:
        if (Debug && sp < 8)
            return Fail(XR_NUM_OVERFLOW);
        if (sp < 5)
            return Fail(XR_NUM_OVERFLOW);
        if (Debug)
            for (XLONG i = 0; i < 6; ++i)
                if (!At(sp - i).IsL())
                    return Fail(XR_NUM_TYPE);
        // Six operands give way to one cell with the error code; the run continues and the program
        // can test it. SetL leaves that cell's type word unchanged.
        vm.sp = sp - 5;
        T().SetL(XR_NOT_IMPLEMENTED);
        return OrvStep::Go;
    // Unary treats opcodes it does not list as floor, so the caller has to keep undefined and slot
    // opcodes away from here.
    default:
        return Unary(op);
    }
}

}  // namespace

template <bool Debug>
OrvStep OrvData(OrvVm& vm, int op, XDWORD w, XSHORT* pnResult)
{
    // Stands in when the block offers no services, and can be shared because OrvHost has no data
    // of its own. Pins are then null, so pin instructions end with XR_NUM_OVERFLOW, and with no
    // period a sleep takes no time.
    static OrvHost s_NoHost;
    Data<Debug> d(vm, vm.pHost != nullptr ? *vm.pHost : s_NoHost, pnResult);
    return d.Run(op, w);
}

// The header declares both instances extern and the template's body is only here, so without these
// two lines callers would not link.
template OrvStep OrvData<false>(OrvVm& vm, int op, XDWORD w, XSHORT* pnResult);
template OrvStep OrvData<true>(OrvVm& vm, int op, XDWORD w, XSHORT* pnResult);
