// Files, directories and libraries of the platform layer.
//
// Paths are UTF-16 texts that accept both '\' and '/' as separators; the operating
// system gets them as UTF-8 with '/'. Paths this layer produces use '/'. Every call
// reports failure as false (or -1 for sizes) and prints the platform's error number;
// nothing throws.
#pragma once

#include "platform/XTypes.h"

// Capacity of an OSFile path in UTF-16 units, terminator included.
constexpr XLONG OS_PATH_SIZE = 256;
// Capacity of an OSDirInfo name in UTF-16 units, terminator included.
constexpr XLONG OS_DIR_NAME_SIZE = 260;

// Access of an opened file.
typedef XLONG OSFileReadWriteMode;
constexpr OSFileReadWriteMode OS_FILE_READ = 0;
constexpr OSFileReadWriteMode OS_FILE_WRITE = 1;
constexpr OSFileReadWriteMode OS_FILE_READWRITE = 2;

// What opening does with a missing or existing file.
typedef XLONG OSFileOpenMode;
constexpr OSFileOpenMode OS_CREATE_ALWAYS = 0;         // create; an existing file is replaced
constexpr OSFileOpenMode OS_CREATE_NEW = 1;            // create; fails when the file exists
constexpr OSFileOpenMode OS_OPEN_ALWAYS = 2;           // open; created when missing
constexpr OSFileOpenMode OS_OPEN_EXISTING = 3;         // open; fails when missing
constexpr OSFileOpenMode OS_OPEN_TRUNCATE = 4;         // open; created when missing; truncated
constexpr OSFileOpenMode OS_TRUNCATE_EXISTING = 5;     // open and truncate; fails when missing
constexpr OSFileOpenMode OS_OPEN_APPEND = 6;           // open; created when missing; at the end
constexpr OSFileOpenMode OS_OPEN_APPEND_EXISTING = 7;  // open; fails when missing; at the end

// Origin of a seek.
typedef XLONG OSFileSeekMode;
constexpr OSFileSeekMode OS_SEEK_BEGIN = 0;
constexpr OSFileSeekMode OS_SEEK_CURRENT = 1;
constexpr OSFileSeekMode OS_SEEK_END = 2;

// A directory held open: names inside it are resolved from it, never again from a path
// that could change meanwhile.
class ORV_API OSDir {
public:
    OSDir() = default;
    ~OSDir();
    OSDir(const OSDir&) = delete;
    OSDir& operator=(const OSDir&) = delete;

    // Opens the directory at sPath ("" is the current directory).
    bool Open(const XCHAR* sPath);
    // Opens the directory that holds sRel inside the directory sBase: the resolution of
    // every name a client gives (HMI transfers, data files of blocks). sRel must be a plain
    // relative name (OSIsPlainRelativeName); every directory component of it is entered
    // without following a symbolic link, so the directory held never lies outside sBase. The
    // last component goes to sLeaf (nCap units). False, and nothing held, for a name that is
    // not plain, a component that is missing, not a directory or a link, and when sBase, a
    // component or the leaf is one of the runtime's own files or directories
    // (OSIsOwnFileBeneath; RefusedOwn is true then).
    bool OpenBeneath(const XCHAR* sBase, const XCHAR* sRel, XCHAR* sLeaf, XLONG nCap);
    // True when the last OpenBeneath refused a runtime's own file or directory.
    bool RefusedOwn() const { return m_bOwn; }
    void Close();
    // Flushes the directory's entries to storage.
    bool Sync();
    bool IsOpen() const { return m_fd >= 0; }
    // Platform descriptor, -1 while closed.
    int GetHandle() const { return m_fd; }

private:
    int m_fd = -1;
    bool m_bOwn = false;
};

// A file named by a path, with positioned reads and writes and name operations.
// One thread at a time uses an object.
class ORV_API OSFile {
public:
    OSFile();
    explicit OSFile(const XCHAR* sPath);
    // Closes the file when open.
    virtual ~OSFile();
    OSFile(const OSFile&) = delete;
    OSFile& operator=(const OSFile&) = delete;

