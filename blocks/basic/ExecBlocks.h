// Executive-structure pseudo-blocks: the blocks with which tools draw a configuration's
// executive (executive, modules, drivers, archives, tasks, loop breaks, simulation sleep).
//
// They carry pins, defaults and help ids only. The runtime never runs them (class flag
// XCF_PASSIVE: a sequence refuses them, and Init, Main and Exit are those of XPseudoBlock,
// -105); the configuration compiler turns the drawing into the executive's own objects.
// The chain outputs are Long values that only carry the drawn connections.
#pragma once

#include "BasicLib.h"
#include "blocks/XBlockClass.h"
#include "blocks/XPseudoBlock.h"
#include "common/XLibPins.h"

// EXEC: the real-time executive of a configuration (base tick, four levels) and the
// anchors of its chains of modules, drivers, archives and tasks.
class EXEC : public XBlockClass<EXEC, XPseudoBlock> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"target", XIF_PARAM | XIF_ENUM, XTM_STRING, XAVDefText(u"PC - Windows")),
        XInPin(u"tick", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.05)),
        XInPinR(u"ntick0", XIF_PARAM, XTM_INTEGER, 1, 2147483647, XAVDefLong(10)),
        XInPinR(u"ntick1", XIF_PARAM, XTM_INTEGER, 1, 2147483647, XAVDefLong(50)),
        XInPinR(u"ntick2", XIF_PARAM, XTM_INTEGER, 1, 2147483647, XAVDefLong(100)),
        XInPinR(u"ntick3", XIF_PARAM, XTM_INTEGER, 1, 2147483647, XAVDefLong(1200)),
        XInPinR(u"pri0", XIF_PARAM, XTM_INTEGER, 3, 31, XAVDefLong(5)),
        XInPinR(u"pri1", XIF_PARAM, XTM_INTEGER, 3, 31, XAVDefLong(9)),
        XInPinR(u"pri2", XIF_PARAM, XTM_INTEGER, 3, 31, XAVDefLong(13)),
        XInPinR(u"pri3", XIF_PARAM, XTM_INTEGER, 3, 31, XAVDefLong(18)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"Modules", XAVDefLong(0)),
        XOutPin(u"Drivers", XAVDefLong(0)),
        XOutPin(u"Archives", XAVDefLong(0)),
        XOutPin(u"QTask", XAVDefLong(0)),
        XOutPin(u"Level0", XAVDefLong(0)),
        XOutPin(u"Level1", XAVDefLong(0)),
        XOutPin(u"Level2", XAVDefLong(0)),
        XOutPin(u"Level3", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"EXEC", XLibClsid(0x3B4), 37235, kLibExec, XCF_PASSIVE};
};

// MODULE: an extension module that the configuration needs.
class MODULE : public XBlockClass<MODULE, XPseudoBlock> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"next", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"MODULE", XLibClsid(0x3B5), 37362, kLibExec, XCF_PASSIVE};
};

// IODRV: an input/output driver.
class IODRV : public XBlockClass<IODRV, XPseudoBlock> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        XInPin(u"module", XIF_PARAM, XTM_STRING, XAVDefText(nullptr)),
        XInPin(u"classname", XIF_PARAM, XTM_STRING, XAVDefText(u"DrvClass")),
        XInPin(u"cfgname", XIF_PARAM, XTM_STRING, XAVDefText(u"iodrv.rio")),
        XInPinR(u"factor", XIF_PARAM, XTM_INTEGER, 1, 2147483647, XAVDefLong(10)),
        XInPinR(u"stack", XIF_PARAM, XTM_INTEGER, 1024, 2147483647, XAVDefLong(10240)),
        XInPinR(u"pri", XIF_PARAM, XTM_INTEGER, 1, 31, XAVDefLong(3)),
        XInPin(u"timer", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"next", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"IODRV", XLibClsid(0x3B6),
                                       37260, kLibExec, XCF_PASSIVE | 0x0080};
};

