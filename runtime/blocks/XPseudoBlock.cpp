// Pseudo blocks and the registration of the module "PSEUDO".
#include "blocks/XPseudoBlock.h"

#include "blocks/XIOBlocks.h"

namespace {

// Written as a subtraction because the literal 2147483648 does not fit a 32-bit int, so
// -2147483648 would be the negation of a wider constant.
constexpr XLONG kLongMin = -2147483647 - 1;
constexpr XLONG kLongMax = 2147483647;
const XCHAR kInOut[] = u"INOUT";

// Class identifier {34E2Cxxx-9D41-4E6B-A7C2-5B13E8F06D27}.
constexpr _XCLSID SystemClsid(XDWORD dwData1)
{
    // Just the first 32 bits tell the pseudo classes apart; they run from 0x34E2C3BE (Inport) to
    // 0x34E2C3C3 (SubSystem). A new class needs a value of its own, or two classes would share one
    // identifier.
    return _XCLSID{dwData1, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
}

}  // namespace

// These return an error rather than 0, so a pseudo block that is called by mistake reports failure
// instead of seeming to run.
XSHORT XPseudoBlock::Init(XBYTE) { return XR_NOT_IMPLEMENTED; }
XSHORT XPseudoBlock::Main() { return XR_NOT_IMPLEMENTED; }
XSHORT XPseudoBlock::Exit() { return XR_NOT_IMPLEMENTED; }

// ---- Inport ---------------------------------------------------------------------------------

const _XII BInport::s_aBInportInInit[] = {
    {u"Port", 38268, {XIF_PARAM, XTM_INTEGER, kLongMin, kLongMax, XIVDef(XAVDefLong(0))}},
};
// Counted here because the header declares the table without a bound. A row added to the table
// changes the count by itself.
const XSHORT BInport::s_nBInportInCount = XCountOf(s_aBInportInInit);
// Flags 0 leave out XIF_HOLDABLE, so a client may not hold this output. XAVDef(0) gives it the
// type word that ClearAnyVar leaves behind, so it starts with no value type.
const _XOI BInport::s_aBInportOutInit[] = {
    {u"value", 38269, {0, 0, -XPIN_MAX, XPIN_MAX, XAVDef(0)}},
};
const XSHORT BInport::s_nBInportOutCount = XCountOf(s_aBInportOutInit);
const _XCR BInport::s_BInportRgs = {u"Inport", SystemClsid(0x34E2C3BE), -1, 0, &NewInstance};
// The table and count pairs stand in the order inputs, outputs, states, arrays; a null table with
// count 0 means no pins of that kind.
const XBlockClassInfo BInport::s_ClassInfo = {
    &s_BInportRgs, 37256, kInOut, XCF_PASSIVE, s_aBInportInInit, s_nBInportInCount,
    s_aBInportOutInit, s_nBInportOutCount,
    nullptr, 0, nullptr, 0};

// ---- Outport --------------------------------------------------------------------------------

const _XII BOutport::s_aBOutportInInit[] = {
    {u"value", 38280, {XIF_SIGNAL, XTM_ALL_BUT_STRING, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDef(0))}},
    {u"Port", 38281, {XIF_PARAM, XTM_INTEGER, kLongMin, kLongMax, XIVDef(XAVDefLong(0))}},
};
// In the table above, value must stay ahead of Port: parameters run from the first XIF_PARAM input
// to the last input, so a signal placed after Port would be taken for a parameter.
const XSHORT BOutport::s_nBOutportInCount = XCountOf(s_aBOutportInInit);
const _XCR BOutport::s_BOutportRgs = {u"Outport", SystemClsid(0x34E2C3BF), -1, 0, &NewInstance};
const XBlockClassInfo BOutport::s_ClassInfo = {
    &s_BOutportRgs, 37373, kInOut, XCF_PASSIVE, s_aBOutportInInit, s_nBOutportInCount, nullptr, 0,
    nullptr, 0, nullptr, 0};

// ---- From -----------------------------------------------------------------------------------

