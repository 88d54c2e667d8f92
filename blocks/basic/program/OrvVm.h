// The byte-code machine of the programmable block ORVLANG: a stack machine over cells of 12
// bytes (whole any-values, Long or Double for computing) with 32-bit instruction words
// (opcode in the high half, operand in the low half).
//
// One interpreter serves both machines: OrvRun<false> is the plain machine, OrvRun<true> the
// debug machine, which adds the type, marker and debug-level range checks before each effect.
// The program comes from a configuration, so both machines check every cell, word and pin
// index they touch (-507 cells, -504 program words, -502 stack pointer) and bound the number
// of instructions of one run and the time its sleeps take (-102), whatever the program does.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/XResult.h"
#include "platform/XTypes.h"
#include "streams/XAnyVar.h"
#include "streams/XArrVar.h"

// ---- Instruction table ----------------------------------------------------------------------

// How an instruction reads its operand (the low 16 bits of the word).
enum class OrvArg : uint8_t {
    None,    // no operand
    Signed,  // k: sign-extended
    Unsigned,  // u: zero-extended
    Rel,     // k relative to the address of the next instruction (jumps, program constants)
};

// One row of the instruction table: the mnemonic (null: opcode undefined) and its operand.
struct OrvOpInfo {
    const char* pszName;
    OrvArg arg;
};

// Highest opcode; opcodes above it (and negative ones) are undefined.
constexpr int kOrvMaxOpcode = 188;

