// Texts of the result codes, one table per group of a hundred codes.
#include "platform/XResult.h"

namespace {

constexpr const XCHAR s_sPositive[] = u"O.K. - positive code";
// Answer for a code without a row: one past the end of its group's table, such as -11 to -99, or
// in a group beyond the last table.
constexpr const XCHAR s_sUnknown[] = u"Unknown error code";

// The row index is the code's distance from the start of its group, so the order of the texts is
// the mapping itself. Inserting or removing a row shifts the texts of the later codes; a new text
// belongs at the end.
constexpr const XCHAR* s_aGroup0[] = {
    u"Success",  // 0
    u"False",  // -1
    u"First value is greater",  // -2
    u"Second value is greater",  // -3
    u"Parameter changed",  // -4
    u"Success, no server transaction done",  // -5
    u"Value too big",  // -6
    u"Value too small",  // -7
    u"Operation in progress",  // -8
    u"ORV I/O driver warning",  // -9
    u"No more archive items",  // -10
};
// Row 0 stands for -100, the first code that XIsError reports as an error. The rows end at -118,
// so XR_UNKNOWN_CLASS (-119) gets the unknown text.
constexpr const XCHAR* s_aGroup1[] = {
    u"Not enough memory",  // -100
    u"Assertion failure",  // -101
    u"Timeout",  // -102
    u"General input variable error",  // -103
    u"Invalid configuration version",  // -104
    u"Not implemented",  // -105
    u"Invalid parameter",  // -106
    u"COM/OLE error",  // -107
    u"ORV Module error",  // -108
    u"ORV I/O driver error",  // -109
    u"Task creation error",  // -110
    u"Operating system call error ",  // -111
    u"Invalid operating system version",  // -112
    u"Access denied by operating system ",  // -113
    u"Block period has not been set",  // -114
    u"Initialization failed",  // -115
    u"ORV configuration is being changed",  // -116
    u"Invalid target device",  // -117
    u"Access denied by ORV security mechanism",  // -118
};
// Code -213 shows the lookup: 213 / 100 = 2 picks this table and 213 % 100 = 13 the row "Range
// check error".
constexpr const XCHAR* s_aGroup2[] = {
    u"Class not registered",  // -200
    u"Class already registered",  // -201
    u"Not enough space for registry",  // -202
    u"Registry index out of range",  // -203
    u"Invalid context",  // -204
    u"Invalid identifier",  // -205
    u"Invalid input flag",  // -206
    u"Invalid input mask",  // -207
    u"Invalid object type",  // -208
    u"Invalid variable type",  // -209
    u"Invalid object workspace",  // -210
    u"Symbol not found",  // -211
    u"Symbol is ambiguous",  // -212
    u"Range check error",  // -213
    u"Not enough search space",  // -214
    u"Write to read-only variable denied",  // -215
    u"Data not ready",  // -216
    u"Value out of range",  // -217
    u"Input connection error",  // -218
    u"Loop of type UNKNOWN detected",  // -219
    u"ORVLANG compilation error",  // -220
};
constexpr const XCHAR* s_aGroup3[] = {
    u"Stream overflow",  // -300
    u"Stream underflow",  // -301
    u"Stream send error",  // -302
    u"Stream receive error",  // -303
    u"Stream download error",  // -304
    u"Stream upload error",  // -305
    u"File creation error",  // -306
    u"File open error",  // -307
    u"File close error",  // -308
    u"File read error",  // -309
    u"File write error",  // -310
    u"Invalid format",  // -311
};
constexpr const XCHAR* s_aGroup4[] = {
    u"Socket error",  // -400
    u"Communication already initialized",  // -401
    u"Communication finished successfully",  // -402
    u"Communicaton closed unexpectedly",  // -403
    u"Unknown command",  // -404
    u"Unexpected command",  // -405
    u"Communicaton closed unexpectedly, probably 'Too many clients'",  // -406
    u"Communication timeout",  // -407
    u"Target device not found",  // -408
    u"Link failed",  // -409
    u"ORV configuration has been changed",  // -410
    u"ORV executive is being terminated",  // -411
    u"ORV executive was terminated",  // -412
};
constexpr const XCHAR* s_aGroup5[] = {
    u"General numeric error",  // -500
    u"Division by zero",  // -501
    u"Numeric stack overflow",  // -502
    u"Invalid numeric instruction",  // -503
    u"Invalid numeric address",  // -504
    u"Invalid numeric type",  // -505
    u"Not initialized numeric value",  // -506
    u"Numeric argument overflow/underflow",  // -507
    u"Numeric range check error",  // -508
    u"Invalid subvector/submatrix range",  // -509
    u"Numeric value too close to zero",  // -510
};
constexpr const XCHAR* s_aGroup6[] = {
    u"Archive seek underflow",  // -600
    u"Archive semaphore fatal error",  // -601
    u"Archive cleared",  // -602
    u"Archive reconstructed from saved vars",  // -603
    u"Archive reconstructed from normal vars",  // -604
    u"Archive check summ error",  // -605
    u"Archive integrity error",  // -606
    u"Archive sizes changed",  // -607
    u"Maximum size of disk archive file exceeded",  // -608
};
// The three "Not used" rows hold the places of -717 to -719, which have no name in the enum.
// Without them "General failure" would move from row 20 to row 17 and answer for -717 instead of
// -720.
constexpr const XCHAR* s_aGroup7[] = {
    u"MC - Invalid parameter",  // -700
    u"MC - Out of range",  // -701
    u"MC - Position not reachable",  // -702
    u"MC - Invalid axis state",  // -703
    u"MC - Torque limit exceeded",  // -704
    u"MC - Time limit exceeded",  // -705
    u"MC - Distance limit exceeded",  // -706
    u"MC - Step change in position or velocity",  // -707
    u"MC - Base axis error or invalid state",  // -708
    u"MC - Stopped by HALT input",  // -709
    u"MC - Stopped by POSITION limit",  // -710
    u"MC - Stopped by VELOCITY limit",  // -711
    u"MC - Stopped by ACCELERATION limit",  // -712
    u"MC - Stopped by LIMITSWITCH",  // -713
    u"MC - Stopped by position LAG",  // -714
    u"MC - Axis disabled during motion",  // -715
    u"MC - Transition failed",  // -716
    u"MC - Not used",  // -717
    u"MC - Not used",  // -718
    u"MC - Not used",  // -719
    u"MC - General failure",  // -720
    u"MC - Not implemented",  // -721
    u"MC - Command is aborted",  // -722
    u"MC - Conflict in block and axis periods",  // -723
    u"MC - Busy, waiting for activation",  // -724
};

// A table with its row count. The count travels with the pointer because the tables differ in
// length, from 9 to 25 rows, and a bare pointer cannot tell where its table ends.
struct Group { const XCHAR* const* aTexts; int nCount; };
// Indexed by the hundreds of the code, so the entries must stay in this order without a gap. The
// counts come from sizeof: a text appended to a table is reachable without a change here.
constexpr Group s_aGroups[] = {
    {s_aGroup0, static_cast<int>(sizeof(s_aGroup0) / sizeof(s_aGroup0[0]))},
    {s_aGroup1, static_cast<int>(sizeof(s_aGroup1) / sizeof(s_aGroup1[0]))},
    {s_aGroup2, static_cast<int>(sizeof(s_aGroup2) / sizeof(s_aGroup2[0]))},
    {s_aGroup3, static_cast<int>(sizeof(s_aGroup3) / sizeof(s_aGroup3[0]))},
    {s_aGroup4, static_cast<int>(sizeof(s_aGroup4) / sizeof(s_aGroup4[0]))},
    {s_aGroup5, static_cast<int>(sizeof(s_aGroup5) / sizeof(s_aGroup5[0]))},
    {s_aGroup6, static_cast<int>(sizeof(s_aGroup6) / sizeof(s_aGroup6[0]))},
    {s_aGroup7, static_cast<int>(sizeof(s_aGroup7) / sizeof(s_aGroup7[0]))},
};

}  // namespace

// Splits the negated code into group and row and checks both against the tables before reading.
// The result points to constant data with static storage, so nothing is allocated.
const XCHAR* GetXdgErrorString(XRESULT nCode)
{
    // Zero passes on and finds "Success" in row 0 of group 0. A positive code must leave here,
    // since its negation would give negative indices below.
    if (nCode > 0) return s_sPositive;
    // Negated as int: for -32768 the result is 32768, which a signed 16-bit value cannot hold. Its
    // group, 327, is then refused below.
    int nPos = -static_cast<int>(nCode);
    int nGroup = nPos / 100;
    int nRow = nPos % 100;
    if (nGroup >= static_cast<int>(sizeof(s_aGroups) / sizeof(s_aGroups[0]))) return s_sUnknown;
    const Group& g = s_aGroups[nGroup];
    // The count is tested first, because reading a row past the end would be out of bounds. The
    // null test allows a table to leave a row without a text.
    if (nRow >= g.nCount || g.aTexts[nRow] == nullptr) return s_sUnknown;
    return g.aTexts[nRow];
}
