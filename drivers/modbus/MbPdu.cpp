// Modbus PDU coding and the RTU check.
#include "MbPdu.h"

#include <cstring>

#include "platform/XResult.h"

namespace {

// The bytes are promoted to int before the shift, so the high byte is not lost. 0x12, 0x34 gives
// 0x1234. The caller must have checked that both bytes lie inside the buffer.
inline XWORD GetBE(const XBYTE* p) { return static_cast<XWORD>((p[0] << 8) | p[1]); }
inline void PutBE(XBYTE* p, XWORD w)
{
    p[0] = static_cast<XBYTE>(w >> 8);
    p[1] = static_cast<XBYTE>(w);
}

// Byte j of a bit run from its word image, and into it.
inline XBYTE BitByte(const XWORD* pWords, XLONG j)
{
    // No bound is checked here; callers pass j below BitBytes of a quantity they have already
    // limited. For 10 bits the two bytes are the low half of word 0, then its high half.
    const XWORD w = pWords[j / 2];
    return static_cast<XBYTE>((j & 1) ? (w >> 8) : w);
}
// The inverse of BitByte. An even byte assigns the whole word and so clears the upper half, which
// means the destination needs no clearing first and an odd count leaves the last upper half zero:
// 11 22 33 (hex) becomes 0x2211, 0x0033.
void PackBytes(const XBYTE* pBytes, XLONG nBytes, XWORD* pWords)
{
    for (XLONG j = 0; j < nBytes; ++j) {
        if ((j & 1) == 0)
            pWords[j / 2] = pBytes[j];
        else
            pWords[j / 2] = static_cast<XWORD>(pWords[j / 2] | (pBytes[j] << 8));
    }
}

// Rounds up to whole bytes: 10 bits give 17 / 8 = 2.
inline XLONG BitBytes(XLONG nBits) { return (nBits + 7) / 8; }

}  // namespace

const XCHAR* MbFunctionName(int nFunc)
{
    // The function code is the index, so an entry must stay at the position of its code, and the
    // size must agree with the bound in the return below.
    static const XCHAR* const s_aNames[24] = {
        u"f0",
        u"read coils",
        u"read discrete inputs",
        u"read holding registers",
        u"read input registers",
        u"write single coil",
        u"write single register",
        u"f7", u"f8", u"f9", u"f10", u"f11", u"f12", u"f13", u"f14",
        u"write multiple coil",
        u"write holding registers",
        u"read slave ID",
        u"f18", u"f19", u"f20", u"f21",
        u"write single register mask",
        u"read write multiple registers",
    };
    // A code outside the table gives an empty string rather than null, so the result can be
    // printed without a test.
    return (nFunc >= 0 && nFunc < 24) ? s_aNames[nFunc] : u"";
}

const XCHAR* MbResultText(int nCode)
{
    // The two driver codes are answered here first; the rest goes to the runtime's table.
    if (nCode == MB_EXCEPTION)
        return u"Modbus exception response";
    if (nCode == MB_BAD_CHECK)
        return u"Modbus RTU check failed";
    return GetXdgErrorString(static_cast<XRESULT>(nCode));
}

// The length counts from the function code and leaves out the station byte and the check. The
// count is not tested against the limits, and the error comes back through the same return value,
// so a caller must tell it from a length.
XLONG ExpectedResponseLength(XBYTE nFunc, XWORD nCount)
{
    switch (nFunc) {
    case MBF_READ_COILS:
    case MBF_READ_DISCRETE:
        // The function code and the byte count, then the bits rounded up: 10 bits give 2 + 1 + 1 =
        // 4.
        return 2 + nCount / 8 + ((nCount % 8) != 0 ? 1 : 0);
    case MBF_READ_HOLDING:
    case MBF_READ_INPUT_REGS:
    case MBF_READ_WRITE:
        return 2 + 2 * static_cast<XLONG>(nCount);
    case MBF_WRITE_COIL:
    case MBF_WRITE_REGISTER:
    case MBF_WRITE_COILS:
    case MBF_WRITE_REGISTERS:
        return 5;
    default:
        return XR_NOT_IMPLEMENTED;
    }
}

