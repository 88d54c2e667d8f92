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
    XBLOCK_CLASS(EXEC, In, Out);
};

// MODULE: an extension module that the configuration needs.
class MODULE : public XBlockClass<MODULE, XPseudoBlock> {
public:
    XBLOCK_CLASS(MODULE, In, Out);
};

// IODRV: an input/output driver.
class IODRV : public XBlockClass<IODRV, XPseudoBlock> {
public:
    XBLOCK_CLASS(IODRV, In, Out);
};

// TIODRV: an input/output driver whose own tasks it triggers.
class TIODRV : public XBlockClass<TIODRV, XPseudoBlock> {
public:
    XBLOCK_CLASS(TIODRV, In, Out);
};

// ARC: an archive.
class ARC : public XBlockClass<ARC, XPseudoBlock> {
public:
    XBLOCK_CLASS(ARC, In, Out);
};

// QTASK: the quick task.
class QTASK : public XBlockClass<QTASK, XPseudoBlock> {
public:
    XBLOCK_CLASS(QTASK, In);
};

// TASK: a standard task of a level.
class TASK : public XBlockClass<TASK, XPseudoBlock> {
public:
    XBLOCK_CLASS(TASK, In, Out);
};

// IOTASK: a task triggered by its driver.
class IOTASK : public XBlockClass<IOTASK, XPseudoBlock> {
public:
    XBLOCK_CLASS(IOTASK, In, Out);
};

// LPBRK: breaks an algebraic loop of the drawing.
class LPBRK : public XBlockClass<LPBRK, XPseudoBlock> {
public:
    XBLOCK_CLASS(LPBRK, In, Out);
};

// SLEEP: the sleep time of a simulation.
class SLEEP : public XBlockClass<SLEEP, XPseudoBlock> {
public:
    XBLOCK_CLASS(SLEEP, In);
};
