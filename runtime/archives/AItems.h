// The archive item stream: date marks and items, their sizes, the group record writers
// prepare, the record readers decode into, and the conversions between stored and host order.
//
// An archive's content is date marks and items back to back, big-endian, unpadded. A date
// mark is 0x80 0 0 0 and the day number (16 bits). An item is the time of day (48 bits, top
// bit clear), the kind (bits 0-4 type, 5-7 subtype), the level (or the count of a group),
// the id (16 bits; absent in system items) and the value part of its type. The same bytes lie
// in RAM rings, day files and the raw data clients receive, so every reader checks each entry
// against the bytes that remain.
#pragma once

#include "platform/XTypes.h"
#include "streams/XTime.h"

// Item types (bits 0-4 of the kind byte). 1 to 12 equal the any-value type codes; a group
// type is 16 plus the any-value type code of its values.
enum : XBYTE {
    ATYPE_SYSTEM = 0,
    ATYPE_BOOL = 1,
    ATYPE_BYTE = 2,
    ATYPE_SHORT = 3,
    ATYPE_LONG = 4,
    ATYPE_WORD = 5,
    ATYPE_DWORD = 6,
    ATYPE_FLOAT = 7,
    ATYPE_DOUBLE = 8,
    ATYPE_TIME = 9,
    ATYPE_LARGE = 10,
    ATYPE_ERROR = 11,
    ATYPE_TEXT = 12,
    ATYPE_GROUP = 16,  // base of the group types 17 to 27
    ATYPE_GBOOL = 17,
    ATYPE_GBYTE = 18,
    ATYPE_GERROR = 27,
    ATYPE_ACKN = 31,
};

constexpr XBYTE ATYPE_MASK = 0x1F;
constexpr XBYTE AMARK_BIT = 0x80;                 // bit 7 of byte 0: a date mark
constexpr XLONG ADATE_MARK_SIZE = 6;
constexpr XLONG AITEM_HEAD_SIZE = 10;             // time of day, kind, level, id
constexpr XLONG ASYSTEM_ITEM_SIZE = 8;            // system items have no id
constexpr XLONG ATEXT_HEAD_SIZE = 14;             // header, n, n + 1
constexpr XLONG AGROUP_VALUE_SIZE = 200;          // value bytes of the largest group
constexpr XLONG AMAX_ENTRY_HEAD = 18;             // enough for every header and the text length
constexpr XLONG AMAX_TEXT_CHARS = 65535;

// System-item subtypes and levels (kind = subtype x 32).
constexpr XBYTE ASYS_EXEC = 1;   // executive event
constexpr XBYTE ASYS_ARC = 2;    // archive event
constexpr XBYTE AARC_LIMIT_EXCEEDED = 6;
constexpr XBYTE AARC_BUFFER_OVERFLOW = 7;

// Group record: a group item in its stored form, with room for 200 value bytes.
struct _AGC {
    XBYTE aHead[AITEM_HEAD_SIZE];
    XBYTE aValues[AGROUP_VALUE_SIZE];
};
static_assert(sizeof(_AGC) == 210);

// Value of an alarm-class item (up to 8 bytes).
union _AVU {
    XBYTE b;
    XSHORT n;
    XWORD w;
    XLONG l;
    XDWORD dw;
    XFLOAT f;
    XDOUBLE d;
    XLARGE lg;
    XBYTE ab[8];
};

// Values of a group item (up to 200 bytes).
union AG_UNION {
    XBYTE ab[AGROUP_VALUE_SIZE];
    XSHORT an[AGROUP_VALUE_SIZE / 2];
    XWORD aw[AGROUP_VALUE_SIZE / 2];
    XLONG al[AGROUP_VALUE_SIZE / 4];
    XDWORD adw[AGROUP_VALUE_SIZE / 4];
    XFLOAT af[AGROUP_VALUE_SIZE / 4];
    XDOUBLE ad[AGROUP_VALUE_SIZE / 8];
    XLARGE alg[AGROUP_VALUE_SIZE / 8];
};

// Text of a decoded text item: a new string (freed by ClearAlarmItem) and its length + 1.
struct _ATXT {
    XCHAR* pText;
    XDWORD dwSize;
};

// Read-back item: one decoded entry. On this 64-bit host the text's pointer takes 8 bytes at
// the start of the value area and its size follows at offset 8.
struct _ACI {
    XWORD wTimeHi;   // bits 47-32 of the time of day
    XDWORD dwTimeLo; // bits 31-0 of the time of day; the day number of a date mark
    XBYTE bKind;     // as stored; 0 for a date mark
    XBYTE bLevel;    // level, or number of values of a group; 0 for a date mark
    XWORD wID;       // host order; 0 for system items and marks
    union {
        _AVU al;
        AG_UNION ag;
        _ATXT txt;
    } v;
};

