// Named shared memory with process-shared events, for channels between processes of the
// same user on one machine.
//
// A shared object named N is the POSIX shared-memory object "/N.U" (mode 0600) of the
// effective user id U, or "/PN.U" when the environment variable ORV_SHM_PREFIX gives the
// process a namespace P (a plain name of at most 64 bytes: several runtimes of one user on
// a machine, and parallel test runs, each take their own). A prefix that is set but is not
// such a name gives no names at all (Create and Open refuse every name), never the shared
// ones. Each user thus has names of its own. Any local user can still create any name in the shared directory: an object that
// another user owns, or that others may open, is never trusted: Open refuses it, Create
// finds the name taken, RemoveStale leaves it alone. It holds a
// control block (state, events, the openers' lock) followed by the data area. Events are
// auto-reset: Set releases one wait; they live in the mapping as a robust process-shared
// mutex with a condition variable on CLOCK_MONOTONIC, so a peer killed at any moment never
// leaves one locked.
//
// The creator owns the name: it holds an advisory lock on the object while it lives and
// removes the name when it closes, after which waits of the other side end as closed. A
// creator that died counts as closed too: an opener's wait looks every 200 ms whether it
// still lives, and an object whose creator is gone is never opened.
// An object whose creator is gone (the process crashed) is stale: RemoveStale deletes it.
// The object also records its creator (process id and start time), since a killed
// creator's lock can outlive it (the kernel releases it only when the last reference to
// the open object goes, and a process that inherited the descriptor holds it on).
// Close may come from another thread than one that waits: it wakes the wait, waits until
// no thread of this process uses the mapping any more, and only then unmaps it.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/XTypes.h"

struct OSShmHeader;

// Outcome of OSShm::WaitEvent.
enum OSShmWait {
    OSSHM_SIGNALLED = 0,  // the event was set; it is reset again
    OSSHM_TIMEOUT = 1,    // the time-out passed
    OSSHM_CLOSED = 2,     // this side closed the object, or its creator closed it
    OSSHM_FAILED = 3,     // no object, no such event, or the lock cannot be recovered
};

// What takes the name of an object (OSShm::Inspect), for messages.
enum OSShmHolder {
    OSSHM_NONE = 0,        // no object of the name
    OSSHM_OTHER_USER = 1,  // another user's object
    OSSHM_LOOSE = 2,       // an object of this user that other users may open, or no plain object
    OSSHM_RUNTIME = 3,     // a channel of this user whose creator lives: another runtime
    OSSHM_NO_CHANNEL = 4,  // an object of this user that no living runtime holds as its channel
};

struct OSShmFound {
    OSShmHolder nHolder;
    XLONG nOwner;   // user id of the owner, -1 when there is no object
    XDWORD dwMode;  // permission bits of the object
};

class ORV_API OSShm {
public:
    // Events an object may hold.
    static constexpr XLONG MAX_EVENTS = 8;
    // Longest name in UTF-16 units.
    static constexpr XLONG MAX_NAME = 200;

    OSShm();
    ~OSShm();
    OSShm(const OSShm&) = delete;
    OSShm& operator=(const OSShm&) = delete;

    // Creates the object with a data area of lDataSize bytes (zeroed) and nEvents events
    // (not signalled). 0; -306 when the name exists (or the object cannot be made); -106
    // for a bad name, size or event count.
    XSHORT Create(const XCHAR* sName, XLONG lDataSize, XLONG nEvents);
    // Opens an object that a living creator has finished making; its data area must have
    // lDataSize bytes. 0; -307 when there is none (or of another size, or its creator is
    // gone); -106 for a bad name.
    XSHORT Open(const XCHAR* sName, XLONG lDataSize);
    // Wakes the waits of this process, waits until no thread here uses the mapping, and
    // releases it; the creator also removes the name. Nothing when not open.
    void Close();

    bool IsOpen() const { return m_pHeader != nullptr; }
    bool IsCreator() const { return m_bCreator; }
    // The data area (null when not open) and its size.
    XBYTE* Data() const { return m_pData; }
    XLONG DataSize() const { return m_lDataSize; }

    // Marks the calling thread as a user of the mapping for the span of one operation;
    // false (and no mark) when the object is not open or is being closed.
    bool Enter();
    void Leave();

    // Events (indexes 0 .. event count - 1). Set and Reset return false for a bad index,
    // a closed object or an unrecoverable lock.
    bool SetEvent(XLONG nEvent);
    bool ResetEvent(XLONG nEvent);
    // Waits up to nTimeout ms (negative: no limit, 0: test once).
    OSShmWait WaitEvent(XLONG nEvent, XLONG nTimeout);

    // The openers' lock: serialises the processes that share the opening side of one
    // object. A holder keeps it for one bounded exchange; one that dies frees it. 0 taken,
    // 1 taken after its holder died (the holder's exchange was cut off), -407 busy when
    // bTry, -111 failure. Given back by the same thread.
    XSHORT LockOpeners(bool bTry = false);
    void UnlockOpeners();

    // Deletes the object of the name when its creator no longer lives: nobody holds the
    // creator's lock, or the recorded creator has ended (no such process, another process
    // under its id, or all its threads in their exit; judged only for a creator of this
    // process-id namespace). Only objects of this user can be opened. True when one was
    // deleted.
    static bool RemoveStale(const XCHAR* sName);
    // False when ORV_SHM_PREFIX is set but is not a plain name of at most 64 bytes.
    static bool NamespaceUsable();
    // Whether an object of the name exists (tests and diagnostics).
    static bool Exists(const XCHAR* sName);
    // What takes the name: nothing, another user's object, an object of this user with loose
    // permissions, another runtime's channel, or another object of this user (messages).
    static OSShmFound Inspect(const XCHAR* sName);
    // The platform's name of the object ("/PN.U"); false when it does not fit nCap units.
    static bool PlatformName(const XCHAR* sName, XCHAR* sBuf, XLONG nCap);

private:
    void Unmap();

    OSShmHeader* m_pHeader = nullptr;
    XBYTE* m_pData = nullptr;
    XLONG m_lDataSize = 0;
    size_t m_nMapSize = 0;
    int m_fd = -1;
    bool m_bCreator = false;
    char m_sOsName[4 * MAX_NAME + 66] = {};
    std::mutex m_OpenLock;               // orders Create, Open and Close of several threads
    std::atomic<bool> m_bClosing{true};  // true while not open
    std::atomic<XLONG> m_nUsers{0};
};
