// Heap strings, ANSI and UTF conversions, comparisons and list search.
#include "platform/XStrings.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>

namespace {

// Tables of literal inputs and expected results pin down the string helpers: heap copies, Latin-1
// and UTF conversions, comparison, bounded copying and search in separated lists. The bounded
// functions take a capacity that includes the terminator, and several tests place a 'Z' just
// behind it to catch a write too far. Null and empty inputs have rows of their own, since the
// helpers treat them differently: newstr gives null for null but a new string for empty text.
// Strings from newstr and newstrn go back through deletestr, which accepts null.
TEST(HeapStrings, NewstrOfEmptyIsANewEmptyString)
{
    XCHAR* s = newstr(u"");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[0], 0);
    deletestr(s);
    EXPECT_EQ(newstr(nullptr), nullptr);
    deletestr(nullptr);
}

// The count goes in as the block size and comes back as the capacity: length plus terminator,
// rounded up to whole blocks. Ten characters need 11 units and get 16; sixteen need 17 and get 32;
// with a block of 1, "abc" gets exactly 4.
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
        // Set again for each case, because the call overwrites the block size with the capacity.
        XLONG n = c.nBlock;
        XCHAR* s = newstrn(c.s, &n);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(n, c.nCap) << std::u16string(c.s).size();
        EXPECT_EQ(std::u16string(s), std::u16string(c.s));
        deletestr(s);
    }
}

}  // namespace

// ANSI conversions, comparisons, list search and UTF conversions.

