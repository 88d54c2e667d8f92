// Archive cursor: where a reader stands (day, position, how far the writer had overwritten),
// which items it wants (time interval, item types, levels, ids) and, for a file archive, the
// day file it reads.
#pragma once

#include "platform/GBufferedFile.h"
#include "platform/XTypes.h"
#include "streams/XTime.h"

class GMemStream;

// Special values of a cursor's time interval.
constexpr _GTS ATS_OLDEST = 0;
constexpr _GTS ATS_NEWEST = static_cast<_GTS>(0x8FFFFFFFFFFFFFFFULL);

// Filter bits of a cursor.
constexpr XWORD ARS_TIME = 0x0001;
constexpr XWORD ARS_CODE = 0x0002;
constexpr XWORD ARS_LEVEL = 0x0004;
constexpr XWORD ARS_ID = 0x0008;
constexpr XWORD ARS_INVALID = 0x8000;

// Parts of the wire form: 1 position (8 bytes), 2 filters (26 bytes).
constexpr XWORD ARS_PART_POS = 1;
constexpr XWORD ARS_PART_FILTER = 2;

class ORV_API AReadState {
public:
    AReadState();
    virtual ~AReadState();
    AReadState(const AReadState& o);
    AReadState& operator=(const AReadState& o);

    // Position -1, day 0, tail count 0, not valid, the whole time range, every type, level and id.
    void Reset();
    bool IsValid() const { return (m_wFlags & ARS_INVALID) == 0; }
    // No filters; valid.
    void ResetFilter() { m_wFlags = 0; }
    bool IsTimeFiltered() const { return (m_wFlags & ARS_TIME) != 0; }
    bool IsCodeFiltered() const { return (m_wFlags & ARS_CODE) != 0; }
    bool IsALevelFiltered() const { return (m_wFlags & ARS_LEVEL) != 0; }
    bool IsIDFiltered() const { return (m_wFlags & ARS_ID) != 0; }

    XWORD GetRSDate() const { return m_wDate; }
    void SetRSDate(XWORD w) { m_wDate = w; }
    XWORD GetRSTailCnt() const { return m_wTailCnt; }
    void SetRSTailCnt(XWORD w) { m_wTailCnt = w; }
    XLONG GetRSBuffPos() const { return m_lPos; }
    void SetRSBuffPos(XLONG l) { m_lPos = l; }
    // A file archive's day file: it stays open across reads, for the day recorded with it.
    GBufferedFile* GetArcFilePtr() { return &m_File; }
    XWORD GetArcFileDay() const { return m_wFileDay; }
    void SetArcFileDay(XWORD w) { m_wFileDay = w; }
    XWORD GetFlags() const { return m_wFlags; }

    // -106 for a real time that is not a valid time stamp, -213 for from after to (both
    // real); else stored, time filter on, valid; 0. Null pointers keep that end.
    XRESULT SetTimeInterval(const _GTS* pFrom, const _GTS* pTo);
    void GetTimeInterval(_GTS* pFrom, _GTS* pTo) const;
    // -106 for an invalid item code, -213 for min above max; else stored, valid, the filter
    // bit set when bOn; 0.
    XRESULT SetCodeInterval(XBYTE bMin, XBYTE bMax, XBYTE bOn);
    XRESULT SetALevelInterval(XBYTE bMin, XBYTE bMax, XBYTE bOn);
    XRESULT SetIDInterval(XWORD wMin, XWORD wMax, XBYTE bOn);
    void GetCodeInterval(XBYTE* pMin, XBYTE* pMax) const;
    void GetALevelInterval(XBYTE* pMin, XBYTE* pMax) const;
    void GetIDInterval(XWORD* pMin, XWORD* pMax) const;

    // True when a time stamp is a real time (neither of the two special values).
    static bool IsRealTime(_GTS ts);

    // Wire form: sizes 0, 8, 26, 34 bytes for the parts 0 to 3.
    static XLONG DGetStreamSize(XWORD wParts);
    XLONG DSave(GMemStream* pStream, XWORD wParts) const;
    XLONG DLoad(GMemStream* pStream, XWORD wParts);

    // Whether an item with these fields passes the type, level and id filters.
    bool Passes(XBYTE bKind, XBYTE bLevel, XWORD wID, bool bLevelCounts) const;
    // The raw reader's rule: the level filter applies to alarms, text items and
    // acknowledgements only, the id filter to every item but system items.
    bool PassesRaw(XBYTE bKind, XBYTE bLevel, XWORD wID) const;

private:
    XWORD m_wDate;
    XWORD m_wTailCnt;
    XLONG m_lPos;
    XWORD m_wFlags;
    _GTS m_tsFrom;
    _GTS m_tsTo;
    XBYTE m_bTypeMin, m_bTypeMax;
    XBYTE m_bLevelMin, m_bLevelMax;
    XWORD m_wIDMin, m_wIDMax;
    GBufferedFile m_File;
    XWORD m_wFileDay = 0;  // day of the open m_File
};