// Each case checks its arguments and the room before it stores anything, and the common head is
// written last. On an error the buffer and *pnLen are therefore as the caller left them.
XSHORT BuildRequestPdu(XBYTE* pPdu, XWORD* pnLen, XBYTE nFunc, XWORD nCount, XWORD nAddr, const XWORD* pData)
{
    if (pPdu == nullptr || pnLen == nullptr)
        return XR_ASSERTION;
    // *pnLen is both capacity and result, so the capacity is saved first. Five bytes, function,
    // address and one word, is the shortest request built here.
    const XLONG lCap = *pnLen;
    if (lCap < 5)
        return XR_INVALID_PARAM;
    XLONG lLen = 5;
    switch (nFunc) {
    case MBF_READ_COILS:
    case MBF_READ_DISCRETE:
        if (nCount < 1 || nCount > MB_MAX_READ_BITS)
            return XR_INVALID_PARAM;
        PutBE(pPdu + 3, nCount);
        break;
    case MBF_READ_HOLDING:
    case MBF_READ_INPUT_REGS:
        if (nCount < 1 || nCount > MB_MAX_READ_REGS)
            return XR_INVALID_PARAM;
        PutBE(pPdu + 3, nCount);
        break;
    case MBF_WRITE_COIL:
        if (pData == nullptr)
            return XR_INVALID_PARAM;
        // On the wire a coil is 0xFF00 for on and 0x0000 for off; a non-zero data word counts as
        // on. The count is not used for the single writes.
        PutBE(pPdu + 3, pData[0] != 0 ? 0xFF00 : 0x0000);
        break;
    case MBF_WRITE_REGISTER:
        if (pData == nullptr)
            return XR_INVALID_PARAM;
        PutBE(pPdu + 3, pData[0]);
        break;
    case MBF_WRITE_COILS: {
        if (pData == nullptr || nCount < 1 || nCount > MB_MAX_WRITE_BITS)
            return XR_INVALID_PARAM;
        // The limit of 1968 bits gives 246 bytes, so the byte count fits its single byte and the
        // PDU is at most 252 bytes long.
        const XLONG b = BitBytes(nCount);
        lLen = 6 + b;
        if (lLen > lCap)
            return XR_INVALID_PARAM;
        PutBE(pPdu + 3, nCount);
        pPdu[5] = static_cast<XBYTE>(b);
        for (XLONG j = 0; j < b; ++j)
            pPdu[6 + j] = BitByte(pData, j);
        break;
    }
    case MBF_WRITE_REGISTERS: {
        if (pData == nullptr || nCount < 1 || nCount > MB_MAX_WRITE_REGS)
            return XR_INVALID_PARAM;
        // At the limit of 123 registers this is 6 + 246 = 252, and the byte count of 246 still
        // fits one byte.
        lLen = 6 + 2 * static_cast<XLONG>(nCount);
        if (lLen > lCap)
            return XR_INVALID_PARAM;
        PutBE(pPdu + 3, nCount);
        pPdu[5] = static_cast<XBYTE>(2 * nCount);
        for (XLONG i = 0; i < nCount; ++i)
            PutBE(pPdu + 6 + 2 * i, pData[i]);
        break;
    }
    case MBF_READ_WRITE: {
        if (pData == nullptr || nCount < 1 || nCount > MB_MAX_READ_REGS)
            return XR_INVALID_PARAM;
        // nCount and nAddr describe the read part; the write part comes in pData itself. Its
        // quantity has to be checked before it sizes the PDU and drives the copy loop.
        const XWORD nWrite = pData[1];
        if (nWrite < 1 || nWrite > MB_MAX_RW_WRITE_REGS)
            return XR_INVALID_PARAM;
        // Ten bytes precede the written words: function, read address, read quantity, write
        // address, write quantity and byte count. With 121 words the PDU is 252 bytes.
        lLen = 10 + 2 * static_cast<XLONG>(nWrite);
        if (lLen > lCap)
            return XR_INVALID_PARAM;
        PutBE(pPdu + 3, nCount);
        PutBE(pPdu + 5, pData[0]);
        PutBE(pPdu + 7, nWrite);
        pPdu[9] = static_cast<XBYTE>(2 * nWrite);
        for (XLONG i = 0; i < nWrite; ++i)
            PutBE(pPdu + 10 + 2 * i, pData[2 + i]);
        break;
    }
    default:
        return XR_NOT_IMPLEMENTED;
    }
    // Reached only by a case that succeeded, so function and address need writing in one place
    // only.
    pPdu[0] = nFunc;
    PutBE(pPdu + 1, nAddr);
    *pnLen = static_cast<XWORD>(lLen);
    return XR_OK;
}

