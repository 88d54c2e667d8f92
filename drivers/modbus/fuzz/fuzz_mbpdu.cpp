// libFuzzer target over the Modbus PDU parsers, both sides.
//
// Input: byte 0 picks the side and the request a response answers (function, count from
// bytes 1-2), the rest is the PDU. A request the slave's parser accepts is built again by
// the master's builder and parsed again: both parses must agree. A response is parsed
// plainly and against its request; nothing may be read or written outside the buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MbPdu.h"
#include "platform/XResult.h"

namespace {

void Check(bool b)
{
    if (!b)
        std::abort();
}

void Request(const uint8_t* p, size_t n)
{
    std::vector<XBYTE> pdu(p, p + n);  // exact size, so ASan sees every overread
    XBYTE f = 0, e = 0;
    XWORD count = 0, addr = 0;
    XWORD data[MB_DATA_WORDS];
    const XSHORT r = ParseRequestPdu(pdu.data(), static_cast<XWORD>(n), &f, &e, &count, &addr, data);
    if (r != XR_OK || f == MBF_MASK_WRITE || f == MBF_REPORT_SLAVE_ID)
        return;
    XBYTE again[MB_PDU_SIZE];
    XWORD len = MB_PDU_SIZE;
    if (BuildRequestPdu(again, &len, f, count, addr, data) != XR_OK)
        return;  // function 4 and the reads build; writes build from their own data
    XBYTE f2 = 0, e2 = 0;
    XWORD count2 = 0, addr2 = 0;
    XWORD data2[MB_DATA_WORDS];
    Check(ParseRequestPdu(again, len, &f2, &e2, &count2, &addr2, data2) == XR_OK);
    Check(f2 == f && count2 == count && addr2 == addr);
    XLONG words = 0;
    if (f == MBF_WRITE_COIL || f == MBF_WRITE_REGISTER)
        words = 1;
    else if (f == MBF_WRITE_COILS)
        words = ((count + 7) / 8 + 1) / 2;
    else if (f == MBF_WRITE_REGISTERS)
        words = count;
    else if (f == MBF_READ_WRITE)
        words = 2 + data[1];
    Check(std::memcmp(data, data2, static_cast<size_t>(words) * 2) == 0);
    // The slave's answer fits its buffer.
    std::memcpy(again, pdu.data(), n < MB_PDU_SIZE ? n : MB_PDU_SIZE);
    len = MB_PDU_SIZE;
    XWORD reply[MB_DATA_WORDS + 3] = {};
    const XSHORT rb = BuildResponsePdu(again, &len, f, 0, count, addr, reply);
    Check(rb != XR_OK || len <= MB_PDU_SIZE);
}

void Response(const uint8_t* p, size_t n, XBYTE reqFunc, XWORD reqCount)
{
    std::vector<XBYTE> pdu(p, p + n);
    XBYTE f = 0, e = 0;
    XWORD addr = 0;
    XWORD data[MB_DATA_WORDS];
    XWORD count = static_cast<XWORD>(reqCount % 2049);
    ParseResponsePdu(pdu.data(), static_cast<XWORD>(n), &f, &e, &count, &addr, data);
    XWORD count2 = 0;
    const XSHORT r = ParseResponseFor(pdu.data(), static_cast<XWORD>(n), reqFunc, reqCount, &e, &count2, &addr, data);
    if (r == XR_OK && (reqFunc == MBF_READ_HOLDING || reqFunc == MBF_READ_INPUT_REGS))
        Check(count2 == reqCount && n >= 2u + 2u * reqCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 3 + MB_PDU_SIZE)
        return 0;
    const XWORD reqCount = static_cast<XWORD>((data[1] << 8) | data[2]);
    if (data[0] & 0x80)
        Response(data + 3, size - 3, static_cast<XBYTE>(data[0] & 0x7F), reqCount);
    else
        Request(data + 3, size - 3);
    return 0;
}
