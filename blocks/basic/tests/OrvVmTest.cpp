// The programmable block's machine on its own: every core instruction against a table of
// (program, stack before, result, stack after, registers), run by the plain and by the debug
// machine; the run loop's end and error conventions; the checks of the debug machine, each
// with a failing and a passing program; and the checks both machines make on programs from
// outside.
#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <utility>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "OrvAsm.h"
#include "platform/XRand.h"
#include "platform/XTimer.h"
#include "program/OrvVm.h"

namespace {

using orvtest::Assemble;

// A cell as the tests write it: a type word and the value bits (a Long's 32 bits, a Double's 64).
struct C {
    // Tests set the whole type word, quality bits included. 0x4040, for example, is a Long with
    // quality 0x40, so an expected cell can pin down the quality as well as the type.
    XWORD type;
    // A Long occupies the low 32 bits and the helpers leave the high half zero. Set copies all 8
    // bytes into a cell, so the value bytes of L(0) also read as the double 0.0.
    uint64_t bits;
};
// The cast through uint32_t stops sign extension: L(-1) holds 0x00000000FFFFFFFF, not 64 one bits.
C L(int32_t v) { return {kOrvLong, static_cast<uint32_t>(v)}; }
// The bits are copied, not converted, so a NaN or a negative zero reaches the cell exactly as
// written.
C D(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return {kOrvDouble, b};
}
// For cells that L and D cannot build: a Bool (0x1000), a Long with a quality, or a type word
// whose value bytes suit another type.
C Raw(XWORD type, uint64_t bits) { return {type, bits}; }

std::string Show(OrvCell c)
{
    char b[64];
    // Seventeen significant digits tell any two different doubles apart, so a failure message
    // shows even a difference in the last bit. Other types print the type word in hexadecimal and
    // the value as a Long.
    if (c.IsD())
        std::snprintf(b, sizeof(b), "D(%.17g)", c.D());
    else
        std::snprintf(b, sizeof(b), "%04X:%d", c.Type(), static_cast<int>(c.L()));
    return b;
}
// Builds a temporary cell with the type word at its start and the value from byte 4, the layout
// that Machine::Set writes. Expected and actual cells then go through the same formatter.
std::string Show(C c)
{
    XBYTE buf[12] = {};
    OrvCell x{buf};
    x.SetType(c.type);
    std::memcpy(buf + 4, &c.bits, 8);
    return Show(x);
}
// Equality here is of representation, not of number. The full type words must match, and a value
// other than a Long is compared as 8 raw bytes. A NaN therefore equals the same NaN, while 0.0 and
// -0.0 differ.
bool Same(OrvCell a, C b)
{
    if (a.Type() != b.type)
        return false;
    // The top four bits of the type word hold the type, so a Long with a quality, such as 0x4040,
    // takes this branch too. Only its 32 value bits count; whatever the machine left in the upper
    // four bytes of the cell is ignored.
    if ((b.type >> 12) == XAV_LONG)
        return static_cast<uint32_t>(a.L()) == static_cast<uint32_t>(b.bits);
    uint64_t x;
    std::memcpy(&x, a.p + 4, 8);
    return x == b.bits;
}

// The block as the machine sees it: 16 inputs, parameters and outputs, a period, a sleep
// (it moves the test's millisecond clock when one is given, and reports the runtime's stop
// of its tasks from the given sleep on).
struct TestHost : OrvHost {
    // Each array gets its own series of values, so that reading the wrong pin or the wrong array
    // shows up in the result: u[2] is 2.5, p[3] is -3 and y[15] is 115.
    _XAV u[16], p[16], y[16];
    // In seconds. A test changes it after building the machine and before the run; 0 means that
    // the task has no period.
    double period = 0.1;
    // Starts at -1 so that a sleep of 0 s can be told from no sleep at all.
    double slept = -1.0;   // the last sleep
    double sleptAll = 0.0;
    int sleeps = 0;
    // Points to a clock variable of the test, not owned. When it is null, sleeping moves no clock.
    double* pClockMs = nullptr;
    // With the default of -1 the stop never comes.
    int stopAt = -1;       // the sleep (counted from 1) during which the stop comes
    TestHost()
    {
        for (int i = 0; i < 16; ++i) {
            u[i] = p[i] = y[i] = _XAV{static_cast<XWORD>(kOrvDouble | XAVQ_GOOD), 0, {}};
            u[i].av.xDouble = i + 0.5;
            p[i].av.xDouble = -i;
            y[i].av.xDouble = 100 + i;
        }
    }
    _XAV* Pin(char c, XLONG k) override
    {
        // A null pointer is how the host says that a pin does not exist. The tables expect -507
        // for it, as for "inu 16" and "outy 16".
        if (k < 0 || k > 15)
            return nullptr;
        // A letter other than 'u' and 'p' selects the outputs.
        return c == 'u' ? &u[k] : c == 'p' ? &p[k] : &y[k];
    }
    double Period() override { return period; }
    // Records the sleep without waiting. The result tells the machine whether to go on: with
    // stopAt 3 the first two sleeps return true and the third returns false. The sleep that brings
    // the stop still counts in sleeps and sleptAll.
    bool Sleep(XDWORD ms) override
    {
        const double d = ms / 1000.0;
        slept = d;
        sleptAll += d;
        if (pClockMs != nullptr)
            *pClockMs += ms;
        ++sleeps;
        return stopAt < 0 || sleeps < stopAt;
    }
};

// The machine over memory of its own: a program, 32 stack cells, 32 heap cells, a host.
struct Machine {
    // The machine holds raw pointers to this host and to the three vectors below. A copied Machine
    // would still point into the original, so the tests build each one in place.
    TestHost host;
    // Tests may overwrite words after construction, but must not resize the vector: pProg and
    // nProg are taken once in the constructor.
    std::vector<XDWORD> prog;
    // Zero-filled, so cells that a case does not set have type word 0 and value 0.
    std::vector<XBYTE> stack = std::vector<XBYTE>(32 * kOrvCellSize);
    std::vector<XBYTE> heap = std::vector<XBYTE>(32 * kOrvCellSize);
    OrvVm vm;

