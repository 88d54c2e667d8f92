// Modbus protocol data units: building and parsing requests and responses, and the RTU
// check. Pure functions over byte buffers and arrays of 16-bit words; no driver state.
//
// Registers travel big-endian. A run of bits is kept as a word image: bit i is bit i mod 16
// of word i / 16, so byte j of the wire is the low byte of word j / 2 (even j) or its high
// byte (odd j). Results: 0, -101 a required pointer is null, -103 malformed data (the
// exception code is then 3), -105 function not handled, -106 length or quantity out of
// range, -900 the response is an exception response.
#pragma once

#include "platform/XTypes.h"

// Function codes the driver serves.
enum : XBYTE {
    MBF_READ_COILS = 1,
    MBF_READ_DISCRETE = 2,
    MBF_READ_HOLDING = 3,
    MBF_READ_INPUT_REGS = 4,
    MBF_WRITE_COIL = 5,
    MBF_WRITE_REGISTER = 6,
    MBF_WRITE_COILS = 15,
    MBF_WRITE_REGISTERS = 16,
    MBF_REPORT_SLAVE_ID = 17,
    MBF_MASK_WRITE = 22,
    MBF_READ_WRITE = 23,
};

// Exception codes of an exception response.
enum : XBYTE {
    MBE_ILLEGAL_FUNCTION = 1,
    MBE_ILLEGAL_ADDRESS = 2,
    MBE_ILLEGAL_VALUE = 3,
};

// The protocol's quantity limits of one request.
constexpr XWORD MB_MAX_READ_BITS = 2000;     // functions 1, 2
constexpr XWORD MB_MAX_READ_REGS = 125;      // functions 3, 4, read part of 23
constexpr XWORD MB_MAX_WRITE_BITS = 1968;    // function 15
constexpr XWORD MB_MAX_WRITE_REGS = 123;     // function 16
constexpr XWORD MB_MAX_RW_WRITE_REGS = 121;  // write part of 23
// Size of the PDU area of a frame.
constexpr XWORD MB_PDU_SIZE = 256;
// Words a parser's data buffer must hold for any request the limits admit (function 23:
// write address, write quantity and 121 words).
constexpr XWORD MB_DATA_WORDS = 128;
// Result code of an exception response and of a bad RTU check; the runtime's error table
// has no text for them (MbResultText has).
constexpr XSHORT MB_EXCEPTION = -900;
constexpr XSHORT MB_BAD_CHECK = -901;

// The driver's name of a function code for messages ("read coils", "f7", ""...).
const XCHAR* MbFunctionName(int nFunc);
// Text of a result code, covering -900 and -901 as well.
const XCHAR* MbResultText(int nCode);

// Length of the response PDU to a request of the function for count units: functions 1, 2
// give 2 + ceil(count / 8); 3, 4, 23 give 2 + 2 x count; 5, 6, 15, 16 give 5; others -105.
XLONG ExpectedResponseLength(XBYTE nFunc, XWORD nCount);

// A master's request into pPdu (capacity *pnLen in, PDU length out) for the function, the
// count, the first address and the data words (function 23: data word 0 the write
// address, 1 the write quantity, then the words to write).
XSHORT BuildRequestPdu(XBYTE* pPdu, XWORD* pnLen, XBYTE nFunc, XWORD nCount, XWORD nAddr,
                       const XWORD* pData);

// A master's view of a response of nLen bytes. *pnCount holds the units pData can take
// (bits for functions 1 and 2, bytes for 17, words otherwise) and returns the units
// received. Function, exception code and address are returned when the response has them.
XSHORT ParseResponsePdu(const XBYTE* pPdu, XWORD nLen, XBYTE* pnFunc, XBYTE* pnExc, XWORD* pnCount,
                        XWORD* pnAddr, XWORD* pData);

// ParseResponsePdu, then the response is matched against the request it answers: a
// function code other than the request's, or a byte count other than the request implies
// (ceil(count / 8) bytes for bits, 2 x count for registers), is -106 and leaves pData as
// it was. pData must hold MB_DATA_WORDS words; *pnCount returns the units received.
XSHORT ParseResponseFor(const XBYTE* pPdu, XWORD nLen, XBYTE nReqFunc, XWORD nReqCount, XBYTE* pnExc,
                        XWORD* pnCount, XWORD* pnAddr, XWORD* pData);

// A slave's view of a request of nLen bytes. Quantities are checked against the protocol's
// limits before anything is stored; pData must hold MB_DATA_WORDS words. A request that
// breaks a rule gives -106 or -103, and the caller answers exception 3.
XSHORT ParseRequestPdu(const XBYTE* pPdu, XWORD nLen, XBYTE* pnFunc, XBYTE* pnExc, XWORD* pnCount,
                       XWORD* pnAddr, XWORD* pData);

// A slave's response, built over the request in pPdu (capacity *pnLen in, PDU length out).
// A non-zero exception code gives the two-byte exception response.
XSHORT BuildResponsePdu(XBYTE* pPdu, XWORD* pnLen, XBYTE nFunc, XBYTE nExc, XWORD nCount, XWORD nAddr,
                        const XWORD* pData);

// The Modbus RTU check (reflected polynomial 0xA001): the register after one more byte.
// Start from 0xFFFF; a whole frame with its check appended (low byte first) gives 0.
XWORD Crc16(XWORD wCrc, XBYTE b);
// Crc16 over n bytes from 0xFFFF.
XWORD Crc16Buf(const XBYTE* p, size_t n);