namespace {

// UTF-8 bytes of a wide text, for readable failure messages.
std::string Show(const std::u16string& s)
{
    char buf[1024];
    // The buffer size bounds the output, so a longer text is cut at a whole character and still
    // terminated.
    XUtf16ToUtf8(s.c_str(), buf, sizeof(buf));
    return buf;
}

// Units up to U+00FF become the byte of the same value, and anything else becomes one underscore
// per character. The size counts the terminator: size 4 leaves three letters of "abcdef", and size
// 1 leaves only the terminator.
TEST(AnsiConversion, Tchar2charMapsLatin1AndReplacesTheRest)
{
    struct Case { const char16_t* s; XLONG size; const char* expected; };
    const Case aCases[] = {
        {u"abc", 10, "abc"},
        {u"\u00e9\u00ff\u0080", 10, "\xE9\xFF\x80"},
        {u"\u20ac\u4e00", 10, "__"},
        {u"\U0001F600x", 10, "_x"},      // a surrogate pair is one character
        {u"\xD800y\xDC00", 10, "_y_"},  // unpaired surrogates
        {u"abcdef", 4, "abc"},          // cut and terminated
        {u"abc", 1, ""},
        {nullptr, 5, ""},
    };
    for (const Case& c : aCases) {
        char buf[16];
        // The fill makes the unit at index c.size a guard. The largest size is 10, so the guard
        // stays inside the 16 bytes.
        std::memset(buf, 'Z', sizeof(buf));
        EXPECT_EQ(tchar2char(c.s, buf, c.size), buf);
        EXPECT_STREQ(buf, c.expected) << c.size;
        EXPECT_EQ(buf[c.size], 'Z') << "wrote past the size";
    }
    EXPECT_EQ(tchar2char(u"a", nullptr, 5), nullptr);
    // With size 0 there is no room even for a terminator, so the byte must stay as it was.
    char b = 'Z';
    tchar2char(u"a", &b, 0);
    EXPECT_EQ(b, 'Z');
}

TEST(AnsiConversion, Char2tcharIsLatin1AndBounded)
{
    XCHAR buf[8];
    EXPECT_EQ(std::u16string(char2tchar("a\xE9\x80\xFF", buf, 8)), u"a\u00e9\u0080\u00ff");
    EXPECT_EQ(std::u16string(char2tchar("abcdefghij", buf, 4)), u"abc");
    EXPECT_EQ(std::u16string(char2tchar(nullptr, buf, 4)), u"");
    // Round trip of every byte.
    char all[256], back[256];
    // Byte 0 is left out because it would end the text. Values 1 to 255 take indexes 0 to 254 and
    // the terminator the last one, so comparing 256 bytes covers it too.
    for (int i = 1; i < 256; ++i) all[i - 1] = static_cast<char>(i);
    all[255] = 0;
    XCHAR wide[256];
    char2tchar(all, wide, 256);
    tchar2char(wide, back, 256);
    EXPECT_EQ(std::memcmp(all, back, 256), 0);
}

TEST(TextCompare, WcsequalTreatsNullAsEmpty)
{
    struct Case { const char16_t* a; const char16_t* b; bool equal; };
    const Case aCases[] = {
        {nullptr, u"", true}, {u"", nullptr, true}, {nullptr, nullptr, true},
        {nullptr, u"a", false}, {u"a", nullptr, false}, {u"On", u"On", true},
        {u"On", u"Onx", false}, {u"Onx", u"On", false}, {u"on", u"On", false},
    };
    // Building a std::u16string from a null pointer is undefined, so the message puts a literal in
    // its place.
    for (const Case& c : aCases) EXPECT_EQ(wcsequal(c.a, c.b), c.equal) << Show(c.a ? c.a : u"(null)");
}

// The multiplication and division signs differ by 0x20 just as Latin-1 letter pairs do, so folding
// by adding 0x20 blindly would make them equal. The '[' row fixes the direction of folding: 0x5B
// is below 'a' (0x61) but above 'A' (0x41), so folding to capitals would turn the result around.
TEST(TextCompare, OrdinalAndCaseInsensitive)
{
    struct Case { const char16_t* a; const char16_t* b; int cmp; int icmp; };
    const Case aCases[] = {
        {u"abc", u"abc", 0, 0},
        {u"ABC", u"abc", -1, 0},
        {u".ORA", u".ora", -1, 0},
        {u"\u00c4\u00de", u"\u00e4\u00fe", -1, 0},  // Latin-1 capitals fold
        {u"\u00d7", u"\u00f7", -1, -1},             // multiplication sign is no letter
        {u"a", u"ab", -1, -1},
        {u"b", u"A", 1, 1},
        {nullptr, u"", 0, 0},
        {u"[", u"a", -1, -1},  // '[' lies between the cases: folding is to lower case
    };
    // Only the sign of a comparison is checked, so the functions may return any magnitude.
    auto sign = [](XLONG v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    for (const Case& c : aCases) {
        EXPECT_EQ(sign(xstrcmp(c.a, c.b)), c.cmp) << Show(c.a ? c.a : u"");
        EXPECT_EQ(sign(xstricmp(c.a, c.b)), c.icmp) << Show(c.a ? c.a : u"");
        // Swapping the arguments must turn the sign around, which also covers the opposite order
        // of each row.
        EXPECT_EQ(sign(xstricmp(c.b, c.a)), -c.icmp);
    }
}

// Success returns the length of the resulting text. When it does not fit, the result is -1 but the
// buffer keeps the part that fits, terminated: "abcdef" needs 7 units, so 6 units hold "abcde".
TEST(TextCopy, BoundedCopyAndAppend)
{
    XCHAR buf[6];
    EXPECT_EQ(xstrcpy(buf, 6, u"abcde"), 5);
    EXPECT_EQ(std::u16string(buf), u"abcde");
    EXPECT_EQ(xstrcpy(buf, 6, u"abcdef"), -1);
    EXPECT_EQ(std::u16string(buf), u"abcde");
    EXPECT_EQ(xstrcpy(buf, 6, nullptr), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(xstrcpy(buf, 0, u"a"), -1);
    xstrcpy(buf, 6, u"ab");
    EXPECT_EQ(xstrcat(buf, 6, u"cd"), 4);
    // The buffer holds "abcd", so one more letter and the terminator fit: 'e' is kept, 'f' is lost
    // and the result is -1.
    EXPECT_EQ(xstrcat(buf, 6, u"ef"), -1);
    EXPECT_EQ(std::u16string(buf), u"abcde");
    XCHAR full[3] = {u'x', u'y', u'z'};  // no terminator within the capacity
    // Without a terminator inside the capacity there is no end to append at, so the call fails and
    // leaves the last unit alone.
    EXPECT_EQ(xstrcat(full, 3, u"a"), -1);
    EXPECT_EQ(full[2], u'z');
}

// Positions count from 1 and whole elements must match, so "Of" is not found in "Off|On". A
// missing item gives -2 and a null argument -1, which lets a caller tell the two apart. An empty
// list still has one element, the empty one.
TEST(ListSearch, Findposition)
{
    struct Case { const char16_t* list; const char16_t* item; XCHAR sep; XLONG pos; };
    const Case aCases[] = {
        {u"Off|On", u"On", u'|', 2},
        {u"Off|On", u"Of", u'|', -2},
        {u"Off|On", u"Offset", u'|', -2},
        {u"Off|On", u"Off", u'|', 1},
        {u"Off|On", u"", u'|', -2},     // an empty item matches only an empty element
        {u"a||b", u"", u'|', 2},
        {u"a|", u"", u'|', 2},
        {u"", u"", u'|', 1},
        {u"a,b", u"a,b", u'|', 1},      // another separator: one element
        {nullptr, u"a", u'|', -1},
        {u"a", nullptr, u'|', -1},
    };
    for (const Case& c : aCases)
        EXPECT_EQ(findposition(c.list, c.item, c.sep), c.pos) << Show(c.list ? c.list : u"(null)") << " / "
                                                              << Show(c.item ? c.item : u"(null)");
}

// The result is the full length of the element, even when the buffer gets less: "bcd" with
// capacity 3 stores "bc" and returns 3. A result not below the capacity therefore means the text
// was cut. An empty element returns 0, a number past the last element -2 with an empty buffer, and
// bad arguments -1.
TEST(ListSearch, Findsubstring)
{
    struct Case { XLONG n; const char16_t* list; XLONG cap; XLONG result; const char16_t* text; };
    const Case aCases[] = {
        {2, u"a,bcd,e", 3, 3, u"bc"},
        {4, u"a,bcd,e", 3, -2, u""},
        {3, u"a,bcd,e", 3, 1, u"e"},
        {1, u"a,bcd,e", 8, 1, u"a"},
        {2, u"a,", 8, 0, u""},
        {3, u"a,", 8, -2, u""},
        {1, u"", 8, 0, u""},
        {2, u"a,bcd,e", 1, 3, u""},
    };
    for (const Case& c : aCases) {
        // Nine units leave room for the guard behind the largest capacity, 8.
        XCHAR buf[9] = {u'Z', u'Z', u'Z', u'Z', u'Z', u'Z', u'Z', u'Z', u'Z'};
        EXPECT_EQ(findsubstring(c.n, c.list, buf, c.cap, u','), c.result) << c.n << " " << Show(c.list);
        EXPECT_EQ(std::u16string(buf), c.text) << c.n << " " << Show(c.list);
        EXPECT_EQ(buf[c.cap], u'Z') << "wrote past the capacity";
    }
    XCHAR buf[4];
    EXPECT_EQ(findsubstring(0, u"a", buf, 4, u','), -1);
    EXPECT_EQ(findsubstring(1, u"a", buf, 0, u','), -1);
    EXPECT_EQ(findsubstring(1, nullptr, buf, 4, u','), -1);
    EXPECT_EQ(findsubstring(1, u"a", nullptr, 4, u','), -1);
}

// Rows sit on the edges of the encoding lengths: U+FFFF is the last character of three bytes and
// one unit, U+10000 the first of four bytes and two units. Results count units or bytes without
// the terminator, so the last row gives 4 units and 6 bytes.
TEST(UtfConversion, ValidTextsRoundTrip)
{
    struct Case { const char* utf8; const char16_t* utf16; };
    const Case aCases[] = {
        {"", u""},
        {"On", u"On"},
        {"\xC3\xA9", u"\u00e9"},
        {"\xE2\x82\xAC", u"\u20ac"},
        {"\xEF\xBF\xBF", u"\uffff"},
        {"\xF0\x90\x80\x80", u"\U00010000"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
    };
    for (const Case& c : aCases) {
        XCHAR wide[16];
        char narrow[32];
        EXPECT_EQ(XUtf8ToUtf16(c.utf8, wide, 16), static_cast<XLONG>(std::u16string(c.utf16).size()));
        EXPECT_EQ(std::u16string(wide), c.utf16) << c.utf8;
        EXPECT_EQ(XUtf16ToUtf8(c.utf16, narrow, 32), static_cast<XLONG>(std::strlen(c.utf8)));
        EXPECT_STREQ(narrow, c.utf8);
    }
}

// A sequence that starts correctly and breaks off gives one U+FFFD, while bytes that cannot begin
// or continue a valid one give one each. After E0 the next byte must be A0 to BF, so E0 80 AF
// falls apart into three; E2 82 is a correct start, so it gives one before the 'A'.
TEST(UtfConversion, InvalidSequencesBecomeReplacementCharacters)
{
    struct Case { const char* utf8; const char16_t* utf16; };
    // Some literals are split because a following letter such as 'a' would otherwise be read as
    // another hex digit of the escape.
    const Case aCases[] = {
        {"\x80", u"\ufffd"},                            // lone continuation byte
        {"\xFF" "a", u"\ufffda"},
        {"\xC0\xAF", u"\ufffd\ufffd"},                  // overlong '/'
        {"\xE0\x80\xAF", u"\ufffd\ufffd\ufffd"},        // overlong, 3 bytes
        {"\xED\xA0\x80", u"\ufffd\ufffd\ufffd"},        // encoded surrogate
        {"\xF4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
        {"\xE2\x82" "A", u"\ufffdA"},                   // truncated sequence: one U+FFFD
        {"\xF0\x9F\x98", u"\ufffd"},                    // truncated at the end of the text
        {"\xC3", u"\ufffd"},
    };
    for (const Case& c : aCases) {
        XCHAR wide[16];
        XUtf8ToUtf16(c.utf8, wide, 16);
        EXPECT_EQ(std::u16string(wide), c.utf16) << Show(wide);
    }
    const char16_t aLone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
    char narrow[16];
    // Each unpaired surrogate becomes the three bytes of U+FFFD, so the length is 1 + 3 + 1 + 3 =
    // 8.
    EXPECT_EQ(XUtf16ToUtf8(aLone, narrow, 16), 8);
    EXPECT_STREQ(narrow, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    // The high surrogate stands right before the terminator, so the converter must not take the 0
    // as its partner.
    const char16_t aHighAtEnd[] = {u'a', 0xDBFF, 0};
    XUtf16ToUtf8(aHighAtEnd, narrow, 16);
    EXPECT_STREQ(narrow, "a\xEF\xBF\xBD");
}

// A character is written whole or not at all. In UTF-8 the text needs 6 bytes with its terminator,
// so capacities 2 to 5 all hold just "a"; in UTF-16 it needs 4 units, so 2 and 3 do. Every cut
// returns -1.
TEST(UtfConversion, TruncationKeepsWholeCharacters)
{
    // "a" + U+1F600: 5 bytes in UTF-8, 3 units in UTF-16.
    for (size_t cap = 0; cap <= 7; ++cap) {
        char narrow[8];
        std::memset(narrow, 'Z', sizeof(narrow));
        const XLONG r = XUtf16ToUtf8(u"a\U0001F600", narrow, cap);
        if (cap >= 6) {
            EXPECT_EQ(r, 5);
            EXPECT_STREQ(narrow, "a\xF0\x9F\x98\x80");
        } else {
            EXPECT_EQ(r, -1) << cap;
            if (cap > 0) {
                EXPECT_STREQ(narrow, cap == 1 ? "" : "a") << cap;
            }
        }
        // At capacity 0 this looks at the first byte, which shows that nothing was written, not
        // even a terminator.
        if (cap < sizeof(narrow)) {
            EXPECT_EQ(narrow[cap], 'Z') << cap;
        }
    }
    for (size_t cap = 0; cap <= 5; ++cap) {
        XCHAR wide[6] = {u'Z', u'Z', u'Z', u'Z', u'Z', u'Z'};
        const XLONG r = XUtf8ToUtf16("a\xF0\x9F\x98\x80", wide, cap);
        if (cap >= 4) {
            EXPECT_EQ(r, 3);
            EXPECT_EQ(std::u16string(wide), u"a\U0001F600");
        } else {
            EXPECT_EQ(r, -1) << cap;
            if (cap > 0) {
                EXPECT_EQ(std::u16string(wide), cap == 1 ? u"" : u"a") << cap;
            }
        }
        EXPECT_EQ(wide[cap], u'Z') << cap;
    }
    EXPECT_EQ(XUtf8ToUtf16(nullptr, nullptr, 4), -1);
    XCHAR w[2];
    // Null text with a real buffer counts as empty, whereas a null buffer is an error.
    EXPECT_EQ(XUtf8ToUtf16(nullptr, w, 2), 0);
    EXPECT_EQ(w[0], 0);
}

}  // namespace
