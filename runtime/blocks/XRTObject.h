// Run-time objects: the base of blocks, sequences, tasks, levels and I/O drivers.
//
// XRTObject adds the run-time flags word (RT flags) to GObject and the class-flags query
// (virtual slot 6). The timer, level, driver and client threads all change RT flags, so
// every change is one atomic read-modify-write.
#pragma once

#include <atomic>

#include "platform/XTypes.h"
#include "registry/GObject.h"

// Run-time flags (RT flags) of blocks, sequences and tasks. Levels and drivers give further
// bits their own meaning.
enum : XWORD {
    XRTF_ENABLED = 0x0001,          // a sequence runs the block's Main only while set
    XRTF_RUN_ONCE = 0x0002,         // tasks and drivers: run at the next due tick
    XRTF_DGN_ON = 0x0004,           // collect timing diagnostics
    XRTF_DGN_RESET = 0x0008,        // reset the diagnostics before the next run
    XRTF_RUNNING = 0x0010,          // tasks and drivers: dispatched and not finished
    XRTF_IN_WINDOW = 0x0020,        // level tasks: inside the window
    XRTF_INIT_FAILED = 0x0040,      // sequences: Init failed, Main refuses to run
    XRTF_REQ_DGN_ON = 0x0080,       // request: switch timing on
    XRTF_REQ_DGN_OFF = 0x0100,      // request: switch timing off
    XRTF_REQ_DGN_RESET = 0x0200,    // request: reset the diagnostics
    XRTF_TRACE = 0x0400,            // blocks: write trace lines to the log
};

// Class flags (GetClassFlags, a constant per class).
enum : XWORD {
    XCF_PASSIVE = 0x0001,        // pseudo block (never run) or driver without a thread
    XCF_EXECUTABLE = 0x0002,     // executable sequence: owns the variable memory of its subtree
    XCF_SEQUENCE = 0x0004,       // the object is a sequence
    XCF_LEVEL_TASK = 0x0008,     // level task
    XCF_QUICK_TASK = 0x0010,     // quick task or driver task
    XCF_ARCHIVE = 0x0020,        // archive block
    XCF_TREND = 0x0040,          // trend block
    XCF_IO_DRIVER = 0x0200,      // I/O driver
    XCF_IO_BLOCK = 0x0400,       // built-in I/O block
    XCF_DRV_THREAD = 0x0800,     // I/O drivers: thread created with creation flag 1
    XCF_TOOLS = 0x2000,          // carried for tools; no effect in the runtime
    // A class with any of these bits is refused inside a sequence.
    XCF_NOT_IN_SEQUENCE = XCF_PASSIVE | XCF_EXECUTABLE | XCF_LEVEL_TASK | XCF_QUICK_TASK |
                          XCF_IO_DRIVER,
    // Objects whose names start a block path (tasks).
    XCF_PATH_ROOT = XCF_LEVEL_TASK | XCF_QUICK_TASK,
};
static_assert(XCF_NOT_IN_SEQUENCE == 0x021B);

static_assert(std::atomic<XWORD>::is_always_lock_free);

class ORV_API XRTObject : public GObject {
public:
    // RT flags 1 (enabled).
    XRTObject() : m_wRTFlags(XRTF_ENABLED) {}
    XRTObject(const XRTObject&) = delete;
    XRTObject& operator=(const XRTObject&) = delete;

    // Slot 6: the class-flags constant of the object's class (XCF_...).
    virtual XWORD GetClassFlags() = 0;

    // Writes the RT flags (XW): bytes written, or the stream's error.
    XLONG XSave(GMemStream* pStream) override;
    // Reads the RT flags (XW): bytes read, or the stream's error.
    XLONG XLoad(GMemStream* pStream) override;

    XWORD GetRTFlags() const { return m_wRTFlags.load(std::memory_order_acquire); }
    // Sets bits and returns the new word.
    XWORD AddRTFlags(XWORD wBits)
    {
        return static_cast<XWORD>(m_wRTFlags.fetch_or(wBits, std::memory_order_acq_rel) | wBits);
    }
    // Clears bits and returns the new word.
    XWORD RemoveRTFlags(XWORD wBits)
    {
        return static_cast<XWORD>(m_wRTFlags.fetch_and(static_cast<XWORD>(~wBits),
                                                       std::memory_order_acq_rel) &
                                  ~wBits);
    }
    // Replaces the whole word (loading a configuration).
    void SetRTFlags(XWORD wFlags) { m_wRTFlags.store(wFlags, std::memory_order_release); }

private:
    std::atomic<XWORD> m_wRTFlags;
};

extern "C" {

// Start-up and shut-down hooks of the block layer: do nothing, return true.
ORV_API XBOOL InitXRTObj(GRegistry* pRegistry);
ORV_API XBOOL ExitXRTObj(GRegistry* pRegistry);

}  // extern "C"
