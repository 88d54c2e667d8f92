// Conformance of every class BasicLib_T registers: the rows of its classes, as their pin
// tables list them, for the library conformance suite.
#include "BasicHarness.h"
#include "LibConformance.h"

namespace {

using libtest::ClassRow;

// Holds the expected description of the library's classes as text, one ClassRow each, and hands
// the table with the library's loader to the conformance suite. A row lists inputs, outputs,
// states and, where there are any, arrays; entries are separated by "; " and give a name, a hex
// word, a type for inputs, a default with a type letter, and a range in brackets. The macros only
// spell repeated entries; adjacent string literals join at compile time, so a row ends up as plain
// text. Since rows share macros, an edit to one macro changes each row that uses it.
#define RANGE_L "[1..2147483647]"
// The first input of MODULE, ARC, QTASK, TASK and IOTASK, and through DRV_IN of IODRV and TIODRV.
// It carries no separator at either end, because MODULE uses it as the whole list; the other rows
// begin their next literal with "; ". As it takes index 0, it shifts the inputs after it:
// classname of IODRV is at index 2, which the string default test in BlocksTest.cpp relies on.
#define CHAIN_IN "prev 0300 int 0L"
// The last three inputs of QTASK, TASK and IOTASK. The row has to end the literal before it with
// "; ", as in CHAIN_IN "; factor 0400 int 1L; " TASK_TAIL, since a missing separator would still
// compile and run two entries into one. TASK puts start and stop between factor and this tail, so
// those two cannot be part of it. The filename default is nullS, a null text, which is not the
// same entry as an empty one in quotes.
#define TASK_TAIL "stack 0400 int 10240L; filename 0400 str nullS; MDLOPEN 2400 int 0B"
// The complete input list of IODRV and TIODRV, which differ in their outputs: TIODRV adds Tasks.
// The pieces join to text such as "factor 0400 int 10L [1..2147483647]; stack 0400 int 10240L", so
// the blank before a range comes from the literal in front of it. Keep a space between a closing
// quote and RANGE_L, because a name touching the quote is read as a literal suffix since C++11. A
// backslash must be the last character of each continued line, and a // comment inside would
// swallow the lines after it. BlocksTest.cpp expects the same defaults for classname and cfgname.
#define DRV_IN                                                                                \
    CHAIN_IN "; module 0400 str nullS; classname 0400 str \"DrvClass\"S; cfgname 0400 str "   \
             "\"iodrv.rio\"S; factor 0400 int 10L " RANGE_L "; stack 0400 int 10240L "        \
             "[1024..2147483647]; pri 0400 int 3L [1..31]; timer 0400 int 0B"
// Spells a numeric input with default 0: U(3) gives "u3 0300 num 0D". The argument is turned into
// text as written, so it must be the bare number; SEL counts from U(1) while SELQUAD and SELOCT
// count from U(0), as their pins do. It fits only pins with this hex word, which is why LIN writes
// out its u1 and u2 with 0C00. The name without a parenthesis is left alone, so LG_B(U) further
// down still spells a pin called U.
#define U(n) "u" #n " 0300 num 0D"
// Spells a numeric parameter with its default: P(yerr, 1) gives "yerr 0400 num 1D". The value is
// copied as typed and not computed, so 1 and 1.0 give different texts; the written-out entries of
// the table use the short form, 1D. Blanks and line breaks around an argument are dropped, so a
// call split over two lines gives the same entry. For a parameter with another hex word and a
// lower limit of 0 there is RG_POS, which takes the word as an argument. In ORV_U16 the letter is
// a macro parameter and has nothing to do with this one.
#define P(n, v) #n " 0400 num " #v "D"

// Every class of the library, as its pin tables list it.
const ClassRow kClasses[] = {
    {"EXEC", 0x3B4, 0x0001, 37235, "EXEC",
     "target 0404 str \"PC - Windows\"S; tick 0400 num 0.05D; ntick0 0400 int 10L " RANGE_L
     "; ntick1 0400 int 50L " RANGE_L "; ntick2 0400 int 100L " RANGE_L "; ntick3 0400 int 1200L "
     RANGE_L "; pri0 0400 int 5L [3..31]; pri1 0400 int 9L [3..31]; pri2 0400 int 13L [3..31]; "
     "pri3 0400 int 18L [3..31]",
     "Modules 0000 0L; Drivers 0000 0L; Archives 0000 0L; QTask 0000 0L; Level0 0000 0L; "
     "Level1 0000 0L; Level2 0000 0L; Level3 0000 0L",
     ""},
    {"MODULE", 0x3B5, 0x0001, 37362, "EXEC", CHAIN_IN, "next 0000 0L", ""},
    {"IODRV", 0x3B6, 0x0081, 37260, "EXEC", DRV_IN, "next 0000 0L", ""},
    {"TIODRV", 0x3B7, 0x0081, 37455, "EXEC", DRV_IN, "next 0000 0L; Tasks 0000 0L", ""},
    {"ARC", 0x3B8, 0x0001, 37196, "EXEC",
     CHAIN_IN "; atype 0404 int 1L [1..3]; asize 0400 int 102400L; nmarks 0400 int 720L; "
              "ldaymax 0400 num 1048576G; period 0400 num 60D",
     "next 0000 0L", ""},
    {"QTASK", 0x3B9, 0x0001, 37398, "EXEC", CHAIN_IN "; factor 0400 int 1L; " TASK_TAIL, "", ""},
    {"TASK", 0x3BA, 0x0001, 37452, "EXEC",
     CHAIN_IN "; factor 0400 int 1L; start 0400 int 0L; stop 0400 int 1L; " TASK_TAIL,
     "next 0000 0L", ""},
    {"IOTASK", 0x3BB, 0x0001, 37261, "EXEC", CHAIN_IN "; factor 0400 int 1L; " TASK_TAIL,
     "next 0000 0L", ""},
    {"LPBRK", 0x3BC, 0x2001, 37269, "EXEC", "u 0300 num 0D", "y 0000 0D", ""},
    {"SRTF", 0x3BD, 0, 37445, "EXEC",
     "EXDIS 0300 int 0B; EXOSH 0300 int 0B; DGEN 0300 int 0B; DGRES 0300 int 0B; bname 0400 str nullS",
     "E 0000 0B; iE 0004 0L",
     "EXDIS0 0000 0B; EXOSH0 0000 0B; DGEN0 0000 0B; DGRES0 0000 0B; E0 0000 0B; iE0 0000 0L"},
    {"SLEEP", 0x3C4, 0x0001, 37437, "EXEC", "ts 0400 num 0.1D", "", ""},
#define DT_IN(n) #n " 0300 int 0L"
#define DT_OUT(n) #n " 0000 0L"
    {"DATETIME", 0x3C5, 0, 37221, "EXEC",
     DT_IN(uyear) "; " DT_IN(umonth) "; " DT_IN(uday) "; " DT_IN(uhour) "; " DT_IN(umin) "; " DT_IN(
         usec) "; unsec 0300 num 0G; SET 0300 int 0B; GET 0300 int 0B; isetmode 0404 int 1L [1..5]; "
               "igetmode 0404 int 6L [1..6]; settol 0400 num 1D; setper 0400 num 0D; "
               "getper 0400 num 0.001D; FDOW 0400 int 0B; tz 0404 int 1L [1..2]",
     DT_OUT(yyear) "; " DT_OUT(ymonth) "; " DT_OUT(yday) "; " DT_OUT(yhour) "; " DT_OUT(ymin) "; " DT_OUT(
         ysec) "; " DT_OUT(ynsec) "; " DT_OUT(ydow) "; " DT_OUT(ywoy) "; " DT_OUT(tday) "; " DT_OUT(tsec)
         "; tnsec 0000 0G; " DT_OUT(dsec),
     "XSET 0000 0B; XGET 0000 0B; iSetTick 0000 0L; iGetTick 0000 0L"},
    {"OSCALL", 0x3C6, 0, 37370, "EXEC", "TRG 0300 int 0B; action 0404 int 1L [1..8]",
     "E 0000 0B; iE 0000 0L", "TRG0 0000 0B"},

    {"CNB", 0x404, 0, 37212, "MATH", "YCN 0400 int 1B", "Y 0000 0B", ""},
    {"CNI", 0x405, 0, 37215, "MATH", "icn 0400 int 1L", "iy 0000 0L", ""},
    {"CNE", 0x41A, 0x8000, 37214, "MATH",
     "yenum 0C04 str \"1: option A\"S; pupstr 0400 str \"1: option A|2: option B|3: option C\"S",
     "iy 0005 0L", "ycn 0000 0L"},
    {"CNR", 0x406, 0, 37216, "MATH", "ycn 0400 num 1D", "y 0000 0D", ""},
    {"RTOI", 0x407, 0, 37414, "MATH", "r 0300 num 0D", "i 0000 0L", ""},
    {"GAIN", 0x408, 0, 37241, "MATH", "u 0300 num 0D; " P(k, 1), "y 0000 0D", ""},
    {"ADD", 0x409, 0, 37186, "MATH", U(1) "; " U(2), "y 0000 0D", ""},
    {"ADDOCT", 0x41E, 0, 37187, "MATH",
     U(1) "; " U(2) "; " U(3) "; " U(4) "; " U(5) "; " U(6) "; " U(7) "; " U(8)
          "; nl 0408 int 0L",
     "y 0000 0D", ""},
    {"SUB", 0x40A, 0, 37447, "MATH", U(1) "; " U(2), "y 0000 0D", ""},
    {"MUL", 0x40B, 0, 37364, "MATH", U(1) "; " U(2), "y 0000 0D", ""},
    {"DIV", 0x40C, 0, 37227, "MATH", U(1) "; " U(2) "; " P(yerr, 1), "y 0000 0D; E 0000 0B", ""},
    {"ABS_", 0x40D, 0, 37184, "MATH", "u 0300 num 0D", "y 0000 0D; sgn 0000 0L", ""},
    {"REC", 0x40E, 0, 37401, "MATH", "u 0300 num 0D; " P(yerr, 1), "y 0000 0D; E 0000 0B", ""},
    {"SQR", 0x40F, 0, 37442, "MATH", "u 0300 num 0D", "y 0000 0D", ""},
    {"SQRT_", 0x410, 0, 37443, "MATH", "u 0300 num 0D; " P(yerr, 1), "y 0000 0D; E 0000 0B", ""},
    {"DIF_", 0x475, 0, 37226, "MATH", "u 0300 num 0D", "y 0000 0D", "u0 0000 0D"},
    {"EAS", 0x411, 0, 37229, "MATH",
     U(1) "; " U(2) "; " U(3) "; " U(4) "; " P(a, 1) "; " P(b, 1) "; " P(c, 1) "; " P(d, 1)
          "; " P(y0, 0),
     "y 0000 0D", ""},
    {"EMD", 0x412, 0, 37232, "MATH",
     U(1) "; " U(2) "; " U(3) "; " U(4) "; " P(a, 1) "; " P(a0, 0) "; " P(b, 1) "; " P(b0, 0)
          "; " P(c, 1) "; " P(c0, 0) "; " P(d, 1) "; " P(d0, 0) "; " P(yerr, 1),
     "y 0000 0D; E 0000 0B", ""},
    {"LIN", 0x413, 0, 37267, "MATH",
     "u 0300 num 0D; u1 0C00 num 0D; y1 0C00 num 0D; u2 0C00 num 1D; y2 0C00 num 1D",
     "y 0000 0D", "k 0000 0D; q 0000 0D"},
    {"POL", 0x414, 0, 37390, "MATH",
     "u 0300 num 0D; " P(a0, 0) "; " P(a1, 1) "; " P(a2, 0) "; " P(a3, 0) "; " P(a4, 0) "; " P(
         a5, 0) "; " P(a6, 0) "; " P(a7, 0) "; " P(a8, 0),
     "y 0000 0D", ""},
    {"REL", 0x419, 0, 37402, "MATH", U(1) "; " U(2) "; irel 0404 int 1L [1..6]", "Y 0000 0B", ""},
    {"FNX", 0x415, 0, 37237, "MATH", "u 0300 num 0D; ifn 0404 int 1L [1..20]; " P(yerr, 0),
     "y 0000 0D; E 0000 0B", ""},
    {"FNXY", 0x416, 0, 37238, "MATH", U(1) "; " U(2) "; ifn 0404 int 1L [1..3]; " P(yerr, 0),
     "y 0000 0D; E 0000 0B", ""},
#define INT_OPS "i1 0300 int 0L; i2 0300 int 0L; vtype 1404 int 4L [2..6]; "
    {"IDIV", 0x417, 0, 37251, "MATH", INT_OPS "nerr 0400 int 1L", "n 0000 0L; E 0000 0B", ""},
    {"IMOD", 0x418, 0, 37252, "MATH", INT_OPS "nerr 0400 int 1L", "n 0000 0L; E 0000 0B", ""},
    {"IADD", 0x41B, 0, 37250, "MATH", INT_OPS "SAT 0400 int 0B", "n 0000 0L; E 0000 0B", ""},
    {"ISUB", 0x41C, 0, 37263, "MATH", INT_OPS "SAT 0400 int 0B", "n 0000 0L; E 0000 0B", ""},
    {"IMUL", 0x41D, 0, 37253, "MATH", INT_OPS "SAT 0400 int 0B", "n 0000 0L; E 0000 0B", ""},
#define SIG_IN                                                                                \
    "isig 0C04 int 1L [1..4]; amp 0C00 num 1D; freq 0C00 num 1D; phase 0C00 num 0D; "         \
    "ifrunit 0C04 int 1L [1..2]; iphunit 0C04 int 1L [1..2]"
#define SIG_ROT "a11 0000 0D; a12 0000 0D; a21 0000 0D; a22 0000 0D; xx10 0000 0D; xx20 0000 0D; dy 0000 0D"
#define SIG_CNT "is 0000 0L; is0 0000 0L; iper 0000 0L; ihper 0000 0L"
#define SW_TIMES                                                                              \
    "t1 0C00 num 1D; t2 0C00 num 2D; t3 0C00 num 3D; t4 0C00 num 4D; t5 0C00 num 5D; "        \
    "t6 0C00 num 6D; t7 0C00 num 7D; t8 0C00 num 8D"
#define SW_STATES                                                                             \
    "kk 0000 0L; n1 0000 0L; n2 0000 0L; n3 0000 0L; n4 0000 0L; n5 0000 0L; n6 0000 0L; "    \
    "n7 0000 0L; n8 0000 0L; icycle 0000 0L"
    {"SG", 0x4FE, 0, 37431, "GEN", SIG_IN, "y 0000 0D", SIG_ROT "; " SIG_CNT},
    {"SGI", 0x503, 0, 37432, "GEN", "RUN 0300 int 0B; SYN 0300 int 0B; " SIG_IN, "y 0000 0D",
     SIG_ROT "; fi0 0000 0D; " SIG_CNT "; RUN0 0000 0B; SYN0 0000 0B"},
    {"BIS", 0x4FF, 0x80, 37205, "GEN", "Y0 0400 int 0B; " SW_TIMES "; RPT 0400 int 0B",
     "Y 0000 0B; is 0000 0L", SW_STATES "; XY 0000 0B"},
    {"BINS", 0x500, 0x80, 37204, "GEN",
     "START 0300 int 0B; Y0 0400 int 0B; " SW_TIMES "; RPT 0400 int 0B", "Y 0000 0B; is 0000 0L",
     SW_STATES "; RUN0 0000 0B; XY 0000 0B; RUNF 0000 0B"},
    {"MP", 0x502, 0, 37363, "GEN", "pwidth 0C00 num 1D; BSTATE 0400 int 0B; RPTF 0400 int 0B",
     "Y 0000 0B", "npwidth 0000 0L; ipwidth 0000 0L"},
    {"ANLS", 0x501, 0x80, 37195, "GEN",
     "RUN 0300 int 0B; y0 0400 num 0D; t1 0C00 num 1D; y1 0C00 num 0D; t2 0C00 num 1D; "
     "y2 0C00 num 1D; t3 0C00 num 2D; y3 0C00 num 1D; t4 0C00 num 2D; y4 0C00 num 0D; "
     "RPT 0400 int 0B",
     "y 0000 0D; is 0000 0L",
     "d1 0000 0D; d2 0000 0D; d3 0000 0D; d4 0000 0D; ymem 0000 0D; kk 0000 0L; n1 0000 0L; "
     "n2 0000 0L; n3 0000 0L; n4 0000 0L; STEP1 0000 0B; STEP2 0000 0B; STEP3 0000 0B; "
     "STEP4 0000 0B; icycle 0000 0L; RUN0 0000 0B"},
    {"PRBS", 0x504, 0, 37392, "GEN",
     "START 0300 int 0B; BRK 0300 int 0B; val0 0400 num 0D; valhi 0400 num 1D; "
     "vallo 0400 num -1D; swper 0C00 num 1D; swprob 0400 num 0.2D [0..1]; seqt 0C00 num 10D; "
     "waitt 0C00 num 2D",
     "y 0000 0D; BSY 0000 0B",
     "iswper 0000 0L; nswper 0000 0L; iseqt 0000 0L; nseqt 0000 0L; iwaitt 0000 0L; "
     "nwaitt 0000 0L; INIT 0000 0B; GEN 0000 0B; WAIT 0000 0B; RUN0 0000 0B; HIGH 0000 0B; "
     "FSTEP 0000 0B"},
    {"DATE_", 0x505, 0, 37220, "GEN", "tz 0404 int 1L [1..2]",
     "year 0000 0L; month 0000 0L; day 0000 0L; dow 0000 0L", ""},
    {"TIME", 0x506, 0, 37453, "GEN", "tz 0404 int 1L [1..2]", "hour 0000 0L; min 0000 0L; sec 0000 0L",
     ""},
#define LG_B(n) #n " 0300 int 0B"
#define LG_BO(n) #n " 0000 0B"
#define LG_LI(n) #n " 0300 int 0L"
#define LG_SHIFT "shift 0400 int 0L [0..31]"
#define MX_REF(n) #n " 0200 ref nullR"
    {"NOT_", 0x49A, 0, 37366, "LOGIC", LG_B(U), LG_BO(Y), ""},
    {"OR_", 0x49B, 0, 37368, "LOGIC", LG_B(U1) "; " LG_B(U2), LG_BO(Y) "; " LG_BO(NY), ""},
    {"AND_", 0x49C, 0, 37193, "LOGIC", LG_B(U1) "; " LG_B(U2), LG_BO(Y) "; " LG_BO(NY), ""},
    {"OROCT", 0x4AB, 0, 37369, "LOGIC",
     LG_B(U1) "; " LG_B(U2) "; " LG_B(U3) "; " LG_B(U4) "; " LG_B(U5) "; " LG_B(U6) "; " LG_B(U7) "; " LG_B(U8)
           "; nl 0408 int 0L",
     LG_BO(Y) "; " LG_BO(NY), ""},
    {"ANDOCT", 0x4AA, 0, 37194, "LOGIC",
     LG_B(U1) "; " LG_B(U2) "; " LG_B(U3) "; " LG_B(U4) "; " LG_B(U5) "; " LG_B(U6) "; " LG_B(U7) "; " LG_B(U8)
           "; nl 0408 int 0L",
     LG_BO(Y) "; " LG_BO(NY), ""},
    {"RS", 0x49D, 0, 37413, "LOGIC", LG_B(S) "; " LG_B(R1), LG_BO(Q) "; " LG_BO(NQ), LG_BO(SQ)},
    {"SR", 0x49E, 0, 37444, "LOGIC", LG_B(S1) "; " LG_B(R), LG_BO(Q) "; " LG_BO(NQ), LG_BO(SQ)},
    {"ITOI", 0x49F, 0, 37264, "LOGIC",
     LG_LI(k) "; " LG_B(U0) "; " LG_B(U1) "; " LG_B(U2) "; " LG_B(U3) "; BINF 0400 int 1B",
     "nk 0000 0L; " LG_BO(Y0) "; " LG_BO(Y1) "; " LG_BO(Y2) "; " LG_BO(Y3), "",
     "fktab 3100 2100 1 16 -1 -1 [0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15]"},
    {"ISSW", 0x4A2, 0, 37262, "LOGIC", LG_LI(i1) "; " LG_LI(i2) "; " LG_B(SW), "n 0000 0L", ""},
    {"BITOP", 0x4A4, 0, 37206, "LOGIC", LG_LI(i1) "; " LG_LI(i2) "; iop 0404 int 1L [1..9]",
     "n 0000 0L", ""},
    {"BMOCT", 0x4A5, 0, 37208, "LOGIC",
     LG_B(U0) "; " LG_B(U1) "; " LG_B(U2) "; " LG_B(U3) "; " LG_B(U4) "; " LG_B(U5) "; " LG_B(U6) "; " LG_B(U7)
           "; " LG_SHIFT,
     "iy 0000 0L", ""},
    {"BDOCT", 0x4A6, 0, 37203, "LOGIC", LG_LI(iu) "; " LG_SHIFT,
     LG_BO(Y0) "; " LG_BO(Y1) "; " LG_BO(Y2) "; " LG_BO(Y3) "; " LG_BO(Y4) "; " LG_BO(Y5) "; " LG_BO(Y6) "; " LG_BO(Y7),
     ""},
    {"BMHEXD", 0x4A7, 0, 37207, "LOGIC",
     LG_B(U0) "; " LG_B(U1) "; " LG_B(U2) "; " LG_B(U3) "; " LG_B(U4) "; " LG_B(U5) "; " LG_B(U6) "; " LG_B(U7) "; " LG_B(
         U8) "; " LG_B(U9) "; " LG_B(U10) "; " LG_B(U11) "; " LG_B(U12) "; " LG_B(U13) "; " LG_B(U14) "; " LG_B(U15)
         "; " LG_SHIFT,
     "iy 0000 0L", ""},
    {"BDHEXD", 0x4A8, 0, 37202, "LOGIC", LG_LI(iu) "; " LG_SHIFT,
     LG_BO(Y0) "; " LG_BO(Y1) "; " LG_BO(Y2) "; " LG_BO(Y3) "; " LG_BO(Y4) "; " LG_BO(Y5) "; " LG_BO(Y6) "; " LG_BO(
         Y7) "; " LG_BO(Y8) "; " LG_BO(Y9) "; " LG_BO(Y10) "; " LG_BO(Y11) "; " LG_BO(Y12) "; " LG_BO(Y13) "; " LG_BO(Y14)
         "; " LG_BO(Y15),
     ""},
    {"COUNT", 0x4A0, 0, 37217, "LOGIC",
     LG_B(R1) "; " LG_LI(n0) "; " LG_B(SETH) "; " LG_B(UP) "; " LG_B(DN) "; " LG_B(HLD) "; " LG_LI(nmax),
     "cnt 0000 0L; " LG_BO(SGN) "; " LG_BO(Q) "; " LG_BO(E),
     LG_BO(CYCLE0) "; " LG_BO(UP0) "; " LG_BO(DN0) "; cnt0 0000 0L"},
    {"EDGE_", 0x4A3, 0, 37231, "LOGIC", LG_B(U) "; iedge 0404 int 1L [1..3]", LG_BO(Y), LG_BO(U0)},
    {"TIMER_", 0x4AC, 0, 37454, "LOGIC",
     LG_B(U) "; " LG_B(HLD) "; mode 0C04 int 1L [1..4]; pt 0C00 num 1D", LG_BO(Q) "; et 0000 0D",
     LG_BO(RUN) "; icnt 0000 0L; ipt 0000 0L"},
    {"ATMT", 0x4A1, 0x0180, 37199, "LOGIC",
     LG_B(R1) "; " LG_LI(ns0) "; " LG_B(SET) "; " LG_B(HLD) "; " LG_B(C0) "; " LG_B(C1) "; " LG_B(C2) "; " LG_B(
         C3) "; " LG_B(C4) "; " LG_B(C5) "; " LG_B(C6) "; " LG_B(C7) "; " LG_B(C8) "; " LG_B(C9) "; " LG_B(C10) "; " LG_B(C11)
         "; " LG_B(C12) "; " LG_B(C13) "; " LG_B(C14) "; " LG_B(C15)
         "; morestps 0400 int 0B; ntr 0400 int 4L [0..64]",
     LG_BO(Q0) "; " LG_BO(Q1) "; " LG_BO(Q2) "; " LG_BO(Q3) "; " LG_BO(Q4) "; " LG_BO(Q5) "; " LG_BO(Q6) "; " LG_BO(
         Q7) "; " LG_BO(Q8) "; " LG_BO(Q9) "; " LG_BO(Q10) "; " LG_BO(Q11) "; " LG_BO(Q12) "; " LG_BO(Q13) "; " LG_BO(Q14)
         "; " LG_BO(Q15) "; ksa 0000 0L; tstep 0000 0D; " LG_BO(TOUT),
     "tk 0000 0D; kstate 0000 0L; " LG_BO(SET0) "; is 0000 0L",
     "STT 3100 2100 1 192 -1 -1 [0 0 1; 1 1 2; 2 2 3; 3 3 0]; "
     "touts 3100 8100 8 128 -1 -1 [1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16]"},
    {"VTOR", 0x5D2, 0, 37461, "MATRIX", MX_REF(uVec) "; n 0400 int 8L [1..8]; offset 0400 int 0L",
     "y1 0000 0D; y2 0000 0D; y3 0000 0D; y4 0000 0D; y5 0000 0D; y6 0000 0D; y7 0000 0D; "
     "y8 0000 0D",
     ""},
    {"RTOV", 0x5D1, 0, 37415, "MATRIX",
     MX_REF(uVec) "; " U(1) "; " U(2) "; " U(3) "; " U(4) "; " U(5) "; " U(6) "; " U(7) "; " U(8)
               "; capacity 1400 int 8L; offset 0400 int 0L; n 0400 int 8L [1..8]",
     "yVec 0000 nullR", "", "xVec 0000 8100 8 64 -1 -1"},
    {"SWVMR", 0x5A1, 0, 37451, "MATRIX",
     MX_REF(uRef0) "; " MX_REF(uRef1) "; " MX_REF(uRef2) "; " MX_REF(uRef3) "; " MX_REF(uRef4) "; " MX_REF(
         uRef5) "; " MX_REF(uRef6) "; " MX_REF(uRef7) "; iSW 0300 int 0L",
     "yRef 0000 nullR", ""},

    // ANALOG and REG: integrators, filters, window estimators, delays, limiters, selectors,
    // statistics, DFT, demodulator, compensators.
#define AN_SW(n) #n " 0300 int 0B"
#define AN_SEL_TAIL "; iSW 0300 int 0L"
#define AN_FILTER_STAT                                                                         \
    "y1 0000 0D; y2 0000 0D; u1 0000 0D; u2 0000 0D; a0 0000 0D; a1 0000 0D; a2 0000 0D; "  \
    "b0 0000 0D; b1 0000 0D; b2 0000 0D; CYCLE0 0000 0B"
    {"INTE", 0x436, 0, 37259, "ANALOG",
     "u 0300 num 0D; " AN_SW(RUN) "; " AN_SW(R1) "; y0 0300 num 0D; ti 0300 num 0D; " P(ymin, -1) "; " P(ymax, 1),
     "y 0000 0D; Q 0000 0B; LY 0000 0B; HY 0000 0B", "x 0000 0D; u0 0000 0D; CYCLE0 0000 0B"},
    {"DER", 0x437, 0, 37225, "ANALOG",
     "u 0300 num 0D; " AN_SW(RUN) "; tp 0300 num 0D; n 0C00 int 10L", "y 0000 0D; z 0000 0D; RDY 0000 0B",
     "s1 0000 0D; ss1 0000 0D; s2 0000 0D; ss2 0000 0D; c1 0000 0D; c2 0000 0D; is1 0000 0L; "
     "is2 0000 0L; nsw 0000 0L; SW1 0000 0B", "B 0600 8100 8 8016 -1 -1"},
    {"DEL", 0x438, 0, 37223, "ANALOG", "u 0300 num 0D; " AN_SW(R1) "; y0 0300 num 0D; n 0C00 int 10L",
     "y 0000 0D; RDY 0000 0B", "is 0000 0L", "B 0600 8100 8 8000 -1 -1"},
    {"DELM", 0x439, 0, 37224, "ANALOG", "u 0300 num 0D; del 0C00 num 1D", "y 0000 0D", "n 0000 0L",
     "B 0600 8100 8 80000 -1 -1"},
    {"AVG", 0x43A, 0, 37200, "ANALOG", "u 0300 num 0D; n 0C00 int 10L", "y 0000 0D",
     "s1 0000 0D; s2 0000 0D; is1 0000 0L; is2 0000 0L; nsw 0000 0L; SW1 0000 0B",
     "B 0600 8100 8 80016 -1 -1"},
    {"RLIM", 0x43B, 0, 37404, "ANALOG", "u 0300 num 0D; tp 0C00 num 2D; tn 0C00 num 2D", "y 0000 0D",
     "ylast 0000 0D; deltap 0000 0D; deltan 0000 0D; is 0000 0L"},
    {"SPIKE", 0x43C, 0, 37441, "ANALOG",
     "u 0300 num 0D; " P(mingap, 0.01) "; q 0400 num 2D [1..1.79769313486232e+308]", "y 0000 0D",
     "x 0000 0D; gap 0000 0D; is 0000 0L"},
    {"CMP", 0x43F, 0, 37211, "ANALOG", U(1) "; " U(2) "; " P(hys, 0.5), "Y 0000 0B",
     "Y0 0000 0B; CYCLE0 0000 0B"},
    {"SWR", 0x440, 0, 37449, "ANALOG",
     U(1) "; " U(2) "; " AN_SW(SW) "; t1 0C00 num 1D; t2 0C00 num 1D; " P(y0, 0), "y 0000 0D",
     "delta1 0000 0D; delta2 0000 0D; x0 0000 0D; SW0 0000 0B; SWF 0000 0B"},
    {"SEL", 0x441, 0, 37422, "ANALOG",
     U(1) "; " U(2) "; " U(3) "; " U(4) AN_SEL_TAIL "; " AN_SW(SW1) "; " AN_SW(SW2) "; BINF 0400 int 0B",
     "y 0000 0D", ""},
    {"SHLD", 0x442, 0, 37434, "ANALOG",
     "u 0300 num 0D; " AN_SW(SETH) "; " AN_SW(R1) "; " P(y0, 0) "; mode 0404 int 3L [1..3]", "y 0000 0D",
     "SET0 0000 0B"},
    {"LPF", 0x444, 0, 37270, "ANALOG",
     "u 0300 num 0D; fb 0C00 num 1D; xi 0C00 num 0.707D; ISSF 0400 int 0B", "y 0000 0D", AN_FILTER_STAT},
    {"BPF", 0x445, 0, 37209, "ANALOG",
     "u 0300 num 0D; fm 0C00 num 1D; xi 0C00 num 0.707D; ISSF 0400 int 0B", "y 0000 0D", AN_FILTER_STAT},
    {"VDEL", 0x446, 0, 37458, "ANALOG", "u 0300 num 0D; d 0300 num 0D; " P(y0, 0), "y 0000 0D",
     "n 0000 0L", "B 0600 8100 8 80000 -1 -1"},
    {"EVAR", 0x448, 0, 37234, "ANALOG", "u 0300 num 0D; n 0C00 int 100L", "mu 0000 0D; si 0000 0D",
     "s11 0000 0D; s12 0000 0D; s21 0000 0D; s22 0000 0D; is1 0000 0L; is2 0000 0L; nsw 0000 0L; "
     "SW1 0000 0B", "B 0600 8100 8 80016 -1 -1"},
    {"SELQUAD", 0x44D, 0, 37425, "ANALOG",
     U(0) "; " U(1) "; " U(2) "; " U(3) AN_SEL_TAIL "; " AN_SW(SW0) "; " AN_SW(SW1) "; BINF 0400 int 0B",
     "y 0000 0D", ""},
    {"SELOCT", 0x44B, 0, 37424, "ANALOG",
     U(0) "; " U(1) "; " U(2) "; " U(3) "; " U(4) "; " U(5) "; " U(6) "; " U(7) AN_SEL_TAIL "; " AN_SW(SW0)
          "; " AN_SW(SW1) "; " AN_SW(SW2) "; BINF 0400 int 0B",
     "y 0000 0D", ""},
    {"SELHEXD", 0x44C, 0, 37423, "ANALOG",
     U(0) "; " U(1) "; " U(2) "; " U(3) "; " U(4) "; " U(5) "; " U(6) "; " U(7) "; " U(8) "; " U(9)
          "; " U(10) "; " U(11) "; " U(12) "; " U(13) "; " U(14) "; " U(15) AN_SEL_TAIL "; " AN_SW(SW0)
          "; " AN_SW(SW1) "; " AN_SW(SW2) "; " AN_SW(SW3) "; BINF 0400 int 0B",
     "y 0000 0D", ""},
    {"SINT", 0x481, 0, 37436, "ANALOG",
     "u 0300 num 0D; " P(ti, 1) "; " P(y0, 0) "; " P(ymax, 1) "; " P(ymin, -1), "y 0000 0D",
     "x 0000 0D; u0 0000 0D; CYCLE0 0000 0B"},
    {"NSCL", 0x487, 0, 37367, "ANALOG", "u 0300 num 0D; " P(gain, 1) "; " P(ze, 1), "y 0000 0D", ""},
    {"SSW", 0x46C, 0, 37446, "ANALOG", U(1) "; " U(2) "; " AN_SW(SW), "y 0000 0D", ""},
    {"RDFT", 0x44E, 0, -1, "ANALOG",
     "u 0300 num 0D; " AN_SW(HLD) "; freq 0C00 num 1D [1e-09..1000000000]; nper 0C00 int 10L "
     "[1..10000]; nharm 0C00 int 3L [0..16]; ifrunit 0C04 int 1L [1..2]; iphunit 0404 int 1L [0..2]",
     "amp 0000 0D; thd 0000 0D; aAmp 0000 nullR; aPhi 0000 nullR; aRe 0000 nullR; aIm 0000 nullR; "
     "E 0000 0B; iE 0000 0E",
     "istate 0000 0L; tick 0000 0L; nx 0000 0L; mx 0000 0L",
     "freq2 3100 8100 8 128 24 0 [2.0 3.0 4.0]; aAmp 0000 8100 8 128 -1 -1; aPhi 0000 8100 8 128 "
     "-1 -1; aRe 0000 8100 8 256 -1 -1; aIm 0000 8100 8 256 -1 -1; parX 0000 8100 8 640 -1 -1; "
     "B 0600 8100 8 80000 -1 -1"},
    {"MINMAX", 0x44F, 0, -1, "ANALOG", "u 0300 num 0D; " AN_SW(R1) "; n 0400 int 100L [1..100000]",
     "ymin 0000 0D; ymax 0000 0D; RDY 0000 0B", "", "B 0600 8100 8 8000 -1 -1"},
    {"DEMOD", 0x450, 0, -1, "ANALOG",
     "u 0300 num 0D; " AN_SW(R1) "; " P(lolim, -3.14159265358979) "; " P(hilim, 3.14159265358979)
     "; " P(tol, 0.5) "; " P(hys, 0) "; RESR 0400 int 0B",
     "y 0000 0D; irev 0000 0L; RE 0000 0B", "prev 0000 0D"},
    {"SWU", 0x46B, 0, 37450, "REG",
     "uc 0300 num 0D; uo 0300 num 0D; " AN_SW(OR1) "; " AN_SW(OR2) "; " AN_SW(OR3) "; " AN_SW(OR4), "y 0000 0D",
     ""},
    {"SAT", 0x46D, 0, 37418, "REG",
     "u 0300 num 0D; hi 0300 num 0D; lo 0300 num 0D; tp 0C00 num 1D; tn 0C00 num 1D; " P(hilim0, 1)
     "; " P(lolim0, -1) "; HLD 0400 int 1B",
     "y 0000 0D; HL 0000 0B; LL 0000 0B",
     "hilim 0000 0D; lolim 0000 0D; deltap 0000 0D; deltan 0000 0D; QP 0000 0B; QN 0000 0B"},
    {"SELU", 0x46E, 0, 37426, "REG",
     U(1) "; " U(2) "; " U(3) "; " U(4) AN_SEL_TAIL "; " AN_SW(SW1) "; " AN_SW(SW2) "; BINF 0400 int 0B",
     "y 0000 0D; U1 0000 0B; U2 0000 0B; U3 0000 0B; U4 0000 0B", ""},
    {"LC", 0x480, 0, 37266, "REG", "u 0300 num 0D; td 0C00 num 1D; nd 0C00 num 10D; ISSF 0400 int 0B",
     "y 0000 0D", "a 0000 0D; z0 0000 0D; CYCLE0 0000 0B"},
    {"LLC", 0x47A, 0, 37268, "REG", "u 0300 num 0D; tau 0C00 num 1D; a 0C00 num 0D; ISSF 0400 int 0B",
     "y 0000 0D", "f 0000 0D; g 0000 0D; z0 0000 0D; CYCLE0 0000 0B"},
    {"MCU", 0x46A, 0, 37359, "REG",
     "tv 0300 num 0D; UP 0300 int 0B; DN 0300 int 0B; rv 0300 num 0D; LOC 0300 int 0B; "
     "tt 0C00 num 1D; tm 0C00 num 100D; y0 0C00 num 0D; q 0400 num 5D; ta 0C00 num 4D; "
     "tf 0C00 num 8D; SATF 0400 int 0B; hilim 0400 num 1D; lolim 0400 num -1D",
     "y 0000 0D",
     "x 0000 0D; x0 0000 0D; uib 0000 0D; tta 0000 0D; tma 0000 0D; np 0000 0L; nsw 0000 0L; "
     "na 0000 0L; nf 0000 0L; UP0 0000 0B; DN0 0000 0B; CYCLE0 0000 0B"},
    {"CNDR", 0x486, 0x80, 37213, "ANALOG", "u 0300 num 0D; n 0400 int 2L; SATF 0400 int 1B",
     "y 0000 0D; is 0000 0L", "CYCLE0 0000 0B; isec 0000 0L",
     "up 3100 8100 8 808 -1 -1 [-1 1]; yp 3100 8100 8 808 -1 -1 [-1 1]"},
    {"POUT", 0x476, 0, 37391, "REG", "U 0300 int 0B; dtime 0C00 num 1D; btime 0C00 num 1D",
     "Y 0000 0B", "dn 0000 0L; bn 0000 0L; n 0000 0L; is 0000 0L; U0 0000 0L"},
    {"PWM", 0x482, 0, 37395, "REG",
     "u 0300 num 0D; pertm 0C00 num 10D; dtime 0400 num 0.1D; btime 0400 num 0.1D; "
     "offtime 0C00 num 1D; asyfac 0C00 num 1D; SYNCH 0400 int 0B",
     "UP 0000 0B; DN 0000 0B",
     "rper 0000 0D; uabs 0000 0D; uef 0000 0D; u0 0000 0D; rasyfac 0000 0D; nper 0000 0L; "
     "iper 0000 0L; ion 0000 0L; ion0 0000 0L; ioff 0000 0L; noff 0000 0L; POSINV 0000 0B; "
     "POSINV0 0000 0B; nper0 0000 0L; nper00 0000 0L; ioff0 0000 0L; isw 0000 0L"},
    {"TSE", 0x477, 0, 37457, "REG",
     "u 0300 num 0D; ep 0400 num 1D; en 0400 num -1D; epoff 0400 num 0.5D; enoff 0400 num -0.5D",
     "UP 0000 0B; DN 0000 0B", "PF 0000 0B; NF 0000 0B; CYCLE0 0000 0B"},
    {"RLY", 0x478, 0, 37405, "REG",
     "u 0300 num 0D; ep 0400 num 1D; en 0400 num -1D; ap 0400 num 1D; an 0400 num -1D; "
     "y0 0400 num 0D",
     "y 0000 0D", "yval 0000 0D"},
    {"ARLY", 0x479, 0, 37197, "REG",
     "u 0300 num 0D; ep 0400 num -1D; en 0400 num 1D; tol 0400 num 0.5D [0..1.79769313486232e+308]; "
     "ap 0400 num 1D; an 0400 num -1D; y0 0400 num 0D",
     "y 0000 0D", "yval 0000 0D; PF 0000 0B; NF 0000 0B"},
    {"FLCU", 0x47D, 0x80, 37236, "REG",
     "u 0300 num 0D; v 0300 num 0D; umax 0400 num 1D; umin 0400 num -1D; nu 0400 int 3L [1..25]; "
     "vmax 0400 num 1D; vmin 0400 num -1D; nv 0400 int 3L [1..25]; ny 0400 int 3L [1..100]; "
     "nr 0400 int 3L [1..25]",
     "y 0000 0D; ir 0000 0L; wr 0000 0D", "yval 0000 0D",
     "mfu 3100 8100 8 800 -1 -1 [-1 -1 -1 0; -1 0 0 1; 0 1 1 1]; "
     "mfv 3100 8100 8 800 -1 -1 [-1 -1 -1 0; -1 0 0 1; 0 1 1 1]; "
     "sty 3100 8100 8 800 -1 -1 [-1 0 0; 0 0 0; 1 0 0]; "
     "rls 3100 2100 1 100 -1 -1 [1 2 3 100; 1 1 1 100; 1 0 3 100]"},
    {"PRGM", 0x47E, 0x80, 37393, "REG",
     "RUN 0300 int 0B; DEF 0300 int 0B; spv 0300 num 0D; HLD 0300 int 0B; CON 0300 int 0B; "
     "ind 0300 int 0L; trt 0300 num 0D; RPT 0300 int 0B; n 0400 int 2L [1..100]; "
     "tmunits 0404 int 1L [1..3]",
     "sp 0000 0D; isc 0000 0L; tsc 0000 0D; tt 0000 0D; rt 0000 0D; CNF 0000 0B; E 0000 0B",
     "tsec 0000 0D; dsec 0000 0D; tsec0 0000 0D; yt 0000 0D; spvdef 0000 0D; tsecdef 0000 0D; "
     "dsecdef 0000 0D; sphld 0000 0D; tsechld 0000 0D; tb 0000 0D; te 0000 0D; tmfac 0000 0D; "
     "tc 0000 0T; CYCLE0 0000 0B; istate 0000 0L; isec 0000 0L; itsec 0000 0L; isecdef 0000 0L; "
     "TMERR 0000 0B",
     "tm 3100 8100 8 808 -1 -1 [0 1 2]; y 3100 8100 8 808 -1 -1 [0 1 0]"},


    // REG and MODEL: PID and step controllers, process models.
#define MD_D(n) #n " 0000 0D"
#define MD_MX(m) MD_D(m##11) "; " MD_D(m##12) "; " MD_D(m##21) "; " MD_D(m##22)
#define MD_MATRICES MD_MX(f) "; " MD_MX(t) "; " MD_MX(p) "; " MD_MX(r) "; " MD_MX(g) "; " MD_MX(h)
#define MD_HEAD                                                                             \
    MD_D(x10) "; " MD_D(x20) "; " MD_D(ht) "; " MD_D(b0) "; " MD_D(b1) "; " MD_D(a0) "; " \
        MD_D(a1) "; " MD_D(rtau1) "; " MD_D(rtau2)
#define MD_RING "B 0600 8100 8 8000 -1 -1"
#define RG_POS(n, f, v) #n " " #f " num " #v "D [0..1.79769313486232e+308]"
#define RG_B(n) #n " 0300 int 0B"
#define RG_BO(n) #n " 0000 0B"
#define RG_MANUAL RG_B(MUP) "; " RG_B(MDN) "; mdv 0300 num 0D; " RG_B(DVC) "; " RG_B(MAN)
#define RG_SHAPER                                                                           \
    RG_BO(TUP) "; " RG_BO(TDN) "; " RG_BO(OUP) "; " RG_BO(ODN) "; dn 0000 0L; bn 0000 0L; " \
               "n 0000 0L; is 0000 0L; accmdv 0000 0L; maxacc 0000 0L; " RG_BO(DVC0)
    {"PIDU", 0x46F, 0, 37388, "REG",
     "dv 0300 num 0D; sp 0300 num 0D; pv 0300 num 0D; tv 0300 num 0D; hv 0300 num 0D; " RG_B(MAN)
     "; " RG_B(IH) "; irtype 0C04 int 6L [1..7]; RACT 0C00 int 0B; k 0C00 num 1D; ti 0C00 num 4D; "
     "td 0C00 num 1D; nd 0C00 num 10D; b 0400 num 1D; c 0400 num 0D; tt 0C00 num 1D; "
     "hilim 0400 num 1D; lolim 0400 num -1D; dz 0400 num 0D; icotype 0404 int 1L [1..4]",
     "mv 0000 0D; dmv 0000 0D; de 0000 0D; " RG_BO(SAT),
     MD_D(fp) "; " MD_D(fi) "; " MD_D(fd) "; " MD_D(asgn) "; " MD_D(ap) "; " MD_D(ap0) "; " MD_D(ai)
     "; " MD_D(bi) "; " MD_D(ci) "; " MD_D(v0) "; " MD_D(ui0) "; " MD_D(ad) "; " MD_D(bd) "; " MD_D(cd)
     "; " MD_D(u) "; " MD_D(b0) "; " MD_D(zw0) "; " MD_D(zy0) "; " MD_D(mv0) "; " MD_D(w0) "; "
     MD_D(bim) "; " RG_BO(CYCLE0)},
    {"SCU", 0x472, 0, 37420, "REG",
     "sp 0300 num 0D; pv 0300 num 0D; " RG_B(HS) "; " RG_B(LS) "; " RG_MANUAL "; "
     RG_POS(thron, 0400, 0.02) "; " RG_POS(throff, 0C00, 0.01) "; " RG_POS(dtime, 0C00, 0.1) "; "
     RG_POS(btime, 0C00, 0.1) "; RACT 0400 int 0B; " RG_POS(trun, 0C00, 10),
     RG_BO(UP) "; " RG_BO(DN) "; de 0000 0D",
     MD_D(sp0) "; " MD_D(pv0) "; " MD_D(thron0) "; " MD_D(throff0) "; " RG_BO(PF) "; " RG_BO(NF)
     "; " RG_BO(CYCLE0) "; " RG_SHAPER},
    {"SCUV", 0x473, 0, 37421, "REG",
     "mv 0300 num 0D; dmv 0300 num 0D; ub 0300 num 0D; " RG_B(SAT) "; " RG_B(HS) "; " RG_B(LS)
     "; " RG_MANUAL "; " RG_POS(thron, 0C00, 0.02) "; " RG_POS(throff, 0C00, 0.01) "; "
     RG_POS(dtime, 0C00, 0.1) "; " RG_POS(btime, 0C00, 0.1) "; RACT 0400 int 0B; "
     RG_POS(trun, 0C00, 10) "; CWOI 0400 int 0B; " RG_POS(tt, 0400, 1),
     RG_BO(UP) "; " RG_BO(DN) "; pos 0000 0D; " RG_BO(MR),
     MD_D(nsp) "; " MD_D(binc) "; " MD_D(bdec) "; " MD_D(bthron) "; " MD_D(bthron0) "; "
     MD_D(bthroff) "; " MD_D(ai) "; " MD_D(ei0) "; " MD_D(rv) "; " MD_D(dmvc) "; " MD_D(mv0) "; "
     RG_BO(INCM) "; " RG_BO(DECM) "; " RG_BO(PF) "; " RG_BO(NF) "; " RG_BO(CYCLE0) "; " RG_SHAPER
     "; " RG_BO(MRTMP)},
    {"MDL", 0x468, 0, 37360, "MODEL",
     "u 0300 num 0D; k0 0C00 num 1D; del 0C00 num 0D; tau1 0C00 num 1D; tau2 0C00 num 2D",
     "y 0000 0D", MD_HEAD "; " MD_D(rdel) "; " MD_MATRICES "; idel 0000 0L", MD_RING},
    {"MDLI", 0x469, 0, 37361, "MODEL",
     "u 0300 num 0D; k0 0300 num 0D; del 0300 num 0D; tau1 0300 num 0D; tau2 0300 num 0D",
     "y 0000 0D",
     MD_HEAD "; " MD_D(rdel) "; " MD_MATRICES "; " MD_D(xk0) "; " MD_D(xdel) "; " MD_D(xtau1)
     "; " MD_D(xtau2) "; idel 0000 0L",
     MD_RING},
    {"MVD", 0x474, 0, 37365, "MODEL",
     "UP 0300 int 0B; DN 0300 int 0B; y0 0400 num 0D; tv 0400 num 10D; hilim 0400 num 1D; "
     "lolim 0400 num 0D",
     "y 0000 0D; HS 0000 0B; LS 0000 0B", MD_D(yi) "; " MD_D(u0)},
    {"SOPDT", 0x483, 0, 37440, "MODEL",
     "u 0300 num 0D; itf 0C04 int 1L [1..4]; k0 0C00 num 1D; tau 0C00 num 0D; tau1 0C00 num 1D; "
     "tau2 0C00 num 1D; om 0C00 num 1D; xi 0C00 num 1D; pb0 0C00 num 1D; pb1 0C00 num 1D; "
     "pa0 0C00 num 1D; pa1 0C00 num 1D; del 0C00 num 0D",
     "y 0000 0D", MD_HEAD "; " MD_D(rom) "; " MD_D(rdel) "; " MD_MATRICES "; idel 0000 0L", MD_RING},
    {"FOPDT", 0x66F, 0, 37239, "MODEL",
     "u 0300 num 0D; k0 0C00 num 1D; del 0C00 num 0D; tau 0C00 num 1D", "y 0000 0D",
     MD_D(x10) "; " MD_D(tau) "; " MD_D(rtau1) "; " MD_D(rdel) "; " MD_D(f) "; " MD_D(g) "; "
     MD_D(h) "; idel 0000 0L",
     MD_RING},
    // ---- ARC
#define ARC_ID "arc 0408 0020 0W; id 1400 int 1W"
#define ALB_TAIL ARC_ID "; lvl 0400 int 1Y [1..255]; Desc 0400 str \"Alarm Description\"S"
#define ALN_IN(F, HYS, HH, H, L, LL)                                                              \
    "u 0300 num 0D; hys " F " num " HYS "D [1e-10..10000000000]; hh " F " num " HH "D; h " F     \
    " num " H "D; l " F " num " L "D; ll " F " num " LL "D; acls 0404 int 8Y [2..8]; " ARC_ID    \
    "; lvl1 0400 int 1Y [1..255]; lvl2 0400 int 10Y [1..255]; Desc 0400 str \"Alarm "           \
    "Description\"S"
    {"ALB", 0x4CC, 0x20, 37189, "ARC", "U 0300 int 0B; men 0404 int 3L [0..3]; " ALB_TAIL,
     "iac 0000 0L", "xals 0000 0W"},
    {"ALBI", 0x4CD, 0x20, 37190, "ARC", "U 0300 int 0B; men 0304 int 0L [0..3]; " ALB_TAIL,
     "iac 0000 0L; HA 0000 0B; LA 0000 0B", "xals 0000 0W"},
    {"ALN", 0x4CE, 0x20, 37191, "ARC", ALN_IN("0400", "1", "1000", "100", "-100", "-1000"),
     "iac 0000 0L", "xals 0000 0W"},
    {"ALNI", 0x4CF, 0x20, 37192, "ARC", ALN_IN("0300", "0", "0", "0", "0", "0"),
     "iac 0000 0L; E 0000 0B; HHA 0000 0B; HA 0000 0B; LA 0000 0B; LLA 0000 0B", "xals 0000 0W"},
#define TR_TAIL                                                                                   \
    "btype 1404 int 8L [1..8]; "
#define TR_FACTORS                                                                                \
    "pfac 0400 int 1L [1..1000000]; afac 0400 int 0L [0..1000000]; " ARC_ID                        \
    "; Title 0400 str \"Trend Title\"S"
#define TR_PT(i) "ptype" #i " 0404 int 1L [1..7]; "
    {"TRND", 0x4D0, 0x60, 37456, "ARC",
     "u1 0300 num 0D; u2 0300 num 0D; u3 0300 num 0D; u4 0300 num 0D; RUN 0300 int 0B; "
     "R1 0300 int 0B; n 1400 int 1L [1..4]; l 1400 int 100L [0..268435455]; " TR_TAIL TR_PT(1)
     TR_PT(2) TR_PT(3) TR_PT(4) TR_FACTORS,
     "y1 0000 0D; y2 0000 0D; y3 0000 0D; y4 0000 0D; iE 0000 0L",
     "xa1 0000 0D; xa2 0000 0D; xa3 0000 0D; xa4 0000 0D; xb1 0000 0D; xb2 0000 0D; "
     "xb3 0000 0D; xb4 0000 0D; pcnt 0000 0L; acnt 0000 0L",
     "B1 0600 8100 8 800 -1 -1; B2 0600 8100 8 800 -1 -1; B3 0600 8100 8 800 -1 -1; "
     "B4 0600 8100 8 800 -1 -1; BTS 0600 0100 1 800 -1 -1"},
    {"TRNDV", 0x4D3, 0x60, 37456, "ARC",
     "HLD 0300 int 0B; uVec 0200 ref nullR; n 1400 int 8L [1..64]; l 1400 int 1000L [2..268435455]; "
     TR_TAIL TR_FACTORS,
     "iE 0000 0E", "pcnt 0000 0L; acnt 0000 0L",
     "Bval 0600 8100 8 8000 -1 -1; BTS 0600 0100 1 8000 -1 -1",
     XR_RANGE_CHECK},  // Bval holds 1000 values, n x l = 8000 are needed
    {"ACD", 0x4D1, 0x20, 37185, "ARC",
     "u 0300 num 0D; delta 0300 num 0D [0..10000000000]; acls 0404 int 8Y [2..8]; " ARC_ID
     "; tmin 0C00 num 1D [0.001..1000000]; tmax 0C00 num 1000D [1..1000000]; TR 0400 int 1B; "
     "Desc 0400 str \"Value Description\"S",
     "y 0000 0D; E 0000 0B",
     "u0 0000 0D; ul 0000 0D; amin 0000 0D; amax 0000 0D; kmin 0000 0D; kmax 0000 0D; k 0000 0L"},
    {"AFLUSH", 0x4D2, 0, 37188, "ARC", "FLUSH 0300 int 0B; arc 0408 0020 0W", "", "FLUSH0 0000 0B"},
    // ---- PARAM
#define PAR_LOC "LOC 0300 int 0B"
#define PAR_LIM(T, HI, LO) "; SATF 0400 int 0B; hilim 0400 " T " " HI "; lolim 0400 " T " " LO
    {"PARB", 0x63A, 0, 37381, "PARAM", "P 0300 int 0B; " PAR_LOC "; PAR 0400 int 1B", "Y 0000 0B", ""},
    {"PARI", 0x63B, 0, 37382, "PARAM", "ip 0300 int 0L; " PAR_LOC "; ipar 0400 int 1L" PAR_LIM("int", "1L", "-1L"),
     "k 0000 0L", ""},
    {"PARR", 0x63C, 0, 37383, "PARAM", "p 0300 num 0D; " PAR_LOC "; par 0400 num 1D" PAR_LIM("num", "1D", "-1D"),
     "y 0000 0D", ""},
#define RP_SET "SET 0300 int 0B; sc 0C00 str nullS; SETF 0400 int 0B"
#define RP_GET "GET 0300 int 0B; sc 0C00 str nullS; GETF 0400 int 0B"
#define RP_SST "SET0 0000 0B; E0 0000 0B; icycle 0000 0L"
#define RP_GST "GET0 0000 0B; E0 0000 0B; icycle 0000 0L"
    {"SETPB", 0x63D, 0, 37428, "PARAM", "P 0300 int 0B; " RP_SET, "Y 0000 0B; E 0000 0B", "P0 0000 0B; " RP_SST},
    {"SETPI", 0x63E, 0, 37429, "PARAM", "ip 0300 int 0L; " RP_SET, "k 0000 0L; E 0000 0B", "ip0 0000 0L; " RP_SST},
    {"SETPR", 0x63F, 0, 37430, "PARAM", "p 0300 num 0D; " RP_SET, "y 0000 0D; E 0000 0B", "p0 0000 0D; " RP_SST},
    {"GETPB", 0x640, 0, 37243, "PARAM", RP_GET, "Y 0000 0B; E 0000 0B", RP_GST},
    {"GETPI", 0x641, 0, 37244, "PARAM", RP_GET, "k 0000 0L; E 0000 0B", RP_GST},
    {"GETPR", 0x642, 0, 37245, "PARAM", RP_GET, "y 0000 0D; E 0000 0B", RP_GST},
    {"PARA", 0x644, 0, 37380, "PARAM", "uRef 0200 ref nullR; " PAR_LOC "; SETS 0400 int 0B", "yRef 0000 nullR", "",
     "apar 2000 8100 8 256 48 0 [0.0 1.0 2.0 3.0 4.0 5.0]"},
    {"SETPA", 0x645, 0, 37427, "PARAM", "arrRef 0200 ref nullR; " RP_SET "; SETS 0400 int 0B", "E 0000 0B",
     "SET0 0000 0B; E0 0000 0B"},
    {"GETPA", 0x646, 0, 37242, "PARAM", RP_GET "; alen 1400 int 256L", "arrRef 0000 nullR; E 0000 0B",
     "GET0 0000 0B; E0 0000 0B", "data 0000 8100 8 2048 -1 -1"},
    {"SILO", 0x647, 0, 37435, "PARAM",
     "u 0300 num 0D; SAVE 0300 int 0B; LOAD 0300 int 0B; fname 0400 str nullS; CSF 0400 int 0B; "
     "CLF 0400 int 0B; yerr 0400 num 0D",
     "y 0000 0D; E 0000 0B; iE 0000 0L", "status 0000 0L", "", XR_FALSE},  // no file name
    // ---- SPEC
#define ORV_U16(P, F) P "0 " F "; " P "1 " F "; " P "2 " F "; " P "3 " F "; " P "4 " F "; " P "5 " F "; " \
    P "6 " F "; " P "7 " F "; " P "8 " F "; " P "9 " F "; " P "10 " F "; " P "11 " F "; " P "12 " F "; " \
    P "13 " F "; " P "14 " F "; " P "15 " F
    {"ORVLANG", 0x540, 0, 37403, "SPEC",
     "HLD 0300 int 0B; " ORV_U16("u", "0300 2FFE 0D") "; srcname 0400 str \"srcfile.stl\"S; "
     "srctype 0400 int 1L [0..3]; stack 0400 int 0L; debug 0400 int 1L [0..3]; "
     "fname 0400 str \"datafile.dat\"S; " ORV_U16("p", "0C00 2FFE 0D"),
     "iE 0000 0E [-32768..32767]; " ORV_U16("y", "0000 0D"),
     "pc 0000 0L; sp 0000 0L; lp0 0000 0L; lp1 0000 0L; ep0 0000 0L; ep1 0000 0L",
     "program 3100 6100 4 128 128 0 [0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0]; "
     "stack 4000 F100 12 384 -1 -1; heap 4000 F100 12 384 -1 -1; ptype 4000 4100 4 128 -1 -1; "
     "ph 4000 D100 4 128 -1 -1"},
};

}  // namespace

// Stands outside the unnamed namespace but in the same file, where kClasses is visible. The loader
// is the one BlocksTest.cpp uses and is passed by address, with its namespace because this file
// has no using directive for it. A class added to the library needs a row above, and a changed
// pin, default or range needs its text changed there. The fourth value of a row is no key: TRND
// and TRNDV share one, and RDFT, MINMAX and DEMOD have -1. A name may also stand in two lists of
// one row, as aAmp of RDFT does among outputs and arrays.
ORV_LIB_CONFORMANCE(BasicLib, &basictest::LoadBasicLib, kClasses);
