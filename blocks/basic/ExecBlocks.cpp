// Executive-structure pseudo-blocks: class constants.
#include "ExecBlocks.h"

#include "BasicLib.h"
#include "common/XLibPins.h"

// ---- EXEC -----------------------------------------------------------------------------------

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

// Each output is an anchor: its Long value stays unimportant, and what counts is which block's
// prev pin is wired to it. A fifth level would need an output here, its own ntick and pri inputs
// above, and the same additions in kIn and kOut of the header.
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

// The name, class id, numbers and flags repeat kDef in the header, as the tables repeat kIn and
// kOut, so a change to either copy has to be made in both.
XBLOCK_DEFINE(EXEC, u"EXEC", XLibClsid(0x3B4), 37235, kLibExec, XCF_PASSIVE, In, Out);

// ---- MODULE ---------------------------------------------------------------------------------

const _XII MODULE::s_aMODULEInInit[] = {
    XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
};

// With prev on one side and next on the other, the block is a link: the order of a chain lives in
// the wiring alone, since no pin holds a position.
const _XOI MODULE::s_aMODULEOutInit[] = {
    XOutPin(u"next", XAVDefLong(0)),
};

// The input table has no parameter pin, so which module is meant cannot be read from a pin value.
XBLOCK_DEFINE(MODULE, u"MODULE", XLibClsid(0x3B5), 37362, kLibExec, XCF_PASSIVE, In, Out);

// ---- IODRV and TIODRV -----------------------------------------------------------------------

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

const _XOI IODRV::s_aIODRVOutInit[] = {
    XOutPin(u"next", XAVDefLong(0)),
};

// The extra bit is ORed in and leaves XCF_PASSIVE set. In this file only the two driver classes,
// IODRV and TIODRV, carry it.
XBLOCK_DEFINE(IODRV, u"IODRV", XLibClsid(0x3B6), 37260, kLibExec, XCF_PASSIVE | 0x0080, In, Out);

// Pin for pin the same table as IODRV's, so a pin index means the same in both driver classes. The
// limits are factor from 1, stack from 1024 and pri from 1 to 31, whereas EXEC's level priorities
// start at 3. module defaults to a null pointer, not to a text.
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

// Two chains leave this block: next continues the row of drivers, while Tasks opens the row of
// tasks that belong to this driver. next stays at index 0, as in the other blocks that have it.
const _XOI TIODRV::s_aTIODRVOutInit[] = {
    XOutPin(u"next", XAVDefLong(0)),
    XOutPin(u"Tasks", XAVDefLong(0)),
};

XBLOCK_DEFINE(TIODRV, u"TIODRV", XLibClsid(0x3B7), 37455, kLibExec, XCF_PASSIVE | 0x0080, In, Out);

// ---- ARC ------------------------------------------------------------------------------------

const _XII ARC::s_aARCInInit[] = {
    XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
    XInPinR(u"atype", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 3, XAVDefLong(1)),
    XInPin(u"asize", XIF_PARAM, XTM_INTEGER, XAVDefLong(102400)),
    XInPin(u"nmarks", XIF_PARAM, XTM_INTEGER, XAVDefLong(720)),
    XInPin(u"ldaymax", XIF_PARAM, XTM_NUMERIC, XAVDefLarge(1048576)),
    XInPin(u"period", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(60.0)),
};

const _XOI ARC::s_aARCOutInit[] = {
    XOutPin(u"next", XAVDefLong(0)),
};

// Only atype is declared with limits, 1 to 3. asize, nmarks, ldaymax and period have defaults but
// no range in this table.
XBLOCK_DEFINE(ARC, u"ARC", XLibClsid(0x3B8), 37196, kLibExec, XCF_PASSIVE, In, Out);

// ---- QTASK, TASK and IOTASK -----------------------------------------------------------------

