// Log archive: dPrint's lines as text items in a RAM archive.
#include "archives/ALogArc.h"

#include <new>

#include "platform/XPrint.h"
#include "platform/XResult.h"
#include "streams/XBigEndian.h"
#include "platform/XStrings.h"

// Turns each line that dPrint hands over into one text item and stores it in a RAM archive owned
// by the ALogArc object. InitALogArc creates the object, publishes it in the globals and only then
// registers the writer; ExitALogArc undoes this in the opposite direction. WriteString runs inside
// the print path, so it reports failures by its result and not by printing.
ALogArc* g_pALogArc = nullptr;
_ACP g_cfgALogArc = {const_cast<XCHAR*>(u"SystemLog"), 0, ALOG_BUFFER_SIZE, ALOG_MARK_SLOTS, 0, 0.0, nullptr};

namespace {

// dPrint's receiver: runs under the print lock and never prints.
void LogArchiveWriter(XDWORD dwMask, const XCHAR* sText)
{
    ALogArc* p = g_pALogArc;
    if (p != nullptr)
        p->WriteString(dwMask, sText);
}

}  // namespace

ALogArc::ALogArc(XSHORT nType) : m_pArc(nullptr)
{
    if (nType != 0) {
        XDPRINT(0x10000, u"%s", u"ALogArc::ALogArc(): Unknown or unsupported archive type\n");
        // Leaves m_pArc null, which makes WriteString return XR_INVALID_PARAM.
        return;
    }
    m_pArc = new (std::nothrow) ARamArc(nullptr, -1, ALOG_BUFFER_SIZE, ALOG_MARK_SLOTS);
}

ALogArc::~ALogArc() { delete m_pArc; }

XBYTE ALogArc::LevelOfMask(XDWORD dwMask)
{
    // The groups are tested from the highest level down, so a mask with several bits gets the most
    // severe: 0x50000 gives 60, 0x40000 alone 40.
    if (dwMask & 0x111111)
        return 60;
    if (dwMask & 0x222222)
        return 50;
    if (dwMask & 0x444444)
        return 40;
    if (dwMask & 0x888888)
        return 30;
    if (dwMask & 0x1000000)
        return 20;
    if (dwMask & 0x2000000)
        return 10;
    return 100;
}

XRESULT ALogArc::WriteString(XDWORD dwMask, const XCHAR* sText)
{
    if (m_pArc == nullptr)
        return XR_INVALID_PARAM;
    XLONG n = sText != nullptr ? xstrlen(sText) : 0;
    // Longer lines are cut to what the stack buffer holds.
    if (n > XPRINT_BUFFER_SIZE)
        n = XPRINT_BUFFER_SIZE;
    // The whole item in one piece: it is stored whole or not at all.
    XBYTE aItem[ATEXT_HEAD_SIZE + 2 * XPRINT_BUFFER_SIZE];
    aItem[6] = ALOG_KIND;
    aItem[7] = LevelOfMask(dwMask);
    xbe::Put16(aItem + 8, ALOG_ID);
    xbe::Put16(aItem + 10, static_cast<XWORD>(n));
    xbe::Put16(aItem + 12, static_cast<XWORD>(n + 1));
    for (XLONG i = 0; i < n; ++i)
        xbe::Put16(aItem + ATEXT_HEAD_SIZE + 2 * i, sText[i]);

    // Stamping and storing under one lock keeps another WriteString from putting its item between
    // this line's time stamp and its entry.
    WriteLock();
    _GTS ts;
    AMakeTimeStamp(&ts);
    APutTimeOfDay(aItem, ts);
    m_pArc->VarLock();
    XRESULT r = XR_OK;
    // Items carry only the time of day, so the first item of a day needs a date mark before it. A
    // last date of 0 also asks for one. If the mark fails, the item is not written, as it would
    // count to the previous day.
    if (ATimeStampDay(ts) != m_pArc->GetWriteLastDate() || m_pArc->GetWriteLastDate() == 0)
        r = m_pArc->Write(&ts, -ADATE_MARK_SIZE, 0);
    if (!XIsError(r)) {
        m_pArc->SetLastWriteStamp(ts);
        r = m_pArc->Write(aItem, ATEXT_HEAD_SIZE + 2 * n, 0);
    }
    m_pArc->VarUnlock();
    WriteUnlock();
    return XIsError(r) ? r : static_cast<XRESULT>(XR_OK);
}

bool InitALogArc()
{
    if (g_pALogArc != nullptr)
        return true;
    ALogArc* p = new (std::nothrow) ALogArc(0);
    if (p == nullptr)
        return false;
    g_pALogArc = p;
    g_cfgALogArc.pArchive = p->GetLogArc();
    SetLogArchiveWriter(&LogArchiveWriter);
    return true;
}

void InitALogArcDPrint()
{
    if (g_pALogArc != nullptr)
        XDPRINT(0x40000, u"%s", u"Log archive created\n");
    else
        XDPRINT(0x10000, u"%s", u"Failed to create log archive\n");
}

bool ExitALogArc()
{
    if (g_pALogArc == nullptr)
        return true;
    // Set before the next message, so that this line no longer goes to the archive being deleted.
    g_dwPrintFlags.fetch_or(XPF_NO_LOG_ARCHIVE);
    dPrint(0x40000, u"%s", u"Log archive deleting...\n");
    SetLogArchiveWriter(nullptr);
    // The writer is unhooked and both globals are cleared before the delete, so neither still
    // points to the freed archive.
    ALogArc* p = g_pALogArc;
    g_pALogArc = nullptr;
    g_cfgALogArc.pArchive = nullptr;
    delete p;
    XDPRINT(0x80000, u"%s", u"Log archive deleted\n");
    return true;
}