// The instruction table: every opcode the machine defines, with the mnemonic the tools and
// tests write it with.
constexpr std::array<OrvOpInfo, kOrvMaxOpcode + 1> MakeOrvOpTable()
{
    std::array<OrvOpInfo, kOrvMaxOpcode + 1> t{};
    using A = OrvArg;
    auto set = [&t](int op, const char* n, A a) { t[static_cast<size_t>(op)] = {n, a}; };
    // Cell moves, constants, increments
    set(0, "nop", A::None);       set(1, "st", A::Signed);      set(2, "strel", A::Signed);
    set(3, "stl0", A::Signed);    set(4, "stl1", A::Signed);    set(5, "ste0", A::Signed);
    set(6, "ste1", A::Signed);    set(9, "ld", A::Signed);      set(10, "ldrel", A::Signed);
    set(11, "ldl0", A::Signed);   set(12, "ldl1", A::Signed);   set(16, "pushk", A::Signed);
    set(17, "pushp", A::Signed);  set(18, "pushpr", A::Rel);    set(19, "pushd", A::Unsigned);
    set(20, "pushdr", A::Rel);    set(24, "inc", A::Signed);    set(25, "dec", A::Signed);
    set(26, "incl0", A::Signed);  set(27, "decl0", A::Signed);
    // Registers
    set(32, "setsp", A::Signed);  set(33, "addsp", A::Signed);  set(34, "setlp0", A::Signed);
    set(35, "addlp0", A::Signed); set(36, "setlp1", A::Signed); set(37, "addlp1", A::Signed);
    set(38, "setep0", A::Signed); set(39, "addep0", A::Signed); set(40, "setep1", A::Signed);
    set(41, "addep1", A::Signed); set(48, "topsp", A::None);    set(49, "ret", A::None);
    set(50, "poplp0", A::None);   set(51, "poplp1", A::None);   set(52, "popep0", A::None);
    set(53, "popep1", A::None);   set(56, "pushsp", A::None);   set(57, "pushpc", A::None);
    set(58, "pushlp0", A::None);  set(59, "pushlp1", A::None);  set(60, "pushep0", A::None);
    set(61, "pushep1", A::None);
    // Arithmetic, logic, comparisons
    set(64, "add", A::None);      set(65, "sub", A::None);      set(66, "mul", A::None);
    set(67, "div", A::None);      set(68, "mod", A::None);      set(69, "neg", A::None);
    set(70, "and", A::None);      set(71, "or", A::None);       set(72, "xor", A::None);
    set(73, "not", A::None);      set(74, "eq", A::None);       set(75, "lt", A::None);
    set(76, "gt", A::None);       set(77, "le", A::None);       set(78, "ge", A::None);
    set(79, "ne", A::None);
    // Transfers
    set(80, "call", A::Unsigned); set(81, "jmpt", A::None);     set(82, "jmp", A::Unsigned);
    set(83, "jz", A::Unsigned);   set(84, "jnz", A::Unsigned);  set(85, "jr", A::Rel);
    set(86, "jrz", A::Rel);       set(87, "jrnz", A::Rel);      set(88, "jmpt2", A::None);
    set(89, "halt", A::Signed);   set(96, "swap", A::None);     set(97, "shl", A::None);
    set(98, "sar", A::None);      set(99, "shlk", A::Signed);
    // Conversions, block copies, pins, time
    set(100, "sark", A::Signed);  set(101, "cvt", A::Unsigned); set(102, "blds", A::None);
    set(103, "bldh", A::None);    set(104, "pconl", A::None);   set(105, "pcond", A::None);
    set(106, "bcopy", A::None);   set(107, "rep", A::Unsigned); set(108, "fill", A::None);
    set(112, "inu", A::Signed);   set(113, "outy", A::Signed);  set(114, "iny", A::Signed);
    set(115, "inp", A::Signed);   set(116, "slice", A::None);   set(117, "trace", A::Signed);
    set(118, "period", A::None);  set(119, "nop119", A::None);  set(120, "rand", A::None);
    set(121, "tick", A::None);    set(122, "elapsed", A::None); set(123, "getq", A::Signed);
    set(124, "setq", A::Signed);  set(125, "qprop", A::Signed); set(126, "dfread", A::Signed);
    set(127, "dfwrite", A::Signed);
    // Mathematics
    set(128, "iabs", A::None);    set(129, "atan", A::None);    set(130, "sin", A::None);
    set(131, "cos", A::None);     set(132, "exp", A::None);     set(133, "log", A::None);
    set(134, "pow", A::None);     set(135, "sqrt", A::None);    set(138, "acos", A::None);
    set(139, "asin", A::None);    set(140, "atan2", A::None);   set(141, "fabs", A::None);
    set(142, "fmod", A::None);    set(143, "sinh", A::None);    set(144, "cosh", A::None);
    set(145, "tan", A::None);     set(146, "tanh", A::None);    set(147, "ceil", A::None);
    set(148, "floor", A::None);   set(149, "frexp", A::None);   set(150, "ldexp", A::None);
    // Reductions
    set(160, "minn", A::Signed);  set(161, "maxn", A::Signed);  set(162, "sumn", A::Signed);
    set(163, "polyn", A::Signed); set(165, "amin", A::None);    set(166, "amax", A::None);
    set(167, "asum", A::None);    set(168, "apoly", A::None);   set(169, "dot", A::None);
    set(170, "conv", A::None);    set(171, "sdot", A::None);
    // Files, serial ports, sockets, clock
    set(176, "open", A::Signed);  set(177, "close", A::None);   set(178, "getpar", A::None);
    set(179, "setpar", A::None);  set(180, "accept", A::None);  set(182, "read", A::None);
    set(183, "write", A::None);   set(184, "nop184", A::None);  set(185, "nop185", A::None);
    set(186, "clock", A::None);   set(187, "sleep", A::None);   set(188, "rsv", A::None);
    return t;
}
inline constexpr std::array<OrvOpInfo, kOrvMaxOpcode + 1> kOrvOps = MakeOrvOpTable();

// ---- Cells ----------------------------------------------------------------------------------

constexpr XWORD kOrvLong = 0x4000;    // type word of a Long cell
constexpr XWORD kOrvDouble = 0x8000;  // type word of a Double cell
constexpr XLONG kOrvCellSize = 12;    // bytes per cell
// Markers of the debug machine: a stack cell not written since a cold Init, and a cell that
// the program guards against single-cell loads and stores.
constexpr double kOrvNotInit = 1e300;
constexpr double kOrvGuard = -2e300;
// Instructions one run may execute before it is stopped (-102): a program that never returns
// to an entry address would otherwise hold its task for good.
#ifndef ORV_RUN_STEP_LIMIT
#define ORV_RUN_STEP_LIMIT 1000000  // a fuzz build compiles the block with a smaller limit
#endif
constexpr XLONG kOrvRunStepLimit = ORV_RUN_STEP_LIMIT;
// Share of the frame of its task's run (OrvHost::RunFrame) that the sleeps (187) of the frame
// may take together: the rest stays to the instructions and blocks of the frame, so that the
// sleeps do not delay the next cycle and so cost the task no run.
constexpr double kOrvSleepShare = 0.5;