    // The program at pc 8 with the given cells from S[1] upward (sp on the last).
    Machine(const std::string& text, const std::vector<C>& in, int level = 0)
    {
        // The .org fills words 0 to 7 with 0, the no-operation. Addresses below 8 are entries,
        // where a run ends, which is why the programs finish with "jmp 0".
        prog = Assemble(".org 8; " + text);
        vm.pProg = reinterpret_cast<XBYTE*>(prog.data());
        // Counted in words and including the eight entry words: the program "nop" gives 9, so pc 9
        // is already outside.
        vm.nProg = static_cast<XLONG>(prog.size());
        vm.pStack = stack.data();
        vm.nStack = 32;
        vm.pHeap = heap.data();
        vm.nHeap = 32;
        vm.nLevel = level;
        vm.pHost = &host;
        // The slice instruction measures from this time. A test with a manual clock must install
        // its hook before it builds the machine, or else set dStart itself.
        vm.dStart = CurrentTime();  // as the block starts a run
        vm.pc = 8;
        // Cell 0 is left out because a normal end overwrites it with a copy of the top.
        for (size_t i = 0; i < in.size(); ++i)
            Set(S(static_cast<XLONG>(i + 1)), in[i]);
        // The run loop refuses sp 0, so a case without cells still starts with sp 1, on a zeroed
        // cell.
        vm.sp = in.empty() ? 1 : static_cast<XLONG>(in.size());
    }
    // Writes the cell directly, past every check of the machine, so a test can place guards, Bools
    // and mismatched bytes that a program could not easily create.
    static void Set(OrvCell c, C v)
    {
        c.SetType(v.type);
        std::memcpy(c.p + 4, &v.bits, 8);
    }
    OrvCell S(XLONG i) const { return vm.S(i); }
    // The template argument picks the machine, while nLevel only sets how strict the debug one is.
    // Callers keep the two in step: level 0 with false, level 2 or 3 with true.
    XSHORT Run(bool bDebug) { return bDebug ? OrvRun<true>(vm) : OrvRun<false>(vm); }
};

// One case: the program (at address 8), the cells S[1].. before, the result, the cells S[1]..
// after, and sp and pc after the run (a normal end leaves pc 0).
struct Case {
    const char* name;
    const char* prog;
    // The last of these cells is the top of the stack when the run starts.
    std::vector<C> in;
    XSHORT result;
    // Compared cell by cell from S[1]. It may be longer than the final stack, to check cells left
    // above sp, or shorter; cells not listed are not compared.
    std::vector<C> out;
    XLONG sp;
    // A refused divide or a halt stays on its own instruction, so those cases give 8 here.
    XLONG pc = 0;
};

// The two ends of the Long range. Cases at these limits require wrapping: kMax + 1 gives kMin,
// kMin - 1 gives kMax, and kMin divided by -1 stays kMin.
const int32_t kMin = INT32_MIN, kMax = INT32_MAX;

// Correct programs: the plain and the debug machine (both levels) give these results.
const Case kCore[] = {
    // ---- arithmetic, with the mixed Long/Double rules
    {"add long", "add; jmp 0", {L(1), L(2)}, 0, {L(3)}, 1},
    {"add wraps", "add; jmp 0", {L(kMax), L(1)}, 0, {L(kMin)}, 1},
    {"add long double", "add; jmp 0", {L(1), D(0.5)}, 0, {D(1.5)}, 1},
    {"add double long", "add; jmp 0", {D(0.5), L(1)}, 0, {D(1.5)}, 1},
    {"sub", "sub; jmp 0", {L(5), L(7)}, 0, {L(-2)}, 1},
    {"sub wraps", "sub; jmp 0", {L(kMin), L(1)}, 0, {L(kMax)}, 1},
    {"mul wraps", "mul; jmp 0", {L(0x10000), L(0x10000)}, 0, {L(0)}, 1},
    {"mul double", "mul; jmp 0", {D(1.5), D(-2)}, 0, {D(-3)}, 1},
    {"div truncates", "div; jmp 0", {L(7), L(2)}, 0, {L(3)}, 1},
    {"div negative", "div; jmp 0", {L(-7), L(2)}, 0, {L(-3)}, 1},
    {"div min by -1 wraps", "div; jmp 0", {L(kMin), L(-1)}, 0, {L(kMin)}, 1},
    {"div double long", "div; jmp 0", {D(1), L(4)}, 0, {D(0.25)}, 1},
    {"div by long zero", "div; jmp 0", {L(1), L(0)}, XR_DIVISION_BY_ZERO, {L(1), L(0)}, 2, 8},
    {"div by double zero", "div; jmp 0", {D(1), D(0.0)}, XR_DIVISION_BY_ZERO, {D(1), D(0)}, 2, 8},
    {"mod sign of dividend", "mod; jmp 0", {L(-7), L(2)}, 0, {L(-1)}, 1},
    {"mod min by -1", "mod; jmp 0", {L(kMin), L(-1)}, 0, {L(0)}, 1},
    {"mod by zero", "mod; jmp 0", {L(5), L(0)}, XR_DIVISION_BY_ZERO, {L(5), L(0)}, 2, 8},
    {"neg long", "neg; jmp 0", {L(5)}, 0, {L(-5)}, 1},
    {"neg min wraps", "neg; jmp 0", {L(kMin)}, 0, {L(kMin)}, 1},
    {"neg double", "neg; jmp 0", {D(2)}, 0, {D(-2)}, 1},
    // ---- bitwise and shifts
    {"and", "and; jmp 0", {L(12), L(10)}, 0, {L(8)}, 1},
    {"or", "or; jmp 0", {L(12), L(10)}, 0, {L(14)}, 1},
    {"xor", "xor; jmp 0", {L(12), L(10)}, 0, {L(6)}, 1},
    {"not", "not; jmp 0", {L(0)}, 0, {L(-1)}, 1},
    {"shl 31", "shl; jmp 0", {L(1), L(31)}, 0, {L(kMin)}, 1},
    {"shl 40 gives 0", "shl; jmp 0", {L(1), L(40)}, 0, {L(0)}, 1},
    {"shl count masked to 8 bits", "shl; jmp 0", {L(1), L(0x101)}, 0, {L(2)}, 1},
    {"sar 1", "sar; jmp 0", {L(-8), L(1)}, 0, {L(-4)}, 1},
    {"sar 40 fills the sign", "sar; jmp 0", {L(-8), L(40)}, 0, {L(-1)}, 1},
    {"sar 40 of positive", "sar; jmp 0", {L(8), L(40)}, 0, {L(0)}, 1},
    {"shlk 4", "shlk 4; jmp 0", {L(1)}, 0, {L(16)}, 1},
    // ---- comparisons
    {"eq double long", "eq; jmp 0", {D(2.0), L(2)}, 0, {L(1)}, 1},
    {"eq long double", "eq; jmp 0", {L(2), D(2.0)}, 0, {L(1)}, 1},
    {"lt doubles", "lt; jmp 0", {D(1.5), D(2.5)}, 0, {L(1)}, 1},
    {"lt signed", "lt; jmp 0", {L(-1), L(1)}, 0, {L(1)}, 1},
    {"gt", "gt; jmp 0", {L(-1), L(1)}, 0, {L(0)}, 1},
    {"le equal", "le; jmp 0", {L(1), L(1)}, 0, {L(1)}, 1},
    {"ge", "ge; jmp 0", {L(0), L(1)}, 0, {L(0)}, 1},
    {"ne", "ne; jmp 0", {D(1), D(2)}, 0, {L(1)}, 1},
    {"ne nan", "ne; jmp 0", {D(NAN), D(NAN)}, 0, {L(1)}, 1},
    // ---- moves
    {"ld normalises", "ld 1; jmp 0", {L(5)}, 0, {L(5), L(5)}, 2},
    {"st pops", "st 1; jmp 0", {L(1), L(9)}, 0, {L(9)}, 1},
    {"strel", "strel -2; jmp 0", {L(1), L(2), L(3)}, 0, {L(3), L(2)}, 2},
    {"ldl0 stl0", "setlp0 1; ldl0 1; stl0 0; jmp 0", {L(1), L(2)}, 0, {L(2), L(2)}, 2},
    {"ldl1", "setlp1 2; ldl1 -1; jmp 0", {L(4), L(5)}, 0, {L(4), L(5), L(4)}, 3},
    {"swap", "swap; jmp 0", {L(1), D(2)}, 0, {D(2), L(1)}, 2},
    // ---- constants
    {"pushk", "pushk -5; jmp 0", {L(0)}, 0, {L(0), L(-5)}, 2},
    {"pushp", "pushp w; jmp 0; w: .word 0x12345678", {L(0)}, 0, {L(0), L(0x12345678)}, 2},
    {"pushpr", "pushpr w; jmp 0; w: .word -9", {L(0)}, 0, {L(0), L(-9)}, 2},
    {"pushd 1.0", "pushd w; jmp 0; w: .word 0x3FF00000; .word 0", {L(0)}, 0, {L(0), D(1.0)}, 2},
    {"pushdr", "pushdr w; jmp 0; w: .double -2.5", {L(0)}, 0, {L(0), D(-2.5)}, 2},
    // ---- increments
    {"inc long", "inc 1; jmp 0", {L(5)}, 0, {L(6)}, 1},
    {"inc double", "inc 1; jmp 0", {D(1.5)}, 0, {D(2.5)}, 1},
    {"dec wraps", "dec 1; jmp 0", {L(kMin)}, 0, {L(kMax)}, 1},
    {"incl0 double", "setlp0 1; incl0 0; jmp 0", {D(1)}, 0, {D(2)}, 1},
    {"decl0 long", "setlp0 1; decl0 1; jmp 0", {L(0), L(3)}, 0, {L(0), L(2)}, 2},
    // ---- registers
    {"setsp", "setsp 3; jmp 0", {L(1), L(2), L(3)}, 0, {L(1), L(2), L(3)}, 3},
    {"addsp", "addsp -1; jmp 0", {L(1), L(2)}, 0, {L(1)}, 1},
    {"topsp low 16 bits", "pushp w; topsp; jmp 0; w: .word 0x00010002", {L(7)}, 0, {L(7), L(0x10002)}, 2},
    {"pushsp", "pushsp; jmp 0", {L(1)}, 0, {L(1), L(1)}, 2},
    {"pushpc", "pushpc; jmp 0", {L(1)}, 0, {L(1), L(9)}, 2},
    {"poplp0 pushlp0", "pushk 7; poplp0; pushlp0; jmp 0", {L(1)}, 0, {L(1), L(7)}, 2},
    {"popep1 pushep1", "pushk 3; popep1; addep1 2; pushep1; jmp 0", {L(1)}, 0, {L(1), L(5)}, 2},
    // ---- transfers
    {"call and return", "call f; jmp 0; f: pushk 3; swap; ret", {L(1)}, 0, {L(1), L(3)}, 2},
    {"return to an entry ends", "pushp w; ret; nop; w: .word 0x00010003", {L(1)}, 0, {L(1)}, 1},
    {"jz taken", "jz t; pushk 1; jmp 0; t: pushk 2; jmp 0", {L(9), L(0)}, 0, {L(9), L(2)}, 2},
    {"jz not taken", "jz t; pushk 1; jmp 0; t: pushk 2; jmp 0", {L(9), L(4)}, 0, {L(9), L(1)}, 2},
    {"jnz double", "jnz t; pushk 1; jmp 0; t: pushk 2; jmp 0", {L(9), D(0.5)}, 0, {L(9), L(2)}, 2},
    {"jrz taken", "jrz t; pushk 1; jmp 0; t: pushk 2; jmp 0", {L(9), D(0.0)}, 0, {L(9), L(2)}, 2},
    {"jrnz not taken", "jrnz t; pushk 1; jmp 0; t: pushk 2; jmp 0", {L(9), L(0)}, 0, {L(9), L(1)}, 2},
    {"jr back and forth", "jr a; b: jmp 0; a: pushk 4; jr b", {L(1)}, 0, {L(1), L(4)}, 2},
    {"jmpt full address", "pushk t; jmpt; t: pushk 6; jmp 0", {L(1)}, 0, {L(1), L(6)}, 2},
    {"jump to an entry ends", "pushk 1; jmp 5", {L(1)}, 0, {L(1), L(1)}, 2},
    {"halt", "halt -200", {L(1), L(2)}, -200, {L(1), L(2)}, 2, 8},
};

// The parameter is the checking level, so every TEST_P of this fixture runs once per level and its
// table must hold for the plain and the debug machine alike.
class OrvCoreTable : public ::testing::TestWithParam<int> {};

TEST_P(OrvCoreTable, EveryCase)
{
    const bool bDebug = GetParam() > 0;
    // Two rows traced: "strel -2" with cells 1, 2, 3 and sp 3 pops the 3 and stores it in S[3 -
    // 2], leaving 3, 2 and sp 2. "shl" with count 0x101 uses only the low 8 bits, 1, and gives 2,
    // whereas count 40 shifts everything out and gives 0.
    for (const Case& c : kCore) {
        SCOPED_TRACE(c.name);
        // A new machine for each case, so no register, cell or host state carries over from the
        // one before.
        Machine m(c.prog, c.in, GetParam());
        EXPECT_EQ(m.Run(bDebug), c.result);
        EXPECT_EQ(m.vm.sp, c.sp);
        // Most rows end at an entry and so expect 0. The rows with a zero divisor show that the
        // failed divide keeps both operands, sp 2 and pc 8.
        EXPECT_EQ(m.vm.pc, c.pc);
        for (size_t i = 0; i < c.out.size(); ++i)
            EXPECT_TRUE(Same(m.S(static_cast<XLONG>(i + 1)), c.out[i]))
                << "S[" << i + 1 << "] " << Show(m.S(static_cast<XLONG>(i + 1))) << " expected "
                << Show(c.out[i]);
        if (c.result == XR_OK) {  // a normal end leaves a copy of the top in cell 0
            // All bytes of the cell are compared, not only its type and value.
            EXPECT_EQ(std::memcmp(m.S(0).p, m.S(m.vm.sp).p, kOrvCellSize), 0);
        }
        // A halt also leaves its code in cell 0, where a normal end would put the copy of the top.
        if (c.result == -200) {
            EXPECT_EQ(m.S(0).L(), -200);
        }
    }
}

// Level 0: the plain machine; 2 and 3: the debug machine.
INSTANTIATE_TEST_SUITE_P(Machines, OrvCoreTable, ::testing::Values(0, 2, 3));

// The plain machine reads cells of other types by the value rules, where the debug machine
// refuses them (-505).
TEST(OrvMachine, OtherCellTypesInThePlainMachine)
{
    const C b1 = Raw(0x1000, 1);  // a Bool true: its value bytes as a double are not 0
    // Value rules worth tracing: the low 32 bits of 1.0 are 0, so -1 "and" 1.0 gives 0. The
    // divisor with only bit 40 set is nonzero as a double but 0 as a Long, and the division is
    // refused by its Long value. Loads through "ld" rewrite a Bool's type word to 0x4000, while
    // "ldrel" copies it unchanged.
    const Case cases[] = {
        {"ld normalises a Bool", "ld 1; jmp 0", {b1}, 0, {b1, Raw(0x4000, 1)}, 2},
        {"ldrel keeps a Bool", "ldrel 0; jmp 0", {b1}, 0, {b1, b1}, 2},
        {"stl1 normalises the new top", "setlp1 1; stl1 2; jmp 0", {b1, L(7)}, 0,
         {Raw(0x4000, 1), L(7), L(7)}, 1},
        {"eq with a Bool second", "eq; jmp 0", {b1, L(1)}, 0, {Raw(0x4000, 0)}, 1},
        {"and of long and double", "and; jmp 0", {L(-1), D(1.0)}, 0, {L(0)}, 1},
        {"jnz takes a Bool's bytes", "jnz t; pushk 1; jmp 0; t: pushk 2; jmp 0", {L(0), b1}, 0,
         {L(0), L(2)}, 2},
        {"div integer zero under double bytes", "div; jmp 0", {L(1), Raw(0x1000, 1ull << 40)},
         XR_DIVISION_BY_ZERO, {}, 2, 8},
        {"shlk 40 gives 0", "shlk 40; jmp 0", {L(1)}, 0, {L(0)}, 1},
        {"inc 0", "inc 0; jmp 0", {L(1)}, 0, {L(1)}, 1},
        {"decl0 on a Double", "setlp0 1; decl0 0; jmp 0", {D(1)}, 0, {D(0)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Level 0, since the debug machine would refuse these operand types. The pc column is not
        // compared in this test.
        Machine m(c.prog, c.in);
        EXPECT_EQ(m.Run(false), c.result);
        EXPECT_EQ(m.vm.sp, c.sp);
        for (size_t i = 0; i < c.out.size(); ++i)
            EXPECT_TRUE(Same(m.S(static_cast<XLONG>(i + 1)), c.out[i]))
                << "S[" << i + 1 << "] " << Show(m.S(static_cast<XLONG>(i + 1)));
    }
}

TEST(OrvMachine, HeapStores)
{
    // Each store adds its operand to a base register and pops the top. The first puts 2.0 in heap
    // cell 3 + 1 = 4, the second puts 8 in cell 30 + 1 = 31, the last of the 32. Two pops bring sp
    // from 3 to 1.
    Machine m("setep0 3; ste0 1; setep1 30; ste1 1; jmp 0", {L(0), L(8), D(2)});
    EXPECT_EQ(m.Run(false), XR_OK);
    EXPECT_TRUE(Same(m.vm.H(4), D(2)));
    EXPECT_TRUE(Same(m.vm.H(31), L(8)));
    EXPECT_EQ(m.vm.sp, 1);
}

// The run loop: entry and end conventions and the refusals before each fetch.
TEST(OrvMachine, RunLoopConventions)
{
    struct Loop {
        const char* name;
        const char* prog;
        // The start registers. They replace the pc 8 and sp 1 that the constructor sets.
        XLONG pc0, sp0;
        XSHORT result;
        XLONG pc, sp;
    };
    // With 32 cells an instruction may start with sp from 1 to 30. The bound of 30 leaves room
    // above the top, so 31 is refused even before a "nop". "setsp 40" does change sp, and the
    // refusal leaves pc 9 and sp 40 in both machines, although the debug machine refuses it in the
    // instruction itself.
    const Loop cases[] = {
        {"no-operation at an entry ends at once", "", 0, 1, 0, 0, 1},
        {"sp 0 refused", "nop", 8, 0, XR_NUM_STACK_OVERFLOW, 8, 0},
        {"sp at count - 1 refused", "nop", 8, 31, XR_NUM_STACK_OVERFLOW, 8, 31},
        {"sp at count - 2 accepted", "nop; jmp 0", 8, 30, 0, 0, 30},
        {"pc at the word count refused", "nop", 9, 1, XR_NUM_ADDRESS, 9, 1},
        {"negative pc refused", "nop", -1, 1, XR_NUM_ADDRESS, -1, 1},
        {"opcode 0xFFFF", ".op 0xFFFF 0", 8, 1, XR_NUM_INSTRUCTION, 8, 1},
        {"opcode 200", ".op 200 0", 8, 1, XR_NUM_INSTRUCTION, 8, 1},
        {"undefined opcode 7", ".op 7 0", 8, 1, XR_NUM_INSTRUCTION, 8, 1},
        {"undefined opcode 181", ".op 181 0", 8, 1, XR_NUM_INSTRUCTION, 8, 1},
        {"sp set beyond the stack", "setsp 40; jmp 0", 8, 1, XR_NUM_STACK_OVERFLOW, 9, 40},
        {"endless loop stopped", "l: jmp l", 8, 1, XR_TIMEOUT, 8, 1},
        {"halt 5", "halt 5", 8, 1, 5, 8, 1},
    };
    for (const Loop& c : cases) {
        // Both machines must agree on result, pc and sp, so a change to the loop of one has to be
        // matched in the other.
        for (bool bDebug : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bDebug ? " (debug)" : ""));
            Machine m(c.prog, {L(0)}, bDebug ? 2 : 0);
            // Must come after construction, which sets both registers to their usual start.
            m.vm.pc = c.pc0;
            m.vm.sp = c.sp0;
            EXPECT_EQ(m.Run(bDebug), c.result);
            EXPECT_EQ(m.vm.pc, c.pc);
            EXPECT_EQ(m.vm.sp, c.sp);
        }
    }
}

// A run that ends (an instruction below address 8) with sp outside the stack is refused
// instead of copying a cell from outside.
TEST(OrvMachine, RunEndWithStackPointerOutside)
{
    for (bool bDebug : {false, true}) {
        Machine m("", {L(0)}, bDebug ? 2 : 0);
        // Written into the vector because the program text starts at address 8 and cannot reach an
        // entry word. Opcode 32 is the "setsp" of the tables.
        m.prog[6] = orvtest::Word(32, 40);  // setsp 40 at an entry address
        m.vm.pc = 6;
        // The end of a run copies the top into cell 0. With sp 40 of 32 cells that copy would read
        // beyond the stack, so the sp check has to come first.
        EXPECT_EQ(m.Run(bDebug), XR_NUM_STACK_OVERFLOW);
        EXPECT_EQ(m.vm.sp, 40);
    }
}

TEST(OrvMachine, ProgramInRingModeHasNoWords)
{
    std::vector<XDWORD> words(8, 0);
    // Eight words of 4 bytes fill the 32 bytes exactly. With the tail at 0 the head is the used
    // length, which gives 32 / 4 = 8 elements.
    _XABV a{};
    a.nElemSize = 4;
    a.lByteSize = 32;
    a.pData = reinterpret_cast<XBYTE*>(words.data());
    a.lHead = 32;
    a.lTail = 0;
    EXPECT_EQ(OrvArrCount(&a, 4), 8);
    // A tail other than 0 marks ring mode. The elements then no longer begin at the start of the
    // data, so the count is refused with -1 and not taken from the head alone.
    a.lTail = 4;
    EXPECT_EQ(OrvArrCount(&a, 4), -1);
    // Back to the valid state, so that the next refusal comes from the element size alone.
    a.lTail = 0;
    EXPECT_EQ(OrvArrCount(&a, kOrvCellSize), -1);  // another element size
    a.lHead = 40;
    EXPECT_EQ(OrvArrCount(&a, 4), -1);  // used length beyond the data
}

// Every index a program names is checked in both machines: a wrong one ends the run with
// -507 (cells) or -504 (program words), the registers stored, nothing outside touched.
TEST(OrvMachine, OutsideIndexesRefusedByBothMachines)
{
    struct Bad {
        const char* prog;
        XSHORT result;
    };
    // The sum of base and operand is what counts: "setlp0 30; ldl0 5" names cell 35 of 32. Setting
    // and adding 32767 and then using offset 1 gives 65535, which must not turn into a valid
    // index. "pushd 9" fails because its program has only words 0 to 8.
    const Bad cases[] = {
        {"st -1", XR_NUM_OVERFLOW},        {"st 32", XR_NUM_OVERFLOW},
        {"strel 40", XR_NUM_OVERFLOW},     {"setlp0 -100; stl0 0", XR_NUM_OVERFLOW},
        {"setlp1 32000; stl1 0", XR_NUM_OVERFLOW},
        {"ste0 32", XR_NUM_OVERFLOW},      {"setep1 -1; ste1 0", XR_NUM_OVERFLOW},
        {"ld -1", XR_NUM_OVERFLOW},        {"ldrel -5", XR_NUM_OVERFLOW},
        {"setlp0 30; ldl0 5", XR_NUM_OVERFLOW},
        {"ldl1 -3", XR_NUM_OVERFLOW},      {"dec 32", XR_NUM_OVERFLOW},
        {"setlp0 32767; addlp0 32767; incl0 1", XR_NUM_OVERFLOW},
        {"pushp -1", XR_NUM_ADDRESS},      {"pushp 100", XR_NUM_ADDRESS},
        {"pushpr 100", XR_NUM_ADDRESS},    {"pushd 9", XR_NUM_ADDRESS},
        {"pushdr -20", XR_NUM_ADDRESS},
    };
    for (const Bad& c : cases) {
        for (bool bDebug : {false, true}) {
            SCOPED_TRACE(std::string(c.prog) + (bDebug ? " (debug)" : ""));
            Machine m(c.prog, {L(1), L(2)}, bDebug ? 2 : 0);
            // Taken after the constructor has set the cells and before the run, so the comparison
            // covers the starting operands too.
            const std::vector<XBYTE> before = m.stack;
            const XSHORT r = m.Run(bDebug);
            EXPECT_EQ(r, c.result);
            // A refused instruction must leave every byte of the stack as it was; this also
            // catches a store made before the index is checked.
            EXPECT_EQ(m.stack, before);
        }
    }
}

// The debug machine's checks: each program fails in the debug machine with the code shown,
// and a corrected program (or the plain machine, where it computes) passes.
TEST(OrvMachine, DebugChecks)
{
    // The guard and the not-initialised mark are ordinary Doubles recognised by their value. A
    // program can therefore create a guard itself, as the heap case does by storing -2e300 and
    // then storing over it.
    const C guard = D(kOrvGuard), uninit = D(kOrvNotInit), b1 = Raw(0x1000, 1);
    struct Check {
        const char* name;
        const char* bad;
        // Many rows use "swap; swap" here: it leaves the operands as they were, which shows that
        // the cells alone do not fail, only the instruction under test.
        const char* good;  // the same with a correct operand
        std::vector<C> in;
        // Two rows use level 3, which also compares indexes with sp. With sp 2, "ld 3" reads above
        // the top, and "st 2" would put the popped value above the new top of 1.
        int level;
        XSHORT result;
    };
    // Targets of conditional jumps are checked when the jump is taken: "pushk 0; jz 900" fails,
    // while "pushk 1; jz 900" goes on to the next instruction. Targets of plain jumps and calls
    // are checked at once.
    const Check cases[] = {
        {"store below the top at level 3", "st 2; jmp 0", "st 1; jmp 0", {L(1), L(2)}, 3, XR_NUM_OVERFLOW},
        {"store over a guard", "st 1; jmp 0", "st 2; jmp 0", {guard, L(0), L(2)}, 2, XR_NUM_RANGE},
        {"heap store over a guard", "pushd g; ste0 0; ste0 0; jmp 0; g: .double -2e300",
         "pushd g; ste0 0; jmp 0; g: .double -2e300", {L(1)}, 2, XR_NUM_RANGE},
        {"load of a not-initialised cell", "ld 2; jmp 0", "ld 1; jmp 0", {L(1), uninit}, 2,
         XR_NUM_NOT_INITIALIZED},
        {"load of a guard", "ld 2; jmp 0", "ld 1; jmp 0", {L(1), guard}, 2, XR_NUM_RANGE},
        {"load above the top at level 3", "ld 3; jmp 0", "ld 2; jmp 0", {L(1), L(2)}, 3, XR_NUM_OVERFLOW},
        {"pushd above 32767", "pushd 40000; jmp 0", "pushd w; jmp 0; w: .double 1", {L(1)}, 2, XR_NUM_ADDRESS},
        {"inc of cell 0", "inc 0; jmp 0", "inc 1; jmp 0", {L(1)}, 2, XR_NUM_OVERFLOW},
        {"decl0 of a Double", "setlp0 1; decl0 0; jmp 0", "setlp0 1; incl0 0; jmp 0", {D(1)}, 2, XR_NUM_TYPE},
        {"setsp past the stack", "setsp 32; jmp 0", "setsp 2; jmp 0", {L(1), L(2)}, 2, XR_NUM_STACK_OVERFLOW},
        {"addsp past the stack", "addsp 40; jmp 0", "addsp 1; jmp 0", {L(1), L(2)}, 2, XR_NUM_STACK_OVERFLOW},
        {"topsp of a Double", "topsp; jmp 0", "pop: setsp 1; jmp 0", {L(1), D(1)}, 2, XR_NUM_TYPE},
        {"ret of a Double", "ret", "pushk 1; ret", {D(1)}, 2, XR_NUM_TYPE},
        {"poplp0 of a Bool", "poplp0; jmp 0", "pushk 1; poplp0; jmp 0", {b1}, 2, XR_NUM_TYPE},
        {"add of a Bool", "add; jmp 0", "swap; swap; jmp 0", {b1, L(1)}, 2, XR_NUM_TYPE},
        {"div of a Bool", "div; jmp 0", "swap; swap; jmp 0", {b1, L(1)}, 2, XR_NUM_TYPE},
        {"mod of a Double", "mod; jmp 0", "swap; swap; jmp 0", {D(5), L(2)}, 2, XR_NUM_TYPE},
        {"neg of a Bool", "neg; jmp 0", "swap; swap; jmp 0", {L(1), b1}, 2, XR_NUM_TYPE},
        {"and of a Double", "and; jmp 0", "add; jmp 0", {L(-1), D(1)}, 2, XR_NUM_TYPE},
        {"not of a Double", "not; jmp 0", "neg; jmp 0", {D(1)}, 2, XR_NUM_TYPE},
        {"lt of a Bool", "lt; jmp 0", "swap; swap; jmp 0", {b1, L(1)}, 2, XR_NUM_TYPE},
        {"call beyond the program", "call 500", "call f; jmp 0; f: ret", {L(1)}, 2, XR_NUM_ADDRESS},
        {"jmpt of a Double", "jmpt", "pushk 0; jmpt", {D(0)}, 2, XR_NUM_TYPE},
        {"jmpt beyond the program", "pushk 900; jmpt", "pushk 10; jmpt; jmp 0", {L(1)}, 2, XR_NUM_ADDRESS},
        {"jmp above 32767", "jmp 40000", "jmp 0", {L(1)}, 2, XR_NUM_ADDRESS},
        {"jz of a Bool", "jz 0", "pushk 0; jz 0", {b1}, 2, XR_NUM_TYPE},
        {"jz taken beyond the program", "pushk 0; jz 900", "pushk 1; jz 900; jmp 0", {L(1)}, 2, XR_NUM_ADDRESS},
        {"jnz taken beyond the program", "pushk 1; jnz 900", "pushk 0; jnz 900; jmp 0", {L(1)}, 2, XR_NUM_ADDRESS},
        {"jr beyond the program", "jr 900", "jr 0; jmp 0", {L(1)}, 2, XR_NUM_ADDRESS},
        {"jrnz taken beyond the program", "pushk 1; jrnz -100", "pushk 0; jrnz -100; jmp 0", {L(1)}, 2,
         XR_NUM_ADDRESS},
        {"shl of a Double", "shl; jmp 0", "swap; swap; jmp 0", {L(1), D(2)}, 2, XR_NUM_TYPE},
        {"shlk 40", "shlk 40; jmp 0", "shlk 31; jmp 0", {L(1)}, 2, XR_NUM_INSTRUCTION},
        {"shlk of a Double", "shlk 1; jmp 0", "neg; jmp 0", {D(1)}, 2, XR_NUM_TYPE},
    };
    for (const Check& c : cases) {
        SCOPED_TRACE(c.name);
        // Both programs start from the same cells at the same level, so the difference in result
        // comes from the program text.
        Machine bad(c.bad, c.in, c.level);
        EXPECT_EQ(bad.Run(true), c.result);
        Machine good(c.good, c.in, c.level);
        EXPECT_EQ(good.Run(true), XR_OK);
    }
}

// Failed checks store the working sp and the address of the next instruction; a zero divisor
// is tested before the operand types and keeps pc on the divide.
TEST(OrvMachine, DebugStoresTheRegisters)
{
    // The "nop" puts the failing "add" at address 9, so the expected pc 10 is clearly the next
    // instruction and not the start. The operands are not popped and sp stays 2.
    Machine a("nop; add; jmp 0", {Raw(0x1000, 1), L(2)}, 2);
    EXPECT_EQ(a.Run(true), XR_NUM_TYPE);
    EXPECT_EQ(a.vm.pc, 10);
    EXPECT_EQ(a.vm.sp, 2);
    // The first operand is a Bool, which alone would give the type error. Getting the division
    // error shows which test comes first.
    Machine b("div; jmp 0", {Raw(0x1000, 1), L(0)}, 2);
    EXPECT_EQ(b.Run(true), XR_DIVISION_BY_ZERO);
    EXPECT_EQ(b.vm.pc, 8);
    Machine c("call 500", {L(1)}, 2);  // the return address is pushed before the refusal
    EXPECT_EQ(c.Run(true), XR_NUM_ADDRESS);
    EXPECT_EQ(c.vm.sp, 2);
    EXPECT_EQ(c.S(2).L(), 9);
    // The refused value itself is stored in sp, so the caller sees 40 and not the last valid
    // position.
    Machine d("setsp 40; jmp 0", {L(1)}, 2);
    EXPECT_EQ(d.Run(true), XR_NUM_STACK_OVERFLOW);
    EXPECT_EQ(d.vm.sp, 40);
    EXPECT_EQ(d.vm.pc, 9);
}

// The assembler the tests rely on: mnemonics, labels, relative operands, constants.
TEST(OrvAssembler, Words)
{
    // A word is the opcode in the high 16 bits and the operand in the low 16. Labels may be used
    // before they are defined: "call f" at word 0 already holds 4, the address that the .org gives
    // to f.
    const std::vector<XDWORD> w =
        Assemble("call f; .org 4; f: pushk -1; jr f; .double 1.0; .op 200 7; jz f");
    // The "jr f" at word 5 counts from the word after it: 4 - 6 = -2, stored as 0xFFFE. "jz f"
    // holds the absolute 4. A .double takes two words, the high half first, and tests that patch
    // doubles into a program rely on this order.
    const std::vector<XDWORD> expect = {0x00500004, 0, 0, 0, 0x0010FFFF, 0x0055FFFE,
                                        0x3FF00000, 0x00000000, 0x00C80007, 0x00530004};
    EXPECT_EQ(w, expect);
    // Three kinds of mistake must throw: an unknown mnemonic, a label that is not defined and an
    // operand on an instruction that takes none. Otherwise a typing error in a table could pass as
    // a machine result.
    EXPECT_THROW(Assemble("bogus"), std::runtime_error);
    EXPECT_THROW(Assemble("jmp nowhere"), std::runtime_error);
    EXPECT_THROW(Assemble("add 1"), std::runtime_error);
}


// ---- Data, pin, time and mathematics instructions ------------------------------------------

// Correct programs over the instructions beyond the core: the same in both machines.
const Case kData[] = {
    {"sark 1", "sark 1; jmp 0", {L(-8)}, 0, {L(-4)}, 1},
    {"cvt to Double", "cvt 0x8000; jmp 0", {L(3)}, 0, {D(3)}, 1},
    {"cvt to Double of a Double", "cvt 0x8000; jmp 0", {D(2.5)}, 0, {D(2.5)}, 1},
    {"cvt to Long truncates", "cvt 0x4000; jmp 0", {D(-2.7)}, 0, {L(-2)}, 1},
    {"cvt to Long saturates", "cvt 0x4000; jmp 0", {D(1e20)}, 0, {L(kMax)}, 1},
    {"cvt to Long of NaN", "cvt 0x4000; jmp 0", {D(NAN)}, 0, {L(0)}, 1},
    {"cvt to Bool small", "cvt 0x1000; jmp 0", {D(1e-6)}, 0, {L(0)}, 1},
    {"cvt to Bool negative", "cvt 0x1000; jmp 0", {D(-2e-6)}, 0, {L(1)}, 1},
    {"cvt to Bool of a Long", "cvt 0x1000; jmp 0", {L(-3)}, 0, {L(1)}, 1},
    {"blds", "pushk 2; pushk 1; blds; jmp 0", {D(1), D(2)}, 0, {D(1), D(2), D(1), D(2)}, 4},
    {"bldh", "pushk 5; ste0 2; pushk 1; pushk 2; bldh; jmp 0", {L(0)}, 0, {L(0), L(5)}, 2},
    {"pconl", "pushk 2; pushk w; pconl; jmp 0; w: .word 7; .word 0; .word 9; .word 0", {L(0)}, 0,
     {L(0), L(7), L(9)}, 3},
    {"pcond", "pushk 2; pushk w; pcond; jmp 0; w: .word -7; .word 0; .word 9; .word 0", {L(0)}, 0,
     {L(0), D(-7), D(9)}, 3},
    {"bcopy", "pushk 2; pushk 1; pushk 5; bcopy; jmp 0", {D(1), D(2)}, 0, {D(1), D(2), L(2), L(1), D(1), D(2)},
     2},
    {"rep 3", "rep 3; jmp 0", {L(0), L(4)}, 0, {L(0), L(4), L(4), L(4)}, 4},
    {"rep 1", "rep 1; jmp 0", {L(0), L(4)}, 0, {L(0), L(4)}, 2},
    {"fill", "pushk 2; pushd v; pushk 5; fill; jmp 0; v: .double 0.5", {L(0)}, 0,
     {L(0), L(2), D(0.5), L(5), D(0.5), D(0.5)}, 1},
    {"inu", "inu 2; jmp 0", {L(0)}, 0, {L(0), D(2.5)}, 2},
    {"inp", "inp 3; jmp 0", {L(0)}, 0, {L(0), D(-3)}, 2},
    {"iny", "iny 15; jmp 0", {L(0)}, 0, {L(0), D(115)}, 2},
    {"getq of an input", "getq 2; jmp 0", {L(0)}, 0, {L(0), L(0xC0)}, 2},
    {"getq of S[lp0]", "setlp0 1; getq 64; jmp 0", {Raw(0x4040, 0)}, 0, {Raw(0x4040, 0), L(0x40)}, 2},
    {"qprop", "qprop 2; jmp 0", {L(0), L(0xC0), L(0x40)}, 0, {L(0), L(0x40)}, 2},
    {"iabs", "iabs; jmp 0", {L(-5)}, 0, {L(5)}, 1},
    {"iabs min", "iabs; jmp 0", {L(kMin)}, 0, {L(kMin)}, 1},
    {"frexp", "frexp; jmp 0", {D(8)}, 0, {D(0.5), L(4)}, 2},
    {"ldexp", "ldexp; jmp 0", {D(0.75), L(3)}, 0, {D(6)}, 1},
    {"minn 3", "minn 3; jmp 0", {D(0), D(4), D(1), D(7)}, 0, {D(0), D(1)}, 2},
    {"maxn 3", "maxn 3; jmp 0", {D(0), D(4), D(1), D(7)}, 0, {D(0), D(7)}, 2},
    {"sumn 3", "sumn 3; jmp 0", {D(0), D(4), D(1), D(7)}, 0, {D(0), D(12)}, 2},
    {"polyn 3", "polyn 3; jmp 0", {D(0), D(1), D(2), D(3), D(2)}, 0, {D(0), D(17)}, 2},
    {"amin", "pushk 1; pushk 3; amin; jmp 0", {D(5), D(3), D(9)}, 0, {D(5), D(3), D(9), D(3)}, 4},
    {"amax", "pushk 1; pushk 3; amax; jmp 0", {D(5), D(3), D(9)}, 0, {D(5), D(3), D(9), D(9)}, 4},
    {"asum", "pushk 1; pushk 3; asum; jmp 0", {D(5), D(3), D(9)}, 0, {D(5), D(3), D(9), D(17)}, 4},
    {"apoly", "pushk 1; pushd x; pushk 3; apoly; jmp 0; x: .double 2", {D(1), D(2), D(3)}, 0,
     {D(1), D(2), D(3), D(17)}, 4},
    {"dot", "pushk 3; pushk 1; pushk 2; dot; jmp 0", {D(1), D(2), D(3), D(4)}, 0,
     {D(1), D(2), D(3), D(4), D(11)}, 5},
    {"conv", "pushk 3; pushk 1; pushk 2; conv; jmp 0", {D(1), D(2), D(3), D(4)}, 0,
     {D(1), D(2), D(3), D(4), D(10)}, 5},
    {"sdot", "pushk 1; pushk 2; pushk 2; pushk 1; pushk 2; sdot; jmp 0", {D(1), D(2), D(3), D(4)}, 0,
     {D(1), D(2), D(3), D(4), D(11)}, 5},
    {"rsv", "rsv; jmp 0", {L(0), L(0), L(1), L(2), L(3), L(4), L(5), L(6)}, 0, {L(0), L(0), L(-105)}, 3},
    {"nops", "nop119; nop184; nop185; jmp 0", {L(1)}, 0, {L(1)}, 1},
};

// Shares the fixture with the core table, so these rows also run at levels 0, 2 and 3. The pc
// column is not compared here.
TEST_P(OrvCoreTable, DataInstructions)
{
    const bool bDebug = GetParam() > 0;
    // In the "bcopy" row three pushes raise sp from 2 to 5 and are popped again, then cells 1 and
    // 2 are copied to 5 and 6; cells 3 and 4 keep the old operands, which is why the row lists six
    // cells. "polyn 3" takes coefficients in ascending order: 1 + 2*2 + 3*4 = 17. "conv" runs the
    // second array backwards: 1*4 + 2*3 = 10, where "dot" gives 1*3 + 2*4 = 11.
    for (const Case& c : kData) {
        SCOPED_TRACE(c.name);
        Machine m(c.prog, c.in, GetParam());
        EXPECT_EQ(m.Run(bDebug), c.result);
        EXPECT_EQ(m.vm.sp, c.sp);
        for (size_t i = 0; i < c.out.size(); ++i)
            EXPECT_TRUE(Same(m.S(static_cast<XLONG>(i + 1)), c.out[i]))
                << "S[" << i + 1 << "] " << Show(m.S(static_cast<XLONG>(i + 1))) << " expected "
                << Show(c.out[i]);
    }
}

// The mathematical instructions give what <cmath> gives, NaN and infinities included.
TEST_P(OrvCoreTable, MathematicsAgainstTheLibrary)
{
    const bool bDebug = GetParam() > 0;
    struct Fn {
        const char* op;
        // The pointer type selects the double overload of each <cmath> function.
        double (*f)(double);
    };
    const Fn unary[] = {{"atan", std::atan}, {"sin", std::sin},   {"cos", std::cos},   {"exp", std::exp},
                        {"log", std::log},   {"sqrt", std::sqrt}, {"acos", std::acos}, {"asin", std::asin},
                        {"fabs", std::fabs}, {"sinh", std::sinh}, {"cosh", std::cosh}, {"tan", std::tan},
                        {"tanh", std::tanh}, {"ceil", std::ceil}, {"floor", std::floor}};
    for (const Fn& f : unary) {
        // The values reach the edges of the functions: -1.5 is outside the domain of log, sqrt,
        // asin and acos, 1000 overflows exp, sinh and cosh to infinity, and -0.0 makes log return
        // minus infinity.
        for (double x : {0.5, -1.5, 2.0, 1000.0, -0.0}) {
            SCOPED_TRACE(std::string(f.op) + " " + std::to_string(x));
            Machine m(std::string(f.op) + "; jmp 0", {D(x)}, GetParam());
            EXPECT_EQ(m.Run(bDebug), XR_OK);
            const double want = f.f(x), got = m.S(1).D();
            // NaN is not equal to itself, so it needs its own test. Other results must match
            // exactly, without tolerance, but == does not tell 0.0 from -0.0.
            EXPECT_TRUE(std::isnan(want) ? std::isnan(got) : got == want) << got << " " << want;
        }
    }
    struct Fn2 {
        const char* op;
        double (*f)(double, double);
    };
    const Fn2 binary[] = {{"pow", std::pow}, {"atan2", std::atan2}, {"fmod", std::fmod}};
    for (const Fn2& f : binary) {
        // S[1] is the first argument and S[2] the second. The pairs give a plain case (2 to the
        // power 10 is 1024), a NaN from a negative base with a fractional exponent, and a NaN from
        // fmod by zero.
        for (auto [a, b] : {std::pair{2.0, 10.0}, {-8.0, 1.0 / 3}, {5.5, 0.0}, {-1.0, -2.0}}) {
            SCOPED_TRACE(f.op);
            Machine m(std::string(f.op) + "; jmp 0", {D(a), D(b)}, GetParam());
            EXPECT_EQ(m.Run(bDebug), XR_OK);
            const double want = f.f(a, b), got = m.S(1).D();
            EXPECT_TRUE(std::isnan(want) ? std::isnan(got) : got == want) << got << " " << want;
        }
    }
}

// The plain machine reads operands by their value bytes whatever their type words.
TEST(OrvMachine, DataInstructionsInThePlainMachine)
{
    // The "sin" row shows that only the value bytes are replaced: the 8 zero bytes of L(0) read as
    // 0.0, sin gives 0.0, and the cell keeps the type word of a Long. Counts too small for an
    // operation are raised: "minn 1" and "qprop 1" still combine two cells.
    const Case cases[] = {
        {"sark 40 negative", "sark 40; jmp 0", {L(-8)}, 0, {L(-1)}, 1},
        {"sark 40 positive", "sark 40; jmp 0", {L(8)}, 0, {L(0)}, 1},
        {"sin of a Long's bytes", "sin; jmp 0", {L(0)}, 0, {Raw(kOrvLong, 0)}, 1},
        {"qprop 1 combines two", "qprop 1; jmp 0", {L(0xC0), L(0x40)}, 0, {L(0x40)}, 1},
        {"minn 1 acts as 2", "minn 1; jmp 0", {D(4), D(1)}, 0, {D(1)}, 1},
        {"apoly of no elements", "pushk 1; pushd x; pushk 0; apoly; jmp 0; x: .double 2", {D(1)}, 0,
         {D(1), D(0)}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m(c.prog, c.in);
        EXPECT_EQ(m.Run(false), c.result);
        EXPECT_EQ(m.vm.sp, c.sp);
        for (size_t i = 0; i < c.out.size(); ++i)
            EXPECT_TRUE(Same(m.S(static_cast<XLONG>(i + 1)), c.out[i])) << Show(m.S(static_cast<XLONG>(i + 1)));
    }
}

TEST(OrvMachine, PinsAndQualities)
{
    // The words run from 8 to 12, so "getq 70" stands at 12. Operand 18 of "setq" is 16 + 2 and
    // reaches parameter 2. No "jmp 0" is needed, because the run stops at the refused selector.
    Machine m("pushd v; outy 3; pushk 0x40; setq 18; getq 70; v: .double 3.5", {L(0)});
    m.host.y[3].avi = kOrvLong;  // quality 0: 113 sets it good and takes the top's type
    EXPECT_EQ(m.Run(false), XR_NUM_INSTRUCTION);
    EXPECT_EQ(m.host.y[3].avi, kOrvDouble | XAVQ_GOOD);
    EXPECT_EQ(m.host.y[3].av.xDouble, 3.5);
    EXPECT_EQ(m.host.p[2].avi, kOrvDouble | 0x40);
    EXPECT_EQ(m.vm.pc, 12) << "the refused getq";
    // Counting through the program: 1, pushd 2, outy 1, pushk 2, setq 1, and the refused getq has
    // already raised sp to 2.
    EXPECT_EQ(m.vm.sp, 2) << "stored after the push";
    // Texts and references never enter or leave the machine.
    for (const char* prog : {"inu 1; jmp 0", "pushk 1; outy 1; jmp 0"}) {
        Machine t(prog, {L(0)});
        // Both pins are changed for both programs; each program uses one of them. Types are
        // checked here even in the plain machine, unlike those of stack operands.
        t.host.u[1].avi = XAviOfType(XAV_REFERENCE);
        t.host.y[1].avi = XAviOfType(XAV_STRING);
        EXPECT_EQ(t.Run(false), XR_NUM_TYPE) << prog;
    }
}

TEST(OrvMachine, PeriodTimeSliceAndSleep)
{
    // Static because the hook is a lambda without captures. The clock counts milliseconds.
    static double s_dNow = 1000.0;
    // The hook is global and must be put back at the end of the test. The checks in between are
    // EXPECT and not ASSERT, since an ASSERT would return early and leave the manual clock to
    // later tests.
    auto* old = SetCurrentTimeHook([] { return s_dNow; });
    {
        Machine m("period; jmp 0", {L(0)});
        EXPECT_EQ(m.Run(false), XR_OK);
        EXPECT_TRUE(Same(m.S(2), D(0.1)));
        // The "pushk 1" moves pc and sp away from their start before "period" fails, so that
        // keeping the start values really differs from storing the current ones.
        Machine none("pushk 1; period; jmp 0", {L(0)});
        none.host.period = 0.0;
        EXPECT_EQ(none.Run(true), XR_NO_PERIOD);
        EXPECT_TRUE(none.vm.bKeepRegs) << "pc and sp stay as they were at the start";
    }
    {
        // A slice of 0 always suspends: -1, pc on the next instruction, the limit popped.
        Machine m("pushd z; slice; pushk 2; jmp 0; z: .double 0", {L(0)});
        // A suspended run is not an error: the registers are stored so that a second Run on the
        // same machine goes on behind the slice.
        EXPECT_EQ(m.Run(true), XR_FALSE);
        EXPECT_EQ(m.vm.pc, 10);
        EXPECT_EQ(m.vm.sp, 1);
        EXPECT_EQ(m.Run(true), XR_OK) << "resumed";
        EXPECT_TRUE(Same(m.S(2), L(2)));
        // A slice of 2 s suspends only once 2 s of the run have passed.
        Machine t("pushd two; slice; jmp 0; two: .double 2", {L(0)});
        // No time has passed since the start, and 0 s is below the limit of 2 s.
        t.vm.dStart = s_dNow;
        EXPECT_EQ(t.Run(false), XR_OK);
        Machine late("pushd two; slice; jmp 0; two: .double 2", {L(0)});
        // 2500 ms before now is 2.5 s, past the limit of 2 s.
        late.vm.dStart = s_dNow - 2500.0;
        EXPECT_EQ(late.Run(false), XR_FALSE);
    }
    {
        // "tick" pushes the clock in milliseconds, while "elapsed" turns a start time into
        // seconds: (1000 - 250) / 1000 = 0.75.
        Machine m("tick; pushd t0; elapsed; jmp 0; t0: .double 250", {L(0)});
        EXPECT_EQ(m.Run(true), XR_OK);
        EXPECT_TRUE(Same(m.S(2), D(1000.0)));
        EXPECT_TRUE(Same(m.S(3), D(0.75)));
    }
    // The sleep of 25 ms stays below half the default period of 0.1 s. A negative time and NaN
    // still reach the host, as a sleep of 0; without that call slept would keep its -1.
    for (auto [x, slept] : {std::pair{0.025, 0.025}, {-1.0, 0.0}, {NAN, 0.0}}) {
        Machine m("pushd v; sleep; jmp 0; v: .double " + std::to_string(x), {L(0)});
        if (std::isnan(x))
            m.prog[m.prog.size() - 2] = 0x7FF80000;
        EXPECT_EQ(m.Run(false), XR_OK);
        EXPECT_EQ(m.host.slept, slept) << x;
    }
    SetCurrentTimeHook(old);
}

// Outside a periodic run of a task (a host without a run frame), the sleeps of one run take half
// the period of its task at most, so that the task never misses a tick for them: a sleep
// beyond that is not slept and ends the run with -102 (pc on the sleep), also a single long one
// before a return. The runtime's stop of its tasks ends a sleeping run at once with -411. The
// sleeps move the manual clock by the time they sleep.
TEST(OrvMachine, SleepsOfOneRunEndWithinHalfAPeriod)
{
    // Not reset between the cases. The checks use differences from the start of each run, so its
    // absolute value does not matter.
    static double s_dNow = 5000.0;
    auto* old = SetCurrentTimeHook([] { return s_dNow; });
    struct Case {
        const char* name;
        const char* prog;  // the sleep's time in t
        // Both in seconds.
        double t, period;
        int stopAt;
        XSHORT result;
        double sleptAll;
        // Calls of the host's Sleep, including those of 0 ms.
        int sleeps;
    };
    // The .double at t only reserves the last two words; the loop over the cases writes the time
    // of the case there before each run.
    const char* const kLoop = "l: pushd t; sleep; jr l; t: .double 0";
    const char* const kOnce = "pushd t; sleep; jmp 0; t: .double 0";
    const char* const kTwice = "pushd t; sleep; pushd t; sleep; jmp 0; t: .double 0";
    // With a period of 10 ms the limit is 5 ms: two sleeps of 2 ms make 4, and a third would make
    // 6, so the run ends after two. A single sleep of exactly 5 ms still fits. Without a period
    // the host is called with 0 ms each time, so "kTwice" counts two sleeps and no time.
    const Case cases[] = {
        {"endless sleeps: half the period, then -102", kLoop, 0.002, 0.01, -1, XR_TIMEOUT, 0.004, 2},
        {"one sleep of half the period", kOnce, 0.005, 0.01, -1, XR_OK, 0.005, 1},
        {"one sleep of 30 s in a 10 ms task", kOnce, 30.0, 0.01, -1, XR_TIMEOUT, 0.0, 0},
        {"one sleep of the whole period", kOnce, 0.1, 0.1, -1, XR_TIMEOUT, 0.0, 0},
        {"two sleeps within half the period", kTwice, 0.02, 0.1, -1, XR_OK, 0.04, 2},
        {"two sleeps: the second would end too late", kTwice, 0.03, 0.1, -1, XR_TIMEOUT, 0.03, 1},
        {"no period: nothing sleeps", kTwice, 1.0, 0.0, -1, XR_OK, 0.0, 2},
        {"a stop during the first sleep", kLoop, 0.002, 0.01, 1, XR_EXEC_TERMINATING, 0.002, 1},
        {"a stop without a period", kLoop, 1.0, 0.0, 3, XR_EXEC_TERMINATING, 0.0, 3},
    };
    for (const Case& c : cases) {
        for (bool bDebug : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bDebug ? " (debug)" : ""));
            Machine m(c.prog, {L(0)}, bDebug ? 2 : 0);
            const size_t n = m.prog.size();
            uint64_t bits;
            std::memcpy(&bits, &c.t, 8);
            // The exact bits go in, high word first as the assembler lays out a .double, so no
            // decimal text can round the time.
            m.prog[n - 2] = static_cast<XDWORD>(bits >> 32);
            m.prog[n - 1] = static_cast<XDWORD>(bits);
            m.host.period = c.period;
            // Without this the clock would stand still while the machine sleeps, and the check of
            // the run's time below could not hold.
            m.host.pClockMs = &s_dNow;
            m.host.stopAt = c.stopAt;
            const double dStart = s_dNow;
            EXPECT_EQ(m.Run(bDebug), c.result);
            // A tolerance is needed because the sum of the sleeps is built up in seconds, where
            // values such as 0.002 are not exact in binary.
            EXPECT_NEAR(m.host.sleptAll, c.sleptAll, 1e-12);
            EXPECT_EQ(m.host.sleeps, c.sleeps);
            EXPECT_EQ(s_dNow - dStart, std::round(c.sleptAll * 1000.0)) << "the run's time";
            if (c.result == XR_TIMEOUT) {
                // The opcode is in the high half of the word, and 187 is "sleep". Together with
                // the untouched operand this means that a run continued from here would meet the
                // same sleep again, unlike "slice", which pops its limit and moves on.
                EXPECT_EQ(m.vm.P(m.vm.pc) >> 16, 187u) << "pc on the sleep that would end too late";
                EXPECT_TRUE(Same(m.S(m.vm.sp), D(c.t))) << "its time not taken";
            }
        }
    }
    SetCurrentTimeHook(old);
}

