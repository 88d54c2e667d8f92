// WinconIo: the I/O driver of the WinCon controllers, on the controller services of
// IWinconHal (the simulated backplane here).
//
// Three kinds of I/O and a watchdog:
// - modules in the controller's seven slots, read and written directly on every access of a
//   block (analog in 8017H, analog out 8024, digital in and out, universal I/O, counter 8080,
//   encoder 8090);
// - remote I-87K modules, 54 on COM3 (addresses 1 to 54) and 9 in slots reached through COM1,
//   polled by the driver's cycle each at its own rate; their values are buffered under the
//   driver lock;
// - a task watchdog: tasks refresh entries of a watch table; while every entry is refreshed
//   in time the driver keeps the hardware watchdog alive, and when one runs out it logs the
//   event and lets the hardware watchdog expire.
// The driver keeps a small log of its life (WinconLog.cpp).
//
// Channel address (signed 32 bits): last channel = a / 524288, module index =
// (a mod 524288) / 8192, kind = (a mod 8192) / 256, sub-kind = (a mod 256) / 32, first
// channel = a mod 32. Kinds 1-15 address slot records 0-6, kinds 16-28 remote records 0-62,
// kind 0 the watch table.
#pragma once

#include <atomic>

#include "WinconHal.h"
#include "executive/XIODriver.h"
#include "platform/OSSync.h"

// A module in one of the controller's slots.
struct WinconSlot {
    XBYTE nCode;           // expected module code; 0 unused; 255 another module found at Open
    XBYTE abParam[4];      // parameters 1-4; 8017H: [0] over-range, [1] under-range lamps
    XWORD wConfig;         // universal I/O direction word; 16-bit input: last input word
    XBYTE nByteImage;      // 8-bit digital outputs
    XDWORD dwImage1, dwImage2, dwImage3;
};

// A remote I-87K module.
struct WinconRemote {
    XBYTE nCode;
    XDWORD dwPollFactor;   // serviced every this many runs of Main (driver thread; SetPeriod lowers it)
    XDWORD dwPollCounter;
    XBYTE abConfig[3];     // kept for the configuration only
    XWORD wWritten;        // bit ch: output channel ch was written (under the driver lock)
    XDWORD dwEnable;       // bit ch: analog channel ch is exchanged
    double adValues[32];   // buffered channel values (under the driver lock)
};

// An entry of the task watchdog. The counts are written by task threads and the driver
// thread without a lock.
struct WinconWatch {
    XCHAR* sTask = nullptr;               // owned
    std::atomic<XDWORD> dwArmed{0};       // runs granted by the last refresh; 0 not armed
    std::atomic<XDWORD> dwRemaining{0};   // runs left before the entry fires
};

class WinconIo : public XIODriver {
public:
    static constexpr XSHORT SLOTS = 7;
    static constexpr XSHORT REMOTES = 63;
    static constexpr XSHORT COM3_REMOTES = 54;
    static constexpr XSHORT WATCHES = 32;
    // Log: most characters kept, the working buffer, the step without a line feed.
    static constexpr XLONG LOG_MAX = 10239;
    static constexpr XLONG LOG_BUFFER = 10240;
    static constexpr XLONG LOG_DROP = 129;

    static const _XCR s_WinconIoRgs;
    static GObject* NewInstance();
    static XSHORT RegisterClassW(GRegistry* pRegistry);
    // The services every new driver uses (the process's simulated backplane unless replaced).
    static IWinconHal* DefaultHal();

    WinconIo();
    ~WinconIo() override;

