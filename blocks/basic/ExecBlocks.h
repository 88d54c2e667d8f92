// Executive-structure pseudo-blocks: the blocks with which tools draw a configuration's
// executive (executive, modules, drivers, archives, tasks, loop breaks, simulation sleep).
//
// They carry pins, defaults and help ids only. The runtime never runs them (class flag
// XCF_PASSIVE: a sequence refuses them, and Init, Main and Exit are those of XPseudoBlock,
// -105); the configuration compiler turns the drawing into the executive's own objects.
// The chain outputs are Long values that only carry the drawn connections.
#pragma once

#include "blocks/XBlockClass.h"
#include "blocks/XPseudoBlock.h"

// EXEC: the real-time executive of a configuration (base tick, four levels) and the
// anchors of its chains of modules, drivers, archives and tasks.
class EXEC : public XBlockClass<EXEC, XPseudoBlock> {
public:
    static const _XCR s_EXECRgs;
    static const XWORD s_wEXECFlags;
    static const XLONG s_lEXECHelp;
    static const _XII s_aEXECInInit[];
    static const XSHORT s_nEXECInCount;
    static const _XOI s_aEXECOutInit[];
    static const XSHORT s_nEXECOutCount;
    static const XBlockClassInfo s_ClassInfo;
};

// MODULE: an extension module that the configuration needs.
class MODULE : public XBlockClass<MODULE, XPseudoBlock> {
public:
    static const _XCR s_MODULERgs;
    static const XWORD s_wMODULEFlags;
    static const XLONG s_lMODULEHelp;
    static const _XII s_aMODULEInInit[];
    static const XSHORT s_nMODULEInCount;
    static const _XOI s_aMODULEOutInit[];
    static const XSHORT s_nMODULEOutCount;
    static const XBlockClassInfo s_ClassInfo;
};

// IODRV: an input/output driver.
class IODRV : public XBlockClass<IODRV, XPseudoBlock> {
public:
    static const _XCR s_IODRVRgs;
    static const XWORD s_wIODRVFlags;
    static const XLONG s_lIODRVHelp;
    static const _XII s_aIODRVInInit[];
    static const XSHORT s_nIODRVInCount;
    static const _XOI s_aIODRVOutInit[];
    static const XSHORT s_nIODRVOutCount;
    static const XBlockClassInfo s_ClassInfo;
};

// TIODRV: an input/output driver whose own tasks it triggers.
class TIODRV : public XBlockClass<TIODRV, XPseudoBlock> {
public:
    static const _XCR s_TIODRVRgs;
    static const XWORD s_wTIODRVFlags;
    static const XLONG s_lTIODRVHelp;
    static const _XII s_aTIODRVInInit[];
    static const XSHORT s_nTIODRVInCount;
    static const _XOI s_aTIODRVOutInit[];
    static const XSHORT s_nTIODRVOutCount;
    static const XBlockClassInfo s_ClassInfo;
};

// ARC: an archive.
class ARC : public XBlockClass<ARC, XPseudoBlock> {
public:
    static const _XCR s_ARCRgs;
    static const XWORD s_wARCFlags;
    static const XLONG s_lARCHelp;
    static const _XII s_aARCInInit[];
    static const XSHORT s_nARCInCount;
    static const _XOI s_aARCOutInit[];
    static const XSHORT s_nARCOutCount;
    static const XBlockClassInfo s_ClassInfo;
};

// QTASK: the quick task.
class QTASK : public XBlockClass<QTASK, XPseudoBlock> {
public:
    static const _XCR s_QTASKRgs;
    static const XWORD s_wQTASKFlags;
    static const XLONG s_lQTASKHelp;
    static const _XII s_aQTASKInInit[];
    static const XSHORT s_nQTASKInCount;
    static const XBlockClassInfo s_ClassInfo;
};

// TASK: a standard task of a level.
class TASK : public XBlockClass<TASK, XPseudoBlock> {
public:
    static const _XCR s_TASKRgs;
    static const XWORD s_wTASKFlags;
    static const XLONG s_lTASKHelp;
    static const _XII s_aTASKInInit[];
    static const XSHORT s_nTASKInCount;
    static const _XOI s_aTASKOutInit[];
    static const XSHORT s_nTASKOutCount;
    static const XBlockClassInfo s_ClassInfo;
};

// IOTASK: a task triggered by its driver.
class IOTASK : public XBlockClass<IOTASK, XPseudoBlock> {
public:
    static const _XCR s_IOTASKRgs;
    static const XWORD s_wIOTASKFlags;
    static const XLONG s_lIOTASKHelp;
    static const _XII s_aIOTASKInInit[];
    static const XSHORT s_nIOTASKInCount;
    static const _XOI s_aIOTASKOutInit[];
    static const XSHORT s_nIOTASKOutCount;
    static const XBlockClassInfo s_ClassInfo;
};

// LPBRK: breaks an algebraic loop of the drawing.
class LPBRK : public XBlockClass<LPBRK, XPseudoBlock> {
public:
    static const _XCR s_LPBRKRgs;
    static const XWORD s_wLPBRKFlags;
    static const XLONG s_lLPBRKHelp;
    static const _XII s_aLPBRKInInit[];
    static const XSHORT s_nLPBRKInCount;
    static const _XOI s_aLPBRKOutInit[];
    static const XSHORT s_nLPBRKOutCount;
    static const XBlockClassInfo s_ClassInfo;
};

// SLEEP: the sleep time of a simulation.
class SLEEP : public XBlockClass<SLEEP, XPseudoBlock> {
public:
    static const _XCR s_SLEEPRgs;
    static const XWORD s_wSLEEPFlags;
    static const XLONG s_lSLEEPHelp;
    static const _XII s_aSLEEPInInit[];
    static const XSHORT s_nSLEEPInCount;
    static const XBlockClassInfo s_ClassInfo;
};
