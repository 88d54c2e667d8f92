// Named shared memory and process-shared events on POSIX shared-memory objects.
#include "platform/OSShm.h"

#include <algorithm>
#include <cstdint>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/OSNative.h"
#include "platform/OSPath.h"
#include "platform/XResult.h"

namespace {

constexpr uint32_t kMagic = 0x4F53484Du;  // set last by the creator: the object is complete
constexpr uint32_t kVersion = 2;

struct OSShmEvent {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    std::atomic<uint32_t> bSignalled;  // written under the mutex; read without it while spinning
};

}  // namespace

struct OSShmHeader {
    std::atomic<uint32_t> dwMagic;
    uint32_t dwVersion;
    uint32_t dwDataSize;
    uint32_t nEvents;
    std::atomic<uint32_t> bCreatorClosed;
    // Who made the object: the process id, its start time (clock ticks after boot) and the
    // process-id namespace it counts in; all 0 when they could not be read.
    int32_t nCreatorPid;
    uint64_t llCreatorStart;
    uint64_t llCreatorPidNs;
    pthread_mutex_t openers;
    OSShmEvent aEvents[OSShm::MAX_EVENTS];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free);

namespace {

// The data area starts on a cache line after the control block.
constexpr size_t kDataOffset = (sizeof(OSShmHeader) + 63) & ~size_t(63);

// The namespace of this process's objects: ORV_SHM_PREFIX, or "" when it is not set. Null
// when it is set but is not a plain name of at most 64 bytes: such a process gets no names
// at all, since falling back to the shared names would meet the very runtimes the setting
// keeps apart.
const char* Prefix()
{
    static const char* const s_sPrefix = []() -> const char* {
        const char* s = getenv("ORV_SHM_PREFIX");
        if (s == nullptr) return "";
        if (strlen(s) > 64) return nullptr;
        for (const char* p = s; *p != 0; ++p) {
            if (*p == '/' || *p == '\\') return nullptr;
        }
        return s;
    }();
    return s_sPrefix;
}

// "/" + the namespace + the name + "." + the effective user id in UTF-8: each user has
// names of its own, so that one user's runtime never meets another's. False for an empty
// name, one with a separator or one too long, and for every name when the namespace is
// unusable.
bool OsName(const XCHAR* sName, char* sBuf, size_t nCap)
{
    if (sName == nullptr || sName[0] == 0 || Prefix() == nullptr) return false;
    XLONG n = 0;
    while (sName[n] != 0) {
        if (sName[n] == u'/' || sName[n] == u'\\' || ++n > OSShm::MAX_NAME) return false;
    }
    const size_t nPre = strlen(Prefix());
    if (nPre + 2 > nCap) return false;
    sBuf[0] = '/';
    memcpy(sBuf + 1, Prefix(), nPre);
    if (!OSPathToUtf8(sName, sBuf + 1 + nPre, nCap - 1 - nPre)) return false;
    const size_t nLen = strlen(sBuf);
    const int k = snprintf(sBuf + nLen, nCap - nLen, ".%u", static_cast<unsigned>(geteuid()));
    return k > 0 && static_cast<size_t>(k) < nCap - nLen;
}

// An object is trusted only when this user owns it and no other user may open it: another
// local user can create any name in the shared directory, and such an object is never
// used, changed or removed.
bool Trusted(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Locks a robust mutex; a holder that died leaves it consistent again. 0, 1 when its
// holder had died, -1 when it cannot be recovered.
int LockRobust(pthread_mutex_t* m)
{
    int r = pthread_mutex_lock(m);
    if (r == 0) return 0;
    if (r == EOWNERDEAD) return pthread_mutex_consistent(m) == 0 ? 1 : -1;
    return -1;
}

// Spins up to kSpinNs while the flag is clear.
constexpr int64_t kSpinNs = 50000;

int64_t NowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SpinFor(const std::atomic<uint32_t>& flag)
{
    const int64_t llEnd = NowNs() + kSpinNs;
    for (int i = 0; flag.load(std::memory_order_acquire) == 0; ++i) {
        if ((i & 63) == 63 && NowNs() >= llEnd) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
}

bool InitRobustMutex(pthread_mutex_t* m)
{
    pthread_mutexattr_t a;
    if (pthread_mutexattr_init(&a) != 0) return false;
    bool bOk = pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED) == 0 &&
               pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST) == 0 && pthread_mutex_init(m, &a) == 0;
    pthread_mutexattr_destroy(&a);
    return bOk;
}

bool InitSharedCond(pthread_cond_t* c)
{
    pthread_condattr_t a;
    if (pthread_condattr_init(&a) != 0) return false;
    bool bOk = pthread_condattr_setpshared(&a, PTHREAD_PROCESS_SHARED) == 0 &&
               pthread_condattr_setclock(&a, CLOCK_MONOTONIC) == 0 && pthread_cond_init(c, &a) == 0;
    pthread_condattr_destroy(&a);
    return bOk;
}

// State, flags and start time (clock ticks after boot) of a process or thread from its stat
// entry in /proc; false when there is none (or it cannot be read).
bool ReadProcStat(const char* sPath, char* sState, uint64_t* pllFlags, uint64_t* pllStart)
{
    char sBuf[1024];
    int fd = open(sPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, sBuf, sizeof sBuf - 1);
    close(fd);
    if (n <= 0) return false;
    sBuf[n] = 0;
    // The command name in parentheses may hold anything; the fields follow its last ')'.
    const char* p = strrchr(sBuf, ')');
    if (p == nullptr) return false;
    // Fields after the name: 3 state, 9 flags, 22 start time.
    char c = 0;
    unsigned long long llFlags = 0, llStart = 0;
    if (sscanf(p + 1, " %c %*s %*s %*s %*s %*s %llu %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu", &c,
               &llFlags, &llStart) != 3)
        return false;
    *sState = c;
    *pllFlags = llFlags;
    *pllStart = llStart;
    return true;
}

// The process-id namespace of this process (0 when /proc is not there).
uint64_t OwnPidNamespace()
{
    struct stat st;
    return stat("/proc/self/ns/pid", &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

// Start time of this process (0 when /proc is not there).
uint64_t OwnStartTime()
{
    char c = 0;
    uint64_t llFlags = 0, llStart = 0;
    return ReadProcStat("/proc/self/stat", &c, &llFlags, &llStart) ? llStart : 0;
}

// A thread in its exit (it never runs the program's code again).
constexpr uint64_t kTaskExiting = 0x4;

// Whether the process that made an object has ended: it no longer exists, its id now names
// another process (another start time), or every thread of it has ended or is in its exit (a
// process killed with SIGKILL whose files are not all closed yet). Only a process of this
// process-id namespace can be judged; any doubt counts as alive.
bool CreatorEnded(const OSShmHeader* h)
{
    const int32_t nPid = h->nCreatorPid;
    if (nPid <= 0 || h->llCreatorStart == 0 || h->llCreatorPidNs == 0 || h->llCreatorPidNs != OwnPidNamespace())
        return false;
    if (nPid == static_cast<int32_t>(getpid())) return false;
    char sPath[64];
    snprintf(sPath, sizeof sPath, "/proc/%d/stat", static_cast<int>(nPid));
    char c = 0;
    uint64_t llFlags = 0, llStart = 0;
    if (!ReadProcStat(sPath, &c, &llFlags, &llStart)) return kill(nPid, 0) != 0 && errno == ESRCH;
    if (llStart != h->llCreatorStart) return true;
    snprintf(sPath, sizeof sPath, "/proc/%d/task", static_cast<int>(nPid));
    DIR* d = opendir(sPath);
    if (d == nullptr) return kill(nPid, 0) != 0 && errno == ESRCH;
    bool bEnded = true;
    while (bEnded) {
        const dirent* e = readdir(d);
        if (e == nullptr) break;
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char sTask[96];
        snprintf(sTask, sizeof sTask, "/proc/%d/task/%.20s/stat", static_cast<int>(nPid), e->d_name);
        // A thread gone between the listing and the read has ended.
        if (ReadProcStat(sTask, &c, &llFlags, &llStart))
            bEnded = c == 'Z' || c == 'X' || (llFlags & kTaskExiting) != 0;
    }
    closedir(d);
    return bEnded;
}

// Whether the creator of an object is gone: nobody holds the creator's lock (it closed or
// died), or the process that made it has ended (its lock may outlive it in a process that
// inherited the descriptor). fd is an opener's own descriptor of the object.
bool CreatorGone(int fd, const OSShmHeader* h)
{
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return true;
    }
    return CreatorEnded(h);
}

// What the header of fd's object records of its creator: no channel's header, a creator that
// has ended, or one that may live.
enum class Recorded { NoChannel, Ended, Lives };

Recorded RecordedCreator(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(OSShmHeader))) return Recorded::NoChannel;
    void* p = mmap(nullptr, sizeof(OSShmHeader), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return Recorded::NoChannel;
    const OSShmHeader* h = static_cast<const OSShmHeader*>(p);
    Recorded r = Recorded::NoChannel;
    if (h->dwMagic.load(std::memory_order_acquire) == kMagic && h->dwVersion == kVersion)
        r = CreatorEnded(h) ? Recorded::Ended : Recorded::Lives;
    munmap(p, sizeof(OSShmHeader));
    return r;
}

// How often an opener's wait looks whether the creator still lives.
constexpr XLONG kCreatorCheckMs = 200;

}  // namespace

