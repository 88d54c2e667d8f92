// Records of the diagnostic protocol: the message header, the init record, the crypt flags,
// the command codes and the reply records of the session commands.
//
// Both ends use the same functions: the interpreter writes a reply with its DSave_ function
// and the command generator reads it with the matching DLoad_ one, so the two sides cannot
// drift. Records travel field by field, big-endian and unpadded.
#pragma once

#include "items/DItemID.h"
#include "items/DItemRecords.h"
#include "platform/XResult.h"
#include "platform/XTypes.h"
#include "streams/XAnyVar.h"
#include "streams/XTime.h"

class GMemStream;

// Message header (8 bytes on the wire; host order in memory).
struct _XDGCH {
    XWORD wCode;   // command code; in a reply the code with 0x8000 set
    XSHORT nInfo;  // command argument, or the reply's result code
    XLONG lSize;   // payload bytes that follow (a negative size counts as none)
};

// Init record, the payload of command 1 (16 bytes on the wire).
struct _CI {
    XWORD wClientType;   // 3 TCP, 4 shared memory
    XWORD wPriorIndex;   // priority index 0..31 of the server's work thread
    XDWORD dwStreamSize; // stream size the server allocates for the connection
    XDWORD dwCryptFlags; // XDG_CRYPT_* fields below
    XDWORD dwKeyTimeLimit;  // session-key time limit in seconds, 0 none
};

constexpr XLONG XDG_HDR_SIZE = 8;
constexpr XLONG XDG_INIT_SIZE = 16;
constexpr XWORD XDG_REPLY_BIT = 0x8000;
constexpr XWORD XDG_CODE_MASK = 0x3FFF;

// Fields of the crypt flags.
constexpr XDWORD XDG_CRYPT_CIPHER_MASK = 0x3F;       // 0 none, 1 AES-128, 2 AES-256
constexpr XDWORD XDG_CRYPT_KEYX_SHIFT = 8;           // key exchange 0, 13, 14, 15
constexpr XDWORD XDG_CRYPT_KEYX_MASK = 0x3F00;
constexpr XDWORD XDG_CRYPT_DOUBLE = 0x4000;          // client proves its own RSA key as well
inline XDWORD XdgCipherCode(XDWORD dwFlags) { return dwFlags & XDG_CRYPT_CIPHER_MASK; }
inline XDWORD XdgKeyXCode(XDWORD dwFlags) { return (dwFlags & XDG_CRYPT_KEYX_MASK) >> XDG_CRYPT_KEYX_SHIFT; }
// AES with a 16-byte key and RSA with a 256-byte modulus: what the library's client asks for
// unless told otherwise.
constexpr XDWORD XDG_CRYPT_DEFAULT = 0x0F01;

// Client types (the transports' protocol types).
constexpr XSHORT XDG_CLIENT_TCP = 3;
constexpr XSHORT XDG_CLIENT_MMF = 4;