// Lengths are tested as minimums, so extra bytes behind the PDU are ignored. It knows nothing of
// the request; ParseResponseFor adds that comparison.
XSHORT ParseResponsePdu(const XBYTE* pPdu, XWORD nLen, XBYTE* pnFunc, XBYTE* pnExc, XWORD* pnCount,
                        XWORD* pnAddr, XWORD* pData)
{
    if (pPdu == nullptr || pnFunc == nullptr || pnExc == nullptr || pnCount == nullptr || pnAddr == nullptr ||
        pData == nullptr)
        return XR_ASSERTION;
    // Both an exception response and a response with a byte count need two bytes, so pPdu[1] can
    // be read from here on.
    if (nLen < 2)
        return XR_INVALID_PARAM;
    // Saved before the cases overwrite *pnCount with the units received.
    const XLONG lCap = *pnCount;
    *pnFunc = static_cast<XBYTE>(pPdu[0] & 0x7F);
    // The top bit marks an exception: 0x83 with 2 behind it is function 3 refused with exception
    // 2. Past this test the bit is clear, so the switch can use the raw byte.
    if (pPdu[0] & 0x80) {
        *pnExc = pPdu[1];
        return MB_EXCEPTION;
    }
    *pnExc = 0;
    switch (pPdu[0]) {
    case MBF_READ_COILS:
    case MBF_READ_DISCRETE: {
        const XLONG b = pPdu[1];
        // The capacity is in bits here. The response carries only a byte count, so the count
        // returned is a multiple of 8: 10 coils arrive as 2 bytes and are reported as 16.
        if (8 * b > lCap || nLen < b + 2)
            return XR_INVALID_PARAM;
        PackBytes(pPdu + 2, b, pData);
        *pnCount = static_cast<XWORD>(8 * b);
        return XR_OK;
    }
    case MBF_READ_HOLDING:
    case MBF_READ_INPUT_REGS:
    case MBF_READ_WRITE: {
        const XLONG b = pPdu[1];
        if (b / 2 > lCap || nLen < b + 2)
            return XR_INVALID_PARAM;
        for (XLONG i = 0; i < b / 2; ++i)
            pData[i] = GetBE(pPdu + 2 + 2 * i);
        *pnCount = static_cast<XWORD>(b / 2);
        return XR_OK;
    }
    case MBF_WRITE_COIL:
        if (nLen < 5 || lCap < 1)
            return XR_INVALID_PARAM;
        *pnAddr = GetBE(pPdu + 1);
        // The address is already stored when the value is refused, so the caller can still report
        // it.
        if (pPdu[4] != 0 || (pPdu[3] != 0xFF && pPdu[3] != 0)) {
            *pnExc = MBE_ILLEGAL_VALUE;
            return XR_INPUT_ERROR;
        }
        *pnCount = 1;
        pData[0] = pPdu[3] == 0xFF ? 1 : 0;
        return XR_OK;
    case MBF_WRITE_REGISTER:
        if (nLen < 5 || lCap < 1)
            return XR_INVALID_PARAM;
        *pnAddr = GetBE(pPdu + 1);
        *pnCount = 1;
        pData[0] = GetBE(pPdu + 3);
        return XR_OK;
    case MBF_WRITE_COILS:
    case MBF_WRITE_REGISTERS:
        // The echo holds only address and quantity. pData is not written, and the quantity is
        // passed on as received without comparing it with the capacity.
        if (nLen < 5)
            return XR_INVALID_PARAM;
        *pnAddr = GetBE(pPdu + 1);
        *pnCount = GetBE(pPdu + 3);
        return XR_OK;
    case MBF_REPORT_SLAVE_ID: {
        const XLONG b = pPdu[1];
        if (nLen < b + 2 || b > 2 * lCap)
            return XR_INVALID_PARAM;
        PackBytes(pPdu + 2, b, pData);
        *pnCount = static_cast<XWORD>(b);
        return XR_OK;
    }
    case MBF_MASK_WRITE:
        if (nLen < 7 || lCap < 2)
            return XR_INVALID_PARAM;
        *pnAddr = GetBE(pPdu + 1);
        *pnCount = 2;
        pData[0] = GetBE(pPdu + 3);
        pData[1] = GetBE(pPdu + 5);
        return XR_OK;
    default:
        return XR_NOT_IMPLEMENTED;
    }
}