    XSHORT FindClass(GRegistry* pRegistry) override;
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"DRIVER"; }
    XWORD GetClassFlags() override { return XCF_IO_DRIVER; }

    // After the run-time flags: XL COM1 baud, XL COM3 baud, 7 x (5 XS + XW), 63 x (4 XS + XDW),
    // XS COM3 used, XS COM1 used, XS watched-task count (0 to 32, else -311), the task names.
    XLONG XSave(GMemStream* pStream) override;
    XLONG XLoad(GMemStream* pStream) override;

    XSHORT Open(_XIODP* pPar, XBYTE bFlag) override;
    XSHORT Close() override;
    XSHORT Main() override;
    XSHORT SetPeriod(XLONG lAddress, XDWORD dwTickFactor, double dPeriod) override;
    XSHORT ReadInputs(XLONG lAddress, _XAV** ppValues, XSHORT nCount) override;
    XSHORT WriteOutputs(XLONG lAddress, _XAV** ppValues, _XAV** ppEcho, XSHORT nCount) override;

    // ---- Log file ---------------------------------------------------------------------
    // Appends a time-stamped line to the log (the old log goes to the backup first): 0, -9
    // when a file operation failed (the watchdog status tells which), -100 without memory.
    XSHORT WriteWatchdogLog(const XCHAR* sMessage);
    // Reads the tail of a log file (whole lines, at most LOG_MAX characters, without the
    // byte-order mark) into sBuf (LOG_BUFFER characters): its length, or -307.
    static XLONG ReadLogFile(const XCHAR* sPath, XCHAR* sBuf);
    // Writes a text as UTF-16LE with the mark (an empty text: an empty file): the bytes of
    // text written, -307 when the file cannot be opened, -310 when a write fell short.
    static XLONG WriteLogFile(const XCHAR* sPath, const XCHAR* sBuf);
    // Removes the first line (or LOG_DROP characters of a text without a line feed, all of a
    // shorter one): the new length.
    static XLONG DropFirstLine(XCHAR* sBuf, XLONG nLength);

    // ---- Set-up and inspection for tools and tests ------------------------------------
    void SetHal(IWinconHal* p) { m_pHal = p != nullptr ? p : DefaultHal(); }
    WinconSlot& Slot(XSHORT i) { return m_aSlots[i]; }
    WinconRemote& Remote(XSHORT i) { return m_aRemotes[i]; }
    void SetComUsed(bool bCom1, bool bCom3) { m_nCom1Used = bCom1 ? 1 : 0, m_nCom3Used = bCom3 ? 1 : 0; }
    // Sets the watched tasks (names copied); false above 32.
    bool SetWatchedTasks(const XCHAR* const* asNames, XSHORT n);
    const WinconWatch& Watch(XSHORT i) const { return m_aWatch[i]; }
    XDWORD GetWatchdogStatus() const { return m_dwWdStatus.load(std::memory_order_relaxed); }
    XDWORD GetErrorDetail() const { return m_dwDetail.load(std::memory_order_relaxed); }
    XDWORD GetHwWatchdogMs() const { return m_dwHwWdMs.load(std::memory_order_relaxed); }
    bool IsActivated() const { return m_bActivated.load(std::memory_order_relaxed) != 0; }

private:
    // The parts of a channel address.
    struct Address {
        XLONG lLast, lIndex, lKind, lSubKind, lFirst;
    };
    static Address Split(XLONG lAddress);
    // Whether the address may be served with nCount values (module index, channels); bRead
    // picks the refusal detail. A refused address: detail, status -9, quality 0 of ppQual.
    bool CheckAddress(const Address& a, XSHORT nCount, bool bRead, _XAV** ppQual);
    // Error detail and diagnostic status together, as the driver base reports them.
    void Report(XDWORD dwDetail, XSHORT nStatus);
    // The error detail alone (reported with the next status).
    void SetDetail(XDWORD dwDetail);
    XSHORT KindZeroResult();
    void PollRemote(XSHORT i, bool bFirst);
    XDWORD RefreshCount(double dSeconds) const;

    IWinconHal* m_pHal;
    WinconSlot m_aSlots[SLOTS];
    WinconRemote m_aRemotes[REMOTES];
    XSHORT m_nCom3Used, m_nCom1Used;
    XLONG m_lCom1Baud, m_lCom3Baud;
    bool m_bFirstCycle;
    OSMutex m_DrvLock;                       // remote values and written masks
    XSHORT m_nWatched;
    WinconWatch m_aWatch[WATCHES];
    double m_dPeriod;                        // s between two runs of Main
    std::atomic<XBYTE> m_bActivated;
    std::atomic<XDWORD> m_dwWdStatus;        // 0 normal, 1-4 log trouble, 5 watchdog activated
    std::atomic<XDWORD> m_dwHwWdMs;          // hardware watchdog time
    std::atomic<XDWORD> m_dwDetail;          // error detail reported as the driver status
    Wincon87KBlock m_87K;                    // driver thread (and Open) only
};
