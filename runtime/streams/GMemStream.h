// Typed big-endian stream on the byte ring of GCycStream.
//
// GMemStream writes and reads numbers, strings, class identifiers, any-values, pin
// variables, array variables and whole objects in the one fixed encoding of the
// configuration file, the users file, the archive read-out and every protocol record:
// big-endian, unpadded, UTF-16 text.
//
// Reading never trusts the stream: every count is checked before it is used, a text is
// allocated only for bytes the stream can deliver, an array header must be consistent
// before it reaches an array variable, and a bad item stores an error (-301 truncated,
// -311 malformed, -208 bad any-value type) that stops the reader. The typed operations
// take no lock; callers hold the side locks around a record (WriteXObj and ReadXObj do).
#pragma once

#include "platform/XTypes.h"
#include "registry/GObject.h"
#include "streams/GCycStream.h"
#include "streams/XAnyVar.h"
#include "streams/XPinVars.h"

struct _XABV;

class ORV_API GMemStream : public GCycStream {
public:
    // As GCycStream: uses pBuffer, or allocates lSize bytes when it is null.
    GMemStream(void* pBuffer, XLONG lSize);
    ~GMemStream() override;

    // ---- Numbers: one value through a pointer; 2, 4 or 8 bytes, or 0 when the ring
    // refused (an error is stored, or the value could not be read in full: the value read
    // is then 0).
    XLONG WriteXS(const XSHORT* p);
    XLONG ReadXS(XSHORT* p);
    XLONG WriteXW(const XWORD* p);
    XLONG ReadXW(XWORD* p);
    XLONG WriteXL(const XLONG* p);
    XLONG ReadXL(XLONG* p);
    XLONG WriteXDW(const XDWORD* p);
    XLONG ReadXDW(XDWORD* p);
    XLONG WriteXF(const XFLOAT* p);
    XLONG ReadXF(XFLOAT* p);
    XLONG WriteXD(const XDOUBLE* p);
    XLONG ReadXD(XDOUBLE* p);
    XLONG WriteXLG(const XLARGE* p);
    XLONG ReadXLG(XLARGE* p);

    // ---- Texts. A short string is an XS count of UTF-16 units (-1 null) and the units;
    // a long string has an XL count. Results are the bytes moved.
    // 2 + 2 x length (a null text counts 2).
    static XLONG GetShortStringSize(const XCHAR* s);
    static XLONG GetLongStringSize(const XCHAR* s);
    // Writes a text (may be null). A text longer than 32767 units cannot be a short
    // string: nothing is written and -217 is stored.
    XLONG WriteShortString(const XCHAR* s);
    XLONG WriteShortStaticString(const XCHAR* s) { return WriteShortString(s); }
    // Reads a text into a new allocstr buffer (*ppText, null for a null string). pnBlock
    // is in/out: a block size above 0 makes the capacity the smallest multiple of it above
    // the length, else the capacity is length + 1; the capacity is stored back (0 when the
    // text is null; at most 32767 is reported). A count the stream cannot deliver stores
    // -301 before anything is allocated. When memory is exhausted the units are skipped
    // and the text stays null. Returns 2 + 2 per unit stored.
    XLONG ReadShortString(XCHAR** ppText, XSHORT* pnBlock = nullptr);
    // Reads a short string that names something (a file, a user, a module) as ReadShortString
    // does, into a new allocstr buffer. A text ends at its first NUL unit, so a name that holds
    // one would name something other than was sent: such a name is read whole but not kept
    // (*ppText null) and *pbNul is set (else cleared); no error is stored. The bytes read.
    XLONG ReadShortName(XCHAR** ppText, bool* pbNul);
    // Reads a text into a caller's buffer of nCapacity units: at most nCapacity - 1 units
    // are stored and terminated, the rest is skipped; a null string gives the empty text.
    // Returns 2 + 2 per unit stored.
    XLONG ReadShortStaticString(XCHAR* pBuffer, XLONG nCapacity);
    XLONG WriteLongString(const XCHAR* s);
    // As ReadShortString with an XL count and a 32-bit block size.
    XLONG ReadLongString(XCHAR** ppText, XLONG* plBlock = nullptr);

    // Skips n bytes; through Return.
    XLONG ReadDummy(XLONG n);

    // ---- Class identifier: 16 bytes, first three parts big-endian, the last 8 as they are.
    XLONG WriteXCLSID(const _XCLSID* p);
    XLONG ReadXCLSID(_XCLSID* p);

    // ---- Any-values and pin variables; through Return.
    // Type word, then the value by type (a Bool's value travels in bit 0x800 of the word,
    // a Reference has none, a String is a short string). Types 0 and 14/15 store -208.
    XLONG WriteXAV(const _XAV* p);
    // Reads into an any-value that holds no text of its own (a String's text is allocated
    // with block size 16; a Reference reads as null).
    XLONG ReadXAV(_XAV* p);
    // XS source block, XS source index, then the value.
    XLONG WriteXIV(const _XIV* p);
    XLONG ReadXIV(_XIV* p);
    XLONG WriteXOV(const _XOV* p) { return WriteXAV(p); }
    XLONG ReadXOV(_XOV* p) { return ReadXAV(p); }
    XLONG WriteXSV(const _XSV* p) { return WriteXAV(p); }
    XLONG ReadXSV(_XSV* p) { return ReadXAV(p); }