// The response is parsed into a local buffer and copied only after it matches. *pnCount is also
// kept until then, but *pnExc and *pnAddr may already have changed when an error is returned.
XSHORT ParseResponseFor(const XBYTE* pPdu, XWORD nLen, XBYTE nReqFunc, XWORD nReqCount, XBYTE* pnExc,
                        XWORD* pnCount, XWORD* pnAddr, XWORD* pData)
{
    if (pData == nullptr || pnCount == nullptr)
        return XR_ASSERTION;
    // Large enough for the biggest byte count a response can state: 255 bytes pack into 128 words.
    XWORD aw[MB_DATA_WORDS];
    const bool bBits = nReqFunc == MBF_READ_COILS || nReqFunc == MBF_READ_DISCRETE;
    // ParseResponsePdu takes the capacity in bits for the bit functions, hence 16 x 128 = 2048.
    XWORD nCount = bBits ? static_cast<XWORD>(16 * MB_DATA_WORDS) : MB_DATA_WORDS;
    XBYTE nFunc = 0;
    XSHORT r = ParseResponsePdu(pPdu, nLen, &nFunc, pnExc, &nCount, pnAddr, aw);
    // Must come before the function test: with a null pointer nFunc is still 0, and the mismatch
    // would hide the real error.
    if (r == XR_ASSERTION)
        return r;
    // Tested before the other results, so an exception response to a different function is not
    // taken as the answer to this request. A PDU shorter than two bytes also leaves nFunc at 0 and
    // ends with the same code.
    if (nFunc != nReqFunc)
        return XR_INVALID_PARAM;
    if (r != XR_OK)
        return r;
    XLONG lWords = 0;
    switch (nReqFunc) {
    case MBF_READ_COILS:
    case MBF_READ_DISCRETE:
        // This also bounds the copy below: a matching count cannot exceed 255 bytes, that is 128
        // words.
        if (pPdu[1] != BitBytes(nReqCount))
            return XR_INVALID_PARAM;
        // Replaces the multiple of 8 from the parser with the exact number of bits asked for; 10
        // bits then copy (10 + 15) / 16 = 1 word.
        nCount = nReqCount;
        lWords = (nReqCount + 15) / 16;
        break;
    case MBF_READ_HOLDING:
    case MBF_READ_INPUT_REGS:
    case MBF_READ_WRITE:
        // Twice the count is even, so an odd byte count is refused here too.
        if (pPdu[1] != 2 * nReqCount)
            return XR_INVALID_PARAM;
        lWords = nReqCount;
        break;
    default:
        // A single write echoes one value word; a multiple write has no data to copy.
        lWords = (nReqFunc == MBF_WRITE_COIL || nReqFunc == MBF_WRITE_REGISTER) ? 1 : 0;
        break;
    }
    std::memcpy(pData, aw, static_cast<size_t>(lWords) * sizeof(XWORD));
    *pnCount = nCount;
    return XR_OK;
}

