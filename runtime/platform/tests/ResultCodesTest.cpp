// Every row of the result-code table, checked against its text.
#include "platform/XResult.h"
#include <gtest/gtest.h>
#include <string>

namespace {

// Checks the text that GetXdgErrorString gives for a result code and the border that XIsError
// draws. One table pairs codes with their exact expected texts, and the first test walks it row by
// row. The others work without the table: one looks at the blank that ends the operating system
// texts, one calls the lookup for the whole range from -32768 to 32767, and one probes the error
// test on both sides of its limit. The tests share no changing state, so they can run in any
// order.
struct Row { int nCode; const char16_t* sText; };

// The rows go down from 0 to -724 in blocks, and the rows after -724 probe the codes around them.
// 1 and 32767 stand for the positive codes, which share one text. -11, -99, -119, -221 and -725
// lie directly beside a listed code, so a lookup that runs one entry past a block would show here.
// -717 comes twice, which does no harm because each row is checked by itself. Texts are compared
// character by character, blanks at the end included, so a changed text must be changed here too.
const Row s_aRows[] = {
    {0, u"Success"},
    {-1, u"False"},
    {-2, u"First value is greater"},
    {-3, u"Second value is greater"},
    {-4, u"Parameter changed"},
    {-5, u"Success, no server transaction done"},
    {-6, u"Value too big"},
    {-7, u"Value too small"},
    {-8, u"Operation in progress"},
    {-9, u"ORV I/O driver warning"},
    {-10, u"No more archive items"},
    {-100, u"Not enough memory"},
    {-101, u"Assertion failure"},
    {-102, u"Timeout"},
    {-103, u"General input variable error"},
    {-104, u"Invalid configuration version"},
    {-105, u"Not implemented"},
    {-106, u"Invalid parameter"},
    {-107, u"COM/OLE error"},
    {-108, u"ORV Module error"},
    {-109, u"ORV I/O driver error"},
    {-110, u"Task creation error"},
    {-111, u"Operating system call error "},
    {-112, u"Invalid operating system version"},
    {-113, u"Access denied by operating system "},
    {-114, u"Block period has not been set"},
    {-115, u"Initialization failed"},
    {-116, u"ORV configuration is being changed"},
    {-117, u"Invalid target device"},
    {-118, u"Access denied by ORV security mechanism"},
    {-200, u"Class not registered"},
    {-201, u"Class already registered"},
    {-202, u"Not enough space for registry"},
    {-203, u"Registry index out of range"},
    {-204, u"Invalid context"},
    {-205, u"Invalid identifier"},
    {-206, u"Invalid input flag"},
    {-207, u"Invalid input mask"},
    {-208, u"Invalid object type"},
    {-209, u"Invalid variable type"},
    {-210, u"Invalid object workspace"},
    {-211, u"Symbol not found"},
    {-212, u"Symbol is ambiguous"},
    {-213, u"Range check error"},
    {-214, u"Not enough search space"},
    {-215, u"Write to read-only variable denied"},
    {-216, u"Data not ready"},
    {-217, u"Value out of range"},
    {-218, u"Input connection error"},
    {-219, u"Loop of type UNKNOWN detected"},
    {-220, u"ORVLANG compilation error"},
    {-300, u"Stream overflow"},
    {-301, u"Stream underflow"},
    {-302, u"Stream send error"},
    {-303, u"Stream receive error"},
    {-304, u"Stream download error"},
    {-305, u"Stream upload error"},
    {-306, u"File creation error"},
    {-307, u"File open error"},
    {-308, u"File close error"},
    {-309, u"File read error"},
    {-310, u"File write error"},
    {-311, u"Invalid format"},
    {-400, u"Socket error"},
    {-401, u"Communication already initialized"},
    {-402, u"Communication finished successfully"},
    {-403, u"Communicaton closed unexpectedly"},
    {-404, u"Unknown command"},
    {-405, u"Unexpected command"},
    {-406, u"Communicaton closed unexpectedly, probably 'Too many clients'"},
    {-407, u"Communication timeout"},
    {-408, u"Target device not found"},
    {-409, u"Link failed"},
    {-410, u"ORV configuration has been changed"},
    {-411, u"ORV executive is being terminated"},
    {-412, u"ORV executive was terminated"},
    {-500, u"General numeric error"},
    {-501, u"Division by zero"},
    {-502, u"Numeric stack overflow"},
    {-503, u"Invalid numeric instruction"},
    {-504, u"Invalid numeric address"},
    {-505, u"Invalid numeric type"},
    {-506, u"Not initialized numeric value"},
    {-507, u"Numeric argument overflow/underflow"},
    {-508, u"Numeric range check error"},
    {-509, u"Invalid subvector/submatrix range"},
    {-510, u"Numeric value too close to zero"},
    {-600, u"Archive seek underflow"},
    {-601, u"Archive semaphore fatal error"},
    {-602, u"Archive cleared"},
    {-603, u"Archive reconstructed from saved vars"},
    {-604, u"Archive reconstructed from normal vars"},
    {-605, u"Archive check summ error"},
    {-606, u"Archive integrity error"},
    {-607, u"Archive sizes changed"},
    {-608, u"Maximum size of disk archive file exceeded"},
    {-700, u"MC - Invalid parameter"},
    {-701, u"MC - Out of range"},
    {-702, u"MC - Position not reachable"},
    {-703, u"MC - Invalid axis state"},
    {-704, u"MC - Torque limit exceeded"},
    {-705, u"MC - Time limit exceeded"},
    {-706, u"MC - Distance limit exceeded"},
    {-707, u"MC - Step change in position or velocity"},
    {-708, u"MC - Base axis error or invalid state"},
    {-709, u"MC - Stopped by HALT input"},
    {-710, u"MC - Stopped by POSITION limit"},
    {-711, u"MC - Stopped by VELOCITY limit"},
    {-712, u"MC - Stopped by ACCELERATION limit"},
    {-713, u"MC - Stopped by LIMITSWITCH"},
    {-714, u"MC - Stopped by position LAG"},
    {-715, u"MC - Axis disabled during motion"},
    {-716, u"MC - Transition failed"},
    {-717, u"MC - Not used"},
    {-718, u"MC - Not used"},
    {-719, u"MC - Not used"},
    {-720, u"MC - General failure"},
    {-721, u"MC - Not implemented"},
    {-722, u"MC - Command is aborted"},
    {-723, u"MC - Conflict in block and axis periods"},
    {-724, u"MC - Busy, waiting for activation"},
    {1, u"O.K. - positive code"},
    {32767, u"O.K. - positive code"},
    {-11, u"Unknown error code"},
    {-99, u"Unknown error code"},
    {-119, u"Unknown error code"},
    {-221, u"Unknown error code"},
    {-717, u"MC - Not used"},
    {-725, u"Unknown error code"},
    {-799, u"Unknown error code"},
    {-800, u"Unknown error code"},
    {-32768, u"Unknown error code"},
};

TEST(ResultCodes, EveryRowHasItsText)
{
    // The code is printed with each failure, since the text alone would not identify the row:
    // several codes share one.
    for (const Row& r : s_aRows) {
        const XCHAR* s = GetXdgErrorString(static_cast<XRESULT>(r.nCode));
        // A null pointer must stop the test here, because building a string from it on the next
        // line would be undefined.
        ASSERT_NE(s, nullptr) << r.nCode;
        // Both sides are turned into strings so that the characters are compared; two bare
        // pointers would be compared by address.
        EXPECT_EQ(std::u16string(s), std::u16string(r.sText)) << r.nCode;
    }
}

TEST(ResultCodes, OsTextsEndInOneBlank)
{
    // In the table above, the rows -111 and -113 are the ones whose text ends in a blank. Code
    // that appends more text can rely on exactly one.
    for (XRESULT n : {XR_OS_ERROR, XR_OS_ACCESS_DENIED}) {
        std::u16string s = GetXdgErrorString(n);
        // At least two characters are needed, as the last check reads the one before the end; on a
        // shorter text size() - 2 would wrap around.
        ASSERT_GE(s.size(), 2u);
        EXPECT_EQ(s.back(), u' ');
        EXPECT_NE(s[s.size() - 2], u' ');
    }
}

TEST(ResultCodes, EveryCodeGivesAText)
{
    // The counter is an int on purpose: a 16-bit one could never exceed 32767, and the loop would
    // not end. It makes 65536 calls, and ASSERT ends the test at the first null instead of
    // reporting thousands.
    for (int n = -32768; n <= 32767; ++n) ASSERT_NE(GetXdgErrorString(static_cast<XRESULT>(n)), nullptr) << n;
}

TEST(ResultCodes, ErrorTest)
{
    // The border lies between -99 and -100. -99 has only the unknown text in the table and still
    // does not count as an error, so XIsError does not depend on whether a code is listed.
    EXPECT_FALSE(XIsError(-99));
    EXPECT_TRUE(XIsError(-100));
    EXPECT_FALSE(XIsError(5));
}

}  // namespace