TEST(OrvMachine, RandomAndClock)
{
    // The same seed before the run and before the comparison gives the same sequence, so the
    // machine must draw from XRand once per "rand" and in program order.
    XSRand(0);
    // "clock" takes the index of its first cell, pops it and writes eight Longs from there: cells
    // 4 to 11, from the year to the milliseconds. They lie above the final sp of 3, but the test
    // can still read them.
    Machine m("rand; rand; pushk 4; clock; jmp 0", {L(0)}, 2);
    EXPECT_EQ(m.Run(true), XR_OK);
    XSRand(0);
    // Dividing by 32768 maps the generator's range to values from 0 up to, but not including, 1.
    const double r1 = XRand() / 32768.0, r2 = XRand() / 32768.0;
    EXPECT_TRUE(Same(m.S(2), D(r1)));
    EXPECT_TRUE(Same(m.S(3), D(r2)));
    EXPECT_GE(r1, 0.0);
    EXPECT_LT(r1, 1.0);
    std::time_t now = std::time(nullptr);
    std::tm t{};
    // The clock instruction gives UTC, so the expected year comes from gmtime_r and not from local
    // time.
    gmtime_r(&now, &t);
    EXPECT_EQ(m.S(4).L(), t.tm_year + 1900);
    EXPECT_GE(m.S(5).L(), 1);
    EXPECT_LE(m.S(5).L(), 12);
    EXPECT_LE(m.S(7).L(), 6);    // day of the week
    EXPECT_LE(m.S(11).L(), 999); // milliseconds
    for (XLONG i = 4; i < 12; ++i)
        EXPECT_TRUE(m.S(i).IsL());
}