// *pnExc is set only together with XR_INPUT_ERROR. With XR_INVALID_PARAM it stays 0, and
// BuildResponsePdu takes 0 as a normal response, so the caller must choose the exception itself.
XSHORT ParseRequestPdu(const XBYTE* pPdu, XWORD nLen, XBYTE* pnFunc, XBYTE* pnExc, XWORD* pnCount,
                       XWORD* pnAddr, XWORD* pData)
{
    if (pPdu == nullptr || pnFunc == nullptr || pnExc == nullptr || pnCount == nullptr || pnAddr == nullptr ||
        pData == nullptr)
        return XR_ASSERTION;
    if (nLen < 1)
        return XR_INVALID_PARAM;
    *pnFunc = pPdu[0];
    *pnExc = 0;
    // Report slave ID carries no data; every other request has at least an address and a
    // quantity or value.
    switch (pPdu[0]) {
    // One byte is a complete request here; *pnCount and *pnAddr keep the caller's values.
    case MBF_REPORT_SLAVE_ID:
        return XR_OK;
    case MBF_READ_COILS: case MBF_READ_DISCRETE: case MBF_READ_HOLDING: case MBF_READ_INPUT_REGS:
    case MBF_WRITE_COIL: case MBF_WRITE_REGISTER: case MBF_WRITE_COILS: case MBF_WRITE_REGISTERS:
    case MBF_MASK_WRITE: case MBF_READ_WRITE:
        break;
    default:
        return XR_NOT_IMPLEMENTED;  // whatever its length: the slave answers exception 1
    }
    // Covers the reads of address and quantity that follow.
    if (nLen < 5)
        return XR_INVALID_PARAM;
    // The quantity for most functions, but the value itself for a single write and the first mask
    // for the mask write.
    const XWORD q = GetBE(pPdu + 3);
    *pnAddr = GetBE(pPdu + 1);
    // A function added here must also be let through by the switch above, or it never arrives.
    switch (pPdu[0]) {
    case MBF_READ_COILS:
    case MBF_READ_DISCRETE:
        if (q < 1 || q > MB_MAX_READ_BITS)
            return XR_INVALID_PARAM;
        *pnCount = q;
        return XR_OK;
    case MBF_READ_HOLDING:
    case MBF_READ_INPUT_REGS:
        if (q < 1 || q > MB_MAX_READ_REGS)
            return XR_INVALID_PARAM;
        *pnCount = q;
        return XR_OK;
    case MBF_WRITE_COIL:
        if (pPdu[4] != 0 || (pPdu[3] != 0xFF && pPdu[3] != 0)) {
            *pnExc = MBE_ILLEGAL_VALUE;
            return XR_INPUT_ERROR;
        }
        *pnCount = 1;
        pData[0] = pPdu[3] == 0xFF ? 1 : 0;
        return XR_OK;
    case MBF_WRITE_REGISTER:
        *pnCount = 1;
        pData[0] = q;
        return XR_OK;
    case MBF_WRITE_COILS: {
        if (q < 1 || q > MB_MAX_WRITE_BITS)
            return XR_INVALID_PARAM;
        const XLONG b = BitBytes(q);
        // The length comes first because it also covers the read of pPdu[5]. For 10 coils b is 2,
        // so at least 8 bytes are needed and pPdu[5] must be 2.
        if (nLen < 6 + b)
            return XR_INVALID_PARAM;
        if (pPdu[5] != b) {
            *pnExc = MBE_ILLEGAL_VALUE;
            return XR_INPUT_ERROR;
        }
        PackBytes(pPdu + 6, b, pData);
        *pnCount = q;
        return XR_OK;
    }
    case MBF_WRITE_REGISTERS: {
        if (q < 1 || q > MB_MAX_WRITE_REGS)
            return XR_INVALID_PARAM;
        if (nLen < 6 + 2 * static_cast<XLONG>(q))
            return XR_INVALID_PARAM;
        // q is at most 123 here, so the cast of 2 * q loses nothing.
        if (pPdu[5] != static_cast<XBYTE>(2 * q)) {
            *pnExc = MBE_ILLEGAL_VALUE;
            return XR_INPUT_ERROR;
        }
        for (XLONG i = 0; i < q; ++i)
            pData[i] = GetBE(pPdu + 6 + 2 * i);
        *pnCount = q;
        return XR_OK;
    }
    case MBF_MASK_WRITE:
        if (nLen < 7)
            return XR_INVALID_PARAM;
        *pnCount = 2;
        pData[0] = GetBE(pPdu + 3);
        pData[1] = GetBE(pPdu + 5);
        return XR_OK;
    case MBF_READ_WRITE: {
        // The shortest request is ten bytes of head and one word, 12 in all. This makes the write
        // quantity and byte count readable before the full length is known.
        if (nLen <= 11 || q < 1 || q > MB_MAX_READ_REGS)
            return XR_INVALID_PARAM;
        const XWORD nWrite = GetBE(pPdu + 7);
        if (nWrite < 1 || nWrite > MB_MAX_RW_WRITE_REGS)
            return XR_INVALID_PARAM;
        if (pPdu[9] != 2 * nWrite) {
            *pnExc = MBE_ILLEGAL_VALUE;
            return XR_INPUT_ERROR;
        }
        // The same length as in BuildRequestPdu, 10 + 2 x nWrite, written as 2 x (nWrite + 5).
        if (nLen < 2 * (static_cast<XLONG>(nWrite) + 5))
            return XR_INVALID_PARAM;
        *pnCount = q;
        // The layout BuildRequestPdu takes: write address, write quantity, then the words, at most
        // 123 words in all.
        pData[0] = GetBE(pPdu + 5);
        pData[1] = nWrite;
        for (XLONG i = 0; i < nWrite; ++i)
            pData[2 + i] = GetBE(pPdu + 10 + 2 * i);
        return XR_OK;
    }
    default:
        return XR_NOT_IMPLEMENTED;
    }
}

