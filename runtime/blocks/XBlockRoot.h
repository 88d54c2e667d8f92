// Root of everything a sequence can hold: class identifier, name and owning sequence.
//
// XBlockRoot adds virtual slots 7 to 15 to XRTObject: the block path, the period and tick
// factor of the owning task, the pure block cycle (OnParamChange, Init, Main, Exit) and two
// queries for tools. Its stream form is the RT flags (XW), the class identifier (XCLSID)
// and the name (short string); pin values are stored by the sequence.
//
// The owning sequence is kept as its block container (XBlockCont, the sequence's base); the
// sequence layer casts it to its own class where it needs more.
#pragma once

#include "blocks/XRTObject.h"
#include "platform/XTypes.h"

class XBlock;
class XBlockCont;
class XExecutive;
struct _BSI;  // symbol item of a block's drawing (tools only)

// Services of the sequence and executive layers that the block layer asks for. The layer
// above installs them at start-up (XSetSeqHooks); until then the defaults answer "none".
struct XSeqHooks {
    // Index of a sequence's first own input that is a parameter (its own input count minus
    // its parameter count); -1 when it has none.
    XSHORT (*pfnSeqParFirst)(XBlock* pSeq);
    // The executive of a task; null when none.
    XExecutive* (*pfnTaskExec)(XBlockCont* pTask);
};

class ORV_API XBlockRoot : public XRTObject {
public:
    // Zero identifier, no name, no owner.
    XBlockRoot();
    // Frees the name.
    ~XBlockRoot() override;

    XLONG XSave(GMemStream* pStream) override;
    // Reads RT flags, identifier and name; the name replaces the old one.
    XLONG XLoad(GMemStream* pStream) override;

    // Slot 7: the dotted path of the object from its task down ("Task1.Sub.GAIN1") into buf
    // (size characters, always terminated when size > 0). When it does not fit, buf holds
    // its last size - 1 characters and the result is false. The root ignores pin.
    virtual XBOOL GetBlockPath(XCHAR* buf, XSHORT size, XSHORT pin);
    // Slot 8: period in seconds of the owning task (0 when there is none).
    virtual double GetPeriod();
    // Slot 9: tick factor of the owning task (0 when there is none).
    virtual XDWORD GetTickFactor();
    // Slots 10 to 13: the block cycle (see XBlock).
    virtual XSHORT OnParamChange() = 0;
    virtual XSHORT Init(XBYTE bWarm) = 0;
    virtual XSHORT Main() = 0;
    virtual XSHORT Exit() = 0;
    // Slot 14: drawing size for tools: 100 x 100.
    virtual void GetOrigBlockSize(XSHORT* pnWidth, XSHORT* pnHeight);
    // Slot 15: symbol items for tools: none (count 0, null).
    virtual const _BSI* GetSymbolItemArr(XSHORT* pnCount);

    const XCHAR* GetBlockName() const { return m_pszName; }
    // Replaces the name with a copy (null clears it); false when the copy fails (the name
    // is then null).
    XBOOL SetBlockName(const XCHAR* pszName);
    XBlockCont* GetOwnerSeq() const { return m_pOwnerSeq; }
    void SetOwnerSeq(XBlockCont* pSeq) { m_pOwnerSeq = pSeq; }
    const _XCLSID* GetXBlkid() const { return &m_Clsid; }
    void SetXBlkid(const _XCLSID* pClsid) { m_Clsid = *pClsid; }
    // The task (executable sequence) whose variable memory holds the block's sequence: the
    // nearest owner with class flag XCF_EXECUTABLE; null when there is none.
    XBlockCont* GetOwnerTask() const;
    // The executive of the owning task; null when there is none.
    XExecutive* GetOwnerExec() const;

    // Path of the object alone (no pin), as slot 7 with pin -1 of the root.
    XBOOL GetRootPath(XCHAR* buf, XSHORT size);

private:
    _XCLSID m_Clsid;          // class identifier, carried unchanged through configurations
    XCHAR* m_pszName;         // owned
    XBlockCont* m_pOwnerSeq;  // set by the sequence that holds the block
};

extern "C" {

// Installs the sequence layer's services (null restores the defaults). Call at start-up,
// before any block runs.
ORV_API void XSetSeqHooks(const XSeqHooks* pHooks);

}  // extern "C"

// The installed services (never null).
const XSeqHooks* XGetSeqHooks();
