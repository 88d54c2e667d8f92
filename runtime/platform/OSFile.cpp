// OSFile and OSDirInfo on POSIX file descriptors and directory streams.
#include "platform/OSFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/OSLog.h"
#include "platform/OSPath.h"
#include "platform/XStrings.h"

namespace {

// Deepest directory nesting that a recursive remove walks into.
constexpr int OS_MAX_DIR_DEPTH = 256;
// Number of candidate names CreateTemporary tries ("ORV1.TMP" ... "ORV65535.TMP").
constexpr XLONG OS_TEMP_NAMES = 65535;
// Longest temporary directory in units; the name "ORV<n>.TMP" must still fit the path.
constexpr XLONG OS_MAX_TEMP_DIR = 243;

// Seconds between 1601-01-01 and 1970-01-01.
constexpr XLARGE OS_FILETIME_EPOCH_SECONDS = 11644473600LL;

// Shared by all threads. Relaxed order is enough because the counter guards no other data; it only
// makes successive calls start at different numbers.
std::atomic<XDWORD> s_dwTempCounter{0};
// Process-wide switch behind OSSetAbandonInterrupted. While false, calls that consult Restart are
// repeated after a signal; once true, they end with EINTR as an ordinary error. It is read at each
// interruption, so a change also reaches loops already running.
std::atomic<bool> s_bAbandonInterrupted{false};

// True when a call that failed with EINTR is to be restarted.
bool Restart(int nErr) { return nErr == EINTR && !s_bAbandonInterrupted.load(std::memory_order_relaxed); }

// Appends the decimal text of n to s (capacity nCap units); false when it did not fit.
bool AppendNumber(XCHAR* s, XLONG nCap, XDWORD n)
{
    XCHAR aDigits[12];
    int k = 0;
    // Digits come out lowest first, so 407 yields 7, 0, 4 and the loop below reverses them. The
    // do-while form gives "0" for zero.
    do {
        aDigits[k++] = static_cast<XCHAR>(u'0' + n % 10);
        n /= 10;
    } while (n != 0);
    XCHAR aText[12];
    for (int i = 0; i < k; ++i) aText[i] = aDigits[k - 1 - i];
    aText[k] = 0;
    return xstrcat(s, static_cast<size_t>(nCap), aText) >= 0;
}

// "<sBase>ORV<n>.TMP" in UTF-8; sBase ends with a separator or is empty.
bool TempName(const XCHAR* sBase, XDWORD dwNumber, XCHAR* sPath, char* sUtf8, size_t nUtf8)
{
    // Callers pass an empty text or one that DirBase has already fitted into OS_PATH_SIZE, so the
    // appends are the steps that can run out of room.
    xstrcpy(sPath, OS_PATH_SIZE, sBase);
    return xstrcat(sPath, OS_PATH_SIZE, u"ORV") >= 0 && AppendNumber(sPath, OS_PATH_SIZE, dwNumber) &&
           xstrcat(sPath, OS_PATH_SIZE, u".TMP") >= 0 && OSPathToUtf8(sPath, sUtf8, nUtf8);
}

// sDir with a separator appended when it has none at its end.
bool DirBase(const XCHAR* sDir, XCHAR* sBase)
{
    if (sDir == nullptr || xstrcpy(sBase, OS_PATH_SIZE, sDir) < 0) return false;
    XLONG nLen = xstrlen(sBase);
    // An empty directory stays empty instead of becoming "/", so the temporary name is then
    // relative to the current directory and not to the root.
    if (nLen > 0 && sBase[nLen - 1] != u'\\' && sBase[nLen - 1] != u'/') return xstrcat(sBase, OS_PATH_SIZE, u"/") >= 0;
    return true;
}

// First candidate number of a temporary name, spread over processes and calls.
XDWORD TempStart()
{
    // The counter separates calls within a process, the process id separates processes, and the
    // time separates runs. A clash does no harm: the callers create names exclusively and move on
    // to the next number.
    return s_dwTempCounter.fetch_add(1, std::memory_order_relaxed) + static_cast<XDWORD>(getpid()) * 7919u +
           static_cast<XDWORD>(time(nullptr));
}

int AccessFlags(OSFileReadWriteMode nRW)
{
    switch (nRW) {
    case OS_FILE_READ: return O_RDONLY;
    case OS_FILE_WRITE: return O_WRONLY;
    case OS_FILE_READWRITE: return O_RDWR;
    // The failure value has to be negative, because O_RDONLY is 0 on Linux and would look like an
    // error if zero meant one.
    default: return -1;
    }
}

// 100-ns units since 1601-01-01 of a POSIX time.
XLARGE FileTime(const timespec& ts)
{
    // The epoch shift is added in seconds before scaling: 1970-01-01 00:00 gives 11644473600 *
    // 10000000 = 116444736000000000. Nanoseconds below 100 are cut off.
    return (static_cast<XLARGE>(ts.tv_sec) + OS_FILETIME_EPOCH_SECONDS) * 10000000LL + ts.tv_nsec / 100;
}

}  // namespace

// ---- OSFile ----

OSFile::OSFile() : m_hFile(-1)
{
    m_sPath[0] = 0;
}

OSFile::OSFile(const XCHAR* sPath) : OSFile()
{
    SetPathName(sPath);
}

OSFile::~OSFile()
{
    // Closed directly, since a virtual call from here would not reach a derived class anyway. A
    // subclass with buffered data has to write it out in its own destructor.
    if (m_hFile >= 0) ::close(m_hFile);
}

bool OSFile::SetPathName(const XCHAR* sPath)
{
    if (xstrcpy(m_sPath, OS_PATH_SIZE, sPath) < 0) {
        // An empty path means "none", and Open, Delete and RenameTo refuse it. A path that does
        // not fit therefore cannot lead to an operation on the previous or a shortened name.
        m_sPath[0] = 0;
        return false;
    }
    return true;
}

bool OSFile::Open(const XCHAR* sPath, OSFileReadWriteMode nRW, OSFileOpenMode nMode)
{
    if (!SetPathName(sPath)) {
        OSLOG(OSLOG_TRACE, u"OSFile::Open() error! Path too long.\n");
        return false;
    }
    // Goes through the virtual overload, so that a subclass such as GBufferedFile resets its own
    // state. When the path is too long this is not reached, and a file already open stays open.
    return Open(nRW, nMode);
}