const _XII BFrom::s_aBFromInInit[] = {
    {u"GotoTag", 37722,
     {0x0440, XTM_STRING, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDefString(nullptr, 0))}},
};
// 0x0440 contains XIF_PARAM (0x0400) but not XIF_WATCHED (0x0800), so GotoTag is a parameter whose
// change does not call OnParamChange.
const XSHORT BFrom::s_nBFromInCount = XCountOf(s_aBFromInInit);
const _XOI BFrom::s_aBFromOutInit[] = {
    {u"value", 37720, {0, 0, -XPIN_MAX, XPIN_MAX, XAVDef(0)}},
};
const XSHORT BFrom::s_nBFromOutCount = XCountOf(s_aBFromOutInit);
const _XCR BFrom::s_BFromRgs = {u"From", SystemClsid(0x34E2C3C0), -1, 0, &NewInstance};
const XBlockClassInfo BFrom::s_ClassInfo = {
    &s_BFromRgs, 37240, kInOut, XCF_PASSIVE | XCF_TOOLS, s_aBFromInInit, s_nBFromInCount,
    s_aBFromOutInit, s_nBFromOutCount,
    nullptr, 0, nullptr, 0};

// ---- Goto -----------------------------------------------------------------------------------

const _XII BGoto::s_aBGotoInInit[] = {
    {u"value", 37721, {XIF_SIGNAL, XTM_ALL_BUT_STRING, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDef(0))}},
    {u"GotoTag", 37722,
     {0x0430, XTM_STRING, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDefString(nullptr, 0))}},
    {u"TagVisibility", -1864198786,
     {0x0404, XTM_STRING, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDefString(u"local", 6))}},
};
// 0x0404 is XIF_PARAM with XIF_ENUM, the mark for a list of allowed values. The capacity of
// "local" is 6: five characters and the terminator. A default without text has capacity 0.
const XSHORT BGoto::s_nBGotoInCount = XCountOf(s_aBGotoInInit);
const _XCR BGoto::s_BGotoRgs = {u"Goto", SystemClsid(0x34E2C3C1), -1, 0, &NewInstance};
const XBlockClassInfo BGoto::s_ClassInfo = {
    &s_BGotoRgs, 37246, kInOut, XCF_PASSIVE | XCF_TOOLS, s_aBGotoInInit, s_nBGotoInCount, nullptr, 0,
    nullptr, 0, nullptr, 0};

// ---- GotoTagVisibility ----------------------------------------------------------------------

const _XII BGotoTagVisibility::s_aBGotoTagVisibilityInInit[] = {
    {u"GotoTag", 37722,
     {XIF_PARAM, XTM_STRING, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDefString(nullptr, 0))}},
};
const XSHORT BGotoTagVisibility::s_nBGotoTagVisibilityInCount =
    XCountOf(s_aBGotoTagVisibilityInInit);
const _XCR BGotoTagVisibility::s_BGotoTagVisibilityRgs = {
    u"GotoTagVisibility", SystemClsid(0x34E2C3C2), -1, 0, &NewInstance};
const XBlockClassInfo BGotoTagVisibility::s_ClassInfo = {
    &s_BGotoTagVisibilityRgs, 37247, kInOut, XCF_PASSIVE, s_aBGotoTagVisibilityInInit,
    s_nBGotoTagVisibilityInCount,
    nullptr, 0, nullptr, 0, nullptr, 0};

// ---- SubSystem ------------------------------------------------------------------------------

const _XCR BSubSystem::s_BSubSystemRgs = {u"SubSystem", SystemClsid(0x34E2C3C3), -1, 0,
                                          &NewInstance};
const XBlockClassInfo BSubSystem::s_ClassInfo = {
    &s_BSubSystemRgs, 37448, kInOut, XCF_PASSIVE, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};

// ---- Registration ---------------------------------------------------------------------------

XBOOL InitInOut(GRegistry* pRegistry)
{
    using PFN_REGISTER = XSHORT (*)(GRegistry*);
    // The I/O block classes at the end come from XIOBlocks.h. A class without an entry here is not
    // registered by this function.
    static constexpr PFN_REGISTER kClasses[] = {
        &BInport::RegisterClassW,  &BOutport::RegisterClassW,
        &BFrom::RegisterClassW,    &BGoto::RegisterClassW,
        &BGotoTagVisibility::RegisterClassW, &BSubSystem::RegisterClassW,
        &BInQuad::RegisterClassW,  &BOutQuad::RegisterClassW,
        &BInOct::RegisterClassW,   &BOutOct::RegisterClassW,
        &BInHexD::RegisterClassW,  &BOutHexD::RegisterClassW,
    };
    bool bOk = true;
    for (PFN_REGISTER pfn : kClasses) {
        // A negative result counts as failure. The loop goes on regardless: if the third class
        // fails, the other nine are still tried and the function returns 0.
        if (pfn(pRegistry) < 0)
            bOk = false;
    }
    return bOk ? 1 : 0;
}

XBOOL ExitInOut() { return 1; }