    // Opens the file at the stored path (an open file is closed first); true when open.
    virtual bool Open(OSFileReadWriteMode nRW, OSFileOpenMode nMode);
    // Creates a file "ORV<n>.TMP" that did not exist before in sDir, exclusively and
    // readable by its owner only, and stores its path; with bOpen it stays open with
    // the access nRW.
    virtual bool CreateTemporary(const XCHAR* sDir, OSFileReadWriteMode nRW, bool bOpen);
    // The same in the platform's temporary directory ($TMPDIR, else /tmp).
    virtual bool CreateTemporary(OSFileReadWriteMode nRW, bool bOpen);
    // Opens an unnamed file in sDir for reading and writing (O_TMPFILE, owner-only):
    // nothing of it is visible in the directory until PublishAs, and a crash before that
    // leaves nothing behind. False when the file system cannot create one; the object has
    // no path then.
    bool CreateUnnamed(const XCHAR* sDir);
    // Gives the open unnamed file the path sNewPath, replacing a file there in one step:
    // linked under a fresh "ORV<n>.TMP" in sDir (the directory of sNewPath), then renamed.
    // The file stays open; its path becomes sNewPath.
    bool PublishAs(const XCHAR* sDir, const XCHAR* sNewPath);
    // The same three in a held directory: the path stored is the name inside it, and a link
    // in the target's place is replaced, never followed.
    bool CreateTemporary(const OSDir& dir, OSFileReadWriteMode nRW, bool bOpen);
    bool CreateUnnamed(const OSDir& dir);
    bool PublishAs(const OSDir& dir, const XCHAR* sName);
    // Deletes the file of the stored name in dir, and renames it there to sName.
    bool Delete(const OSDir& dir);
    bool RenameTo(const OSDir& dir, const XCHAR* sName);
    // Opens the entry sName of dir as Open does, never following a link there: a link, a
    // directory, anything else but a regular file, and a regular file with more than one
    // link (a hard link, whose other names may lie anywhere on its file system) are refused,
    // a truncating mode leaving such a file as it was. The path becomes sName.
    bool OpenIn(const OSDir& dir, const XCHAR* sName, OSFileReadWriteMode nRW, OSFileOpenMode nMode);
    // Opens sRel inside the directory sBase so that it cannot leave it: OSDir::OpenBeneath,
    // then OpenIn.
    bool OpenBeneath(const XCHAR* sBase, const XCHAR* sRel, OSFileReadWriteMode nRW, OSFileOpenMode nMode);
    // Closes the file when open.
    virtual void Close();
    // Writes nSize bytes; the count written goes through pnWritten when given.
    virtual bool Write(const void* pData, XLONG nSize, XLONG* pnWritten);
    // Reads up to nSize bytes (fewer only at the end of the file); the count read goes
    // through pnRead when given.
    virtual bool Read(void* pData, XLONG nSize, XLONG* pnRead);
    // Writes the platform's buffers of the file to storage.
    virtual bool Flush();
    // Moves the position; the new position (-1 on failure) goes through pnPos when given.
    virtual bool Seek(XLARGE nOffset, XLARGE* pnPos, OSFileSeekMode nMode);
    // Size of the file, -1 when closed or on failure.
    virtual XLARGE GetFileSize();

    // Sets the path and opens it.
    bool Open(const XCHAR* sPath, OSFileReadWriteMode nRW, OSFileOpenMode nMode);
    // Copies a path; false (and an empty path) when it does not fit 255 units.
    bool SetPathName(const XCHAR* sPath);
    const XCHAR* GetPathName() const { return m_sPath; }
    bool IsOpened() const { return m_hFile >= 0; }

    // Deletes the file at the path.
    bool Delete();
    // True when the path names a file that can be opened for reading.
    bool Exists();
    // Moves the file to sNewPath, replacing a file there in one step; the object keeps
    // its old path.
    bool RenameTo(const XCHAR* sNewPath);

    // Copy the path, its directory part (before the last separator; empty when there is
    // none) or its name part into sBuf of nCap units; false when the result does not fit.
    bool GetFullPath(XCHAR* sBuf, XLONG nCap);
    bool GetDir(XCHAR* sBuf, XLONG nCap);
    bool GetName(XCHAR* sBuf, XLONG nCap);

    // The separator of produced paths: "/".
    static const XCHAR* PathSeparator();
    static XCHAR PathSeparatorChar();

    // Writes a character as text: a line feed as CR LF, any other character in the
    // single-byte code page (Windows-1252; "_" for a character it lacks).
    bool PutChar(XCHAR c);
    // Reads one text character (a CR is skipped); -1 at the end of the file or on error.
    XLONG GetChar();