// The buffer may still hold the request, so whatever the answer needs from it must be parsed out
// first and passed in as arguments. A refused call leaves buffer and *pnLen unchanged.
XSHORT BuildResponsePdu(XBYTE* pPdu, XWORD* pnLen, XBYTE nFunc, XBYTE nExc, XWORD nCount, XWORD nAddr,
                        const XWORD* pData)
{
    if (pPdu == nullptr || pnLen == nullptr)
        return XR_ASSERTION;
    const XLONG lCap = *pnLen;
    // Eight bytes cover each fixed-length response, the longest being the 7 of the mask write, so
    // only the cases with variable data test the room again.
    if (lCap < 8)
        return XR_INVALID_PARAM;
    // Handled before the switch, so an exception can be sent for a function not served here, and
    // without data or a valid count. Function 3 goes out as 0x83.
    if (nExc != 0) {
        pPdu[0] = static_cast<XBYTE>(nFunc | 0x80);
        pPdu[1] = nExc;
        *pnLen = 2;
        return XR_OK;
    }
    XLONG lLen = 5;
    switch (nFunc) {
    case MBF_READ_COILS:
    case MBF_READ_DISCRETE: {
        if (pData == nullptr || nCount < 1 || nCount > MB_MAX_READ_BITS)
            return XR_INVALID_PARAM;
        const XLONG b = BitBytes(nCount);
        if (lCap < b + 2)
            return XR_INVALID_PARAM;
        // 2000 bits give 250 bytes, which still fits the one-byte count.
        pPdu[1] = static_cast<XBYTE>(b);
        for (XLONG j = 0; j < b; ++j)
            pPdu[2 + j] = BitByte(pData, j);
        lLen = 2 + b;
        break;
    }
    case MBF_READ_HOLDING:
    case MBF_READ_INPUT_REGS:
    case MBF_READ_WRITE:
        if (pData == nullptr || nCount < 1 || nCount > MB_MAX_READ_REGS)
            return XR_INVALID_PARAM;
        // 125 registers give 2 + 250 = 252 bytes.
        lLen = 2 + 2 * static_cast<XLONG>(nCount);
        if (lCap < lLen)
            return XR_INVALID_PARAM;
        pPdu[1] = static_cast<XBYTE>(2 * nCount);
        for (XLONG i = 0; i < nCount; ++i)
            PutBE(pPdu + 2 + 2 * i, pData[i]);
        break;
    case MBF_WRITE_COIL:
        if (pData == nullptr)
            return XR_INVALID_PARAM;
        PutBE(pPdu + 1, nAddr);
        PutBE(pPdu + 3, pData[0] != 0 ? 0xFF00 : 0x0000);
        break;
    case MBF_WRITE_REGISTER:
        if (pData == nullptr)
            return XR_INVALID_PARAM;
        PutBE(pPdu + 1, nAddr);
        PutBE(pPdu + 3, pData[0]);
        break;
    case MBF_WRITE_COILS:
    // The answer repeats address and quantity only, so pData may be null.
    case MBF_WRITE_REGISTERS:
        PutBE(pPdu + 1, nAddr);
        PutBE(pPdu + 3, nCount);
        break;
    case MBF_REPORT_SLAVE_ID:
        // A fixed answer: the byte count of 2, then the two data bytes. The count and lLen must
        // change along with the data.
        pPdu[1] = 0x02;
        pPdu[2] = 0x09;
        pPdu[3] = 0xFF;
        lLen = 4;
        break;
    case MBF_MASK_WRITE:
        if (pData == nullptr)
            return XR_INVALID_PARAM;
        PutBE(pPdu + 1, nAddr);
        PutBE(pPdu + 3, pData[0]);
        PutBE(pPdu + 5, pData[1]);
        lLen = 7;
        break;
    default:
        return XR_NOT_IMPLEMENTED;
    }
    pPdu[0] = nFunc;
    *pnLen = static_cast<XWORD>(lLen);
    return XR_OK;
}

// The byte enters at the low end and the register shifts right, lowest bit first. The polynomial
// is applied when the bit shifted out was 1: 0x0003 becomes 0x0001 ^ 0xA001 = 0xA000 in one step.
XWORD Crc16(XWORD wCrc, XBYTE b)
{
    wCrc = static_cast<XWORD>(wCrc ^ b);
    for (int i = 0; i < 8; ++i)
        wCrc = (wCrc & 1) ? static_cast<XWORD>((wCrc >> 1) ^ 0xA001) : static_cast<XWORD>(wCrc >> 1);
    return wCrc;
}

// An empty buffer gives the start value 0xFFFF. MbRtuLink covers the station byte as well as the
// PDU, so it passes one byte more than the PDU length.
XWORD Crc16Buf(const XBYTE* p, size_t n)
{
    XWORD w = 0xFFFF;
    for (size_t i = 0; i < n; ++i)
        w = Crc16(w, p[i]);
    return w;
}
