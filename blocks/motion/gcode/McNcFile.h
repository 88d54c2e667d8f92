// The program files of the NC program block: program n is the file named by n in four digits
// (leading zeros) in the block's directory below the data directory. Names resolve as every
// data file of a block does (XDataFileName: no step out, no link followed, none of the
// runtime's own files). Lines are read one at a time with their read position, so a
// subprogram return can reopen its caller behind the calling line.
#pragma once

#include <cstdint>
#include <string>

#include "platform/OSFile.h"
#include "platform/XTypes.h"

enum : int {
    kNcOpenFailed = -307,  // a program file that cannot be named or opened
    kNcSeekFailed = -308,  // a read position that cannot be reached
};

class NcProgramFile {
public:
    // Longest line kept, without its end; a longer one is reported, never split.
    static constexpr size_t kMaxLine = 253;

    // The directory of the program files, relative to the data directory (empty: the data
    // directory itself).
    void SetBaseDir(const std::u16string& dir) { m_dir = dir; }

    // Opens program nPrg at byte position nPos: 0, kNcOpenFailed or kNcSeekFailed. Closes the
    // file open before in any case.
    int Open(int32_t nPrg, int64_t nPos);
    void Close();
    bool IsOpen() const { return m_f.IsOpened(); }
    int32_t Program() const { return m_nPrg; }
    // Position behind the last line read.
    int64_t Pos() const { return m_nPos; }

    // The next line into line (without its end): 1, 0 at the end of the file, or -103 for a
    // line longer than kMaxLine (it is consumed whole; line then holds its start).
    int ReadLine(std::string& line);

private:
    OSFile m_f;
    std::u16string m_dir;
    int32_t m_nPrg = 0;
    int64_t m_nPos = 0;
    char m_buf[4096];
    size_t m_nBuf = 0, m_iBuf = 0;
};
