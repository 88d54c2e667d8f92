// Heap strings: allocation sizes and ownership rules.
#include "streams/XStrings.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(HeapStrings, NewstrOfEmptyIsANewEmptyString)
{
    XCHAR* s = newstr(u"");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[0], 0);
    deletestr(s);
    EXPECT_EQ(newstr(nullptr), nullptr);
    deletestr(nullptr);
}

TEST(HeapStrings, NewstrnAllocatesWholeBlocks)
{
    struct Case { const char16_t* s; XLONG nBlock; XLONG nCap; };
    const Case aCases[] = {
        {u"0123456789", 16, 16},
        {u"0123456789abcdef", 16, 32},
        {u"", 16, 16},
        {u"abc", 1, 4},
    };
    for (const Case& c : aCases) {
        XLONG n = c.nBlock;
        XCHAR* s = newstrn(c.s, &n);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(n, c.nCap) << std::u16string(c.s).size();
        EXPECT_EQ(std::u16string(s), std::u16string(c.s));
        deletestr(s);
    }
}

}  // namespace
