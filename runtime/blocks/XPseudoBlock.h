// Pseudo blocks: block classes the runtime registers but never runs.
//
// Their names, identifiers, descriptors and factories are in the registry so that tools
// can describe a configuration with them; a sequence refuses every class with class flag
// XCF_PASSIVE, so they never reach a running configuration. The module "PSEUDO" holds the
// six pseudo classes below and six of the built-in I/O blocks (InitInOut).
#pragma once

#include "blocks/XBlockClass.h"

// Base of blocks that are never executed: Init, Main and Exit return -105.
class ORV_API XPseudoBlock : public XBlock {
public:
    XPseudoBlock() = default;
    XWORD GetClassFlags() override { return XCF_PASSIVE; }
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};

// Inport: input Port, output value.
class ORV_API BInport : public XBlockClass<BInport, XPseudoBlock> {
public:
    static const _XCR s_BInportRgs;
    static const _XII s_aBInportInInit[];
    static const XSHORT s_nBInportInCount;
    static const _XOI s_aBInportOutInit[];
    static const XSHORT s_nBInportOutCount;
    static const XBlockClassInfo s_ClassInfo;
};

// Outport: inputs value and Port.
class ORV_API BOutport : public XBlockClass<BOutport, XPseudoBlock> {
public:
    static const _XCR s_BOutportRgs;
    static const _XII s_aBOutportInInit[];
    static const XSHORT s_nBOutportInCount;
    static const XBlockClassInfo s_ClassInfo;
};

// From: input GotoTag, output value.
class ORV_API BFrom : public XBlockClass<BFrom, XPseudoBlock> {
public:
    static const _XCR s_BFromRgs;
    static const _XII s_aBFromInInit[];
    static const XSHORT s_nBFromInCount;
    static const _XOI s_aBFromOutInit[];
    static const XSHORT s_nBFromOutCount;
    static const XBlockClassInfo s_ClassInfo;
};

// Goto: inputs value, GotoTag and TagVisibility (default "local").
class ORV_API BGoto : public XBlockClass<BGoto, XPseudoBlock> {
public:
    static const _XCR s_BGotoRgs;
    static const _XII s_aBGotoInInit[];
    static const XSHORT s_nBGotoInCount;
    static const XBlockClassInfo s_ClassInfo;
};

// GotoTagVisibility: input GotoTag.
class ORV_API BGotoTagVisibility : public XBlockClass<BGotoTagVisibility, XPseudoBlock> {
public:
    static const _XCR s_BGotoTagVisibilityRgs;
    static const _XII s_aBGotoTagVisibilityInInit[];
    static const XSHORT s_nBGotoTagVisibilityInCount;
    static const XBlockClassInfo s_ClassInfo;
};

// SubSystem: no pins.
class ORV_API BSubSystem : public XBlockClass<BSubSystem, XPseudoBlock> {
public:
    static const _XCR s_BSubSystemRgs;
    static const XBlockClassInfo s_ClassInfo;
};

extern "C" {

// Registers, each regardless of the others, Inport, Outport, From, Goto, GotoTagVisibility,
// SubSystem, INQUAD, OUTQUAD, INOCT, OUTOCT, INHEXD and OUTHEXD under the module registered
// last: true when none failed. Classes registered stay registered until their module goes.
ORV_API XBOOL InitInOut(GRegistry* pRegistry);
// Does nothing and returns true: the classes leave with their module.
ORV_API XBOOL ExitInOut();

}  // extern "C"
