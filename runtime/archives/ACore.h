// Archive core: the up to 16 archives of one executive, the objects that store them, one
// write lock for all of them, the writers everything else uses, and the flushing thread
// "ArcFlush" that moves file archives to disk.
//
// Writers take the write lock themselves; a mask bit i selects the archive of index i; a
// result below -99 means that nothing more was written. The flushing thread holds the write
// lock while it flushes one archive. Lock order: write lock, then an archive's variable lock.
#pragma once

#include "archives/AArcBase.h"
#include "platform/OSSync.h"
#include "platform/OSTask.h"
#include "registry/GObject.h"

class AFileArc;
class GRegistry;
class XExecutive;
struct _XAV;

// Most archives of one core.
constexpr XSHORT ACORE_MAX_ARCS = 16;
// Archive types of a configuration.
constexpr XSHORT AARC_TYPE_RAM = 0;
constexpr XSHORT AARC_TYPE_FILE = 2;
// Longest archive name (it is part of the day files' names).
constexpr XLONG AARC_NAME_MAX = 64;

// One configured archive.
struct _ACP {
    XCHAR* pszName;      // owned; plain name: letters, digits, '_' and '-'
    XSHORT nType;        // 0 RAM, 2 file
    XLONG lBufSize;      // bytes of the RAM ring
    XLONG lMarkSlots;    // day-mark index entries; for a file archive also the days kept
    XLARGE llDayLimit;   // largest day file (file archives)
    XDOUBLE dPeriod;     // seconds between flushes (file archives)
    AArcBase* pArchive;  // the storage, or null
};

class ORV_API ACore : public GObject, public OSTask {
public:
    ACore();
    // Stops the flushing thread when it runs; frees the records (not the archives).
    ~ACore() override;

    static const _XCR s_ACoreRgs;
    static GObject* NewInstance();
    static XSHORT RegisterClassW(GRegistry* pRegistry);