// Checks of the debug machine for these instructions: each fails as shown, and the corrected
// program passes.
TEST(OrvMachine, DebugChecksOfDataInstructions)
{
    const C b1 = Raw(0x1000, 1);
    struct Check {
        const char* name;
        const char* bad;
        const char* good;
        std::vector<C> in;
        XSHORT result;
    };
    // Two bounds traced: in the "pcond" row w is word 12 and the program ends after word 14, so a
    // second constant of two words, 14 and 15, runs past the end. In the "asum" row the result
    // goes to S[3] once both operands are popped, and a range of four cells from 1 would include
    // that cell.
    const Check cases[] = {
        {"sark of a Double", "sark 1; jmp 0", "neg; jmp 0", {D(1)}, XR_NUM_TYPE},
        {"sark 40", "sark 40; jmp 0", "sark 31; jmp 0", {L(1)}, XR_NUM_INSTRUCTION},
        {"blds of a Double count", "pushd v; pushk 1; blds; jmp 0; v: .double 1", "pushk 1; pushk 1; blds; jmp 0",
         {L(0)}, XR_NUM_TYPE},
        {"blds from cell 0", "pushk 1; pushk 0; blds; jmp 0", "pushk 1; pushk 1; blds; jmp 0", {L(0)},
         XR_NUM_OVERFLOW},
        {"pcond past the program", "pushk 2; pushk w; pcond; jmp 0; w: .word 1; .word 0; .word 2",
         "pushk 1; pushk w; pcond; jmp 0; w: .word 1; .word 0; .word 2", {L(0)}, XR_NUM_OVERFLOW},
        {"bcopy with sp below 4", "pushk 1; pushk 1; bcopy; jmp 0", "pushk 1; pushk 1; pushk 2; bcopy; jmp 0",
         {L(0)}, XR_NUM_STACK_OVERFLOW},
        {"rep with sp 1", "rep 2; jmp 0", "pushk 1; rep 2; jmp 0", {L(0)}, XR_NUM_STACK_OVERFLOW},
        {"fill of a Double count", "pushd v; pushk 0; pushk 2; fill; jmp 0; v: .double 1",
         "pushk 1; pushk 0; pushk 2; fill; jmp 0", {L(0)}, XR_NUM_TYPE},
        {"inu 16", "inu 16; jmp 0", "inu 15; jmp 0", {L(0)}, XR_NUM_OVERFLOW},
        {"outy of another type", "pushk 1; outy 1; jmp 0", "pushd v; outy 1; jmp 0; v: .double 1", {L(0)},
         XR_NUM_TYPE},
        {"slice of a Long", "pushk 100; slice; jmp 0", "pushd v; slice; jmp 0; v: .double 1e9", {L(0)},
         XR_NUM_TYPE},
        {"setq of a Double", "pushd v; setq 1; jmp 0; v: .double 1", "pushk 0xC0; setq 1; jmp 0", {L(0)},
         XR_NUM_TYPE},
        {"qprop 1", "qprop 1; jmp 0", "qprop 2; jmp 0", {L(0), L(0xC0), L(0xC0)}, XR_NUM_OVERFLOW},
        {"qprop of a Double", "qprop 2; jmp 0", "swap; swap; jmp 0", {L(0), L(0xC0), D(1)}, XR_NUM_TYPE},
        {"iabs of a Double", "iabs; jmp 0", "fabs; jmp 0", {D(-1)}, XR_NUM_TYPE},
        {"sin of a Long", "sin; jmp 0", "cvt 0x8000; sin; jmp 0", {L(1)}, XR_NUM_TYPE},
        {"pow of a Long base", "pow; jmp 0", "swap; swap; jmp 0", {L(2), D(1)}, XR_NUM_TYPE},
        {"ldexp of a Double exponent", "ldexp; jmp 0", "cvt 0x4000; ldexp; jmp 0", {D(1), D(2)}, XR_NUM_TYPE},
        {"sumn of a Bool", "sumn 2; jmp 0", "swap; swap; jmp 0", {L(0), b1, D(1)}, XR_NUM_TYPE},
        {"sumn of the whole stack", "sumn 3; jmp 0", "sumn 2; jmp 0", {D(0), D(1), D(1)}, XR_NUM_OVERFLOW},
        {"amin over a Long", "pushk 1; pushk 2; amin; jmp 0", "pushk 2; pushk 1; amin; jmp 0", {L(1), D(2)},
         XR_NUM_TYPE},
        {"asum reaching the result cell", "pushk 1; pushk 4; asum; jmp 0", "pushk 1; pushk 2; asum; jmp 0",
         {D(1), D(2)}, XR_NUM_OVERFLOW},
        {"sdot with stride 0", "pushk 1; pushk 0; pushk 2; pushk 1; pushk 2; sdot; jmp 0",
         "pushk 1; pushk 1; pushk 2; pushk 1; pushk 2; sdot; jmp 0", {D(1), D(2), D(3)}, XR_NUM_OVERFLOW},
        {"clock over a Double", "pushk 2; clock; jmp 0", "pushk 3; clock; jmp 0", {L(0), D(0)}, XR_NUM_TYPE},
        {"sleep of a Long", "pushk 0; sleep; jmp 0", "pushd v; sleep; jmp 0; v: .double 0", {L(0)}, XR_NUM_TYPE},
        {"rsv with sp below 8", "rsv; jmp 0", "pushk 0; pushk 0; rsv; jmp 0", {L(0), L(0), L(0), L(0), L(0), L(0)},
         XR_NUM_OVERFLOW},
    };
    for (const Check& c : cases) {
        SCOPED_TRACE(c.name);
        // Level 2 throughout; none of these rows needs the stricter comparison with sp.
        Machine bad(c.bad, c.in, 2);
        EXPECT_EQ(bad.Run(true), c.result);
        Machine good(c.good, c.in, 2);
        EXPECT_EQ(good.Run(true), XR_OK);
    }
}

