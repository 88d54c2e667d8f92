// BasicLib_T: the plug-in entry points and the registration of the library's groups.
//
// The runtime loads the library once at start-up under the module name "BasicLib": it asks
// GetModuleVersion whether the library fits, then lets RegisterModule register every class
// with its class registry. Both run on the start-up thread under the registry lock; the
// library keeps no state of its own.
#include "BasicLib.h"

#include "AnalogDft.h"
#include "AnalogLimit.h"
#include "AnalogLinear.h"
#include "AnalogSelect.h"
#include "AnalogWindow.h"
#include "ActuatorBlocks.h"
#include "ArithBlocks.h"
#include "AtmtBlocks.h"
#include "ConstBlocks.h"
#include "ExecBlocks.h"
#include "ExprBlocks.h"
#include "FnBlocks.h"
#include "GenBlocks.h"
#include "IntArithBlocks.h"
#include "IntBlocks.h"
#include "LogicBlocks.h"
#include "SrtfBlock.h"
#include "SysBlocks.h"
#include "TableBlocks.h"
#include "ModelBlocks.h"
#include "PidBlocks.h"
#include "StepCtrlBlocks.h"
#include "TimerBlocks.h"
#include "VectorBlocks.h"
#include "common/XLibModule.h"
#include "platform/XResult.h"
#include "registry/GRegistry.h"

#define BASICLIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The library's version record: 2.10.3, build 4382, 2014-07-12, target device 3.
const _XV s_xvBasicLib = {2, 10, 3, 4382, 2014, 7, 12, 3};

// The groups in the order RegisterModule calls them.
constexpr XBOOL (*const s_aGroups[])(GRegistry*) = {
    &RegisterExecClasses,   &RegisterMathClasses,  &RegisterGenClasses,  &RegisterAnalogClasses,
    &RegisterMatrixClasses, &RegisterRegClasses,   &RegisterLogicClasses, &RegisterArcClasses,
    &RegisterParamClasses,  &RegisterModelClasses, &RegisterSpecClasses,
};

}  // namespace

// ---- Groups ---------------------------------------------------------------------------------
// Each list names its group's classes in registration order; XClassList registers each, also
// after an earlier one failed, and is true when every one got a class index. Classes that are
// not written yet take their places in these lists when they are.

XBOOL RegisterExecClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<
        EXEC, MODULE, IODRV, TIODRV, ARC, QTASK, TASK, IOTASK, LPBRK, SRTF, SLEEP, DATETIME,
        OSCALL>;
    return Classes::Register(pRegistry);
}

XBOOL RegisterMathClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<
        CNB, CNI, CNE, CNR, RTOI, GAIN, ADD, ADDOCT, SUB, MUL, DIV, ABS_, REC, SQR, SQRT_, EAS,
        EMD, LIN, POL, FNX, FNXY, IDIV, IMOD, REL, IADD, ISUB, IMUL, DIF_>;
    return Classes::Register(pRegistry);
}

XBOOL RegisterGenClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<
        SG, BIS, BINS, ANLS, MP, SGI, PRBS, DATE_, TIME>;
    return Classes::Register(pRegistry);
}

XBOOL RegisterAnalogClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<
        INTE, DER, DEL, DELM, AVG, RLIM, SPIKE, CMP, SWR, SEL, SHLD, LPF, BPF, VDEL, EVAR,
        SELQUAD, SELOCT, SELHEXD, SINT, CNDR, NSCL, SSW, RDFT, MINMAX, DEMOD>;
    return Classes::Register(pRegistry);
}

XBOOL RegisterMatrixClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<
        VTOR, RTOV, SWVMR>;
    return Classes::Register(pRegistry);
}

XBOOL RegisterRegClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<
        MCU, SWU, SAT, SELU, PIDU, SCU, SCUV, POUT, TSE, RLY, ARLY, FLCU, PRGM, PWM, LC, LLC>;
    return Classes::Register(pRegistry);
}

XBOOL RegisterLogicClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<
        NOT_, OR_, OROCT, AND_, ANDOCT, RS, SR, ITOI, COUNT, ATMT, ISSW, EDGE_, BITOP, BMOCT,
        BDOCT, BMHEXD, BDHEXD, TIMER_>;
    return Classes::Register(pRegistry);
}

// RegisterArcClasses: arc/ArcGroup.cpp. RegisterParamClasses: param/ParamGroup.cpp.
// RegisterSpecClasses: program/OrvLang.cpp.
XBOOL RegisterModelClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<
        MDL, MDLI, MVD, SOPDT, FOPDT>;
    return Classes::Register(pRegistry);
}


// ---- Entry points ---------------------------------------------------------------------------

// The library's version record against the runtime's (see XLibModule.h).
BASICLIB_EXPORT XSHORT GetModuleVersion(_XV* pOut, const _XV* pRuntime)
{
    return XLibModuleVersion(s_xvBasicLib, pOut, pRuntime);
}

// Registers the groups in order (see XLibModule.h).
BASICLIB_EXPORT XSHORT RegisterModule(GRegistry* pRegistry) { return XLibRegisterGroups(pRegistry, s_aGroups); }