// One cell in the machine's memory (possibly on a 4-byte boundary): accessed by memcpy.
struct OrvCell {
    XBYTE* p;
    XWORD Type() const
    {
        XWORD w;
        std::memcpy(&w, p, 2);
        return w;
    }
    void SetType(XWORD w) const { std::memcpy(p, &w, 2); }
    XLONG L() const
    {
        XLONG v;
        std::memcpy(&v, p + 4, 4);
        return v;
    }
    void SetL(XLONG v) const { std::memcpy(p + 4, &v, 4); }
    double D() const
    {
        // Two 4-byte reads: a value just written as a Long, or copied (below), comes from the
        // store buffer at once, where one 8-byte read over two narrower stores would wait.
        uint32_t lo, hi;
        std::memcpy(&lo, p + 4, 4);
        std::memcpy(&hi, p + 8, 4);
        const uint64_t bits = (static_cast<uint64_t>(hi) << 32) | lo;
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    void SetD(double v) const { std::memcpy(p + 4, &v, 8); }
    bool IsD() const { return (Type() >> 12) == XAV_DOUBLE; }
    bool IsL() const { return (Type() >> 12) == XAV_LONG; }
    // Double or Long: the operand types the debug machine accepts for computing.
    bool IsNum() const { return IsD() || IsL(); }
    // Value for arithmetic: a Double's double, any other cell's integer.
    double Num() const { return IsD() ? D() : static_cast<double>(L()); }
    // Truth value: a Long's integer, any other cell's value bytes read as a double.
    bool True() const { return IsL() ? L() != 0 : D() != 0.0; }
    // Normalising: a cell that is neither Double nor Long becomes Long, value bytes kept.
    void Normalise() const
    {
        if (!IsNum())
            SetType(kOrvLong);
    }
    void SetLong(XLONG v) const
    {
        SetType(kOrvLong);
        SetL(v);
    }
    void SetDouble(double v) const
    {
        SetType(kOrvDouble);
        SetD(v);
    }
    void CopyFrom(OrvCell s) const
    {
        // Read whole before writing: source and destination may be the same cell. Read in the
        // pieces the cells are written in (type word, the 2 bytes after it, the two halves of
        // the value), so that each read is served by the store that last wrote it.
        uint16_t t, x;
        uint32_t lo, hi;
        std::memcpy(&t, s.p, 2);
        std::memcpy(&x, s.p + 2, 2);
        std::memcpy(&lo, s.p + 4, 4);
        std::memcpy(&hi, s.p + 8, 4);
        std::memcpy(p, &t, 2);
        std::memcpy(p + 2, &x, 2);
        std::memcpy(p + 4, &lo, 4);
        std::memcpy(p + 8, &hi, 4);
    }
    // The cell holds a Double equal to the marker.
    bool Holds(double marker) const { return IsD() && D() == marker; }
};

// Wrapping 32-bit arithmetic (computed unsigned, so overflow is defined).
inline XLONG OrvWrap(uint32_t v) { return static_cast<XLONG>(v); }
inline XLONG OrvAdd(XLONG a, XLONG b) { return OrvWrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline XLONG OrvSub(XLONG a, XLONG b) { return OrvWrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline XLONG OrvMul(XLONG a, XLONG b) { return OrvWrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// Integer division truncating toward zero; the minimum divided by -1 wraps to the minimum and
// its remainder is 0. The divisor is not 0.
inline XLONG OrvDiv(XLONG a, XLONG b) { return b == -1 ? OrvSub(0, a) : a / b; }
inline XLONG OrvMod(XLONG a, XLONG b) { return b == -1 ? 0 : a % b; }

// ---- The machine ----------------------------------------------------------------------------

class OrvHost;

// A run's view of the block: its three memories (element counts by the block's rule: -1 for
// an array in ring mode or of another element size), its registers and its debug level.
struct OrvVm {
    XBYTE* pProg = nullptr;
    XLONG nProg = -1;
    XBYTE* pStack = nullptr;
    XLONG nStack = -1;
    XBYTE* pHeap = nullptr;
    XLONG nHeap = -1;
    XLONG pc = 0, sp = 0, lp0 = 0, lp1 = 0, ep0 = 0, ep1 = 0;
    int nLevel = 0;    // debug level: 2 or 3 in the debug machine
    OrvHost* pHost = nullptr;  // the block's services (pins, time, files); null: none
    double dStart = 0.0;       // CurrentTime at the start of the run
    XLONG nStepLimit = kOrvRunStepLimit;
    bool bKeepRegs = false;    // set by a run that ended keeping pc and sp as they were
    XLARGE llSlept = 0;        // nanoseconds this run has slept
    bool bSleepOver = false;   // set by a run that ended at a sleep beyond its frame's share

    OrvCell S(XLONG i) const { return {pStack + static_cast<size_t>(i) * kOrvCellSize}; }
    OrvCell H(XLONG i) const { return {pHeap + static_cast<size_t>(i) * kOrvCellSize}; }
    bool InS(XLONG i) const { return i >= 0 && i < nStack; }
    bool InH(XLONG i) const { return i >= 0 && i < nHeap; }
    bool InP(XLONG i) const { return i >= 0 && i < nProg; }
    XDWORD P(XLONG i) const
    {
        XDWORD w;
        std::memcpy(&w, pProg + static_cast<size_t>(i) * 4, 4);
        return w;
    }
};

// Element count of an array of the machine by the block's rule: the used length divided by
// the element size; -1 for a ring, an element size other than nSize, or no data.
XLONG OrvArrCount(const _XABV* pArr, XLONG nSize);

// Runs the program from vm.pc until the run ends; returns 0 after a normal end, the halt
// code, -1 after a time slice, or an error code. Registers are left in vm as the machine's
// store rules say (the caller writes them back).
template <bool Debug>
XSHORT OrvRun(OrvVm& vm);
extern template XSHORT OrvRun<false>(OrvVm& vm);
extern template XSHORT OrvRun<true>(OrvVm& vm);

// How an instruction beyond the core ends: go on, or end the run with a result, either with the
// registers as they were at the start of the run or with the working ones (vm.pc and vm.sp as
// the instruction left them).
enum class OrvStep { Go, EndKeep, EndStore };

// What the machine asks of its block: its pins, its period, sleeping, and the instructions on
// files, serial ports and sockets (126, 127, 176 to 183). The defaults answer as a block
// without pins, period or handle slots.
class OrvHost {
public:
    virtual ~OrvHost() = default;
    // Pin k (0 to 15) of the inputs u ('u'), the parameters p ('p') or the outputs y ('y');
    // null for any other.
    virtual _XAV* Pin(char, XLONG) { return nullptr; }
    // The period of the block's task in seconds; 0 or below when none is set.
    virtual double Period() { return 0.0; }
    // The frame the run belongs to, whose share the sleeps of all blocks of the task's run
    // take together (for a level task those of all tasks of the level's cycle): its length
    // and what has been slept in it, in nanoseconds. False outside a periodic run: the frame
    // is then the period, and only the run's own sleeps count.
    virtual bool RunFrame(XLARGE*, XLARGE*) { return false; }
    // Sleeps ms milliseconds (within the frame's share) in the block's thread and counts them
    // to the frame; false when the runtime stops its tasks (the sleep ends then, or does not
    // begin).
    virtual bool Sleep(XDWORD) { return true; }
    // Executes instruction op with operand word w; vm.pc is the address of the next
    // instruction. *pnResult receives the run's result when it ends.
    virtual OrvStep Extended(OrvVm& vm, bool, int, XDWORD, XSHORT* pnResult)
    {
        vm.pc -= 1;
        *pnResult = XR_NOT_IMPLEMENTED;
        return OrvStep::EndStore;
    }
    // Prints a message of the machine ("invalid address", "stack overflow", "invalid
    // instruction") with mask 0x1000 when the block traces.
    virtual void Trace(int, XLONG, XLONG) {}
};

// Instructions 100 to 188 but those of files, serial ports and sockets: OrvRun calls it with
// the registers in vm (pc the address of the next instruction).
template <bool Debug>
OrvStep OrvData(OrvVm& vm, int op, XDWORD w, XSHORT* pnResult);
extern template OrvStep OrvData<false>(OrvVm& vm, int op, XDWORD w, XSHORT* pnResult);
extern template OrvStep OrvData<true>(OrvVm& vm, int op, XDWORD w, XSHORT* pnResult);

// True for the instructions that the block's handle slots execute (OrvHost::Extended).
constexpr bool OrvIsSlotOp(int op) { return op == 126 || op == 127 || (op >= 176 && op <= 183); }