// Command codes.
enum : XWORD {
    XDG_CMD_INIT = 1,
    XDG_CMD_EXIT = 2,
    XDG_CMD_IDLE = 3,
    XDG_CMD_CRYPT_KEY = 7,
    XDG_CMD_LOGIN = 8,
    XDG_CMD_GET_VERSION = 17,
    XDG_CMD_GET_REGISTRY = 18,
    XDG_CMD_NAMES_TO_IDS = 19,
    XDG_CMD_IDS_TO_NAMES = 20,
    XDG_CMD_BROWSE_SYMBOL = 21,
    XDG_CMD_FIND_SYMBOL = 22,
    XDG_CMD_GET_FLAGS = 33,
    XDG_CMD_SET_FLAGS = 34,
    XDG_CMD_GET_VALUE = 35,
    XDG_CMD_SET_VALUE = 36,
    XDG_CMD_GET_ARRAY = 37,
    XDG_CMD_SET_ARRAY = 38,
    XDG_CMD_READ_GROUP = 49,
    XDG_CMD_WRITE_GROUP = 50,
    XDG_CMD_ADD_GROUP = 51,
    XDG_CMD_REMOVE_GROUP = 52,
    XDG_CMD_REFRESH_GROUP = 53,
    XDG_CMD_GET_IODRV_CFG = 65,
    XDG_CMD_GET_EXEC_DGN = 76,
    XDG_CMD_GET_BLOCK = 77,
    XDG_CMD_GET_ARC_CFG = 81,
    XDG_CMD_ARC_WRITE_ACKN = 90,
    XDG_CMD_GET_PRINT_FLAGS = 88,
    XDG_CMD_SET_PRINT_FLAGS = 89,
    XDG_CMD_RUN_EXEC = 0x3FF0,
    XDG_CMD_PAUSE_EXEC = 0x3FF1,
    XDG_CMD_SWAP_EXECS = 0x3FF2,
    XDG_CMD_DOWNLOAD = 0x3FF3,
    XDG_CMD_CONTINUE_4 = 0x3FF4,
    XDG_CMD_CONTINUE_5 = 0x3FF5,
    XDG_CMD_UPLOAD = 0x3FF6,
    XDG_CMD_GET_IOCTL_STATUS = 0x3FF9,
    XDG_CMD_REGISTER_MODULES = 0x3FFA,
    XDG_CMD_REBOOT_PLATFORM = 0x3FFB,
    XDG_CMD_LOAD_ALT_EXEC = 0x3FFC,
    // Transfers.
    XDG_CMD_CONTINUE_7 = 0x3FF7,  // upload continuation
    XDG_CMD_CONTINUE_8 = 0x3FF8,  // upload end
};

// Flags reply (10 bytes): time of the read, flags word.
struct _RGF {
    XLARGE tsTime;
    XWORD wFlags;
};

constexpr XLONG RPL_GET_VERSION_SIZE = 16;
constexpr XLONG RPL_DEV_DESCR_SIZE = 40;
constexpr XLONG RPL_GET_FLAGS_SIZE = 10;

extern "C" {

// Reverse the byte order of the fields in place (network order <-> host order).
ORV_API void hton_CMD_HDR(_XDGCH* p);
ORV_API void ntoh_CMD_HDR(_XDGCH* p);
ORV_API void hton_CMD_INIT(_CI* p);
ORV_API void ntoh_CMD_INIT(_CI* p);
// The header's 8 wire bytes and back.
ORV_API void XdgHdrToBytes(const _XDGCH* p, XBYTE* pOut);
ORV_API void XdgHdrFromBytes(const XBYTE* pIn, _XDGCH* p);

// Writers and readers: bytes moved, or the stream's error code when it holds one.
ORV_API XLONG DSave_CMD_INIT(GMemStream* s, const _CI* p);
ORV_API XLONG DLoad_CMD_INIT(GMemStream* s, _CI* p);
ORV_API XLONG DSave_RPL_GET_VERSION(GMemStream* s, const _XV* p);
ORV_API XLONG DLoad_RPL_GET_VERSION(GMemStream* s, _XV* p);
ORV_API XLONG DSave_RPL_DEV_DESCR(GMemStream* s, const _XDD* p);
ORV_API XLONG DLoad_RPL_DEV_DESCR(GMemStream* s, _XDD* p);
ORV_API XLONG DSave_RPL_GET_FLAGS(GMemStream* s, const _RGF* p);
ORV_API XLONG DLoad_RPL_GET_FLAGS(GMemStream* s, _RGF* p);

}  // extern "C"

// Names, values, arrays and groups.

// Value reply: time stamp of the value, the value (its text, if any, is owned).
struct _RGV {
    _GTS tsTime;
    _XAV Value;
};

// Head of an array reply (20 bytes); the element data follow it.
struct _RGA {
    _GTS tsTime;      // time of the read
    XWORD wAvi;       // the array's element type word
    XSHORT nAux;      // the array's 16-bit field after its element size (rows)
    XLONG lCapacity;  // capacity in elements
    XLONG lCount;     // elements present
};

constexpr XLONG RPL_GET_ARRAY_SIZE = 20;