// Alarm record that the writers of the archive core fill: the stored header and value
// (big-endian), and for a text item its characters, which the writer stores after n and n + 1.
struct _ALC {
    XBYTE aHead[AITEM_HEAD_SIZE];
    XBYTE aValue[8];
    const XCHAR* pText;  // text items only
    XLONG nChars;        // text items only
};

// Time of day (ns) of an item as stored in its first 6 bytes.
inline uint64_t AItemTimeOfDay(const XBYTE* p)
{
    return (static_cast<uint64_t>(p[0] & 0x7F) << 40) | (static_cast<uint64_t>(p[1]) << 32) |
           (static_cast<uint64_t>(p[2]) << 24) | (static_cast<uint64_t>(p[3]) << 16) |
           (static_cast<uint64_t>(p[4]) << 8) | p[5];
}

// Day number and time of day of a time stamp; stamps before 2000-01-01 count as its start.
inline XWORD ATimeStampDay(_GTS ts) { return ts <= 0 ? 0 : static_cast<XWORD>(ts / GTS_DAY); }
inline uint64_t ATimeStampTimeOfDay(_GTS ts) { return ts <= 0 ? 0 : static_cast<uint64_t>(ts % GTS_DAY); }

// Stores the time of day of a stamp into the first 6 bytes of an item.
void APutTimeOfDay(XBYTE* p, _GTS ts);
// Builds the 6 bytes of the date mark of a stamp's day.
void AMakeDateMark(XBYTE* p, _GTS ts);

// The clock of the archives: every writer takes its time stamps from it.
typedef void (*PFN_ARCCLOCK)(_GTS* pts);

extern "C" {

// Installs the archives' clock (null: the runtime clock, MakeTimeStamp) and returns the
// previous one. Tests install a manual clock to cross midnight.
ORV_API PFN_ARCCLOCK ASetArcClock(PFN_ARCCLOCK pfn);
// The current time of the archives' clock.
ORV_API void AMakeTimeStamp(_GTS* pts);

// 6.
ORV_API XLONG AGetDateMarkSize();
// Size of an alarm-class item: types 0 to 11 and 31 by the type table; 10 (the fixed part)
// for type 12; 0 for any other type.
ORV_API XLONG AGetAlarmSize(XBYTE bType);
// Size of a group item: 10 + value bytes; a Bool group of count 0 holds 256 values.
// 0 for a type that is not a group.
ORV_API XLONG AGetGroupSize(XBYTE bType, XBYTE bCount);
// True for 0 to 12, 17 to 27 and 31.
ORV_API bool AValidItemCode(XBYTE bType);

// Size of the entry whose first nHead bytes are at p (a date mark needs 6 bytes, a system
// item 8, a text item 12, any other item 8): 0 with *pnSize set; XR_NO_MORE_ITEMS (-10)
// when nHead is too short to tell; XR_ARC_INTEGRITY (-606) for an invalid type or a group
// whose values exceed 200 bytes.
ORV_API XRESULT AEntrySize(const XBYTE* p, XLONG nHead, XLONG* pnSize);
// Decodes one whole entry of nSize bytes (as AEntrySize gave) into *pItem, cleared first;
// a date mark's day goes to *pwDay (when not null) and into dwTimeLo. Values in host order;
// a text item gets a new string. 0, -606 for damaged data, -100 without memory.
ORV_API XRESULT ADecodeEntry(const XBYTE* p, XLONG nSize, _ACI* pItem, XWORD* pwDay);

// Frees the string of a text item; nothing for other types.
ORV_API void AClearAlarmItem(_ACI* pItem);
// Zeroes the record and stores type (subtype 0), count and id; 0.
ORV_API XRESULT ASetGroupAttributes(_AGC* pRec, XBYTE bType, XBYTE bCount, XWORD wID);
// Stores one host-order value at its place; -106 when the record is not a group. The index
// is the caller's to keep within the count and the 200 bytes.
ORV_API XRESULT ASetGroupItemValue(_AGC* pRec, XBYTE bIndex, const void* pValue);
// Stored <-> host order of an alarm value and of bCount group values, in place.
ORV_API void hton_AL_UNION(_AVU* pValue, XBYTE bType);
ORV_API void hton_AG_UNION(AG_UNION* pValues, XBYTE bType, XBYTE bCount);
// Reverses the 8 bytes of a 64-bit value given as two 32-bit halves.
ORV_API void hton64(XDWORD* pHalves);

}  // extern "C"