    XSHORT FindClass(GRegistry* pRegistry) override;
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"SYSTEM"; }
    // Count (XS), then per archive: name (short string), type (XS), buffer (XL), mark slots
    // (XL), day limit (XLG), period (XD). The load refuses a count outside 1 to 16 (0 read)
    // and a name that is not a plain name (-311).
    XLONG XSave(GMemStream* pStream) override;
    XLONG XLoad(GMemStream* pStream) override;

    // ---- Table
    bool SetArcCount(XSHORT n);
    bool AddArchive(const XCHAR* sName, XSHORT nType, XLONG lBufSize, XLONG lMarkSlots, XLARGE llDayLimit,
                    XDOUBLE dPeriod);
    void SetExecPtr(XExecutive* pExec) { m_pExec = pExec; }
    XExecutive* GetExecPtr() const { return m_pExec; }
    XSHORT GetArcCount() const { return m_nArcCount; }
    _ACP* GetArchive(XSHORT i) { return &m_pRecords[i]; }
    bool IsWriteLocked() const { return m_bWriteLocked != 0; }
    // The record of this core equal to *pRec in name (case counts) and all five values.
    _ACP* FindArchive(const _ACP* pRec);
    // Takes the archive out of a record and moves it to pNewCore.
    AArcBase* RemoveArchive(_ACP* pRec, ACore* pNewCore);
    bool AllocateArchives();
    // Deletes every archive, after a last flush of each file archive.
    void FreeArchives();
    // Start-up scan of the archive path for the day files of this core's file archives.
    void CalculateFileArchiveSizes();
    // True for a name that may become part of a file name.
    static bool IsPlainArcName(const XCHAR* sName);

    // ---- Locks and the flushing thread
    void WriteLock();
    void WriteUnlock();
    // Takes over or allocates the archives (first time only), scans the day files and starts
    // the flushing thread.
    XRESULT ACoreInit(XBYTE bFlag);
    // Last flush of every file archive; waits up to 1000 ms for the thread.
    XRESULT ACoreExit();
    // One flush request (OrvCore sends one per second).
    void Flush() { m_FlushEvent.Set(); }
    void PrepareNextFlush();
    void PrepareNextFlush(XWORD wMask);

    // ---- Writers: 0 or the last archive's result; *pts receives the stamp used.
    XRESULT WriteAlarm(XWORD wMask, _ALC* pRec, _GTS* pts, XBYTE bLock);
    XRESULT WriteBoolAlarm(XWORD wMask, XBYTE bSub, XBYTE bLevel, XWORD wID, _GTS* pts);
    XRESULT WriteByteAlarm(XWORD wMask, XBYTE bSub, XBYTE bLevel, XWORD wID, XBYTE v, _GTS* pts);
    XRESULT WriteShortAlarm(XWORD wMask, XBYTE bSub, XBYTE bLevel, XWORD wID, XSHORT v, _GTS* pts);
    XRESULT WriteLongAlarm(XWORD wMask, XBYTE bSub, XBYTE bLevel, XWORD wID, XLONG v, _GTS* pts);
    XRESULT WriteWordAlarm(XWORD wMask, XBYTE bSub, XBYTE bLevel, XWORD wID, XWORD v, _GTS* pts);
    XRESULT WriteDWordAlarm(XWORD wMask, XBYTE bSub, XBYTE bLevel, XWORD wID, XDWORD v, _GTS* pts);
    XRESULT WriteFloatAlarm(XWORD wMask, XBYTE bSub, XBYTE bLevel, XWORD wID, XFLOAT v, _GTS* pts);
    XRESULT WriteDoubleAlarm(XWORD wMask, XBYTE bSub, XBYTE bLevel, XWORD wID, XDOUBLE v, _GTS* pts);
    XRESULT WriteTimeAlarm(XWORD wMask, XBYTE bSub, XBYTE bLevel, XWORD wID, XDOUBLE v, _GTS* pts);
    XRESULT WriteLargeAlarm(XWORD wMask, XBYTE bSub, XBYTE bLevel, XWORD wID, XLARGE v, _GTS* pts);
    XRESULT WriteErrorAlarm(XWORD wMask, XBYTE bSub, XBYTE bLevel, XWORD wID, XSHORT v, _GTS* pts);
    // A text of more than 65535 characters, or one that can never fit an archive's ring,
    // is refused with -106 before anything is written to that archive.
    XRESULT WriteStringAlarm(XWORD wMask, XBYTE bSub, XBYTE bLevel, XWORD wID, const XCHAR* s, _GTS* pts);
    XRESULT WriteAlarmAckn(XWORD wMask, XBYTE bSub, XBYTE bLevel, XWORD wID, XLONG v, _GTS* pts);
    XRESULT WriteAnyVarAlarm(XWORD wMask, XBYTE bSub, XBYTE bLevel, XWORD wID, const _XAV* pValue, _GTS* pts);
    // A system item (no id) into every archive.
    XRESULT WriteSystemAlarm(XBYTE bSub, XBYTE bLevel, _GTS* pts);
    XRESULT WriteGroup(XWORD wMask, _AGC* pRec, _GTS* pts);

protected:
    XDWORD TaskMain(void* pArg) override;

private:
    void FreeRecords();
    // Date mark when the day changed, then the entry, into one archive.
    XRESULT WriteEntry(AArcBase* pArc, const XBYTE* pData, XLONG lSize, _GTS ts);

    OSMutex m_WriteLock;
    XBYTE m_bWriteLocked;
    XSHORT m_nArcCount;
    XSHORT m_nFileArcCount;
    _ACP* m_pRecords;
    XSHORT m_nCursor;
    XBYTE m_aFileArcs[ACORE_MAX_ARCS];
    OSEvent m_FlushEvent;
    XExecutive* m_pExec;
};

extern "C" {
// Registers the class "ArcCore" and installs the executive's archive services; true when
// the registration succeeded.
ORV_API bool InitACore(GRegistry* pRegistry);
// Removes the executive's archive services; true.
ORV_API bool ExitACore(GRegistry* pRegistry);
}