extern "C" {

// Writers and readers: the plain sum of the bytes of their fields.
ORV_API XLONG DSave_RPL_GET_VALUE(GMemStream* s, const _RGV* p);
ORV_API XLONG DLoad_RPL_GET_VALUE(GMemStream* s, _RGV* p);
ORV_API XLONG DSave_RPL_GET_ARRAY(GMemStream* s, const _RGA* p);
ORV_API XLONG DLoad_RPL_GET_ARRAY(GMemStream* s, _RGA* p);

}  // extern "C"

// ---- Configuration, diagnostics, archives and trends. ------------------------------------

enum : XWORD {
    XDG_CMD_GET_IODRV_DGN = 66,
    XDG_CMD_GET_SEQ_CFG = 67,
    XDG_CMD_GET_SEQ_DGN = 68,
    XDG_CMD_GET_TASK_CFG = 69,
    XDG_CMD_GET_TASK_DGN = 70,
    XDG_CMD_GET_QTASK_CFG = 71,
    XDG_CMD_GET_QTASK_DGN = 72,
    XDG_CMD_GET_LEVEL_CFG = 73,
    XDG_CMD_GET_LEVEL_DGN = 74,
    XDG_CMD_GET_EXEC_CFG = 75,
    XDG_CMD_ARC_READ_FIRST = 82,
    XDG_CMD_ARC_READ_NEXT = 83,
    XDG_CMD_ARC_READ = 84,
    XDG_CMD_GET_TRND_CFG = 85,
    XDG_CMD_TRND_READ = 86,
    XDG_CMD_ARC_WRITE_STRING_ALARM = 87,
};

// Signal names a trend configuration carries at most.
constexpr XSHORT XDG_TRND_NAMES = 8;

// Trend configuration (filled by a trend block's GetCfg). The record owns its strings.
struct _RTGC {
    XSHORT nSignals;  // number of signals
    XLONG lBufLen;    // samples per ring
    XSHORT nType;     // value type code of the stored values
    XDOUBLE dPeriod;  // seconds between two stored samples
    XCHAR* pszTitle;
    XCHAR* apszNames[XDG_TRND_NAMES];  // path of the output feeding each signal
};

// Trend read state: where a client stands in a trend block's rings.
struct _DTRS {
    XWORD wTailCnt;   // wrap count that goes with the position
    XLONG lTrPos;     // byte position in the time-stamp ring; -1 oldest, -2 newest
    XLONG lDataSize;  // request: most sample bytes accepted; reply: sample bytes that follow
    XLONG lRemain;    // reply: samples still unread
};

// Wire sizes of the fixed records (the driver configuration without its four strings).
constexpr XLONG RPL_GET_IODRV_CFG_SIZE = 30;
constexpr XLONG RPL_GET_IODRV_DGN_SIZE = 80;
constexpr XLONG RPL_GET_SEQ_CFG_SIZE = 18;
constexpr XLONG RPL_GET_SEQ_DGN_SIZE = 46;
constexpr XLONG RPL_GET_TASK_CFG_SIZE = 34;
constexpr XLONG RPL_GET_TASK_DGN_SIZE = 94;
constexpr XLONG RPL_GET_QTASK_CFG_SIZE = 28;
constexpr XLONG RPL_GET_QTASK_DGN_SIZE = 54;
constexpr XLONG RPL_GET_LEVEL_CFG_SIZE = 24;
constexpr XLONG RPL_GET_LEVEL_DGN_SIZE = 42;
constexpr XLONG RPL_GET_EXEC_CFG_SIZE = 36;
constexpr XLONG RPL_GET_EXEC_DGN_SIZE = 40;
constexpr XLONG RPL_GET_ARC_CFG_SIZE = 26;
constexpr XLONG DTR_READ_STATE_SIZE = 14;