bool OSFile::Open(OSFileReadWriteMode nRW, OSFileOpenMode nMode)
{
    // nMode indexes the table below, so its range is checked first. A bad mode leaves the current
    // file open; failures found later come after it has been closed.
    if (nMode < 0 || nMode > OS_OPEN_APPEND_EXISTING) {
        OSLOG(OSLOG_TRACE, u"OSFile::Open() of '%s' error! Unexpected or unknown opening mode %i\n", m_sPath,
              nMode);
        return false;
    }
    if (m_hFile >= 0) Close();
    // Indexed by the value of the open mode, so the entries must keep the order of the enum.
    // OpenIn holds the same table, and the two have to change together.
    static const int s_aDisposition[8] = {
        O_CREAT | O_TRUNC, O_CREAT | O_EXCL, O_CREAT, 0, O_CREAT, O_TRUNC, O_CREAT, 0,
    };
    int nAccess = AccessFlags(nRW);
    char sPath[OS_PATH_UTF8_SIZE];
    int nErr = 0;
    int fd = -1;
    if (nAccess < 0)
        nErr = EINVAL;
    else if (m_sPath[0] == 0 || !OSPathToUtf8(m_sPath, sPath, sizeof sPath))
        nErr = ENOENT;
    else {
        // The descriptor is opened close-on-exec, so child programs do not inherit it. The loop
        // repeats the call after a signal unless interrupted calls are to be abandoned.
        do {
            fd = ::open(sPath, nAccess | s_aDisposition[nMode] | O_CLOEXEC, 0666);
        } while (fd < 0 && Restart(errno));
        if (fd < 0) nErr = errno;
    }
    if (fd >= 0) {
        struct stat st;
        // Opening a directory for reading succeeds on POSIX, so it is refused here. The append
        // modes move to the end once, without O_APPEND: a later Seek can write elsewhere, and
        // growth caused by another writer is not followed.
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
            nErr = EISDIR;
        else if (nMode == OS_OPEN_TRUNCATE && ftruncate(fd, 0) != 0)
            nErr = errno;
        else if ((nMode == OS_OPEN_APPEND || nMode == OS_OPEN_APPEND_EXISTING) && lseek(fd, 0, SEEK_END) < 0)
            nErr = errno;
        if (nErr != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        OSLOG(OSLOG_TRACE, u"OSFile::Open() of '%s' (coMode = %i) error! GetLastError() returned %i = 0x%x.\n",
              m_sPath, nMode, nErr, nErr);
        return false;
    }
    // Stored after all checks have passed, so a failed Open leaves the object closed.
    m_hFile = fd;
    OSLOG(OSLOG_TRACE, u"OSFile::Open() '%s' (coMode = %i) m_hFile = 0x%x opened.\n", m_sPath, nMode, fd);
    return true;
}

void OSFile::Close()
{
    if (m_hFile < 0) return;
    OSLOG(OSLOG_TRACE, u"OSFile::Close() '%s' m_hFile = 0x%x closed.\n", m_sPath, m_hFile);
    ::close(m_hFile);
    // Marks the object closed, which turns a second Close into a no-op and keeps a reused
    // descriptor number from being closed by mistake.
    m_hFile = -1;
}

// Repeats write until all bytes are out: if the system takes 6000 of 10000, the next round offers
// the remaining 4000. A result of 0 becomes EIO, since otherwise the loop might not end. The count
// is stored on failure too, and GBufferedFile relies on it to keep its base in step with the
// descriptor.
bool OSFile::Write(const void* pData, XLONG nSize, XLONG* pnWritten)
{
    XLONG nDone = 0;
    int nErr = 0;
    if (m_hFile < 0)
        nErr = EBADF;
    else if (nSize < 0 || (pData == nullptr && nSize > 0))
        nErr = EINVAL;
    const char* p = static_cast<const char*>(pData);
    while (nErr == 0 && nDone < nSize) {
        ssize_t n = ::write(m_hFile, p + nDone, static_cast<size_t>(nSize - nDone));
        if (n > 0)
            nDone += static_cast<XLONG>(n);
        else if (n == 0)
            nErr = EIO;
        else if (!Restart(errno))
            nErr = errno;
    }
    if (pnWritten != nullptr) *pnWritten = nDone;
    if (nErr != 0) {
        OSLOG(OSLOG_ERROR, u"OSFile::Write() to '%s' error! GetLastError() returned %i = 0x%x.\n", m_sPath, nErr,
              nErr);
        return false;
    }
    return true;
}

// Collects short reads until the request is filled or the file ends. The end is not an error: the
// result is true with a smaller count, so a caller has to compare pnRead with the size it asked
// for.
bool OSFile::Read(void* pData, XLONG nSize, XLONG* pnRead)
{
    XLONG nDone = 0;
    int nErr = 0;
    if (m_hFile < 0)
        nErr = EBADF;
    else if (nSize < 0 || (pData == nullptr && nSize > 0))
        nErr = EINVAL;
    char* p = static_cast<char*>(pData);
    while (nErr == 0 && nDone < nSize) {
        ssize_t n = ::read(m_hFile, p + nDone, static_cast<size_t>(nSize - nDone));
        if (n > 0)
            nDone += static_cast<XLONG>(n);
        else if (n == 0)
            break;  // end of the file
        else if (!Restart(errno))
            nErr = errno;
    }
    if (pnRead != nullptr) *pnRead = nDone;
    if (nErr != 0) {
        OSLOG(OSLOG_ERROR, u"OSFile::Read() from '%s'error! GetLastError() returned %i = 0x%x.\n", m_sPath, nErr,
              nErr);
        return false;
    }
    return true;
}

bool OSFile::Flush()
{
    // fsync waits until the system has passed the file's data to the storage device, so a call can
    // be slow. Bytes held in a subclass's buffer must be written beforehand, as
    // GBufferedFile::Flush does.
    int nErr = m_hFile < 0 ? EBADF : (fsync(m_hFile) == 0 ? 0 : errno);
    if (nErr != 0) {
        OSLOG(OSLOG_ERROR, u"OSFile::Flush() of '%s'error! GetLastError() returned %i = 0x%x.\n", m_sPath, nErr,
              nErr);
        return false;
    }
    return true;
}

bool OSFile::Seek(XLARGE nOffset, XLARGE* pnPos, OSFileSeekMode nMode)
{
    int nWhence = nMode == OS_SEEK_BEGIN ? SEEK_SET : nMode == OS_SEEK_CURRENT ? SEEK_CUR
                : nMode == OS_SEEK_END   ? SEEK_END
                                         : -1;
    // Stays -1 when the descriptor or the mode is refused, and lseek also returns -1 on failure,
    // so *pnPos is -1 after each failed seek.
    off_t nPos = -1;
    int nErr = 0;
    if (m_hFile < 0)
        nErr = EBADF;
    else if (nWhence < 0)
        nErr = EINVAL;
    else {
        nPos = lseek(m_hFile, static_cast<off_t>(nOffset), nWhence);
        if (nPos < 0) nErr = errno;
    }
    if (pnPos != nullptr) *pnPos = static_cast<XLARGE>(nPos);
    if (nErr != 0) {
        OSLOG(OSLOG_ERROR, u"OSFile::Seek() of '%s'error! GetLastError() returned %i = 0x%x.\n", m_sPath, nErr,
              nErr);
        return false;
    }
    return true;
}

XLARGE OSFile::GetFileSize()
{
    if (m_hFile < 0) return -1;
    struct stat st;
    if (fstat(m_hFile, &st) != 0) {
        int nErr = errno;
        OSLOG(OSLOG_ERROR, u"OSFile::GetFileSize() of '%s'error! GetLastError() returned %i = 0x%x.\n", m_sPath,
              nErr, nErr);
        return -1;
    }
    return static_cast<XLARGE>(st.st_size);
}

bool OSFile::CreateTemporary(const XCHAR* sDir, OSFileReadWriteMode nRW, bool bOpen)
{
    XCHAR sBase[OS_PATH_SIZE];
    if (!DirBase(sDir, sBase)) {
        // CreateTemporaryAt also begins by closing the current file, so the object lets go of its
        // old file whether or not the directory is usable.
        if (m_hFile >= 0) Close();
        OSLOG(OSLOG_ERROR, u"%s", u"OSFile::CreateTemporary() error! GetTempFileName() failed!\n");
        return false;
    }
    return CreateTemporaryAt(AT_FDCWD, sBase, nRW, bOpen);
}

bool OSFile::CreateTemporary(const OSDir& dir, OSFileReadWriteMode nRW, bool bOpen)
{
    // The stored path becomes the bare name, which is meaningful only relative to dir. Use the
    // Delete and RenameTo overloads that take an OSDir with it.
    return CreateTemporaryAt(dir.GetHandle(), u"", nRW, bOpen);
}

bool OSFile::CreateTemporaryAt(int hDir, const XCHAR* sBase, OSFileReadWriteMode nRW, bool bOpen)
{
    if (m_hFile >= 0) Close();
    // Without bOpen the requested access does not matter, since the descriptor is closed again and
    // serves only to create the file.
    int nAccess = bOpen ? AccessFlags(nRW) : O_RDWR;
    // A closed directory shows as -1. A test for any negative value would be wrong, because
    // AT_FDCWD is negative as well.
    bool bOk = nAccess >= 0 && hDir != -1;
    XDWORD dwStart = TempStart();
    int fd = -1;
    XDWORD dwNumber = 0;
    // EEXIST is the value that keeps the loop going, so it is also the start value. Any other
    // error ends the search at once.
    int nErr = bOk ? EEXIST : EINVAL;
    for (XLONG i = 0; bOk && i < OS_TEMP_NAMES && nErr == EEXIST; ++i) {
        // Maps the running number to 1..65535: a start of 65534 gives 65535, and the next step
        // wraps to 1.
        dwNumber = (dwStart + static_cast<XDWORD>(i)) % OS_TEMP_NAMES + 1;
        XCHAR sPath[OS_PATH_SIZE];
        char sUtf8[OS_PATH_UTF8_SIZE];
        if (!TempName(sBase, dwNumber, sPath, sUtf8, sizeof sUtf8)) {
            nErr = ENAMETOOLONG;
            break;
        }
        // O_EXCL makes the name test and the creation one step, so two processes cannot both
        // obtain the same file. Mode 0600 keeps it private to the owner.
        fd = ::openat(hDir, sUtf8, nAccess | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Set on success only; after a failed search the object still carries its earlier
            // path.
            xstrcpy(m_sPath, OS_PATH_SIZE, sPath);
            nErr = 0;
        } else {
            // After an interruption the next number is tried, whatever the abandon switch says.
            nErr = errno == EINTR ? EEXIST : errno;
        }
    }
    if (fd < 0) {
        OSLOG(OSLOG_ERROR, u"%s", u"OSFile::CreateTemporary() error! GetTempFileName() failed!\n");
        return false;
    }
    OSLOG(OSLOG_TRACE, u"OSFile::CreateTemporary(): Temporary file 'ORV%i.TMP' created.\n",
          static_cast<XLONG>(dwNumber));
    // Without bOpen the empty file stays on disk and its path is stored, so a later Open can use
    // it.
    if (bOpen)
        m_hFile = fd;
    else
        ::close(fd);
    return true;
}

bool OSFile::CreateUnnamed(const XCHAR* sDir)
{
    char sUtf8[OS_PATH_UTF8_SIZE];
    // An empty directory text stands for the current directory, which openat needs spelled as ".".
    if (sDir == nullptr || !OSPathToUtf8(sDir[0] != 0 ? sDir : u".", sUtf8, sizeof sUtf8)) {
        if (m_hFile >= 0) Close();
        m_sPath[0] = 0;
        return false;
    }
    return CreateUnnamedAt(AT_FDCWD, sUtf8);
}

bool OSFile::CreateUnnamed(const OSDir& dir) { return CreateUnnamedAt(dir.GetHandle(), "."); }

bool OSFile::CreateUnnamedAt(int hDir, const char* sDir)
{
    if (m_hFile >= 0) Close();
    // The file has no name yet. PublishAt fills in the path once the file has been linked into a
    // directory.
    m_sPath[0] = 0;
    if (hDir == -1) return false;
    int fd = -1;
    do {
        // O_TMPFILE creates an inode without a directory entry; it disappears when the last
        // descriptor closes unless PublishAs names it first. File systems without support make the
        // call fail, which is logged as a trace and not as an error.
        fd = ::openat(hDir, sDir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && Restart(errno));
    if (fd < 0) {
        OSLOG(OSLOG_TRACE, u"OSFile::CreateUnnamed(): not available (errno %i).\n", errno);
        return false;
    }
    m_hFile = fd;
    return true;
}

bool OSFile::PublishAs(const XCHAR* sDir, const XCHAR* sNewPath)
{
    XCHAR sBase[OS_PATH_SIZE];
    // sDir decides only where the intermediate name is made; sNewPath is used as given and not
    // joined to it. Linking and renaming do not cross file systems, so the unnamed file, sDir and
    // the target must share one.
    if (!DirBase(sDir, sBase)) return false;
    return PublishAt(AT_FDCWD, sBase, sNewPath);
}

bool OSFile::PublishAs(const OSDir& dir, const XCHAR* sName) { return PublishAt(dir.GetHandle(), u"", sName); }

// Names the open file in two steps. linkat cannot replace an existing entry, so the file is first
// linked under a free temporary name, and renameat then puts it over the target in one atomic
// step. The descriptor stays open throughout.
bool OSFile::PublishAt(int hDir, const XCHAR* sBase, const XCHAR* sNewPath)
{
    char sNew[OS_PATH_UTF8_SIZE];
    if (m_hFile < 0 || hDir == -1 || sNewPath == nullptr || sNewPath[0] == 0 ||
        !OSPathToUtf8(sNewPath, sNew, sizeof sNew))
        return false;
    char sSelf[32];
    // An unnamed file can be reached through its entry in /proc, which AT_SYMLINK_FOLLOW resolves
    // to the file itself. This needs /proc to be mounted.
    snprintf(sSelf, sizeof sSelf, "/proc/self/fd/%d", m_hFile);
    XDWORD dwStart = TempStart();
    int nErr = EEXIST;
    char sTemp[OS_PATH_UTF8_SIZE];
    for (XLONG i = 0; i < OS_TEMP_NAMES && nErr == EEXIST; ++i) {
        XCHAR sPath[OS_PATH_SIZE];
        if (!TempName(sBase, (dwStart + static_cast<XDWORD>(i)) % OS_TEMP_NAMES + 1, sPath, sTemp, sizeof sTemp)) {
            nErr = ENAMETOOLONG;
            break;
        }
        nErr = linkat(AT_FDCWD, sSelf, hDir, sTemp, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        if (nErr == EINTR) nErr = EEXIST;
    }
    // A link in the target's place is replaced, never followed.
    if (nErr == 0 && renameat(hDir, sTemp, hDir, sNew) != 0) {
        nErr = errno;
        // Without this the temporary link would keep the file alive under a name nobody asked for.
        unlinkat(hDir, sTemp, 0);
    }
    if (nErr != 0) {
        OSLOG(OSLOG_ERROR, u"OSFile::PublishAs() '%s' error! GetLastError() returned %i = 0x%x.\n", sNewPath, nErr,
              nErr);
        return false;
    }
    xstrcpy(m_sPath, OS_PATH_SIZE, sNewPath);
    return true;
}

bool OSFile::CreateTemporary(OSFileReadWriteMode nRW, bool bOpen)
{
    const char* sTmp = getenv("TMPDIR");
    if (sTmp == nullptr || sTmp[0] == 0) sTmp = "/tmp";
    XCHAR sDir[OS_PATH_SIZE];
    bool bFits = OSNameFromUtf8(sTmp, sDir, OS_PATH_SIZE);
    XLONG nLen = bFits ? xstrlen(sDir) : 0;
    // A directory name that could not be converted has its length forced to 0 and ends here too.
    if (nLen == 0) {
        OSLOG(OSLOG_ERROR, u"OSFile::CreateTemporary() error! GetTempPath() returned %i.\n", bFits ? 0 : 256);
        return false;
    }
    // The longest directory accepted has 242 units. A separator, "ORV", five digits and ".TMP" add
    // 13, which makes 255 plus the terminator.
    if (nLen >= OS_MAX_TEMP_DIR) {
        OSLOG(OSLOG_ERROR, u"%s", u"OSFile::CreateTemporary() error! Too long temporary path string.\n");
        return false;
    }
    return CreateTemporary(sDir, nRW, bOpen);
}

// Removes the directory entry and leaves m_hFile alone: a file still open can be used until it is
// closed. A symbolic link is removed itself, not its target.
bool OSFile::Delete()
{
    char sPath[OS_PATH_UTF8_SIZE];
    int nErr = 0;
    if (m_sPath[0] == 0 || !OSPathToUtf8(m_sPath, sPath, sizeof sPath))
        nErr = ENOENT;
    else if (unlink(sPath) != 0)
        nErr = errno;
    if (nErr != 0) {
        OSLOG(OSLOG_ERROR, u"OSFile::Delete() of '%s' error! GetLastError() returned %i = 0x%x.\n", m_sPath, nErr,
              nErr);
        return false;
    }
    return true;
}

// Tests by opening for reading, so a file the process may not read counts as missing. O_NONBLOCK
// keeps a FIFO without a writer from holding the call. The object's own descriptor is not touched.
bool OSFile::Exists()
{
    char sPath[OS_PATH_UTF8_SIZE];
    if (m_sPath[0] == 0 || !OSPathToUtf8(m_sPath, sPath, sizeof sPath)) return false;
    int fd = ::open(sPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool bFile = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return bFile;
}

// An existing file at the new path is replaced atomically. m_sPath keeps the old path, so call
// SetPathName before using this object under the new one.
bool OSFile::RenameTo(const XCHAR* sNewPath)
{
    char sOld[OS_PATH_UTF8_SIZE];
    char sNew[OS_PATH_UTF8_SIZE];
    int nErr = 0;
    if (m_sPath[0] == 0 || !OSPathToUtf8(m_sPath, sOld, sizeof sOld) || sNewPath == nullptr ||
        sNewPath[0] == 0 || !OSPathToUtf8(sNewPath, sNew, sizeof sNew))
        nErr = EINVAL;
    else if (rename(sOld, sNew) != 0)
        nErr = errno;
    if (nErr != 0) {
        OSLOG(OSLOG_ERROR, u"OSFile::RenameTo() '%s' error! GetLastError() returned %i = 0x%x.\n",
              sNewPath != nullptr ? sNewPath : u"", nErr, nErr);
        return false;
    }
    return true;
}

// m_sPath is taken as a name inside dir, which is how CreateTemporary with an OSDir and OpenIn
// store it.
bool OSFile::Delete(const OSDir& dir)
{
    char sName[OS_PATH_UTF8_SIZE];
    int nErr = 0;
    if (m_sPath[0] == 0 || !OSPathToUtf8(m_sPath, sName, sizeof sName))
        nErr = ENOENT;
    else if (unlinkat(dir.GetHandle(), sName, 0) != 0)
        nErr = errno;
    if (nErr != 0) {
        OSLOG(OSLOG_ERROR, u"OSFile::Delete() of '%s' error! GetLastError() returned %i = 0x%x.\n", m_sPath, nErr,
              nErr);
        return false;
    }
    return true;
}

// Both names are resolved against the same open directory, so the operation stays in it even if
// the directory itself is moved or renamed meanwhile.
bool OSFile::RenameTo(const OSDir& dir, const XCHAR* sName)
{
    char sOld[OS_PATH_UTF8_SIZE];
    char sNew[OS_PATH_UTF8_SIZE];
    int nErr = 0;
    if (m_sPath[0] == 0 || !OSPathToUtf8(m_sPath, sOld, sizeof sOld) || sName == nullptr || sName[0] == 0 ||
        !OSPathToUtf8(sName, sNew, sizeof sNew))
        nErr = EINVAL;
    else if (renameat(dir.GetHandle(), sOld, dir.GetHandle(), sNew) != 0)
        nErr = errno;
    if (nErr != 0) {
        OSLOG(OSLOG_ERROR, u"OSFile::RenameTo() '%s' error! GetLastError() returned %i = 0x%x.\n",
              sName != nullptr ? sName : u"", nErr, nErr);
        return false;
    }
    return true;
}

bool OSFile::OpenIn(const OSDir& dir, const XCHAR* sName, OSFileReadWriteMode nRW, OSFileOpenMode nMode)
{
    // Unlike Open, this closes the current file even when the arguments turn out to be invalid.
    if (m_hFile >= 0) Close();
    static const int s_aDisposition[8] = {
        O_CREAT | O_TRUNC, O_CREAT | O_EXCL, O_CREAT, 0, O_CREAT, O_TRUNC, O_CREAT, 0,
    };
    const int nAccess = AccessFlags(nRW);
    // Lists the modes with O_TRUNC in the table plus OS_OPEN_TRUNCATE. A new truncating mode has
    // to be added here, because the flag is masked out of the open call.
    const bool bTruncate = nMode == OS_CREATE_ALWAYS || nMode == OS_OPEN_TRUNCATE || nMode == OS_TRUNCATE_EXISTING;
    char sUtf8[OS_PATH_UTF8_SIZE];
    int nErr = 0;
    int fd = -1;
    // The mode range is checked before the table is indexed, and a closed directory is refused
    // before openat is called.
    if (nAccess < 0 || nMode < 0 || nMode > OS_OPEN_APPEND_EXISTING || !dir.IsOpen())
        nErr = EINVAL;
    else if (sName == nullptr || sName[0] == 0 || !SetPathName(sName) || !OSPathToUtf8(sName, sUtf8, sizeof sUtf8))
        nErr = ENOENT;
    else {
        // O_NONBLOCK: a FIFO planted under the name does not hold the caller; it is refused below.
        // O_TRUNC is left to ftruncate once the file has passed the checks, so that a refused
        // file keeps its contents.
        do {
            fd = ::openat(dir.GetHandle(), sUtf8,
                          nAccess | (s_aDisposition[nMode] & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        } while (fd < 0 && Restart(errno));
        if (fd < 0) nErr = errno;
    }
    if (fd >= 0) {
        // The checks use the descriptor and not the name, so they describe the very file that was
        // opened. Their order matters: type and link count come first, then blocking mode is
        // restored, and the contents are touched last.
        struct stat st;
        if (fstat(fd, &st) != 0)
            nErr = errno;
        else if (!S_ISREG(st.st_mode))
            nErr = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        else if (st.st_nlink > 1)
            nErr = EMLINK;  // a hard link: its other names may lie outside the directory
        else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
            nErr = errno;
        else if (bTruncate && ftruncate(fd, 0) != 0)
            nErr = errno;
        else if ((nMode == OS_OPEN_APPEND || nMode == OS_OPEN_APPEND_EXISTING) && lseek(fd, 0, SEEK_END) < 0)
            nErr = errno;
        if (nErr != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        OSLOG(OSLOG_TRACE, u"OSFile::OpenIn() of '%s' (coMode = %i) error! GetLastError() returned %i = 0x%x.\n",
              m_sPath, nMode, nErr, nErr);
        return false;
    }
    m_hFile = fd;
    return true;
}

bool OSFile::OpenBeneath(const XCHAR* sBase, const XCHAR* sRel, OSFileReadWriteMode nRW, OSFileOpenMode nMode)
{
    // The directory handle lives only for this call; the file opened through it has its own
    // descriptor and stays open.
    OSDir dir;
    XCHAR sName[OS_PATH_SIZE];
    if (!dir.OpenBeneath(sBase, sRel, sName, OS_PATH_SIZE)) {
        if (m_hFile >= 0) Close();
        return false;
    }
    // Afterwards m_sPath holds the last component alone, without the directories that led to it.
    return OpenIn(dir, sName, nRW, nMode);
}

bool OSFile::GetFullPath(XCHAR* sBuf, XLONG nCap)
{
    OSLOG(OSLOG_NOTE, u"OSFile::GetFullPath() WinCE does not support relative paths. Origin is '%s'\n", m_sPath);
    XLONG nLen = xstrlen(m_sPath);
    // The stored path is returned as it is, with no resolving against the current directory.
    // Equality is refused because the terminator needs a unit too.
    if (sBuf == nullptr || nLen >= nCap) {
        OSLOG(OSLOG_ERROR, u"OSFile::GetFullPath() error! sLen must be at least %i characters.\n", nLen);
        return false;
    }
    xstrcpy(sBuf, static_cast<size_t>(nCap), m_sPath);
    return true;
}

bool OSFile::GetDir(XCHAR* sBuf, XLONG nCap)
{
    OSLOG(OSLOG_NOTE, u"OSFile::GetFullPath() WinCE does not support relative paths. Origin is '%s'\n", m_sPath);
    if (sBuf == nullptr || nCap <= 0) return false;
    // "a/b/c.txt" has its last separator at 3 and gives "a/b". A file directly under the root has
    // it at 0 and gives an empty text, the same as a name without a directory.
    XLONG nSep = OSLastSeparator(m_sPath);
    if (nSep < 0) {
        sBuf[0] = 0;
        return true;
    }
    if (nSep >= nCap) {
        OSLOG(OSLOG_ERROR, u"OSFile::GetDir() error! sLen must be at lease %i characters.\n", nSep);
        return false;
    }
    for (XLONG i = 0; i < nSep; ++i) sBuf[i] = m_sPath[i];
    sBuf[nSep] = 0;
    return true;
}

bool OSFile::GetName(XCHAR* sBuf, XLONG nCap)
{
    OSLOG(OSLOG_NOTE, u"OSFile::GetFullPath() WinCE does not support relative paths. Origin is '%s'\n", m_sPath);
    // Without a separator the index is -1, so the whole path is the name; a path that ends in a
    // separator gives an empty one.
    const XCHAR* sName = m_sPath + (OSLastSeparator(m_sPath) + 1);
    XLONG nLen = xstrlen(sName);
    if (sBuf == nullptr || nLen + 1 > nCap) {
        OSLOG(OSLOG_ERROR, u"OSFile::GetName() error! sLen must be at lease %i characters.\n", nLen + 1);
        return false;
    }
    xstrcpy(sBuf, static_cast<size_t>(nCap), sName);
    return true;
}

const XCHAR* OSFile::PathSeparator()
{
    return u"/";
}

XCHAR OSFile::PathSeparatorChar()
{
    return u'/';
}

// A newline goes out as CR LF in a single Write, other characters as one ANSI byte. Write is
// virtual, so on a GBufferedFile these small pieces collect in the buffer.
bool OSFile::PutChar(XCHAR c)
{
    XLONG nDone = 0;
    if (c == u'\n') {
        static const char s_aCrLf[2] = {'\r', '\n'};
        return Write(s_aCrLf, 2, &nDone) && nDone == 2;
    }
    char b = OSCharToAnsi(c);
    return Write(&b, 1, &nDone) && nDone == 1;
}

XLONG OSFile::GetChar()
{
    unsigned char b = 0;
    XLONG nDone = 0;
    if (!Read(&b, 1, &nDone) || nDone != 1) return -1;
    // A CR is swallowed and the byte after it returned, so the CR LF pair written by PutChar comes
    // back as one newline. A CR as the last byte of the file gives -1.
    if (b == '\r' && (!Read(&b, 1, &nDone) || nDone != 1)) return -1;
    return OSAnsiToChar(b);
}

bool OSGetFileSize(const XCHAR* sPath, XLONG* pnSize)
{
    char sUtf8[OS_PATH_UTF8_SIZE];
    struct stat st;
    // stat follows symbolic links, so for a link this is the size of its target.
    if (pnSize == nullptr || !OSPathToUtf8(sPath, sUtf8, sizeof sUtf8) || stat(sUtf8, &st) != 0) return false;
    *pnSize = static_cast<XLONG>(static_cast<XDWORD>(st.st_size));
    return true;
}

bool OSGetFileSize(const OSFile& file, XLONG* pnSize)
{
    struct stat st;
    // Asks the system directly, so bytes still pending in a GBufferedFile are not included.
    if (pnSize == nullptr || file.GetHandle() < 0 || fstat(file.GetHandle(), &st) != 0) return false;
    *pnSize = static_cast<XLONG>(static_cast<XDWORD>(st.st_size));
    return true;
}

// ---- OSDirInfo ----

namespace {

// Fills attribute bits from a status record and the entry's name.
XDWORD Attributes(const struct stat& st, const char* sName)
{
    // Exactly one type bit is set; whatever is neither directory nor link counts as ARCHIVE.
    // READONLY reflects the owner's write bit alone, not whether this process may write. SYMLINK
    // needs a status record taken without following links, as LoadEntry takes it.
    XDWORD dw = 0;
    if (S_ISDIR(st.st_mode))
        dw |= OSDirInfo::ATTR_DIRECTORY;
    else if (S_ISLNK(st.st_mode))
        dw |= OSDirInfo::ATTR_SYMLINK;
    else
        dw |= OSDirInfo::ATTR_ARCHIVE;
    if ((st.st_mode & S_IWUSR) == 0) dw |= OSDirInfo::ATTR_READONLY;
    if (sName[0] == '.') dw |= OSDirInfo::ATTR_HIDDEN;
    return dw;
}

// Removes everything inside the directory open at fd (which this call closes). Symbolic
// links are removed as links; a directory is entered only through O_NOFOLLOW.
bool RemoveContents(int fd, int nDepth)
{
    // Each level keeps a directory stream open and uses stack, so depth is bounded. The starting
    // directory is level 0, and level 256 is still entered.
    if (nDepth > OS_MAX_DIR_DEPTH) {
        ::close(fd);
        // Set after the close, which could change errno.
        errno = ELOOP;
        return false;
    }
    // On success the stream owns fd and closedir releases it; on failure fd still belongs to this
    // function and is closed by hand.
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return false;
    }
    int dfd = dirfd(d);
    bool bOk = true;
    bool bRemoved = true;
    // Entries removed during a pass may hide others on some file systems: walk again
    // until a pass finds nothing.
    while (bOk && bRemoved) {
        bRemoved = false;
        rewinddir(d);
        for (;;) {
            // readdir returns null both at the end and on an error, and leaves errno alone at the
            // end. Clearing it beforehand tells the two apart.
            errno = 0;
            dirent* e = readdir(d);
            if (e == nullptr) {
                if (errno != 0) bOk = false;
                break;
            }
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            struct stat st;
            if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // Another process removed the entry first, which is as good as removing it here.
                if (errno == ENOENT) continue;
                bOk = false;
                break;
            }
            if (S_ISDIR(st.st_mode)) {
                int cfd = openat(dfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                // The recursive call closes cfd in all cases, so nothing is left to release. The
                // directory itself can be removed only after its contents are gone.
                if (cfd < 0 || !RemoveContents(cfd, nDepth + 1) || unlinkat(dfd, e->d_name, AT_REMOVEDIR) != 0) {
                    bOk = false;
                    break;
                }
            } else if (unlinkat(dfd, e->d_name, 0) != 0 && errno != ENOENT) {
                bOk = false;
                break;
            }
            // Setting this forces one more pass, so even a simple directory is read at least
            // twice: once to empty it and once to find nothing.
            bRemoved = true;
        }
    }
    closedir(d);
    return bOk;
}

}  // namespace

OSDirInfo::OSDirInfo()
    : m_hSearch(nullptr), m_dwAttributes(0), m_nCreationTime(0), m_nLastAccessTime(0), m_nLastWriteTime(0),
      m_dwSizeHigh(0), m_dwSizeLow(0), m_dwObjectId(0)
{
    m_sName[0] = 0;
}

OSDirInfo::~OSDirInfo()
{
    Close();
}

void OSDirInfo::Close()
{
    if (m_hSearch != nullptr) closedir(static_cast<DIR*>(m_hSearch));
    m_hSearch = nullptr;
}

bool OSDirInfo::Open(const XCHAR* sPath)
{
    Close();
    // m_sName has two uses: after Open it holds the path, while First and Next overwrite it with
    // entry names.
    m_sName[0] = 0;
    if (sPath != nullptr) {
        XLONG i = 0;
        for (; i < OS_DIR_NAME_SIZE - 1 && sPath[i] != 0; ++i) m_sName[i] = sPath[i];
        m_sName[i] = 0;
    }
    char sUtf8[OS_PATH_UTF8_SIZE];
    struct stat st;
    int nErr = 0;
    if (m_sName[0] == 0 || !OSPathToUtf8(m_sName, sUtf8, sizeof sUtf8))
        nErr = ENOENT;
    else if (stat(sUtf8, &st) != 0)
        nErr = errno;
    if (nErr != 0) {
        OSLOG(OSLOG_ERROR, u"OSDirInfo::Open(): Failed! errno = %i.\n", nErr);
        return false;
    }
    // The hidden bit depends on the last component, so "/home/.cfg" is judged by ".cfg".
    const char* sBase = strrchr(sUtf8, '/');
    m_dwAttributes = Attributes(st, sBase != nullptr ? sBase + 1 : sUtf8);
    // POSIX status records carry no creation time, so the time of the last write stands in for it.
    m_nCreationTime = FileTime(st.st_mtim);
    m_nLastAccessTime = FileTime(st.st_atim);
    m_nLastWriteTime = FileTime(st.st_mtim);
    m_dwSizeHigh = static_cast<XDWORD>(static_cast<uint64_t>(st.st_size) >> 32);
    m_dwSizeLow = static_cast<XDWORD>(st.st_size);
    m_dwObjectId = static_cast<XDWORD>(st.st_ino);
    return true;
}

// Reads the directory path from m_sName and then replaces it with the first entry's name. Call
// Open again before restarting a listing. An empty directory gives false, just as a failure to
// open does.
bool OSDirInfo::First()
{
    Close();
    // The listing pattern "<path>/*.*" must fit 256 units.
    char sUtf8[OS_PATH_UTF8_SIZE];
    int nErr = 0;
    if (m_sName[0] == 0 || xstrlen(m_sName) + 4 >= OS_PATH_SIZE || !OSPathToUtf8(m_sName, sUtf8, sizeof sUtf8))
        nErr = ENAMETOOLONG;
    DIR* d = nErr == 0 ? opendir(sUtf8) : nullptr;
    if (d == nullptr) {
        if (nErr == 0) nErr = errno;
        OSLOG(OSLOG_ERROR, u"OSDirInfo::Open(): Unexpected error code errno = %i.\n", nErr);
        return false;
    }
    m_hSearch = d;
    if (!LoadEntry()) {
        Close();
        return false;
    }
    return true;
}

// False at the end leaves the stream open until Close, Open or the destructor, and the fields keep
// the values of the last entry loaded.
bool OSDirInfo::Next()
{
    if (m_hSearch == nullptr) return false;
    return LoadEntry();
}

bool OSDirInfo::LoadEntry()
{
    DIR* d = static_cast<DIR*>(m_hSearch);
    for (;;) {
        errno = 0;
        dirent* e = readdir(d);
        if (e == nullptr) {
            if (errno != 0) OSLOG(OSLOG_ERROR, u"OSDirInfo::Open(): Unexpected error code errno = %i.\n", errno);
            return false;
        }
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        // Links are not followed, so a link is reported with its own size and times, whereas Open
        // reports those of the target.
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        OSNameFromUtf8(e->d_name, m_sName, OS_DIR_NAME_SIZE);
        m_dwAttributes = Attributes(st, e->d_name);
        m_nCreationTime = FileTime(st.st_mtim);
        m_nLastAccessTime = FileTime(st.st_atim);
        m_nLastWriteTime = FileTime(st.st_mtim);
        m_dwSizeHigh = static_cast<XDWORD>(static_cast<uint64_t>(st.st_size) >> 32);
        m_dwSizeLow = static_cast<XDWORD>(st.st_size);
        m_dwObjectId = static_cast<XDWORD>(st.st_ino);
        return true;
    }
}

bool OSDirInfo::MakeDir(const XCHAR* sPath, bool bAcceptExisting)
{
    char sUtf8[OS_PATH_UTF8_SIZE];
    int nErr = 0;
    if (sPath == nullptr || sPath[0] == 0 || !OSPathToUtf8(sPath, sUtf8, sizeof sUtf8))
        nErr = ENOENT;
    else if (mkdir(sUtf8, 0777) != 0)
        nErr = errno;
    if (nErr == 0) return true;
    if (nErr == EEXIST) {
        struct stat st;
        // An existing entry is accepted only if it is a directory or a link to one; a plain file
        // of that name still fails.
        if (bAcceptExisting && stat(sUtf8, &st) == 0 && S_ISDIR(st.st_mode)) return true;
        OSLOG(OSLOG_ERROR, u"%s", u"OSDirInfo::MakeDir(): The directory was not created (already existing)!\n");
    } else if (nErr == ENOENT || nErr == ENOTDIR) {
        OSLOG(OSLOG_ERROR, u"%s", u"OSDirInfo::MakeDir(): Path was not found!\n");
    } else {
        OSLOG(OSLOG_ERROR, u"OSDirInfo::MakeDir(): Unexpected error code errno = %i.\n", nErr);
    }
    return false;
}

bool OSDirInfo::RemoveDir(const XCHAR* sPath, bool bRecursive, bool bKeep)
{
    const XCHAR* sShown = sPath != nullptr ? sPath : u"";
    char sUtf8[OS_PATH_UTF8_SIZE];
    bool bPath = sPath != nullptr && sPath[0] != 0 && OSPathToUtf8(sPath, sUtf8, sizeof sUtf8);
    if (!bRecursive) {
        // bKeep has no effect here; it applies to the recursive form, where it empties the
        // directory but leaves it in place.
        int nErr = !bPath ? ENOENT : (rmdir(sUtf8) == 0 ? 0 : errno);
        if (nErr == 0) return true;
        // POSIX lets rmdir report a directory with contents by either of these codes.
        if (nErr == ENOTEMPTY || nErr == EEXIST)
            OSLOG(OSLOG_ERROR, u"Remove: The directory %s is not empty\n", sShown);
        else if (nErr == ENOENT || nErr == ENOTDIR)
            OSLOG(OSLOG_ERROR, u"Remove: Path %s is invalid\n", sShown);
        else
            OSLOG(OSLOG_ERROR, u"Remove: Unexpected error code errno = %i, path = %s: \n", nErr, sShown);
        return false;
    }
    bool bOk = false;
    if (bPath) {
        // O_NOFOLLOW: a symbolic link given as the directory is not entered.
        int fd = ::open(sUtf8, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // RemoveContents takes over fd and closes it, so there is no close here.
        bOk = fd >= 0 && RemoveContents(fd, 0);
        if (bOk && !bKeep) bOk = rmdir(sUtf8) == 0;
    }
    if (!bOk) OSLOG(OSLOG_ERROR, u"Unable to recursively delete directory %s\n", sShown);
    return bOk;
}

bool OSDirInfo::SyncDir(const XCHAR* sPath)
{
    char sUtf8[OS_PATH_UTF8_SIZE];
    const XCHAR* sShown = sPath != nullptr ? sPath : u"";
    int fd = -1;
    if (sPath != nullptr && OSPathToUtf8(sPath, sUtf8, sizeof sUtf8))
        fd = ::open(sUtf8, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        OSLOG(OSLOG_ERROR, u"SyncDir() of '%s'error (code %i)\n", sShown, errno);
        return false;
    }
    // Syncing a directory makes its entries durable, such as a file just created or renamed. The
    // contents of the files need their own fsync.
    bool bOk = fsync(fd) == 0;
    if (!bOk) {
        int nErr = errno;
        OSLOG(OSLOG_ERROR, u"SyncDir() of '%s'error! GetLastError() returned %i = 0x%x.\n", sShown, nErr, nErr);
    }
    ::close(fd);
    return bOk;
}

bool OSDirInfo::SyncParentDir(const XCHAR* sPath)
{
    XLONG nSep = OSLastSeparator(sPath);
    if (nSep < 0) {
        // A bare name has no directory part to open, so all file systems are synced instead, which
        // can take much longer.
        sync();
        return true;
    }
    // The caller's text stays untouched: the directory part is copied.
    XCHAR sDir[OS_PATH_UTF8_SIZE];
    if (nSep >= static_cast<XLONG>(OS_PATH_UTF8_SIZE)) return false;
    for (XLONG i = 0; i < nSep; ++i) sDir[i] = sPath[i];
    sDir[nSep] = 0;
    // For "/name" the copied part is empty, so the root is written in explicitly.
    if (nSep == 0) {
        sDir[0] = u'/';
        sDir[1] = 0;
    }
    return SyncDir(sDir);
}

// ---- OSDir ----

bool OSIsPlainRelativeName(const XCHAR* s, bool bOneComponent)
{
    // Reading s[1] is in bounds because s[0] is known not to be the terminator.
    if (s == nullptr || s[0] == 0 || s[1] == u':') return false;  // empty, or with a drive
    XLONG nStart = 0;
    // Each separator or the terminator closes a component, which is then checked. "a/b" passes;
    // "/a", "a//b" and "a/" fail because a component is empty. Both slash kinds separate, on POSIX
    // too.
    for (XLONG i = 0;; ++i) {
        const XCHAR c = s[i];
        if (c == u'/' || c == u'\\' || c == 0) {
            // Empty, or ending in a dot or a space: ".", ".." and the names that other
            // systems read as another one ("auth.orw." as "auth.orw").
            if (i == nStart || s[i - 1] == u'.' || s[i - 1] == u' ') return false;
            if (c == 0) return true;
            if (bOneComponent) return false;
            nStart = i + 1;
        } else if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
}

// Rebuilds a name with "." components dropped and '/' as the separator, then has
// OSIsPlainRelativeName judge the result: "./data/./x.bin" becomes "data/x.bin". A ".." is copied
// over and makes that check fail. On failure sRel, if it has room, is empty.
bool OSClientFileName(const XCHAR* sName, XCHAR* sRel, XLONG nCap, bool bOneComponent)
{
    if (sRel == nullptr || nCap <= 0) return false;
    sRel[0] = 0;
    if (sName == nullptr) return false;
    XLONG n = 0;
    bool bCut = false, bAny = false;
    for (XLONG i = 0, nStart = 0;; ++i) {
        const XCHAR c = sName[i];
        if (c != u'/' && c != u'\\' && c != 0) continue;
        // With bOneComponent any separator refuses the name, even in "./x", although the dot would
        // be dropped.
        if (c != 0 && bOneComponent) return false;
        const bool bDot = i - nStart == 1 && sName[nStart] == u'.';
        if (!bDot) {
            // Components go over as they are ('/' between them); an empty one too, which
            // the check refuses.
            if (bAny) {
                // One unit is always kept back for the terminator. A name that does not fit is
                // refused as a whole, since a shortened one could denote a different file.
                if (n + 1 >= nCap) bCut = true;
                else sRel[n++] = u'/';
            }
            for (XLONG k = nStart; k < i && !bCut; ++k) {
                if (n + 1 >= nCap) bCut = true;
                else sRel[n++] = sName[k];
            }
            bAny = true;
        }
        if (c == 0 || bCut) break;
        nStart = i + 1;
    }
    sRel[n] = 0;
    if (bCut || !OSIsPlainRelativeName(sRel, bOneComponent)) {
        sRel[0] = 0;
        return false;
    }
    return true;
}

OSDir::~OSDir() { Close(); }

void OSDir::Close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool OSDir::Open(const XCHAR* sPath)
{
    Close();
    char sUtf8[OS_PATH_UTF8_SIZE];
    if (sPath == nullptr || !OSPathToUtf8(sPath[0] != 0 ? sPath : u".", sUtf8, sizeof sUtf8)) return false;
    // Links in sPath are followed here, in contrast to the components that OpenBeneath enters.
    do {
        m_fd = ::open(sUtf8, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (m_fd < 0 && Restart(errno));
    if (m_fd < 0) {
        OSLOG(OSLOG_TRACE, u"OSDir::Open() of '%s' error! GetLastError() returned %i.\n", sPath, errno);
        return false;
    }
    return true;
}

// Walks from sBase to the directory that holds the last component of sRel and keeps that directory
// open. For "a/b/f.txt" it enters "a", then "b", and hands "f.txt" back in sLeaf for the caller to
// open, as OSFile::OpenBeneath does through OpenIn.
bool OSDir::OpenBeneath(const XCHAR* sBase, const XCHAR* sRel, XCHAR* sLeaf, XLONG nCap)
{
    Close();
    m_bOwn = false;
    char sUtf8[OS_PATH_UTF8_SIZE];
    const XLONG nSep = sRel != nullptr ? OSLastSeparator(sRel) : -1;
    if (sLeaf != nullptr && nCap > 0) sLeaf[0] = 0;
    // The order matters: a null sRel is refused by the first test before the pointer arithmetic on
    // it, and sBase is opened only after the name has passed.
    if (!OSIsPlainRelativeName(sRel) || sLeaf == nullptr || !OSPathToUtf8(sRel, sUtf8, sizeof sUtf8) ||
        xstrcpy(sLeaf, static_cast<size_t>(nCap), sRel + nSep + 1) < 0 || !Open(sBase))
        return false;
    // Every component is entered from the one before it; O_NOFOLLOW refuses a link (ELOOP),
    // O_DIRECTORY anything that is not a directory. The runtime's own files and directories
    // are refused on the way and at the end.
    int nErr = 0;
    m_bOwn = OSIsOwnDirectory(m_fd);
    char* s = sUtf8;
    while (!m_bOwn) {
        char* e = strchr(s, '/');
        // Cuts the component out in place, so that s is a text of its own for the calls below.
        if (e != nullptr) *e = 0;
        if (OSIsOwnEntry(m_fd, s)) {
            m_bOwn = true;
            break;
        }
        if (e == nullptr) break;  // the leaf: the caller opens it
        int fd = -1;
        do {
            fd = ::openat(m_fd, s, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (fd < 0 && Restart(errno));
        if (fd < 0) {
            nErr = errno;
            break;
        }
        ::close(m_fd);
        // The parent was closed after its child had been opened, so between steps just one
        // directory is held.
        m_fd = fd;
        m_bOwn = OSIsOwnDirectory(m_fd);
        s = e + 1;
    }
    if (m_bOwn) nErr = EACCES;
    if (nErr != 0) {
        OSLOG(OSLOG_TRACE, u"OSDir::OpenBeneath() '%s' in '%s' refused (errno %i).\n", sRel, sBase, nErr);
        Close();
        sLeaf[0] = 0;
        // Logging and Close may have changed errno, so it is set again for a caller that wants the
        // reason.
        errno = nErr;
        return false;
    }
    return true;
}

bool OSDir::Sync()
{
    // Makes entries created or renamed through this handle durable, without opening the directory
    // by path again.
    if (m_fd < 0 || fsync(m_fd) != 0) {
        OSLOG(OSLOG_ERROR, u"OSDir::Sync() error! GetLastError() returned %i.\n", m_fd < 0 ? EBADF : errno);
        return false;
    }
    return true;
}

// ---- Stale temporary files and interrupted calls ----

XLONG OSRemoveStaleTemporaries(const XCHAR* sDir)
{
    char sUtf8[OS_PATH_UTF8_SIZE];
    if (sDir == nullptr || !OSPathToUtf8(sDir[0] != 0 ? sDir : u".", sUtf8, sizeof sUtf8)) return -1;
    int dfd = ::open(sUtf8, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return -1;
    DIR* d = fdopendir(dfd);
    if (d == nullptr) {
        ::close(dfd);
        return -1;
    }
    XLONG nRemoved = 0;
    const uid_t uid = geteuid();
    while (dirent* e = readdir(d)) {
        const char* s = e->d_name;
        // Generated numbers have no leading zero, so "ORV407.TMP" can match while "ORV0407.TMP" is
        // left alone.
        if (strncmp(s, "ORV", 3) != 0 || s[3] < '1' || s[3] > '9') continue;
        unsigned long n = 0;
        int k = 3;
        while (k < 8 && s[k] >= '0' && s[k] <= '9') n = n * 10 + static_cast<unsigned long>(s[k++] - '0');
        // At most five digits were read, so a sixth makes the comparison with ".TMP" fail. Five
        // digits can still exceed the range: 70000 is left alone.
        if (strcmp(s + k, ".TMP") != 0 || n > static_cast<unsigned long>(OS_TEMP_NAMES)) continue;
        struct stat st;
        // Only regular files of the effective user are removed, and links are not followed.
        // Neither age nor use is tested, so call this when no temporary file in the directory is
        // still needed.
        if (fstatat(dfd, s, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid) continue;
        if (unlinkat(dfd, s, 0) == 0) ++nRemoved;
    }
    closedir(d);
    return nRemoved;
}

void OSSetAbandonInterrupted(XBOOL bAbandon) { s_bAbandonInterrupted.store(bAbandon != 0, std::memory_order_relaxed); }

XBOOL OSGetAbandonInterrupted() { return s_bAbandonInterrupted.load(std::memory_order_relaxed) ? 1 : 0; }

// ---- Atomic replacement ----

int OSAtomicReplaceUtf8(const char* sPath, const void* pData, size_t nSize)
{
    if (sPath == nullptr || sPath[0] == 0 || (pData == nullptr && nSize > 0)) return EINVAL;
    size_t nLen = strlen(sPath);
    const char* sSlash = strrchr(sPath, '/');
    size_t nDirLen = sSlash != nullptr ? static_cast<size_t>(sSlash - sPath) : 0;
    const char* sName = sSlash != nullptr ? sSlash + 1 : sPath;
    if (sName[0] == 0) return EISDIR;
    char sTemp[4096];
    char sDir[4096];
    // The additions take 12 bytes: a dot, the ten characters of the suffix and the terminator. The
    // directory part is shorter than the path, so sDir is covered as well.
    if (nLen + 16 >= sizeof sTemp) return ENAMETOOLONG;
    if (sSlash == nullptr)
        strcpy(sDir, ".");
    else if (nDirLen == 0)
        strcpy(sDir, "/");
    else {
        memcpy(sDir, sPath, nDirLen);
        sDir[nDirLen] = 0;
    }
    // ".<name>.tmp<random>" beside the target, created exclusively with mode 0600.
    memcpy(sTemp, sPath, nDirLen + (sSlash != nullptr ? 1 : 0));
    // For "/etc/app.cfg" the directory length is 4 and k is 5, which gives
    // "/etc/.app.cfg.tmpXXXXXX".
    size_t k = nDirLen + (sSlash != nullptr ? 1 : 0);
    sTemp[k++] = '.';
    strcpy(sTemp + k, sName);
    strcat(sTemp, ".tmpXXXXXX");

    struct stat stOld;
    // An existing regular file passes its permission bits on to the replacement; a new file keeps
    // the 0600 of mkostemp. Ownership is not carried over.
    bool bOld = stat(sPath, &stOld) == 0 && S_ISREG(stOld.st_mode);
    int fd = mkostemp(sTemp, O_CLOEXEC);
    if (fd < 0) return errno;
    int nErr = 0;
    if (bOld && (stOld.st_mode & 07777) != 0600 && fchmod(fd, stOld.st_mode & 07777) != 0) nErr = errno;
    const char* p = static_cast<const char*>(pData);
    size_t nDone = 0;
    while (nErr == 0 && nDone < nSize) {
        ssize_t n = ::write(fd, p + nDone, nSize - nDone);
        if (n > 0)
            nDone += static_cast<size_t>(n);
        else if (n == 0)
            nErr = EIO;
        else if (errno != EINTR)
            nErr = errno;
    }
    // The data must be on storage before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    if (nErr == 0 && fsync(fd) != 0) nErr = errno;
    // close runs even after an error, and its own failure counts, because some file systems report
    // a delayed write error only then.
    if (::close(fd) != 0 && nErr == 0) nErr = errno;
    if (nErr == 0 && rename(sTemp, sPath) != 0) nErr = errno;
    if (nErr != 0) {
        // The target has not been changed at this point, so removing the temporary restores the
        // starting state.
        unlink(sTemp);
        return nErr;
    }
    // Makes the rename itself durable. The new contents are already in place, so a failure here
    // does not alter the result.
    int dfd = ::open(sDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

bool OSAtomicReplace(const XCHAR* sPath, const void* pData, XLARGE nSize)
{
    char sUtf8[OS_PATH_UTF8_SIZE];
    // A negative size is refused before the cast to size_t would turn it into a huge one.
    if (nSize < 0 || !OSPathToUtf8(sPath, sUtf8, sizeof sUtf8)) return false;
    int nErr = OSAtomicReplaceUtf8(sUtf8, pData, static_cast<size_t>(nSize));
    if (nErr != 0) {
        OSLOG(OSLOG_ERROR, u"OSAtomicReplace() of '%s' error! errno = %i.\n", sPath, nErr);
        return false;
    }
    return true;
}
