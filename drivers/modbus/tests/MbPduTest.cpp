// PDU coding and the RTU check against the examples of the Modbus application protocol and
// serial line documents, in both directions, plus malformed and hostile frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MbPdu.h"
#include "platform/XResult.h"

namespace {

using Bytes = std::vector<XBYTE>;
using Words = std::vector<XWORD>;

// One row drives master and slave alike. Both byte strings are bare PDUs, starting at the function
// code, without station address or check bytes.
struct PduCase {
    const char* name;
    XBYTE func;
    XWORD count;
    XWORD addr;
    Words reqData;   // data words of the request (function 23: write address, quantity, words)
    Bytes request;
    bool masterBuilds;  // the master sends this function
    Words respData;  // data words of the response as the master decodes them
    Bytes response;
};

// The application protocol document's examples, request and response of each function.
const PduCase kCases[] = {
    {"FC1 read coils 20-38", 1, 19, 0x13, {}, {0x01, 0x00, 0x13, 0x00, 0x13}, true, {0x6BCD, 0x0005},
     {0x01, 0x03, 0xCD, 0x6B, 0x05}},
    {"FC2 read inputs 197-218", 2, 22, 0xC4, {}, {0x02, 0x00, 0xC4, 0x00, 0x16}, true, {0xDBAC, 0x0035},
     {0x02, 0x03, 0xAC, 0xDB, 0x35}},
    {"FC3 read registers 108-110", 3, 3, 0x6B, {}, {0x03, 0x00, 0x6B, 0x00, 0x03}, true, {0x022B, 0x0000, 0x0064},
     {0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64}},
    {"FC4 read input register 9", 4, 1, 0x08, {}, {0x04, 0x00, 0x08, 0x00, 0x01}, true, {0x000A},
     {0x04, 0x02, 0x00, 0x0A}},
    {"FC5 write coil 173 on", 5, 1, 0xAC, {1}, {0x05, 0x00, 0xAC, 0xFF, 0x00}, true, {1},
     {0x05, 0x00, 0xAC, 0xFF, 0x00}},
    {"FC6 write register 2", 6, 1, 0x01, {0x0003}, {0x06, 0x00, 0x01, 0x00, 0x03}, true, {0x0003},
     {0x06, 0x00, 0x01, 0x00, 0x03}},
    {"FC15 write coils 20-29", 15, 10, 0x13, {0x01CD}, {0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01}, true, {},
     {0x0F, 0x00, 0x13, 0x00, 0x0A}},
    {"FC16 write registers 2-3", 16, 2, 0x01, {0x000A, 0x0102},
     {0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02}, true, {}, {0x10, 0x00, 0x01, 0x00, 0x02}},
    {"FC22 mask write register 5", 22, 2, 0x04, {0x00F2, 0x0025}, {0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25}, false,
     {0x00F2, 0x0025}, {0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25}},
    {"FC23 read 4-9 write 15-17", 23, 6, 0x03, {0x000E, 0x0003, 0x00FF, 0x00FF, 0x00FF},
     {0x17, 0x00, 0x03, 0x00, 0x06, 0x00, 0x0E, 0x00, 0x03, 0x06, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF}, true,
     {0x00FE, 0x0ACD, 0x0001, 0x0003, 0x000D, 0x00FF},
     {0x17, 0x0C, 0x00, 0xFE, 0x0A, 0xCD, 0x00, 0x01, 0x00, 0x03, 0x00, 0x0D, 0x00, 0xFF}},
};

// Adds no state of its own; it only gives the parameterized test a name, so each row of kCases
// runs and reports separately.
class PduVectors : public ::testing::TestWithParam<PduCase> {};

TEST_P(PduVectors, BuildAndParseBothWays)
{
    const PduCase& c = GetParam();
    XBYTE buf[MB_PDU_SIZE];
    // Goes in as the buffer's capacity and comes back as the length written, so it has to be set
    // again before the next build.
    XWORD len = MB_PDU_SIZE;

    // Master builds the request.
    XSHORT r = BuildRequestPdu(buf, &len, c.func, c.count, c.addr, c.reqData.empty() ? nullptr : c.reqData.data());
    if (c.masterBuilds) {
        ASSERT_EQ(r, XR_OK);
        EXPECT_EQ(Bytes(buf, buf + len), c.request);
    } else {
        // A slave must understand a mask write, but the master has no way to send one, so its
        // builder has to refuse instead of guessing.
        EXPECT_EQ(r, XR_NOT_IMPLEMENTED);
    }

    // Slave parses it.
    XBYTE f = 0, e = 0;
    XWORD n = 0, a = 0;
    XWORD data[MB_DATA_WORDS] = {};
    r = ParseRequestPdu(c.request.data(), static_cast<XWORD>(c.request.size()), &f, &e, &n, &a, data);
    ASSERT_EQ(r, XR_OK);
    EXPECT_EQ(f, c.func);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(a, c.addr);
    // Function 22 has no quantity on the wire; its count of 2 stands for the two masks. Functions
    // 5 and 6 likewise report 1.
    EXPECT_EQ(n, c.count);
    // For function 23 the address and count returned separately belong to the read part, and the
    // write address and quantity lead the data words. For function 15 the bytes CD 01 come back as
    // the word 0x01CD.
    EXPECT_EQ(Words(data, data + c.reqData.size()), c.reqData);

    // Slave builds the response over the request.
    std::memcpy(buf, c.request.data(), c.request.size());
    // The last build left a length here, which would otherwise be taken for the capacity.
    len = MB_PDU_SIZE;
    // Functions 5, 6 and 22 answer by echoing what was written, so they need the request's words.
    // Functions 15 and 16 have empty respData and pass null, since their answer is just address
    // and quantity.
    const Words& rd = c.func == 5 || c.func == 6 || c.func == 22 ? c.reqData : c.respData;
    r = BuildResponsePdu(buf, &len, c.func, 0, c.count, c.addr, rd.empty() ? nullptr : rd.data());
    ASSERT_EQ(r, XR_OK);
    EXPECT_EQ(Bytes(buf, buf + len), c.response);

    // Master parses the response against its request.
    if (c.masterBuilds) {
        XWORD out[MB_DATA_WORDS] = {};
        // ParseResponseFor takes the expected count from its own argument, so n may start at 0.
        // ParseResponsePdu differs: there n must hold the capacity on entry.
        n = 0;
        r = ParseResponseFor(c.response.data(), static_cast<XWORD>(c.response.size()), c.func, c.count, &e, &n, &a,
                             out);
        ASSERT_EQ(r, XR_OK);
        EXPECT_EQ(Words(out, out + c.respData.size()), c.respData);
        // The length computed in advance must equal the real one. Both sides are widened because
        // the function returns error codes through the same value.
        EXPECT_EQ(static_cast<XLONG>(ExpectedResponseLength(c.func, c.count)), static_cast<XLONG>(c.response.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(ProtocolExamples, PduVectors, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique. "FC1 read coils 20-38" becomes
                             // "FC1_read_coils_20_38", and the function number keeps the names
                             // apart.
                             std::string s = info.param.name;
                             for (char& ch : s)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return s;
                         });

TEST(PduCoding, ExpectedResponseLengths)
{
    // Reads take two bytes of header plus the data: 17 coils need 3 bytes and give 5, and 125
    // registers give 252. The writes 5, 6, 15 and 16 always answer with 5 bytes, so the 99 in the
    // row for function 15 has no effect. Function 17 can be parsed, but its length is not
    // predicted.
    struct {
        XBYTE f;
        XWORD n;
        XLONG len;
    } rows[] = {{1, 10, 4}, {1, 16, 4}, {1, 17, 5}, {2, 1, 3}, {3, 125, 252}, {4, 1, 4}, {23, 2, 6},
                {5, 1, 5},  {6, 1, 5},  {15, 99, 5}, {16, 7, 5}, {17, 0, XR_NOT_IMPLEMENTED}, {7, 1, XR_NOT_IMPLEMENTED}};
    for (const auto& row : rows)
        EXPECT_EQ(ExpectedResponseLength(row.f, row.n), row.len) << int(row.f) << "/" << row.n;
}

TEST(PduCoding, CoilWordImageGoesLowByteFirst)
{
    // Coils 0 to 7 of the request sit in the low byte, 0x55, which goes out first; the last two
    // follow in 0x03. Register words travel the other way round, high byte first.
    const XWORD w[] = {0x0355};
    XBYTE buf[MB_PDU_SIZE];
    XWORD len = MB_PDU_SIZE;
    ASSERT_EQ(BuildRequestPdu(buf, &len, 15, 10, 0x0102, w), XR_OK);
    EXPECT_EQ(Bytes(buf, buf + len), (Bytes{0x0F, 0x01, 0x02, 0x00, 0x0A, 0x02, 0x55, 0x03}));
}

TEST(PduCoding, ReportSlaveIdIsTheFixedReply)
{
    // The request is the function code alone, which is why a length of 1 is valid here.
    XBYTE buf[MB_PDU_SIZE] = {0x11};
    XBYTE f = 0, e = 0;
    XWORD n = 0, a = 0, data[MB_DATA_WORDS];
    ASSERT_EQ(ParseRequestPdu(buf, 1, &f, &e, &n, &a, data), XR_OK);
    XWORD len = MB_PDU_SIZE;
    ASSERT_EQ(BuildResponsePdu(buf, &len, 17, 0, 0, 0, nullptr), XR_OK);
    EXPECT_EQ(Bytes(buf, buf + len), (Bytes{0x11, 0x02, 0x09, 0xFF}));
    // Room offered to the parser on entry. It comes back as 2, and the bytes 09 FF share one word
    // with the first byte in its low half, hence 0xFF09.
    n = 4;
    ASSERT_EQ(ParseResponsePdu(buf, len, &f, &e, &n, &a, data), XR_OK);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(data[0], 0xFF09);
}

TEST(PduCoding, ExceptionResponses)
{
    XBYTE f = 0, e = 0;
    XWORD n = 8, a = 0, data[MB_DATA_WORDS];
    // The top bit of the function code marks an exception: 0x83 is 0x80 plus 3. The parser strips
    // the bit, so f is the plain function and e the exception code.
    const XBYTE ex[] = {0x83, 0x02};
    EXPECT_EQ(ParseResponsePdu(ex, 2, &f, &e, &n, &a, data), MB_EXCEPTION);
    EXPECT_EQ(f, 3);
    EXPECT_EQ(e, 2);
    EXPECT_EQ(ParseResponseFor(ex, 2, 3, 10, &e, &n, &a, data), MB_EXCEPTION);
    // An exception to another function answers some other request.
    EXPECT_EQ(ParseResponseFor(ex, 2, 4, 10, &e, &n, &a, data), XR_INVALID_PARAM);

    XBYTE buf[MB_PDU_SIZE] = {0x01, 0x00, 0x00, 0x00, 0x01};
    XWORD len = MB_PDU_SIZE;
    // A nonzero exception code overrides the normal answer: 0x01 becomes 0x81, the code follows,
    // and no data pointer is needed.
    ASSERT_EQ(BuildResponsePdu(buf, &len, 1, 2, 1, 0, nullptr), XR_OK);
    EXPECT_EQ(Bytes(buf, buf + len), (Bytes{0x81, 0x02}));
}

// Responses that do not fit the request are protocol errors and decode nothing.
TEST(PduCoding, ResponsesMustMatchTheirRequest)
{
    // Most rows break the link between the count asked for and the byte count received: 9 coils
    // need 2 bytes and get 1, 128 coils need 16 and are offered 17. The coil echo differs, since
    // 0x1200 is neither on (0xFF00) nor off (0x0000), and so has its own result.
    struct Row {
        const char* what;
        XBYTE reqFunc;
        XWORD reqCount;
        Bytes resp;
        XSHORT result;
    } rows[] = {
        {"fewer registers than asked", 3, 3, {0x03, 0x04, 0x00, 0x01, 0x00, 0x02}, XR_INVALID_PARAM},
        {"more registers than asked", 3, 1, {0x03, 0x04, 0x00, 0x01, 0x00, 0x02}, XR_INVALID_PARAM},
        {"other function", 3, 2, {0x04, 0x04, 0x00, 0x01, 0x00, 0x02}, XR_INVALID_PARAM},
        {"bit count byte off", 1, 9, {0x01, 0x01, 0xFF}, XR_INVALID_PARAM},
        {"truncated data", 3, 2, {0x03, 0x04, 0x00, 0x01}, XR_INVALID_PARAM},
        {"read coils byte count 17 past capacity", 1, 128, {0x01, 0x11}, XR_INVALID_PARAM},
        {"one byte", 3, 1, {0x03}, XR_INVALID_PARAM},
        {"bad coil echo", 5, 1, {0x05, 0x00, 0x01, 0x12, 0x00}, XR_INPUT_ERROR},
        {"exact fit", 4, 2, {0x04, 0x04, 0x00, 0x01, 0x00, 0x02}, XR_OK},
    };
    for (const Row& row : rows) {
        XWORD data[MB_DATA_WORDS];
        // A marker that would be overwritten if a refused response were decoded before all checks
        // had passed.
        for (XWORD& w : data)
            w = 0xBEEF;
        XBYTE e = 0;
        XWORD n = 0, a = 0;
        const XSHORT r = ParseResponseFor(row.resp.data(), static_cast<XWORD>(row.resp.size()), row.reqFunc,
                                          row.reqCount, &e, &n, &a, data);
        EXPECT_EQ(r, row.result) << row.what;
        if (r != XR_OK) {
            EXPECT_EQ(data[0], 0xBEEF) << row.what;
        }
    }
    // The plain parser with a count capacity of 128 bits refuses 17 bytes of coils.
    const Bytes big = {0x01, 0x11};
    XBYTE f = 0, e = 0;
    // Here n is the capacity in bits: 128 bits are 16 bytes, one fewer than the frame announces.
    XWORD n = 128, a = 0, data[MB_DATA_WORDS];
    EXPECT_EQ(ParseResponsePdu(big.data(), 2, &f, &e, &n, &a, data), XR_INVALID_PARAM);
}

// Requests a slave must refuse before it touches a buffer: -106 or -103 (exception 3).
TEST(PduCoding, HostileRequests)
{
    // XR_INVALID_PARAM covers quantities out of range and frames that are too short;
    // XR_INPUT_ERROR covers a wrong value or a byte count that contradicts the quantity. For
    // example, 8 coils need 1 byte, but the frame states and carries 2. In the last function 23
    // row one register needs 2 bytes and 3 are stated, and that contradiction decides the result
    // although only 2 follow. The accepted rows, 2000 coils and 125 registers, pin the upper
    // limits.
    struct Row {
        const char* what;
        Bytes req;
        XSHORT result;
    } rows[] = {
        {"FC1 quantity 65535", {0x01, 0x00, 0x00, 0xFF, 0xFF}, XR_INVALID_PARAM},
        {"FC1 quantity 2001", {0x01, 0x00, 0x00, 0x07, 0xD1}, XR_INVALID_PARAM},
        {"FC1 quantity 2000", {0x01, 0x00, 0x00, 0x07, 0xD0}, XR_OK},
        {"FC2 quantity 0", {0x02, 0x00, 0x00, 0x00, 0x00}, XR_INVALID_PARAM},
        {"FC3 quantity 65535", {0x03, 0x00, 0x00, 0xFF, 0xFF}, XR_INVALID_PARAM},
        {"FC3 quantity 126", {0x03, 0x00, 0x00, 0x00, 0x7E}, XR_INVALID_PARAM},
        {"FC4 quantity 125", {0x04, 0x00, 0x00, 0x00, 0x7D}, XR_OK},
        {"FC5 value 0x1234", {0x05, 0x00, 0x00, 0x12, 0x34}, XR_INPUT_ERROR},
        {"FC15 quantity 1969", {0x0F, 0x00, 0x00, 0x07, 0xB1, 0xF7}, XR_INVALID_PARAM},
        {"FC15 data short", {0x0F, 0x00, 0x00, 0x00, 0x10, 0x02, 0xFF}, XR_INVALID_PARAM},
        {"FC15 byte count wrong", {0x0F, 0x00, 0x00, 0x00, 0x08, 0x02, 0xFF, 0x00}, XR_INPUT_ERROR},
        {"FC16 quantity 124", {0x10, 0x00, 0x00, 0x00, 0x7C, 0xF8}, XR_INVALID_PARAM},
        {"FC16 quantity 125", {0x10, 0x00, 0x00, 0x00, 0x7D, 0xFA}, XR_INVALID_PARAM},
        {"FC16 byte count not 2q", {0x10, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01, 0x00}, XR_INPUT_ERROR},
        {"FC16 data short", {0x10, 0x00, 0x00, 0x00, 0x02, 0x04, 0x00, 0x01}, XR_INVALID_PARAM},
        {"FC22 short", {0x16, 0x00, 0x00, 0x00, 0xF2, 0x00}, XR_INVALID_PARAM},
        {"FC23 write quantity 122",
         {0x17, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x7A, 0xF4, 0x00, 0x00}, XR_INVALID_PARAM},
        {"FC23 read quantity 126",
         {0x17, 0x00, 0x00, 0x00, 0x7E, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00}, XR_INVALID_PARAM},
        {"FC23 data short", {0x17, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x04, 0x00, 0x00}, XR_INVALID_PARAM},
        {"FC23 byte count wrong",
         {0x17, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00}, XR_INPUT_ERROR},
        {"short read", {0x03, 0x00, 0x00, 0x00}, XR_INVALID_PARAM},
        {"empty", {}, XR_INVALID_PARAM},
        {"unknown function", {0x2B, 0x0E, 0x01, 0x00, 0x00}, XR_NOT_IMPLEMENTED},
    };
    for (const Row& row : rows) {
        XBYTE f = 0, e = 0;
        XWORD n = 0, a = 0;
        // One word more than the parser may use. The marker in it must survive every row, so a
        // write past MB_DATA_WORDS shows up even where the result code is right.
        XWORD data[MB_DATA_WORDS + 1];
        data[MB_DATA_WORDS] = 0xA5A5;
        // data() of an empty vector may be null. A real byte with length 0 makes sure the length
        // check is what refuses the frame.
        const XBYTE none = 0;
        const XSHORT r = ParseRequestPdu(row.req.empty() ? &none : row.req.data(),
                                         static_cast<XWORD>(row.req.size()), &f, &e, &n, &a, data);
        EXPECT_EQ(r, row.result) << row.what;
        // Only this result sets an exception code, which the slave can send back to the master as
        // exception 3.
        if (r == XR_INPUT_ERROR) {
            EXPECT_EQ(e, MBE_ILLEGAL_VALUE) << row.what;
        }
        EXPECT_EQ(data[MB_DATA_WORDS], 0xA5A5) << row.what;
    }
}

TEST(PduCoding, BuilderRefusals)
{
    XBYTE buf[MB_PDU_SIZE];
    XWORD w[MB_DATA_WORDS] = {};
    XWORD len = 4;
    EXPECT_EQ(BuildRequestPdu(buf, &len, 3, 1, 0, nullptr), XR_INVALID_PARAM);  // capacity below 5
    len = MB_PDU_SIZE;
    // A null buffer is a caller's mistake and has its own code, apart from the refusals for bad
    // sizes or quantities.
    EXPECT_EQ(BuildRequestPdu(nullptr, &len, 3, 1, 0, nullptr), XR_ASSERTION);
    EXPECT_EQ(BuildRequestPdu(buf, &len, 16, 2, 0, nullptr), XR_INVALID_PARAM);  // no data
    EXPECT_EQ(BuildRequestPdu(buf, &len, 16, 124, 0, w), XR_INVALID_PARAM);
    // Two registers need 10 bytes: function, address, quantity, byte count and 4 bytes of data. A
    // capacity of 9 is one too few.
    len = 9;
    EXPECT_EQ(BuildRequestPdu(buf, &len, 16, 2, 0, w), XR_INVALID_PARAM);  // longer than capacity
    len = MB_PDU_SIZE;
    EXPECT_EQ(BuildRequestPdu(buf, &len, 8, 1, 0, w), XR_NOT_IMPLEMENTED);
    // The minimum of 8 holds for every response, even though this one would take only 4 bytes.
    len = 7;
    EXPECT_EQ(BuildResponsePdu(buf, &len, 3, 0, 1, 0, w), XR_INVALID_PARAM);  // capacity below 8
    // 50 registers need 102 bytes, so the minimum is met but the data does not fit.
    len = 100;
    EXPECT_EQ(BuildResponsePdu(buf, &len, 3, 0, 50, 0, w), XR_INVALID_PARAM);
    len = MB_PDU_SIZE;
    EXPECT_EQ(BuildResponsePdu(buf, &len, 3, 0, 125, 0, w), XR_OK);
    EXPECT_EQ(len, 252);
    // len is 252 from the call before, still well above the minimum, so the refusal can only come
    // from the function code.
    EXPECT_EQ(BuildResponsePdu(buf, &len, 9, 0, 1, 0, w), XR_NOT_IMPLEMENTED);
}

TEST(PduCoding, FunctionNames)
{
    EXPECT_EQ(std::u16string(MbFunctionName(1)), u"read coils");
    EXPECT_EQ(std::u16string(MbFunctionName(15)), u"write multiple coil");
    EXPECT_EQ(std::u16string(MbFunctionName(23)), u"read write multiple registers");
    // A code inside the table but without a name of its own gets "f" and its number. Codes outside
    // the table, 24 and -1, give an empty string and not null, which the string constructor could
    // not take.
    EXPECT_EQ(std::u16string(MbFunctionName(7)), u"f7");
    EXPECT_EQ(std::u16string(MbFunctionName(24)), u"");
    EXPECT_EQ(std::u16string(MbFunctionName(-1)), u"");
    EXPECT_NE(std::u16string(MbResultText(MB_EXCEPTION)), u"");
}

// The CRC-16/MODBUS catalogue check value and the serial line guide's frames.
TEST(RtuCheck, KnownAnswers)
{
    const char* s = "123456789";
    // The length 9 leaves out the terminating zero, which would change the result.
    EXPECT_EQ(Crc16Buf(reinterpret_cast<const XBYTE*>(s), 9), 0x4B37);
    struct {
        Bytes frame;
        XBYTE lo, hi;
    } rows[] = {
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}, 0xC5, 0xCD},
        {{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}, 0x76, 0x87},
        {{0x02, 0x07}, 0x41, 0x12},
    };
    // Not const, because the check bytes are appended to the row's own frame below.
    for (auto& row : rows) {
        const XWORD c = Crc16Buf(row.frame.data(), row.frame.size());
        // The low byte goes on the wire first: a check value of 0xCDC5 is sent as C5 CD.
        EXPECT_EQ(c & 0xFF, row.lo);
        EXPECT_EQ(c >> 8, row.hi);
        row.frame.push_back(row.lo);
        row.frame.push_back(row.hi);
        // Running the check over a frame together with its own check bytes, low byte first, gives
        // 0. A receiver can therefore test a whole frame without splitting it, and the wrong byte
        // order would break this.
        EXPECT_EQ(Crc16Buf(row.frame.data(), row.frame.size()), 0);
    }
}

}  // namespace