// Indexes and counts of these instructions are checked in the plain machine too.
TEST(OrvMachine, DataIndexesRefusedByBothMachines)
{
    struct Bad {
        const char* prog;
        XSHORT result;
    };
    // A wrong source index and a full stack give different codes: "blds" of 5 cells from 30 reads
    // past cell 31 and gives -507, while 30 cells from 1 are readable but do not fit above sp 2.
    // "clock" at 25 would write cells 25 to 32, one too many.
    const Bad cases[] = {
        {"pushk 5; pushk 30; blds", XR_NUM_OVERFLOW},
        {"pushk 30; pushk 1; blds", XR_NUM_STACK_OVERFLOW},
        {"pushk -1; pushk 1; blds", XR_NUM_OVERFLOW},
        {"pushk 2; pushk 31; bldh", XR_NUM_OVERFLOW},
        {"pushk 4; pushk 8; pconl", XR_NUM_OVERFLOW},
        {"pushk 40; pushk 0; pushk 0; bcopy", XR_NUM_OVERFLOW},
        {"pushk 2; pushk 0; pushk 31; bcopy", XR_NUM_OVERFLOW},
        {"rep 0", XR_NUM_OVERFLOW},
        {"rep 40", XR_NUM_OVERFLOW},
        {"pushk 3; pushk 0; pushk 30; fill", XR_NUM_OVERFLOW},
        {"inu -1", XR_NUM_OVERFLOW},
        {"outy 16", XR_NUM_OVERFLOW},
        {"setlp0 40; getq 64", XR_NUM_OVERFLOW},
        {"qprop 30", XR_NUM_OVERFLOW},
        {"minn 30", XR_NUM_OVERFLOW},
        {"polyn -30", XR_NUM_OVERFLOW},
        {"pushk 30; pushk 5; amin", XR_NUM_OVERFLOW},
        {"pushk 0; pushk 100; asum", XR_NUM_OVERFLOW},
        {"pushk 1; pushk 0; pushk 0; pushk 0; pushp big; sdot", XR_NUM_OVERFLOW},
        {"pushk 25; clock", XR_NUM_OVERFLOW},
        {"rsv", XR_NUM_OVERFLOW},
    };
    for (const Bad& c : cases) {
        for (bool bDebug : {false, true}) {
            SCOPED_TRACE(std::string(c.prog) + (bDebug ? " (debug)" : ""));
            // The added text ends each row properly and defines the label "big". Its 100000 does
            // not fit the 16-bit operand of "pushk", so the "sdot" row loads it from a program
            // word.
            Machine m(std::string(c.prog) + "; jmp 0; big: .word 100000", {L(1), L(2)}, bDebug ? 2 : 0);
            EXPECT_EQ(m.Run(bDebug), c.result);
        }
    }
}
}  // namespace

