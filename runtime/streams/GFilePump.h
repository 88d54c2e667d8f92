// Whole files through a typed stream of a fixed size, and their atomic replacement.
//
// The configuration file and the users file are read and written through a stream that is
// only as large as the caller asks: the file is pumped into the ring while an object reads,
// and out of it while an object writes, so a file larger than the stream passes through.
// A new version of a file is written beside it and renamed over the old one only once it is
// complete and on storage, so a failed or interrupted write leaves the old file as it was.
// The file stream of the protocol layer can take the pump's place once it exists.
#pragma once

#include "platform/OSFile.h"
#include "platform/XTypes.h"
#include "streams/GMemStream.h"

// A typed stream whose ring is pumped to or from an open file: while reading, a reader that
// runs short refills the ring from the file; while writing, a writer that finds the ring
// full, and every release of the writer side, drains it into the file.
class ORV_API GFilePumpStream : public GMemStream {
public:
    // pBuffer: the ring's memory of lSize bytes (not owned; allocated when null). pFile is
    // open for reading (bWrite false) or writing (bWrite true) and outlives the stream.
    GFilePumpStream(XBYTE* pBuffer, XLONG lSize, OSFile* pFile, bool bWrite);

    bool OnWrOverflow(XLONG lLen) override;
    bool OnWrUnlocked() override;
    bool OnRdUnderflow(XLONG lLen) override;

    // Writes every buffered byte to the file; false (error -310 stored) when the file
    // refused, or when the stream holds an error already.
    bool Drain();
    // Fills the ring's free space from the file until it is full or the file has ended;
    // false (error -309 stored) when the file could not be read.
    bool Fill();
    // True once a read of the file came back short (its end was reached).
    bool AtFileEnd() const { return m_bEnd; }

private:
    OSFile* m_pFile;
    bool m_bWrite;
    bool m_bEnd = false;
};

// A ring's memory: zeroed, and overwritten before it is freed (passwords and private keys
// pass through the users file's ring).
class ORV_API GWipedBuffer {
public:
    explicit GWipedBuffer(XLONG lSize);
    ~GWipedBuffer();
    GWipedBuffer(const GWipedBuffer&) = delete;
    GWipedBuffer& operator=(const GWipedBuffer&) = delete;
    // False when a positive size could not be allocated.
    bool Ok() const { return m_lSize <= 0 || m_p != nullptr; }
    XBYTE* Get() const { return m_p; }

private:
    XLONG m_lSize;
    XBYTE* m_p;
};

// The atomic replacement of one file: Begin creates a temporary file (owner-only) in the
// target's directory, the caller writes File() (open for reading too, so that a caller can
// check what it wrote before the commit), Commit flushes it to storage and puts it in
// the target's place. The temporary file is unnamed (O_TMPFILE) where the file system
// allows it, so a process killed during a save leaves no partial copy behind; elsewhere it
// is an exclusive "ORV<n>.TMP" (the runtime removes stale ones at start). Until Commit
// succeeds the target is untouched; a replacement that is not committed removes its
// temporary file.
class ORV_API GFileReplacement {
public:
    GFileReplacement() = default;
    // Abort when not committed.
    ~GFileReplacement();
    GFileReplacement(const GFileReplacement&) = delete;
    GFileReplacement& operator=(const GFileReplacement&) = delete;

    // False for a null or empty path, a directory part that does not fit, or when the
    // temporary file cannot be created.
    bool Begin(const XCHAR* sPath);
    // The same for the file sRel inside the directory sBase, which the replacement never
    // leaves: the directories of sRel are entered without following links
    // (OSDir::OpenBeneath), and a link in the target's place is replaced, not followed.
    bool BeginBeneath(const XCHAR* sBase, const XCHAR* sRel);
    OSFile* File() { return &m_Temp; }
    // Flushes and closes the temporary file, renames it over the target and syncs the
    // directory; false (temporary file removed, target untouched) on any failure.
    bool Commit();
    // Closes and removes the temporary file.
    void Abort();

private:
    // Creates the temporary file in m_Dir.
    bool Start();

    OSDir m_Dir;                       // the target's directory, held while active
    OSFile m_Temp;
    XCHAR m_sName[OS_PATH_SIZE] = {};  // the target's name in m_Dir
    bool m_bActive = false;
    bool m_bUnnamed = false;  // the temporary file has no name yet
};