const _XII QTASK::s_aQTASKInInit[] = {
    XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
    XInPin(u"factor", XIF_PARAM, XTM_INTEGER, XAVDefLong(1)),
    XInPin(u"stack", XIF_PARAM, XTM_INTEGER, XAVDefLong(10240)),
    XInPin(u"filename", XIF_PARAM, XTM_STRING, XAVDefText(nullptr)),
    XInPin(u"MDLOPEN", XIF_TOOLS_ONLY | XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
};

// No output table is passed, so the block has no next pin and nothing can be chained behind a
// quick task.
XBLOCK_DEFINE(QTASK, u"QTASK", XLibClsid(0x3B9), 37398, kLibExec, XCF_PASSIVE, In);

// QTASK's inputs with start and stop inserted after factor. That moves stack from index 2 to 4,
// filename from 3 to 5 and MDLOPEN from 4 to 6, so indexes cannot be shared between the two
// classes.
const _XII TASK::s_aTASKInInit[] = {
    XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
    XInPin(u"factor", XIF_PARAM, XTM_INTEGER, XAVDefLong(1)),
    XInPin(u"start", XIF_PARAM, XTM_INTEGER, XAVDefLong(0)),
    XInPin(u"stop", XIF_PARAM, XTM_INTEGER, XAVDefLong(1)),
    XInPin(u"stack", XIF_PARAM, XTM_INTEGER, XAVDefLong(10240)),
    XInPin(u"filename", XIF_PARAM, XTM_STRING, XAVDefText(nullptr)),
    XInPin(u"MDLOPEN", XIF_TOOLS_ONLY | XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
};

const _XOI TASK::s_aTASKOutInit[] = {
    XOutPin(u"next", XAVDefLong(0)),
};

XBLOCK_DEFINE(TASK, u"TASK", XLibClsid(0x3BA), 37452, kLibExec, XCF_PASSIVE, In, Out);

// The same five inputs as QTASK, without TASK's start and stop; the difference from QTASK is the
// next output below, which lets several of these tasks follow one another.
const _XII IOTASK::s_aIOTASKInInit[] = {
    XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
    XInPin(u"factor", XIF_PARAM, XTM_INTEGER, XAVDefLong(1)),
    XInPin(u"stack", XIF_PARAM, XTM_INTEGER, XAVDefLong(10240)),
    XInPin(u"filename", XIF_PARAM, XTM_STRING, XAVDefText(nullptr)),
    XInPin(u"MDLOPEN", XIF_TOOLS_ONLY | XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
};

const _XOI IOTASK::s_aIOTASKOutInit[] = {
    XOutPin(u"next", XAVDefLong(0)),
};

// MDLOPEN is marked XIF_TOOLS_ONLY here as in QTASK and TASK; no other pin in this file has that
// flag.
XBLOCK_DEFINE(IOTASK, u"IOTASK", XLibClsid(0x3BB), 37261, kLibExec, XCF_PASSIVE, In, Out);

// ---- LPBRK ----------------------------------------------------------------------------------

const _XII LPBRK::s_aLPBRKInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
};

const _XOI LPBRK::s_aLPBRKOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};

// The class adds no code that copies u to y, so y keeps no computed value; the block matters
// through its place in the drawing. It is the only class here with XCF_TOOLS.
XBLOCK_DEFINE(LPBRK, u"LPBRK", XLibClsid(0x3BC), 37269, kLibExec, XCF_PASSIVE | XCF_TOOLS, In, Out);

// ---- SLEEP ----------------------------------------------------------------------------------

const _XII SLEEP::s_aSLEEPInInit[] = {
    XInPin(u"ts", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.1)),
};

// One parameter, no signal input and no output: the block cannot be wired to anything. Its class
// id does not continue the run that ends at 0x3BC, so ids cannot be derived by counting.
XBLOCK_DEFINE(SLEEP, u"SLEEP", XLibClsid(0x3C4), 37437, kLibExec, XCF_PASSIVE, In);