// The step limit counts every instruction, the first one too: a limit of n runs exactly n, and
// the one after them is refused at its own address. The loop resumes after an instruction
// beyond the core (sark) and ends or fails by the pc that instruction leaves.
TEST(OrvMachine, StepLimitExactAndResumeAfterExtended)
{
    struct Limit {
        const char* name;
        const char* prog;
        // The number of instructions that a run may execute.
        XLONG limit;
        XSHORT result;
        XLONG pc;
    };
    // With limit 3 the words 8, 9 and 10 run and the "jmp" at 11 is refused, so pc is 11. In the
    // last row "sark" is word 9 of a 10-word program: it runs, leaves pc 10, and the address check
    // refuses the next fetch although two steps remain.
    const Limit cases[] = {
        {"four instructions, limit 4", "nop; nop; nop; jmp 0", 4, XR_OK, 0},
        {"four instructions, limit 3", "nop; nop; nop; jmp 0", 3, XR_TIMEOUT, 11},
        {"limit 0 refuses the first", "nop; jmp 0", 0, XR_TIMEOUT, 8},
        {"core after sark", "sark 1; nop; jmp 0", 3, XR_OK, 0},
        {"sark counted", "sark 1; nop; jmp 0", 2, XR_TIMEOUT, 10},
        {"sark as the last word runs off the program", "nop; sark 1", 5, XR_NUM_ADDRESS, 10},
    };
    for (const Limit& c : cases) {
        for (bool bDebug : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bDebug ? " (debug)" : ""));
            Machine m(c.prog, {L(8)}, bDebug ? 2 : 0);
            // Set after construction, which leaves the machine's own default in place.
            m.vm.nStepLimit = c.limit;
            EXPECT_EQ(m.Run(bDebug), c.result);
            EXPECT_EQ(m.vm.pc, c.pc);
        }
    }
}