// TIODRV: an input/output driver whose own tasks it triggers.
class TIODRV : public XBlockClass<TIODRV, XPseudoBlock> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        XInPin(u"module", XIF_PARAM, XTM_STRING, XAVDefText(nullptr)),
        XInPin(u"classname", XIF_PARAM, XTM_STRING, XAVDefText(u"DrvClass")),
        XInPin(u"cfgname", XIF_PARAM, XTM_STRING, XAVDefText(u"iodrv.rio")),
        XInPinR(u"factor", XIF_PARAM, XTM_INTEGER, 1, 2147483647, XAVDefLong(10)),
        XInPinR(u"stack", XIF_PARAM, XTM_INTEGER, 1024, 2147483647, XAVDefLong(10240)),
        XInPinR(u"pri", XIF_PARAM, XTM_INTEGER, 1, 31, XAVDefLong(3)),
        XInPin(u"timer", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"next", XAVDefLong(0)),
        XOutPin(u"Tasks", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"TIODRV", XLibClsid(0x3B7),
                                       37455, kLibExec, XCF_PASSIVE | 0x0080};
};

// ARC: an archive.
class ARC : public XBlockClass<ARC, XPseudoBlock> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        XInPinR(u"atype", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 3, XAVDefLong(1)),
        XInPin(u"asize", XIF_PARAM, XTM_INTEGER, XAVDefLong(102400)),
        XInPin(u"nmarks", XIF_PARAM, XTM_INTEGER, XAVDefLong(720)),
        XInPin(u"ldaymax", XIF_PARAM, XTM_NUMERIC, XAVDefLarge(1048576)),
        XInPin(u"period", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(60.0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"next", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"ARC", XLibClsid(0x3B8), 37196, kLibExec, XCF_PASSIVE};
};

// QTASK: the quick task.
class QTASK : public XBlockClass<QTASK, XPseudoBlock> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        XInPin(u"factor", XIF_PARAM, XTM_INTEGER, XAVDefLong(1)),
        XInPin(u"stack", XIF_PARAM, XTM_INTEGER, XAVDefLong(10240)),
        XInPin(u"filename", XIF_PARAM, XTM_STRING, XAVDefText(nullptr)),
        XInPin(u"MDLOPEN", XIF_TOOLS_ONLY | XIF_PARAM, XTM_INTEGER, XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"QTASK", XLibClsid(0x3B9), 37398, kLibExec, XCF_PASSIVE};
};

// TASK: a standard task of a level.
class TASK : public XBlockClass<TASK, XPseudoBlock> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        XInPin(u"factor", XIF_PARAM, XTM_INTEGER, XAVDefLong(1)),
        XInPin(u"start", XIF_PARAM, XTM_INTEGER, XAVDefLong(0)),
        XInPin(u"stop", XIF_PARAM, XTM_INTEGER, XAVDefLong(1)),
        XInPin(u"stack", XIF_PARAM, XTM_INTEGER, XAVDefLong(10240)),
        XInPin(u"filename", XIF_PARAM, XTM_STRING, XAVDefText(nullptr)),
        XInPin(u"MDLOPEN", XIF_TOOLS_ONLY | XIF_PARAM, XTM_INTEGER, XAVDefBool(0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"next", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"TASK", XLibClsid(0x3BA), 37452, kLibExec, XCF_PASSIVE};
};

// IOTASK: a task triggered by its driver.
class IOTASK : public XBlockClass<IOTASK, XPseudoBlock> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"prev", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        XInPin(u"factor", XIF_PARAM, XTM_INTEGER, XAVDefLong(1)),
        XInPin(u"stack", XIF_PARAM, XTM_INTEGER, XAVDefLong(10240)),
        XInPin(u"filename", XIF_PARAM, XTM_STRING, XAVDefText(nullptr)),
        XInPin(u"MDLOPEN", XIF_TOOLS_ONLY | XIF_PARAM, XTM_INTEGER, XAVDefBool(0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"next", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"IOTASK", XLibClsid(0x3BB), 37261, kLibExec, XCF_PASSIVE};
};

// LPBRK: breaks an algebraic loop of the drawing.
class LPBRK : public XBlockClass<LPBRK, XPseudoBlock> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)));
    static constexpr XClassDef kDef = {u"LPBRK", XLibClsid(0x3BC),
                                       37269, kLibExec, XCF_PASSIVE | XCF_TOOLS};
};

// SLEEP: the sleep time of a simulation.
class SLEEP : public XBlockClass<SLEEP, XPseudoBlock> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"ts", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.1)));
    static constexpr XClassDef kDef = {u"SLEEP", XLibClsid(0x3C4), 37437, kLibExec, XCF_PASSIVE};
};
