// Executive-structure pseudo-blocks: class constants.
#include "ExecBlocks.h"

#include "BasicLib.h"
#include "common/XLibPins.h"


// ---- EXEC -----------------------------------------------------------------------------------

const XWORD EXEC::s_wEXECFlags = XCF_PASSIVE;
const XLONG EXEC::s_lEXECHelp = 37235;

const _XII EXEC::s_aEXECInInit[] = {
    XInPin(u"target", XIF_PARAM | XIF_ENUM, XTM_STRING, XAVDefText(u"PC - Windows")),
    XInPin(u"tick", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.05)),
    XInPinR(u"ntick0", XIF_PARAM, XTM_INTEGER, 1, 2147483647, XAVDefLong(10)),
    XInPinR(u"ntick1", XIF_PARAM, XTM_INTEGER, 1, 2147483647, XAVDefLong(50)),
    XInPinR(u"ntick2", XIF_PARAM, XTM_INTEGER, 1, 2147483647, XAVDefLong(100)),
    XInPinR(u"ntick3", XIF_PARAM, XTM_INTEGER, 1, 2147483647, XAVDefLong(1200)),
    XInPinR(u"pri0", XIF_PARAM, XTM_INTEGER, 3, 31, XAVDefLong(5)),
    XInPinR(u"pri1", XIF_PARAM, XTM_INTEGER, 3, 31, XAVDefLong(9)),
    XInPinR(u"pri2", XIF_PARAM, XTM_INTEGER, 3, 31, XAVDefLong(13)),
    XInPinR(u"pri3", XIF_PARAM, XTM_INTEGER, 3, 31, XAVDefLong(18)),
};
const XSHORT EXEC::s_nEXECInCount = XCountOf(s_aEXECInInit);

const _XOI EXEC::s_aEXECOutInit[] = {
    XOutPin(u"Modules", XAVDefLong(0)),
    XOutPin(u"Drivers", XAVDefLong(0)),
    XOutPin(u"Archives", XAVDefLong(0)),
    XOutPin(u"QTask", XAVDefLong(0)),
    XOutPin(u"Level0", XAVDefLong(0)),
    XOutPin(u"Level1", XAVDefLong(0)),
    XOutPin(u"Level2", XAVDefLong(0)),
    XOutPin(u"Level3", XAVDefLong(0)),
};
const XSHORT EXEC::s_nEXECOutCount = XCountOf(s_aEXECOutInit);

const _XCR EXEC::s_EXECRgs = {u"EXEC", XLibClsid(0x3B4), -1, 0, &EXEC::NewInstance};
const XBlockClassInfo EXEC::s_ClassInfo = {
    &s_EXECRgs,   s_lEXECHelp,    kLibExec,      s_wEXECFlags,
    s_aEXECInInit, s_nEXECInCount, s_aEXECOutInit, s_nEXECOutCount,
    nullptr,      0,              nullptr,       0};

// ---- MODULE ---------------------------------------------------------------------------------

const XWORD MODULE::s_wMODULEFlags = XCF_PASSIVE;
const XLONG MODULE::s_lMODULEHelp = 37362;

const _XII MODULE::s_aMODULEInInit[] = {
    XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
};
const XSHORT MODULE::s_nMODULEInCount = XCountOf(s_aMODULEInInit);

const _XOI MODULE::s_aMODULEOutInit[] = {
    XOutPin(u"next", XAVDefLong(0)),
};
const XSHORT MODULE::s_nMODULEOutCount = XCountOf(s_aMODULEOutInit);

const _XCR MODULE::s_MODULERgs = {u"MODULE", XLibClsid(0x3B5), -1, 0, &MODULE::NewInstance};
const XBlockClassInfo MODULE::s_ClassInfo = {
    &s_MODULERgs,    s_lMODULEHelp,    kLibExec,         s_wMODULEFlags,
    s_aMODULEInInit, s_nMODULEInCount, s_aMODULEOutInit, s_nMODULEOutCount,
    nullptr,         0,                nullptr,          0};