// The checks before each instruction come in a fixed order (pc, then sp, then the step
// limit), and the step limit counts exactly across jumps, loops and a start below address 8.
TEST(OrvMachine, ChecksInOrderAndStepsAcrossTransfers)
{
    struct Order {
        const char* name;
        const char* prog;
        // A start below 8 is possible here, which the constructor does not offer.
        XLONG pc, sp;  // start
        XLONG limit;
        XSHORT result;
        XLONG pcAfter, spAfter;
        XLONG incs;  // value of S[1] after the run (incremented by the program)
    };
    // The loop takes two steps a round. With limit 7 the increments are steps 1, 3, 5 and 7, so
    // S[1] is 4 and the jump at 9 is refused; with limit 8 that jump still runs and pc is back at
    // 8. Rows that break two rules at once show the order by their code: "setsp 31" as the last
    // word leaves pc and sp both outside, and the address error wins.
    const Order cases[] = {
        // inc 1; jmp 8: the limit stops it on the instruction it would exceed.
        {"loop, limit 7", "inc 1; jmp 8", 8, 1, 7, XR_TIMEOUT, 9, 1, 4},
        {"loop, limit 8", "inc 1; jmp 8", 8, 1, 8, XR_TIMEOUT, 8, 1, 4},
        {"loop, limit 1000", "inc 1; jmp 8", 8, 1, 1000, XR_TIMEOUT, 8, 1, 500},
        {"forward jump counted", "jmp 10; inc 1; inc 1; jmp 0", 8, 1, 2, XR_TIMEOUT, 11, 1, 1},
        {"forward jump, enough", "jmp 10; inc 1; inc 1; jmp 0", 8, 1, 3, XR_OK, 0, 1, 1},
        {"backward then forward", "jmp 11; inc 1; jmp 0; jmp 9", 8, 1, 4, XR_OK, 0, 1, 1},
        {"backward then forward, one short", "jmp 11; inc 1; jmp 0; jmp 9", 8, 1, 3, XR_TIMEOUT, 10, 1, 1},
        // Words 0 to 7 are nop: a start at 6 runs 6 and 7 only when the limit lets it.
        {"start below 8 runs to the end", "jmp 0", 6, 1, 1, XR_OK, 0, 1, 0},
        {"start below 8, limit 0", "jmp 0", 6, 1, 0, XR_TIMEOUT, 6, 1, 0},
        // sp before the step limit, pc before sp.
        {"push to the last cell", "pushk 1; jmp 0", 8, 30, 100, XR_NUM_STACK_OVERFLOW, 9, 31, 0},
        {"push to the last cell, limit 1", "pushk 1; jmp 0", 8, 30, 1, XR_NUM_STACK_OVERFLOW, 9, 31, 0},
        {"pop to cell 0", "st 2; jmp 0", 8, 1, 100, XR_NUM_STACK_OVERFLOW, 9, 0, 0},
        {"sp out, run off the program", "setsp 31", 8, 1, 100, XR_NUM_ADDRESS, 9, 31, 0},
        {"sp out, jump to the end", "setsp 31; jmp 0", 8, 1, 100, XR_NUM_STACK_OVERFLOW, 9, 31, 0},
        {"sp out, limit 1", "setsp 31; jmp 0", 8, 1, 1, XR_NUM_STACK_OVERFLOW, 9, 31, 0},
    };
    for (const Order& c : cases) {
        for (bool bDebug : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bDebug ? " (debug)" : ""));
            Machine m(c.prog, {L(0)}, bDebug ? 2 : 0);
            // These replace the constructor's values. For the rows with sp 30 the cells between
            // S[1] and the top are simply zero.
            m.vm.pc = c.pc;
            m.vm.sp = c.sp;
            m.vm.nStepLimit = c.limit;
            EXPECT_EQ(m.Run(bDebug), c.result);
            EXPECT_EQ(m.vm.pc, c.pcAfter);
            EXPECT_EQ(m.vm.sp, c.spAfter);
            // S[1] starts at 0, so its value is the number of increments that really ran. This
            // catches an instruction that was executed but not counted, or counted but not
            // executed, which pc alone could miss.
            EXPECT_EQ(m.S(1).L(), c.incs);
        }
    }
}
