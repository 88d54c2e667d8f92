// The parameter-set file of SGSLP: its reader, its writer and the load and save of one set.
//
// The file is text in ISO 8859-1, two lines per list from list 0 to the highest connected
// list: a names line (one cell per set, the pin's "block:pin" in double quotes, filled on the
// right with blanks up to the column width) and a values line (the numbers, filled on the
// left); cells are separated by "," and lines end with CR LF; an unconnected list has two
// empty lines. The reader accepts LF alone as a line end and blanks around the cells.
//
// Everything here works on the file's bytes in memory and calls back for the pins, so that
// the block decides where the bytes come from and go to, and the parser can be fuzzed alone.
#pragma once

#include <string>

#include "platform/XTypes.h"

// Result codes of the parameter-set operations (the block's own numbering).
enum : int {
    PARSET_OK = 0,
    PARSET_NO_FILE = 2,         // LOAD: the file cannot be opened
    PARSET_NO_CREATE = 3,       // SAVE: the file cannot be written
    PARSET_FORMAT = 4,          // invalid file format
    PARSET_NO_COLUMN = 5,       // the set's column is missing in a line
    PARSET_NAME_DIFFERS = 6,    // the stored pin name differs from the list's item (warning)
    PARSET_EOF = 7,             // unexpected end of file
    PARSET_WRITE = 8,           // writing failed
    PARSET_NO_COLON = 9,        // list item without ":"
    PARSET_BLANK_ITEM = 10,     // list item of blanks only
    PARSET_NO_BACKUP = 11,      // the backup file cannot be made
    PARSET_GET_UNRESOLVED = 12, // GET: the item's pin is not resolved
    PARSET_SET_UNRESOLVED = 13, // SET: the item's pin is not resolved
    PARSET_LOCK = 14,           // the lock of the pin's task was not obtained
    PARSET_READ_ONLY = 15,      // SET: the pin is read-only
    PARSET_BAD_SET = 16,        // the set index is outside 0 .. nps - 1
};

constexpr int kParSetLists = 16;  // lists per block
constexpr int kParSetSets = 16;   // sets per list
constexpr int kParSetCell = 255;  // characters of a field or cell text

// Reads the fields of a file's bytes in order.
class ParSetReader {
public:
    // pData null: a file that could not be opened; every read then meets its end.
    ParSetReader(const char* pData, size_t nSize) : m_p(pData), m_n(pData != nullptr ? nSize : 0) {}
    // The next field into field (at most 255 characters): 0 when a "," ended it (or the end
    // of the file, after some text), -1 when the line end did (a CR before the LF is not part
    // of it), 7 at the end of the file.
    int ReadField(std::u16string& field);
    // Drops the rest of the line with its LF: 0, or 7 when the file ends before a LF.
    int SkipLine();

private:
    const char* m_p;
    size_t m_n;
    size_t m_pos = 0;
};

// A name field passes: blanks, a name without blanks or tabs, then only blanks or tabs.
bool ParSetNameOk(const std::u16string& f);
// The text without its double quotes: 0, or 4 for an empty text or one that ends with a
// quote without beginning with one.
int ParSetStripQuotes(const std::u16string& src, std::u16string& dst);
// A field of white space only (or none).
bool ParSetBlank(const std::u16string& f);
// A value field: white space, then a finite number with nothing after it.
bool ParSetNumber(const std::u16string& f, double* pValue);

// One list of the block as the file operations see it.
struct ParSetList {
    bool bConnected = false;
    bool bSingle = false;                   // one item for every set
    int aLookup[kParSetSets] = {};          // item of set k split: 0, -1, 9 or 10
    std::u16string aName[kParSetSets];      // "block:pin" of set k when aLookup[k] is 0
};

// The pins behind the lists.
class ParSetPins {
public:
    virtual ~ParSetPins() = default;
    // SetParam / GetParam of the block: 0, a positive code, or a negative result (ignored).
    virtual int Set(int ips, int i, double v) = 0;
    virtual int Get(int ips, int i, double* pv) = 0;
    // y_i of the block.
    virtual void Output(int i, double v) = 0;
};

// Loads set ips (0 .. nps - 1) from the file: lists 0 .. nLists - 1 in order, each value
// written through pins. The code that stopped the load, else the lookup code of the last
// connected list when positive, else the first warning (6) or positive lookup code, else 0.
int ParSetLoad(ParSetReader& file, const ParSetList* pLists, int nLists, int ips, ParSetPins& pins);

// Writes the file anew into out: column ips from the pins; the other columns of a single
// list from the backup (when it names the same pin), those of other lists from the pins. The
// code that stopped the save (out then holds what was written up to there), else the first
// warning (6 or 7; 7 also when there is no backup), else 0.
int ParSetSave(ParSetReader& backup, const ParSetList* pLists, int nLists, int nps, int ips, int nDigits,
               int nColWidth, ParSetPins& pins, std::string& out);