// ---- IODRV and TIODRV -----------------------------------------------------------------------

const XWORD IODRV::s_wIODRVFlags = XCF_PASSIVE | 0x0080;
const XLONG IODRV::s_lIODRVHelp = 37260;

const _XII IODRV::s_aIODRVInInit[] = {
    XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
    XInPin(u"module", XIF_PARAM, XTM_STRING, XAVDefText(nullptr)),
    XInPin(u"classname", XIF_PARAM, XTM_STRING, XAVDefText(u"DrvClass")),
    XInPin(u"cfgname", XIF_PARAM, XTM_STRING, XAVDefText(u"iodrv.rio")),
    XInPinR(u"factor", XIF_PARAM, XTM_INTEGER, 1, 2147483647, XAVDefLong(10)),
    XInPinR(u"stack", XIF_PARAM, XTM_INTEGER, 1024, 2147483647, XAVDefLong(10240)),
    XInPinR(u"pri", XIF_PARAM, XTM_INTEGER, 1, 31, XAVDefLong(3)),
    XInPin(u"timer", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
};
const XSHORT IODRV::s_nIODRVInCount = XCountOf(s_aIODRVInInit);

const _XOI IODRV::s_aIODRVOutInit[] = {
    XOutPin(u"next", XAVDefLong(0)),
};
const XSHORT IODRV::s_nIODRVOutCount = XCountOf(s_aIODRVOutInit);

const _XCR IODRV::s_IODRVRgs = {u"IODRV", XLibClsid(0x3B6), -1, 0, &IODRV::NewInstance};
const XBlockClassInfo IODRV::s_ClassInfo = {
    &s_IODRVRgs,    s_lIODRVHelp,    kLibExec,        s_wIODRVFlags,
    s_aIODRVInInit, s_nIODRVInCount, s_aIODRVOutInit, s_nIODRVOutCount,
    nullptr,        0,               nullptr,         0};

const XWORD TIODRV::s_wTIODRVFlags = XCF_PASSIVE | 0x0080;
const XLONG TIODRV::s_lTIODRVHelp = 37455;

const _XII TIODRV::s_aTIODRVInInit[] = {
    XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
    XInPin(u"module", XIF_PARAM, XTM_STRING, XAVDefText(nullptr)),
    XInPin(u"classname", XIF_PARAM, XTM_STRING, XAVDefText(u"DrvClass")),
    XInPin(u"cfgname", XIF_PARAM, XTM_STRING, XAVDefText(u"iodrv.rio")),
    XInPinR(u"factor", XIF_PARAM, XTM_INTEGER, 1, 2147483647, XAVDefLong(10)),
    XInPinR(u"stack", XIF_PARAM, XTM_INTEGER, 1024, 2147483647, XAVDefLong(10240)),
    XInPinR(u"pri", XIF_PARAM, XTM_INTEGER, 1, 31, XAVDefLong(3)),
    XInPin(u"timer", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
};
const XSHORT TIODRV::s_nTIODRVInCount = XCountOf(s_aTIODRVInInit);

const _XOI TIODRV::s_aTIODRVOutInit[] = {
    XOutPin(u"next", XAVDefLong(0)),
    XOutPin(u"Tasks", XAVDefLong(0)),
};
const XSHORT TIODRV::s_nTIODRVOutCount = XCountOf(s_aTIODRVOutInit);

const _XCR TIODRV::s_TIODRVRgs = {u"TIODRV", XLibClsid(0x3B7), -1, 0, &TIODRV::NewInstance};
const XBlockClassInfo TIODRV::s_ClassInfo = {
    &s_TIODRVRgs,    s_lTIODRVHelp,    kLibExec,         s_wTIODRVFlags,
    s_aTIODRVInInit, s_nTIODRVInCount, s_aTIODRVOutInit, s_nTIODRVOutCount,
    nullptr,         0,                nullptr,          0};

// ---- ARC ------------------------------------------------------------------------------------

const XWORD ARC::s_wARCFlags = XCF_PASSIVE;
const XLONG ARC::s_lARCHelp = 37196;

const _XII ARC::s_aARCInInit[] = {
    XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
    XInPinR(u"atype", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 3, XAVDefLong(1)),
    XInPin(u"asize", XIF_PARAM, XTM_INTEGER, XAVDefLong(102400)),
    XInPin(u"nmarks", XIF_PARAM, XTM_INTEGER, XAVDefLong(720)),
    XInPin(u"ldaymax", XIF_PARAM, XTM_NUMERIC, XAVDefLarge(1048576)),
    XInPin(u"period", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(60.0)),
};
const XSHORT ARC::s_nARCInCount = XCountOf(s_aARCInInit);

const _XOI ARC::s_aARCOutInit[] = {
    XOutPin(u"next", XAVDefLong(0)),
};
const XSHORT ARC::s_nARCOutCount = XCountOf(s_aARCOutInit);

const _XCR ARC::s_ARCRgs = {u"ARC", XLibClsid(0x3B8), -1, 0, &ARC::NewInstance};
const XBlockClassInfo ARC::s_ClassInfo = {
    &s_ARCRgs,    s_lARCHelp,    kLibExec,      s_wARCFlags,
    s_aARCInInit, s_nARCInCount, s_aARCOutInit, s_nARCOutCount,
    nullptr,      0,             nullptr,       0};

// ---- QTASK, TASK and IOTASK -----------------------------------------------------------------

const XWORD QTASK::s_wQTASKFlags = XCF_PASSIVE;
const XLONG QTASK::s_lQTASKHelp = 37398;

const _XII QTASK::s_aQTASKInInit[] = {
    XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
    XInPin(u"factor", XIF_PARAM, XTM_INTEGER, XAVDefLong(1)),
    XInPin(u"stack", XIF_PARAM, XTM_INTEGER, XAVDefLong(10240)),
    XInPin(u"filename", XIF_PARAM, XTM_STRING, XAVDefText(nullptr)),
    XInPin(u"MDLOPEN", XIF_TOOLS_ONLY | XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
};
const XSHORT QTASK::s_nQTASKInCount = XCountOf(s_aQTASKInInit);

const _XCR QTASK::s_QTASKRgs = {u"QTASK", XLibClsid(0x3B9), -1, 0, &QTASK::NewInstance};
const XBlockClassInfo QTASK::s_ClassInfo = {
    &s_QTASKRgs,    s_lQTASKHelp,    kLibExec, s_wQTASKFlags,
    s_aQTASKInInit, s_nQTASKInCount, nullptr,  0,
    nullptr,        0,               nullptr,  0};

const XWORD TASK::s_wTASKFlags = XCF_PASSIVE;
const XLONG TASK::s_lTASKHelp = 37452;

const _XII TASK::s_aTASKInInit[] = {
    XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
    XInPin(u"factor", XIF_PARAM, XTM_INTEGER, XAVDefLong(1)),
    XInPin(u"start", XIF_PARAM, XTM_INTEGER, XAVDefLong(0)),
    XInPin(u"stop", XIF_PARAM, XTM_INTEGER, XAVDefLong(1)),
    XInPin(u"stack", XIF_PARAM, XTM_INTEGER, XAVDefLong(10240)),
    XInPin(u"filename", XIF_PARAM, XTM_STRING, XAVDefText(nullptr)),
    XInPin(u"MDLOPEN", XIF_TOOLS_ONLY | XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
};
const XSHORT TASK::s_nTASKInCount = XCountOf(s_aTASKInInit);

const _XOI TASK::s_aTASKOutInit[] = {
    XOutPin(u"next", XAVDefLong(0)),
};
const XSHORT TASK::s_nTASKOutCount = XCountOf(s_aTASKOutInit);

const _XCR TASK::s_TASKRgs = {u"TASK", XLibClsid(0x3BA), -1, 0, &TASK::NewInstance};
const XBlockClassInfo TASK::s_ClassInfo = {
    &s_TASKRgs,    s_lTASKHelp,    kLibExec,       s_wTASKFlags,
    s_aTASKInInit, s_nTASKInCount, s_aTASKOutInit, s_nTASKOutCount,
    nullptr,       0,              nullptr,        0};

const XWORD IOTASK::s_wIOTASKFlags = XCF_PASSIVE;
const XLONG IOTASK::s_lIOTASKHelp = 37261;

const _XII IOTASK::s_aIOTASKInInit[] = {
    XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
    XInPin(u"factor", XIF_PARAM, XTM_INTEGER, XAVDefLong(1)),
    XInPin(u"stack", XIF_PARAM, XTM_INTEGER, XAVDefLong(10240)),
    XInPin(u"filename", XIF_PARAM, XTM_STRING, XAVDefText(nullptr)),
    XInPin(u"MDLOPEN", XIF_TOOLS_ONLY | XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
};
const XSHORT IOTASK::s_nIOTASKInCount = XCountOf(s_aIOTASKInInit);

const _XOI IOTASK::s_aIOTASKOutInit[] = {
    XOutPin(u"next", XAVDefLong(0)),
};
const XSHORT IOTASK::s_nIOTASKOutCount = XCountOf(s_aIOTASKOutInit);

const _XCR IOTASK::s_IOTASKRgs = {u"IOTASK", XLibClsid(0x3BB), -1, 0, &IOTASK::NewInstance};
const XBlockClassInfo IOTASK::s_ClassInfo = {
    &s_IOTASKRgs,    s_lIOTASKHelp,    kLibExec,         s_wIOTASKFlags,
    s_aIOTASKInInit, s_nIOTASKInCount, s_aIOTASKOutInit, s_nIOTASKOutCount,
    nullptr,         0,                nullptr,          0};

// ---- LPBRK ----------------------------------------------------------------------------------

const XWORD LPBRK::s_wLPBRKFlags = XCF_PASSIVE | XCF_TOOLS;
const XLONG LPBRK::s_lLPBRKHelp = 37269;

const _XII LPBRK::s_aLPBRKInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
};
const XSHORT LPBRK::s_nLPBRKInCount = XCountOf(s_aLPBRKInInit);

const _XOI LPBRK::s_aLPBRKOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const XSHORT LPBRK::s_nLPBRKOutCount = XCountOf(s_aLPBRKOutInit);

const _XCR LPBRK::s_LPBRKRgs = {u"LPBRK", XLibClsid(0x3BC), -1, 0, &LPBRK::NewInstance};
const XBlockClassInfo LPBRK::s_ClassInfo = {
    &s_LPBRKRgs,    s_lLPBRKHelp,    kLibExec,        s_wLPBRKFlags,
    s_aLPBRKInInit, s_nLPBRKInCount, s_aLPBRKOutInit, s_nLPBRKOutCount,
    nullptr,        0,               nullptr,         0};

// ---- SLEEP ----------------------------------------------------------------------------------

const XWORD SLEEP::s_wSLEEPFlags = XCF_PASSIVE;
const XLONG SLEEP::s_lSLEEPHelp = 37437;

const _XII SLEEP::s_aSLEEPInInit[] = {
    XInPin(u"ts", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.1)),
};
const XSHORT SLEEP::s_nSLEEPInCount = XCountOf(s_aSLEEPInInit);

const _XCR SLEEP::s_SLEEPRgs = {u"SLEEP", XLibClsid(0x3C4), -1, 0, &SLEEP::NewInstance};
const XBlockClassInfo SLEEP::s_ClassInfo = {
    &s_SLEEPRgs,    s_lSLEEPHelp,    kLibExec, s_wSLEEPFlags,
    s_aSLEEPInInit, s_nSLEEPInCount, nullptr,  0,
    nullptr,        0,               nullptr,  0};