extern "C" {

// Writers and readers: bytes moved, or the stream's error code when it holds one. The driver
// configuration's reader allocates its four strings (over whatever the record held); the
// trend configuration's reader frees the title and each name it reads over.
ORV_API XLONG DSave_RPL_GET_IODRV_CFG(GMemStream* s, const _RGDC* p);
ORV_API XLONG DLoad_RPL_GET_IODRV_CFG(GMemStream* s, _RGDC* p);
ORV_API void DClean_RPL_GET_IODRV_CFG(_RGDC* p);
ORV_API XLONG DSave_RPL_GET_IODRV_DGN(GMemStream* s, const _RGDD* p);
ORV_API XLONG DLoad_RPL_GET_IODRV_DGN(GMemStream* s, _RGDD* p);
ORV_API XLONG DSave_RPL_GET_SEQ_CFG(GMemStream* s, const _RGSC* p);
ORV_API XLONG DLoad_RPL_GET_SEQ_CFG(GMemStream* s, _RGSC* p);
ORV_API XLONG DSave_RPL_GET_SEQ_DGN(GMemStream* s, const _RGSD* p);
ORV_API XLONG DLoad_RPL_GET_SEQ_DGN(GMemStream* s, _RGSD* p);
ORV_API XLONG DSave_RPL_GET_TASK_CFG(GMemStream* s, const _RGTC* p);
ORV_API XLONG DLoad_RPL_GET_TASK_CFG(GMemStream* s, _RGTC* p);
ORV_API XLONG DSave_RPL_GET_TASK_DGN(GMemStream* s, const _RGTD* p);
ORV_API XLONG DLoad_RPL_GET_TASK_DGN(GMemStream* s, _RGTD* p);
ORV_API XLONG DSave_RPL_GET_QTASK_CFG(GMemStream* s, const _RGQTC* p);
ORV_API XLONG DLoad_RPL_GET_QTASK_CFG(GMemStream* s, _RGQTC* p);
ORV_API XLONG DSave_RPL_GET_QTASK_DGN(GMemStream* s, const _RGQTD* p);
ORV_API XLONG DLoad_RPL_GET_QTASK_DGN(GMemStream* s, _RGQTD* p);
ORV_API XLONG DSave_RPL_GET_LEVEL_CFG(GMemStream* s, const _RGLC* p);
ORV_API XLONG DLoad_RPL_GET_LEVEL_CFG(GMemStream* s, _RGLC* p);
ORV_API XLONG DSave_RPL_GET_LEVEL_DGN(GMemStream* s, const _RGLD* p);
ORV_API XLONG DLoad_RPL_GET_LEVEL_DGN(GMemStream* s, _RGLD* p);
ORV_API XLONG DSave_RPL_GET_EXEC_CFG(GMemStream* s, const _RGEC* p);
ORV_API XLONG DLoad_RPL_GET_EXEC_CFG(GMemStream* s, _RGEC* p);
ORV_API XLONG DSave_RPL_GET_EXEC_DGN(GMemStream* s, const _RGED* p);
ORV_API XLONG DLoad_RPL_GET_EXEC_DGN(GMemStream* s, _RGED* p);
ORV_API XLONG DSave_RPL_GET_ARC_CFG(GMemStream* s, const _RGAC* p);
ORV_API XLONG DLoad_RPL_GET_ARC_CFG(GMemStream* s, _RGAC* p);
ORV_API void Init_RPL_GET_TRND_CFG(_RTGC* p);
ORV_API void Clear_RPL_GET_TRND_CFG(_RTGC* p);
ORV_API XLONG DSave_RPL_GET_TRND_CFG(GMemStream* s, const _RTGC* p);
ORV_API XLONG DLoad_RPL_GET_TRND_CFG(GMemStream* s, _RTGC* p);
ORV_API XLONG DSave_DTR_READ_STATE(GMemStream* s, const _DTRS* p);
ORV_API XLONG DLoad_DTR_READ_STATE(GMemStream* s, _DTRS* p);

}  // extern "C"

// ---- Requests. ---------------------------------------------------------------------------
// The records a client sends with its commands. The command generator writes a request with
// its DSave_CMD_ function and the interpreter reads it with the matching DLoad_CMD_ one.
// Results: the plain sum of the bytes moved (a reader stops at the stream's first error).

// Set the flags of an item (34): the bits of the mask take the value's.
struct _QSF {
    DItemID ID;
    XWORD wMask;
    XWORD wValue;
};

// Browse the children of an item (21): at most nCount from child nPosition on.
struct _QBS {
    XSHORT nPosition;
    XSHORT nCount;
    DItemID Parent;
};

// Set a value (36). The value's text, if any, is the caller's (the reader's new copy).
struct _QSV {
    DItemID ID;
    _XAV Value;
};

