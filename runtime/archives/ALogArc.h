// Log archive "SystemLog": every line dPrint logs, kept with its time and a severity level in a
// RAM archive of its own (102400 bytes, 30 mark slots) from the start of InitCore to the end of
// ExitCore. Clients read it as archive -1.
#pragma once

#include "archives/ACore.h"
#include "archives/ARamArc.h"

constexpr XLONG ALOG_BUFFER_SIZE = 102400;
constexpr XLONG ALOG_MARK_SLOTS = 30;
constexpr XBYTE ALOG_KIND = 0x2C;  // text item, subtype 1 (log line)
constexpr XWORD ALOG_ID = 1;

class ORV_API ALogArc {
public:
    // Type 0 creates the log archive (a RAM archive without core, index -1); any other type
    // creates none.
    explicit ALogArc(XSHORT nType);
    virtual ~ALogArc();
    ALogArc(const ALogArc&) = delete;
    ALogArc& operator=(const ALogArc&) = delete;

    void WriteLock() { m_WriteLock.Take(OS_INFINITE); }
    void WriteUnlock() { m_WriteLock.Give(); }
    AArcBase* GetLogArc() { return m_pArc; }
    // Stores one line as a text item (kind 0x2C, level by the mask, id 1); 0 or the failure.
    // Never logs.
    XRESULT WriteString(XDWORD dwMask, const XCHAR* sText);
    // Severity level of a print mask: 60, 50, 40, 30, 20, 10, or 100.
    static XBYTE LevelOfMask(XDWORD dwMask);

private:
    OSMutex m_WriteLock;
    ARamArc* m_pArc;
};

extern "C" {
ORV_API extern ALogArc* g_pALogArc;
ORV_API extern _ACP g_cfgALogArc;

// Creates the log archive and hands dPrint its writer; false without memory.
ORV_API bool InitALogArc();
// Reports on the log whether the log archive exists.
ORV_API void InitALogArcDPrint();
// Stops archiving log lines for good (sets 0x10000000 in the print flags) and deletes the
// log archive; true.
ORV_API bool ExitALogArc();
}