OSShm::OSShm() = default;

OSShm::~OSShm()
{
    Close();
}

XSHORT OSShm::Create(const XCHAR* sName, XLONG lDataSize, XLONG nEvents)
{
    std::lock_guard<std::mutex> hold(m_OpenLock);
    if (IsOpen()) return XR_FILE_CREATE;
    if (lDataSize <= 0 || nEvents < 0 || nEvents > MAX_EVENTS || !OsName(sName, m_sOsName, sizeof m_sOsName))
        return XR_INVALID_PARAM;
    int fd = shm_open(m_sOsName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return XR_FILE_CREATE;
    const size_t nSize = kDataOffset + static_cast<size_t>(lDataSize);
    // The creator's lock on the object tells a live channel from a stale one.
    void* p = MAP_FAILED;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && ftruncate(fd, static_cast<off_t>(nSize)) == 0)
        p = mmap(nullptr, nSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    OSShmHeader* h = static_cast<OSShmHeader*>(p);
    bool bOk = p != MAP_FAILED && InitRobustMutex(&h->openers);
    for (XLONG i = 0; bOk && i < nEvents; ++i) {
        bOk = InitRobustMutex(&h->aEvents[i].mutex) && InitSharedCond(&h->aEvents[i].cond);
        h->aEvents[i].bSignalled.store(0, std::memory_order_relaxed);
    }
    if (!bOk) {
        if (p != MAP_FAILED) munmap(p, nSize);
        shm_unlink(m_sOsName);
        close(fd);
        return XR_FILE_CREATE;
    }
    h->dwVersion = kVersion;
    h->dwDataSize = static_cast<uint32_t>(lDataSize);
    h->nEvents = static_cast<uint32_t>(nEvents);
    h->bCreatorClosed.store(0, std::memory_order_relaxed);
    h->nCreatorPid = static_cast<int32_t>(getpid());
    h->llCreatorStart = OwnStartTime();
    h->llCreatorPidNs = OwnPidNamespace();
    h->dwMagic.store(kMagic, std::memory_order_release);
    m_pHeader = h;
    m_pData = static_cast<XBYTE*>(p) + kDataOffset;
    m_lDataSize = lDataSize;
    m_nMapSize = nSize;
    m_fd = fd;
    m_bCreator = true;
    m_bClosing.store(false, std::memory_order_release);
    return 0;
}

XSHORT OSShm::Open(const XCHAR* sName, XLONG lDataSize)
{
    std::lock_guard<std::mutex> hold(m_OpenLock);
    if (IsOpen()) return XR_FILE_OPEN;
    if (lDataSize <= 0 || !OsName(sName, m_sOsName, sizeof m_sOsName)) return XR_INVALID_PARAM;
    int fd = shm_open(m_sOsName, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return XR_FILE_OPEN;
    if (!Trusted(fd)) {
        close(fd);
        return XR_FILE_OPEN;
    }
    const size_t nSize = kDataOffset + static_cast<size_t>(lDataSize);
    struct stat st;
    void* p = MAP_FAILED;
    // An object of another size, or one still being made (size 0), is not a channel.
    if (fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(nSize))
        p = mmap(nullptr, nSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    OSShmHeader* h = static_cast<OSShmHeader*>(p);
    if (p == MAP_FAILED || h->dwMagic.load(std::memory_order_acquire) != kMagic || h->dwVersion != kVersion ||
        h->dwDataSize != static_cast<uint32_t>(lDataSize) || h->nEvents > static_cast<uint32_t>(MAX_EVENTS) ||
        h->bCreatorClosed.load(std::memory_order_acquire) != 0 || CreatorGone(fd, h)) {
        if (p != MAP_FAILED) munmap(p, nSize);
        close(fd);
        return XR_FILE_OPEN;
    }
    m_pHeader = h;
    m_pData = static_cast<XBYTE*>(p) + kDataOffset;
    m_lDataSize = lDataSize;
    m_nMapSize = nSize;
    m_fd = fd;
    m_bCreator = false;
    m_bClosing.store(false, std::memory_order_release);
    return 0;
}

void OSShm::Close()
{
    std::lock_guard<std::mutex> hold(m_OpenLock);
    if (m_pHeader == nullptr) return;
    m_bClosing.store(true, std::memory_order_seq_cst);
    OSShmHeader* h = m_pHeader;
    if (m_bCreator) h->bCreatorClosed.store(1, std::memory_order_release);
    // Wake every wait on the object, here and in the other processes; each sees the mark.
    for (uint32_t i = 0; i < h->nEvents; ++i) {
        OSShmEvent& e = h->aEvents[i];
        if (LockRobust(&e.mutex) < 0) continue;
        pthread_cond_broadcast(&e.cond);
        pthread_mutex_unlock(&e.mutex);
    }
    for (XLONG n = m_nUsers.load(std::memory_order_seq_cst); n != 0; n = m_nUsers.load(std::memory_order_seq_cst))
        m_nUsers.wait(n, std::memory_order_seq_cst);
    Unmap();
}

void OSShm::Unmap()
{
    munmap(m_pHeader, m_nMapSize);
    if (m_bCreator) shm_unlink(m_sOsName);
    close(m_fd);
    m_pHeader = nullptr;
    m_pData = nullptr;
    m_lDataSize = 0;
    m_nMapSize = 0;
    m_fd = -1;
    m_bCreator = false;
}

bool OSShm::Enter()
{
    // Paired with Close: either Close sees this user and waits, or this sees the mark and
    // does not touch the mapping.
    m_nUsers.fetch_add(1, std::memory_order_seq_cst);
    if (!m_bClosing.load(std::memory_order_seq_cst)) return true;
    Leave();
    return false;
}

void OSShm::Leave()
{
    if (m_nUsers.fetch_sub(1, std::memory_order_acq_rel) == 1) m_nUsers.notify_all();
}

bool OSShm::SetEvent(XLONG nEvent)
{
    if (!Enter()) return false;
    bool bOk = false;
    if (nEvent >= 0 && static_cast<uint32_t>(nEvent) < m_pHeader->nEvents) {
        OSShmEvent& e = m_pHeader->aEvents[nEvent];
        if (LockRobust(&e.mutex) >= 0) {
            e.bSignalled.store(1, std::memory_order_release);
            pthread_cond_signal(&e.cond);
            pthread_mutex_unlock(&e.mutex);
            bOk = true;
        }
    }
    Leave();
    return bOk;
}

bool OSShm::ResetEvent(XLONG nEvent)
{
    if (!Enter()) return false;
    bool bOk = false;
    if (nEvent >= 0 && static_cast<uint32_t>(nEvent) < m_pHeader->nEvents) {
        OSShmEvent& e = m_pHeader->aEvents[nEvent];
        if (LockRobust(&e.mutex) >= 0) {
            e.bSignalled.store(0, std::memory_order_relaxed);
            pthread_mutex_unlock(&e.mutex);
            bOk = true;
        }
    }
    Leave();
    return bOk;
}

OSShmWait OSShm::WaitEvent(XLONG nEvent, XLONG nTimeout)
{
    if (!Enter()) return OSSHM_CLOSED;
    OSShmHeader* h = m_pHeader;
    if (nEvent < 0 || static_cast<uint32_t>(nEvent) >= h->nEvents) {
        Leave();
        return OSSHM_FAILED;
    }
    OSShmEvent& e = h->aEvents[nEvent];
    const bool bCreator = m_bCreator;
    auto closed = [this, h, bCreator] {
        return m_bClosing.load(std::memory_order_acquire) ||
               (!bCreator && h->bCreatorClosed.load(std::memory_order_acquire) != 0);
    };
    // A peer that answers within microseconds (the acknowledgement of a chunk, the next
    // chunk of a message) is caught without putting this thread to sleep.
    if (nTimeout != 0) SpinFor(e.bSignalled);
    if (LockRobust(&e.mutex) < 0) {
        Leave();
        return OSSHM_FAILED;
    }
    // An opener wakes every kCreatorCheckMs to see whether the creator still lives: a creator
    // that died (killed, crashed) never sets the events again, which counts as closed.
    const int64_t llDeadline = nTimeout > 0 ? NowNs() + int64_t{nTimeout} * 1000000 : INT64_MAX;
    OSShmWait r = OSSHM_TIMEOUT;
    bool bGone = false;
    for (;;) {
        if (e.bSignalled.load(std::memory_order_relaxed) != 0) {
            e.bSignalled.store(0, std::memory_order_relaxed);
            r = OSSHM_SIGNALLED;
            break;
        }
        if (closed() || bGone) {
            r = OSSHM_CLOSED;
            break;
        }
        if (nTimeout == 0) break;
        int w;
        if (bCreator && nTimeout < 0) {
            w = pthread_cond_wait(&e.cond, &e.mutex);
        } else {
            const int64_t llLeft = std::max<int64_t>(llDeadline - NowNs(), 0);
            const int64_t llSlice = bCreator ? llLeft : std::min<int64_t>(llLeft, int64_t{kCreatorCheckMs} * 1000000);
            const timespec ts = OSDeadline(static_cast<XLONG>((llSlice + 999999) / 1000000));
            w = pthread_cond_timedwait(&e.cond, &e.mutex, &ts);
        }
        if (w == EOWNERDEAD) {
            pthread_mutex_consistent(&e.mutex);
        } else if (w == ETIMEDOUT) {
            if (e.bSignalled.load(std::memory_order_relaxed) != 0) continue;
            if (!bCreator) {
                // Looked at without the event's lock, which the peer's Set takes.
                pthread_mutex_unlock(&e.mutex);
                bGone = CreatorGone(m_fd, h);
                if (LockRobust(&e.mutex) < 0) {
                    Leave();
                    return OSSHM_FAILED;
                }
                if (bGone) continue;
            }
            if (NowNs() < llDeadline) continue;
            r = closed() ? OSSHM_CLOSED : OSSHM_TIMEOUT;
            break;
        } else if (w != 0) {
            r = OSSHM_FAILED;
            break;
        }
    }
    pthread_mutex_unlock(&e.mutex);
    Leave();
    return r;
}

XSHORT OSShm::LockOpeners(bool bTry)
{
    if (!Enter()) return XR_OS_ERROR;
    int r = bTry ? pthread_mutex_trylock(&m_pHeader->openers) : pthread_mutex_lock(&m_pHeader->openers);
    XSHORT nRes;
    if (r == 0) {
        nRes = 0;
    } else if (r == EOWNERDEAD) {
        nRes = pthread_mutex_consistent(&m_pHeader->openers) == 0 ? 1 : XR_OS_ERROR;
    } else {
        nRes = r == EBUSY ? XR_COMM_TIMEOUT : XR_OS_ERROR;
    }
    // The lock keeps the mapping in use until it is given back.
    if (nRes < 0) Leave();
    return nRes;
}

void OSShm::UnlockOpeners()
{
    pthread_mutex_unlock(&m_pHeader->openers);
    Leave();
}

bool OSShm::RemoveStale(const XCHAR* sName)
{
    char sOs[4 * MAX_NAME + 66];
    if (!OsName(sName, sOs, sizeof sOs)) return false;
    int fd = shm_open(sOs, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return false;
    if (!Trusted(fd)) {
        close(fd);
        return false;
    }
    // A living creator holds the lock for as long as its object exists. A lock still held
    // does not prove a living creator: the kernel releases the locks of a killed process
    // while it ends, and a process that inherited the descriptor holds it on.
    bool bStale = flock(fd, LOCK_EX | LOCK_NB) == 0 || RecordedCreator(fd) == Recorded::Ended;
    struct stat st;
    // The name may have been given to a new object meanwhile (another process removed this
    // one and created its own): only this object's name is removed.
    if (bStale) {
        struct stat stNow;
        int fdNow = shm_open(sOs, O_RDONLY | O_CLOEXEC, 0);
        bStale = fdNow >= 0 && fstat(fd, &st) == 0 && fstat(fdNow, &stNow) == 0 && st.st_ino == stNow.st_ino &&
                 st.st_dev == stNow.st_dev;
        if (fdNow >= 0) close(fdNow);
        if (bStale) shm_unlink(sOs);
    }
    close(fd);
    return bStale;
}

OSShmFound OSShm::Inspect(const XCHAR* sName)
{
    OSShmFound f{OSSHM_NONE, -1, 0};
    char sOs[4 * MAX_NAME + 66];
    if (!OsName(sName, sOs, sizeof sOs)) return f;
    struct stat st;
    int fd = shm_open(sOs, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        // An object this user may not open belongs to another user.
        char sPath[sizeof sOs + 16];
        snprintf(sPath, sizeof sPath, "/dev/shm%s", sOs);
        if (errno == EACCES && lstat(sPath, &st) == 0)
            f = {OSSHM_OTHER_USER, static_cast<XLONG>(st.st_uid), static_cast<XDWORD>(st.st_mode & 07777)};
        return f;
    }
    if (fstat(fd, &st) == 0) {
        f.nOwner = static_cast<XLONG>(st.st_uid);
        f.dwMode = static_cast<XDWORD>(st.st_mode & 07777);
        if (st.st_uid != geteuid()) {
            f.nHolder = OSSHM_OTHER_USER;
        } else if (!Trusted(fd)) {
            f.nHolder = OSSHM_LOOSE;
        } else {
            // A runtime's channel records a creator that lives. Its lock is left alone: taken
            // here even for a moment, it could make a creator's start fail.
            f.nHolder = RecordedCreator(fd) == Recorded::Lives ? OSSHM_RUNTIME : OSSHM_NO_CHANNEL;
        }
    }
    close(fd);
    return f;
}

bool OSShm::PlatformName(const XCHAR* sName, XCHAR* sBuf, XLONG nCap)
{
    char sOs[4 * MAX_NAME + 66];
    return OsName(sName, sOs, sizeof sOs) && nCap > 0 && OSNameFromUtf8(sOs, sBuf, static_cast<size_t>(nCap));
}

bool OSShm::NamespaceUsable()
{
    return Prefix() != nullptr;
}

bool OSShm::Exists(const XCHAR* sName)
{
    char sOs[4 * MAX_NAME + 66];
    if (!OsName(sName, sOs, sizeof sOs)) return false;
    int fd = shm_open(sOs, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}
