// The program files of the NC program block: program n is the file named by n in four digits
// (leading zeros) with the extension nc in the block's directory below the data directory. Names resolve as every
// data file of a block does (XDataFileName: no step out, no link followed, none of the
// runtime's own files). Lines are read one at a time with their read position, so a
// subprogram return can reopen its caller behind the calling line; a call reads at most a
// piece of a line, so no line, however long, holds the reader.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "nc/McNcParse.h"
#include "platform/OSFile.h"
#include "platform/XTypes.h"

enum : int {
    kNcOpenFailed = -307,  // a program file that cannot be named or opened
    kNcSeekFailed = -308,  // a read position that cannot be reached
};

class NcProgramFile {
public:
    // Longest line kept, without its end (LF or CR LF); a longer one is reported, never split.
    static constexpr size_t kMaxLine = 253;
    // ReadLine's result for a piece of an over-long line passed over: no line yet.
    static constexpr int kPassedOver = 2;

    // The directory of the program files, relative to the data directory (empty: the data
    // directory itself), or absolute: then it must lie below one of the directories that
    // OrvCore's -N named (g_sNcDirs), and the name below that directory resolves there as a
    // relative one below the data directory (refused otherwise, a drive always).
    void SetBaseDir(const std::u16string& dir) { m_dir = dir; }

    // Opens program nPrg at byte position nPos: 0, kNcOpenFailed or kNcSeekFailed. Closes the
    // file open before in any case.
    int Open(int32_t nPrg, int64_t nPos);
    void Close();
    bool IsOpen() const { return m_f.IsOpened(); }
    // The whole path of the last Open, printable ASCII ('?' for any other character).
    std::string PathText() const;
    int32_t Program() const { return m_nPrg; }
    // Position behind the last line read.
    int64_t Pos() const { return m_nPos; }

    // The next line into line (without its end, LF or CR LF): 1, 0 at the end of the file, or
    // -103 as soon as a line proves longer than kMaxLine (at most its first kMaxLine + 2
    // characters read; line holds its first kMaxLine). The calls after -103 pass over the rest
    // of that line, at most kMaxLine + 2 bytes each (kPassedOver while its end is not reached),
    // and then go on with the next line. One call takes at most 2 * (kMaxLine + 2) bytes.
    int ReadLine(std::string& line);
    // Bytes taken by ReadLine since the object was made (whichever file was open).
    uint64_t BytesRead() const { return m_nRead; }

private:
    OSFile m_f;
    std::u16string m_dir, m_path;
    int32_t m_nPrg = 0;
    int64_t m_nPos = 0;
    char m_buf[4096];
    size_t m_nBuf = 0, m_iBuf = 0;
    bool m_bSkip = false;  // passing over the rest of an over-long line
    uint64_t m_nRead = 0;
};

// The read loop of the NC program block: the program files, the interpreter and the return
// stack of subprogram calls. The block supplies the sinks of the interpreter (records, M codes,
// messages, period) by deriving from it.
class NcReader : public NcParseHost {
public:
    static constexpr size_t kMaxCalls = 182;  // nesting depth of subprogram calls

    NcParser parser{*this};
    NcProgramFile file;

    // A start: the modal state reset and program nMain opened; 0 or the code of the open.
    int Start(const std::u16string& baseDir, int32_t nMain);
    NcReader() { m_calls.reserve(kMaxCalls); }
    // Reads and interprets at most nBudget lines, and stops once nBytes bytes have been read
    // (the line under way is finished: at most 2 * (kMaxLine + 2) bytes more), while bRoom()
    // says the queues take another line: 0, or the code of the line that ended the cycle. The
    // next call goes on where this one stopped. The file is closed at the end of the program
    // file being read and on an error that ends the program (errCode below -99).
    template <class Room>
    int ReadLines(int nBudget, uint64_t nBytes, bool bBlockSkip, Room bRoom)
    {
        const int r = ReadSome(nBudget, nBytes, bBlockSkip, bRoom);
        if (parser.errCode < -99)
            file.Close();
        return r;
    }

    // Depth of the return stack; entry i (0 the oldest) as program number and read position.
    size_t Depth() const { return m_calls.size(); }
    std::pair<int32_t, int64_t> Call(size_t i) const { return m_calls[i]; }

    bool PushReturn(int32_t) override;
    bool PopReturn(int& nOpen) override;
    int OpenProgram(int32_t nPrg) override;

private:
    std::vector<std::pair<int32_t, int64_t>> m_calls;

    // file.Open, and a file that cannot be named or opened reported with its whole path.
    int Open(int32_t nPrg, int64_t nPos);

    template <class Room>
    int ReadSome(int nBudget, uint64_t nBytes, bool bBlockSkip, Room& bRoom)
    {
        std::string line;
        const uint64_t n0 = file.BytesRead();
        for (int n = 0; n < nBudget && file.BytesRead() - n0 < nBytes && file.IsOpen() && parser.errCode > -100 &&
                        bRoom();
             ++n) {
            const int r = file.ReadLine(line);
            if (r == 0) {
                file.Close();
                break;
            }
            if (r == NcProgramFile::kPassedOver)
                continue;
            if (r < 0) {
                Message(kNcMsgError, "G-CODE: Syntax error! NC block too long.\n");
                parser.errCode = r;
                return r;
            }
            const int e = parser.ParseLine(line, bBlockSkip);
            if (e != 0)
                return e;
        }
        return 0;
    }
};