    // Platform file descriptor, -1 while closed.
    int GetHandle() const { return m_hFile; }

protected:
    XCHAR m_sPath[OS_PATH_SIZE];
    int m_hFile;

private:
    // Temporary and unnamed files relative to a directory descriptor (AT_FDCWD for paths):
    // sBase is the directory's path with a separator at its end, or empty.
    bool CreateTemporaryAt(int hDir, const XCHAR* sBase, OSFileReadWriteMode nRW, bool bOpen);
    bool CreateUnnamedAt(int hDir, const char* sDir);
    bool PublishAt(int hDir, const XCHAR* sBase, const XCHAR* sNewPath);
};

// A directory listing and the static directory operations.
class ORV_API OSDirInfo {
public:
    // Attribute bits of an entry.
    static constexpr XDWORD ATTR_READONLY = 0x1;
    static constexpr XDWORD ATTR_HIDDEN = 0x2;
    static constexpr XDWORD ATTR_DIRECTORY = 0x10;
    static constexpr XDWORD ATTR_ARCHIVE = 0x20;
    static constexpr XDWORD ATTR_NORMAL = 0x80;
    static constexpr XDWORD ATTR_SYMLINK = 0x400;

    OSDirInfo();
    // Closes a running listing.
    ~OSDirInfo();
    OSDirInfo(const OSDirInfo&) = delete;
    OSDirInfo& operator=(const OSDirInfo&) = delete;

    // Reads the attributes, times and size of a directory (its first 259 units count)
    // and keeps its path for First; false when the path does not exist.
    bool Open(const XCHAR* sPath);
    // Starts the listing of the directory given to Open and loads the first entry ("."
    // and ".." are not listed); false when there is none or on failure.
    bool First();
    // Loads the next entry; false at the end or when no listing runs.
    bool Next();
    // Ends the listing.
    void Close();

    bool IsFile() const { return (m_dwAttributes & ATTR_DIRECTORY) == 0; }
    bool IsDirectory() const { return (m_dwAttributes & ATTR_DIRECTORY) != 0; }
    bool IsReadOnly() const { return (m_dwAttributes & ATTR_READONLY) != 0; }
    bool IsHidden() const { return (m_dwAttributes & ATTR_HIDDEN) != 0; }
    bool IsSymLink() const { return (m_dwAttributes & ATTR_SYMLINK) != 0; }
    const XCHAR* GetName() const { return m_sName; }
    // Low 32 bits of the entry's size.
    XDWORD GetSize() const { return m_dwSizeLow; }
    XDWORD GetAttributes() const { return m_dwAttributes; }
    // Last write time in 100-ns units since 1601-01-01 UTC.
    XLARGE GetLastWriteTime() const { return m_nLastWriteTime; }

    // Creates a directory; an existing directory is accepted when bAcceptExisting.
    static bool MakeDir(const XCHAR* sPath, bool bAcceptExisting);
    // Removes an empty directory, or with bRecursive its whole contents and (unless
    // bKeep) itself. Symbolic links are removed, never followed.
    static bool RemoveDir(const XCHAR* sPath, bool bRecursive, bool bKeep);
    // Flushes a directory's entries to storage.
    static bool SyncDir(const XCHAR* sPath);
    // Flushes the directory that contains sPath (all file systems when sPath has no
    // separator).
    static bool SyncParentDir(const XCHAR* sPath);

private:
    bool LoadEntry();

    void* m_hSearch;  // running listing (DIR*), null while none runs
    XDWORD m_dwAttributes;
    XLARGE m_nCreationTime;
    XLARGE m_nLastAccessTime;
    XLARGE m_nLastWriteTime;
    XDWORD m_dwSizeHigh;
    XDWORD m_dwSizeLow;
    XDWORD m_dwObjectId;
    XCHAR m_sName[OS_DIR_NAME_SIZE];
};