    // ---- Array variables.
    // Header (22 bytes): flags, element type word, wTailCnt, element size, rows, then
    // capacity, lHead and lTail counted in elements. Through Return.
    XLONG WriteXARR(const _XABV* p);
    // Reads a header into the array's fields (the data pointer is kept). A header that is
    // not consistent (element size that does not fit the type, negative or oversized
    // capacity, positions outside the data) stores -311 and changes nothing.
    XLONG ReadXARR(_XABV* p);
    // XL element count, then the elements from byte offset lFrom (negative: lTail) to
    // lTo (negative: lHead) around the ring. Through Return.
    XLONG WriteXARRData(const _XABV* p, XLONG lFrom, XLONG lTo);
    // XL element count, then that many elements into the array from byte offset lFrom
    // (negative: lTail). A count beyond the array's capacity stores -311. The third
    // argument is not used. Through Return.
    XLONG ReadXARRData(_XABV* p, XLONG lFrom, XLONG lUnused = 0);
    // The elements alone: lCount bytes from byte offset lOffset around the ring. Through
    // Return; a range that does not fit the array stores -311 (read) or -106 (write).
    XLONG WriteXARRDataPart(const _XABV* p, XLONG lOffset, XLONG lCount);
    XLONG ReadXARRDataPart(_XABV* p, XLONG lOffset, XLONG lCount);

    // ---- Whole objects: XS class reference, then the object's own body.
    // The reference is the used index of the object's class (-1 for no object). Holds the
    // writer side for the whole object. An object whose class has no used index stores
    // -200 and writes nothing, except the top-level object of a configuration
    // (bTopLevel), which is written with the used index of the executive's class record:
    // 0, as the executive is never numbered in a used-class table. An object nested deeper
    // than MAX_OBJECT_DEPTH, which ReadXObj would refuse, stores -311. Returns the bytes
    // through Return, the stored error after a failing body, or -111 when the writer side
    // cannot be taken or releasing it reports failure (an error stored before the body).
    XLONG WriteXObj(GRegistry* pRegistry, GObject* pObj, bool bTopLevel = false);
    // Reads one object into *ppObj (null for the reference -1, and on every failure).
    // Holds the reader side for the whole object and releases it on every path. Objects
    // nested deeper than MAX_OBJECT_DEPTH are a malformed stream (-311). A
    // reference the used-class table does not hold, or any other negative reference, is a
    // malformed stream (-311). Only with bTopLevel (the executive of a configuration) is
    // -200, or a reference the table does not hold, read as the executive, created by the
    // factory that SetExecutiveFactory installed (-200 stored when none is). -100 when the
    // object cannot be created. Returns the bytes through Return or the error.
    XLONG ReadXObj(GRegistry* pRegistry, GObject** ppObj, bool bTopLevel = false);

    // Installs how the executive layer creates an executive for ReadXObj (null removes
    // it); returns the previous factory. Any thread.
    static PFN_NEWINSTANCE SetExecutiveFactory(PFN_NEWINSTANCE pfnNew);

    // Class reference of the executive that readers accept besides any used index >= 0.
    static constexpr XSHORT EXECUTIVE_REFERENCE = -200;
    // Class reference written for the executive of a configuration: the used index its class
    // record holds, which is 0 (it is never numbered in a used-class table).
    static constexpr XSHORT EXECUTIVE_WRITTEN_REFERENCE = 0;
    // Class reference of a missing object.
    static constexpr XSHORT NO_OBJECT_REFERENCE = -1;
    // Deepest nesting of objects inside objects that ReadXObj accepts (-311 beyond), so
    // that a hostile stream cannot exhaust the reader's stack.
    static constexpr XSHORT MAX_OBJECT_DEPTH = 256;

protected:
    // Moves n bytes in pieces the ring can hold at once, so that the channel hooks can
    // send or fetch between pieces. False when the ring refused (error stored).
    bool WriteBytes(const void* p, XLONG n);
    bool ReadBytes(void* p, XLONG n);
    // True when n more bytes can be read: they are in the ring, or the subclass supplies
    // them (OnRdUnderflow asked for at most what the ring holds at once). Otherwise
    // stores -301. Never consumes anything.
    bool CanDeliver(int64_t n);
    // Stores an error for a malformed item and returns it.
    XERROR StoreFormatError(XERROR nError);

private:
    XLONG WriteUnits(const XCHAR* s, XLONG n);
    XLONG ReadTextAlloc(int64_t n, XLONG lBlock, XCHAR** ppText, XLONG* plCap);
    XLONG ReadShortText(XCHAR** ppText, XLONG lBlock, XLONG* plCap);
    bool SkipBytes(int64_t n);
    XLONG WriteDataPart(const _XABV* p, XLONG lOffset, XLONG lCount);
    XLONG ReadDataPart(_XABV* p, XLONG lOffset, XLONG lCount);

    XSHORT m_nObjDepth = 0;    // objects being read inside one another (reader's thread)
    XSHORT m_nWriteDepth = 0;  // objects being written inside one another (writer's thread)
};

extern "C" {

// Start-up step of the stream layer: returns true.
ORV_API XBOOL InitGStream(GRegistry* pRegistry);

}  // extern "C"