// Head of a sub-array write (38); the element data follow it. nAux negative: the array's
// rows field and head position stay.
struct _QSA {
    DItemID ID;
    XSHORT nAux;
    XLONG lHead;  // head position in bytes
};

// Workspace of a block (77) with the parts wanted.
struct _QGB {
    DItemID ID;
    XWORD wParts;
};

// Head of the three archive reads (82, 83, 84); the cursor's parts follow it in 82 and 84.
struct _QAR {
    XSHORT nArc;   // archive index, -1 the system log
    XLONG lRoom;   // most data bytes wanted
};
// Room an archive read leaves in the session's stream for the header and what follows the
// data: a runtime refuses a room of the stream's size less this, or more (-213).
constexpr XLONG XDG_ARC_READ_RESERVE = 40;

// Samples of a trend block (86).
struct _QTR {
    DItemID ID;
    _DTRS State;
};

// Text alarm (87) or acknowledgement (90) into the archives of a mask. The text belongs to
// the record's owner (the reader allocates it).
struct _QAW {
    XWORD wMask;
    XWORD wSubLevel;  // subtype (high byte), level (low byte)
    XWORD wID;
    XLONG lValue;     // acknowledgement only
    XCHAR* pszText;   // alarm only
};

// Control status of an I/O driver (0x3FF9).
struct _QIOC {
    DItemID ID;
    XDWORD dwCode;
};

// Print flags (89), saved in the settings when wSave is not 0.
struct _QSPF {
    XDWORD dwFlags;
    XWORD wSave;
};

ORV_API XLONG DSave_CMD_SET_FLAGS(GMemStream* s, const _QSF* p);
ORV_API XLONG DLoad_CMD_SET_FLAGS(GMemStream* s, _QSF* p);
ORV_API XLONG DSave_CMD_BROWSE_SYMBOL(GMemStream* s, const _QBS* p);
ORV_API XLONG DLoad_CMD_BROWSE_SYMBOL(GMemStream* s, _QBS* p);
ORV_API XLONG DSave_CMD_SET_VALUE(GMemStream* s, const _QSV* p);
ORV_API XLONG DLoad_CMD_SET_VALUE(GMemStream* s, _QSV* p);
ORV_API XLONG DSave_CMD_SET_ARRAY(GMemStream* s, const _QSA* p);
ORV_API XLONG DLoad_CMD_SET_ARRAY(GMemStream* s, _QSA* p);
ORV_API XLONG DSave_CMD_GET_BLOCK(GMemStream* s, const _QGB* p);
ORV_API XLONG DLoad_CMD_GET_BLOCK(GMemStream* s, _QGB* p);
ORV_API XLONG DSave_CMD_ARC_READ(GMemStream* s, const _QAR* p);
ORV_API XLONG DLoad_CMD_ARC_READ(GMemStream* s, _QAR* p);
ORV_API XLONG DSave_CMD_TRND_READ(GMemStream* s, const _QTR* p);
ORV_API XLONG DLoad_CMD_TRND_READ(GMemStream* s, _QTR* p);
// The alarm's text (a short string) or the acknowledgement's XL value after the three words.
ORV_API XLONG DSave_CMD_ARC_WRITE_STRING_ALARM(GMemStream* s, const _QAW* p);
ORV_API XLONG DLoad_CMD_ARC_WRITE_STRING_ALARM(GMemStream* s, _QAW* p);
ORV_API XLONG DSave_CMD_ARC_WRITE_ACKN(GMemStream* s, const _QAW* p);
ORV_API XLONG DLoad_CMD_ARC_WRITE_ACKN(GMemStream* s, _QAW* p);
ORV_API XLONG DSave_CMD_GET_IOCTL_STATUS(GMemStream* s, const _QIOC* p);
ORV_API XLONG DLoad_CMD_GET_IOCTL_STATUS(GMemStream* s, _QIOC* p);
ORV_API XLONG DSave_CMD_SET_PRINT_FLAGS(GMemStream* s, const _QSPF* p);
ORV_API XLONG DLoad_CMD_SET_PRINT_FLAGS(GMemStream* s, _QSPF* p);