extern "C" {

// Replaces the file at sPath by nSize bytes so that a crash or power cut leaves either
// the old or the new contents: writes a temporary file in the same directory, flushes
// it to storage, renames it over the old file and flushes the directory. A new file is
// readable by its owner only; a replaced one keeps its permissions.
ORV_API bool OSAtomicReplace(const XCHAR* sPath, const void* pData, XLARGE nSize);

// Removes the runtime's stale temporary files from sDir: regular files named "ORV<n>.TMP"
// (n 1..65535 without leading zeros) that belong to the process's user; links and other
// names are left alone. Called at start, before anything of this process writes there.
// The count removed, or -1 when the directory cannot be read.
ORV_API XLONG OSRemoveStaleTemporaries(const XCHAR* sDir);

// Once set, a file call of the platform layer (open, read, write, settings lock) that a
// signal interrupts fails with EINTR instead of being restarted. The runtime executable
// sets it when a stop signal arrives during its start-up, so that an open or read that
// blocks (a FIFO, a hung file system, a held lock) ends; it clears it again afterwards.
ORV_API void OSSetAbandonInterrupted(XBOOL bAbandon);
ORV_API XBOOL OSGetAbandonInterrupted();

// Loads a shared library (dlopen, RTLD_NOW | RTLD_LOCAL; nFlags has no effect) and
// returns its handle, or null; *pnError receives 0 or a non-zero error number.
ORV_API void* OSLoadLibrary(const XCHAR* sFileName, XDWORD nFlags, XLONG* pnError);
// Unloads a library; true when the platform released it.
ORV_API bool OSFreeLibrary(void* hLib);
// Address of an exported function of a library, or null.
ORV_API void* OSGetProcAddress(void* hLib, const XCHAR* sName);

// Memory for long-lived blocks (null when there is none) and its release.
ORV_API void* newPerm(XDWORD nSize);
ORV_API void deletePerm(void* p);

}  // extern "C"

// The one rule for a name that a client gives for a file inside a directory (HMI transfers,
// data files of blocks, NC programs): relative, made of plain components ('/' or '\' between
// them), none empty or ending in a dot or a space (so neither "." nor ".."), no control
// character and no DEL (0x7F), and no drive (a second character ':'); with bOneComponent a
// single component. Such a name cannot leave the directory it is resolved in by itself;
// OSDir::OpenBeneath keeps links from leading it out.
ORV_API bool OSIsPlainRelativeName(const XCHAR* sName, bool bOneComponent = false);
// A client's name as it is resolved: '\' turned into '/' and "." components dropped, into
// sRel (nCap units); true when the result passes OSIsPlainRelativeName and fits, else false
// and sRel empty. Every client-named file goes through it.
ORV_API bool OSClientFileName(const XCHAR* sName, XCHAR* sRel, XLONG nCap, bool bOneComponent = false);

// The runtime's own files, which no name a client gives reaches, neither to read nor to write:
// - the files at the registered paths (OSAddOwnPath: the users file, the configuration file
//   and the executable), matched by directory and name, and when they exist also as files
//   (a hard link to one is refused too);
// - the log file, at the path its name resolves to now;
// - the settings store's directory: it is never entered, nor used as the base;
// - by name in any directory (ASCII case ignored): configurations (*.orv), users files
//   (*.orw), archive files (*.ora), shared libraries (*.so: the runtime library and its
//   plug-ins), the launcher OrvInit and its script OrvInit.sh, the WinCon driver's logs
//   (WcnWDlog.txt, WcnWD~lo.txt), and the runtime's temporary files ("ORV<n>.TMP", and
//   ".<name>.tmp" with six characters after it for an own <name>).
// OSIsOwnFileBeneath: true when OSDir::OpenBeneath refuses sRel inside sBase because a
// component of it or its leaf is one of them.
ORV_API bool OSIsOwnFileBeneath(const XCHAR* sBase, const XCHAR* sRel);
// Registers a path buffer of the runtime (read at every check, so it may change; the
// buffer outlives the process's use of files). At most eight.
ORV_API void OSAddOwnPath(const XCHAR* psPath);

struct _OSDT;

// File times and sizes, each for a path and for an open file. Times are UTC.

// Last write time of a file into *pdt, to the millisecond (dwNanoSec = ms * 1,000,000).
ORV_API bool OSGetFileTime(const XCHAR* sPath, _OSDT* pdt);
ORV_API bool OSGetFileTime(const OSFile& file, _OSDT* pdt);
// Sets the last access and last write times of a file (creation times do not exist
// here) to the date and time of *pdt, its nanoseconds rounded to milliseconds; false
// for a date or time that does not exist, 1000 ms included.
ORV_API bool OSSetFileTime(const XCHAR* sPath, const _OSDT* pdt);
ORV_API bool OSSetFileTime(const OSFile& file, const _OSDT* pdt);
// Size of a file (low 32 bits) into *pnSize; false when it cannot be read.
ORV_API bool OSGetFileSize(const XCHAR* sPath, XLONG* pnSize);
ORV_API bool OSGetFileSize(const OSFile& file, XLONG* pnSize);
