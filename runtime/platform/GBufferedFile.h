// GBufferedFile: an OSFile with one 4096-byte buffer that serves either writes or reads,
// so that many small transfers cost few platform calls, and an opening operation that
// searches a list of directories and adds a default extension.
//
// Write state: the buffer holds pending bytes; the platform position is the buffer's
// base. Read state: the buffer holds bytes read ahead; the platform position is base +
// fill. Transfers of 2048 bytes and more bypass the buffer. One thread at a time.
#pragma once

#include "platform/OSFile.h"

class ORV_API GBufferedFile : public OSFile {
public:
    static constexpr XLONG BUFFER_SIZE = 4096;
    static constexpr XLONG DIRECT_SIZE = 2048;  // transfers of this size and more bypass the buffer

    GBufferedFile();
    // Closes the file, writing pending bytes.
    ~GBufferedFile() override;

    using OSFile::Open;
    // Opens as OSFile::Open with an empty buffer and no cached size.
    bool Open(OSFileReadWriteMode nRW, OSFileOpenMode nMode) override;
    // Opens sName (one leading separator dropped, sDefExt appended when the name has no
    // '.') in the first directory of the ';'-separated sSearchList where it opens, or as
    // given when there is no list. *ppsFound receives a newstr copy of the path opened
    // (freed with deletestr). Paths longer than 255 units are not tried.
    bool OpenEx(const XCHAR* sSearchList, const XCHAR* sName, const XCHAR* sDefExt, OSFileReadWriteMode nRW,
                OSFileOpenMode nMode, XCHAR** ppsFound);
    // Writes pending bytes, closes the file and empties the buffer.
    void Close() override;
    // Writes through the buffer; a write after reads lands at the logical position.
    bool Write(const void* pData, XLONG nSize, XLONG* pnWritten) override;
    // Reads through the buffer; a short read at the end of the file returns true only
    // when pnRead is given.
    bool Read(void* pData, XLONG nSize, XLONG* pnRead) override;
    // Writes pending bytes and flushes the platform file (true at once in read state).
    bool Flush() override;
    // Moves the logical position; a target inside the read buffer costs no platform call.
    bool Seek(XLARGE nOffset, XLARGE* pnPos, OSFileSeekMode nMode) override;
    // Size asked from the platform once and kept until the next Open.
    XLARGE GetFileSize() override;

private:
    // Writes the pending bytes of the write state; on failure keeps those not written.
    bool WritePending();

    XLONG m_nBufPos;   // write state: pending bytes; read state: offset of the next unread byte
    XLONG m_nBufFill;  // read state: valid bytes in the buffer; 0 in write state
    XBYTE m_aBuffer[BUFFER_SIZE];
    XLARGE m_nFileSize;  // cached size, -1 until asked
    XLARGE m_nBufBase;   // file position of the buffer's first byte
};
