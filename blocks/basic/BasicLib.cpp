// BasicLib_T: the plug-in entry points and the registration of the library's groups.
//
// The runtime loads the library once at start-up under the module name "BasicLib": it asks
// GetModuleVersion whether the library fits, then lets RegisterModule register every class
// with its class registry. Both run on the start-up thread under the registry lock; the
// library keeps no state of its own.
#include "BasicLib.h"

#include <span>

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
#include "SysBlocks.h"
#include "TableBlocks.h"
#include "ModelBlocks.h"
#include "PidBlocks.h"
#include "StepCtrlBlocks.h"
#include "TimerBlocks.h"
#include "VectorBlocks.h"
#include "platform/XResult.h"
#include "registry/GRegistry.h"

#define BASICLIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The library's version record: 2.10.3, build 4382, 2014-07-12, target device 3.
const _XV s_xvBasicLib = {2, 10, 3, 4382, 2014, 7, 12, 3};

// A class's static RegisterClassW: its class index, or -201 / -202.
typedef XSHORT (*PFN_REGISTERCLASS)(GRegistry* pRegistry);

// Registers every class of a table in order, each also after an earlier one failed:
// true when every one got a class index.
XBOOL RegisterClassTable(GRegistry* pRegistry, std::span<const PFN_REGISTERCLASS> classes)
{
    bool bAll = true;
    for (PFN_REGISTERCLASS pfnRegister : classes)
        bAll = (pfnRegister(pRegistry) >= 0) && bAll;
    return bAll ? 1 : 0;
}

// The groups in the order RegisterModule calls them.
constexpr XBOOL (*const s_aGroups[])(GRegistry*) = {
    &RegisterExecClasses,   &RegisterMathClasses,  &RegisterGenClasses,  &RegisterAnalogClasses,
    &RegisterMatrixClasses, &RegisterRegClasses,   &RegisterLogicClasses, &RegisterArcClasses,
    &RegisterParamClasses,  &RegisterModelClasses, &RegisterSpecClasses,
};

}  // namespace

// ---- Groups ---------------------------------------------------------------------------------
// Each table lists its group's classes in registration order. Classes that are not written
// yet take their places in these tables when they are: EXEC lacks SRTF (after LPBRK); ARC,
// PARAM and SPEC are still empty.

XBOOL RegisterExecClasses(GRegistry* pRegistry)
{
    static constexpr PFN_REGISTERCLASS s_aClasses[] = {
        &EXEC::RegisterClassW,
        &MODULE::RegisterClassW,
        &IODRV::RegisterClassW,
        &TIODRV::RegisterClassW,
        &ARC::RegisterClassW,
        &QTASK::RegisterClassW,
        &TASK::RegisterClassW,
        &IOTASK::RegisterClassW,
        &LPBRK::RegisterClassW,
        &SLEEP::RegisterClassW,
        &DATETIME::RegisterClassW,
        &OSCALL::RegisterClassW,
    };
    return RegisterClassTable(pRegistry, s_aClasses);
}

XBOOL RegisterMathClasses(GRegistry* pRegistry)
{
    static constexpr PFN_REGISTERCLASS s_aClasses[] = {
        &CNB::RegisterClassW,
        &CNI::RegisterClassW,
        &CNE::RegisterClassW,
        &CNR::RegisterClassW,
        &RTOI::RegisterClassW,
        &GAIN::RegisterClassW,
        &ADD::RegisterClassW,
        &ADDOCT::RegisterClassW,
        &SUB::RegisterClassW,
        &MUL::RegisterClassW,
        &DIV::RegisterClassW,
        &ABS_::RegisterClassW,
        &REC::RegisterClassW,
        &SQR::RegisterClassW,
        &SQRT_::RegisterClassW,
        &EAS::RegisterClassW,
        &EMD::RegisterClassW,
        &LIN::RegisterClassW,
        &POL::RegisterClassW,
        &FNX::RegisterClassW,
        &FNXY::RegisterClassW,
        &IDIV::RegisterClassW,
        &IMOD::RegisterClassW,
        &REL::RegisterClassW,
        &IADD::RegisterClassW,
        &ISUB::RegisterClassW,
        &IMUL::RegisterClassW,
        &DIF_::RegisterClassW,
    };
    return RegisterClassTable(pRegistry, s_aClasses);
}

XBOOL RegisterGenClasses(GRegistry* pRegistry)
{
    static constexpr PFN_REGISTERCLASS s_aClasses[] = {
        &SG::RegisterClassW,  &BIS::RegisterClassW, &BINS::RegisterClassW,
        &ANLS::RegisterClassW, &MP::RegisterClassW, &SGI::RegisterClassW,
        &PRBS::RegisterClassW, &DATE_::RegisterClassW, &TIME::RegisterClassW,
    };
    return RegisterClassTable(pRegistry, s_aClasses);
}

XBOOL RegisterAnalogClasses(GRegistry* pRegistry)
{
    static constexpr PFN_REGISTERCLASS s_aClasses[] = {
        &INTE::RegisterClassW,
        &DER::RegisterClassW,
        &DEL::RegisterClassW,
        &DELM::RegisterClassW,
        &AVG::RegisterClassW,
        &RLIM::RegisterClassW,
        &SPIKE::RegisterClassW,
        &CMP::RegisterClassW,
        &SWR::RegisterClassW,
        &SEL::RegisterClassW,
        &SHLD::RegisterClassW,
        &LPF::RegisterClassW,
        &BPF::RegisterClassW,
        &VDEL::RegisterClassW,
        &EVAR::RegisterClassW,
        &SELQUAD::RegisterClassW,
        &SELOCT::RegisterClassW,
        &SELHEXD::RegisterClassW,
        &SINT::RegisterClassW,
        &CNDR::RegisterClassW,
        &NSCL::RegisterClassW,
        &SSW::RegisterClassW,
        &RDFT::RegisterClassW,
        &MINMAX::RegisterClassW,
        &DEMOD::RegisterClassW,
    };
    return RegisterClassTable(pRegistry, s_aClasses);
}

XBOOL RegisterMatrixClasses(GRegistry* pRegistry)
{
    static constexpr PFN_REGISTERCLASS s_aClasses[] = {
        &VTOR::RegisterClassW,
        &RTOV::RegisterClassW,
        &SWVMR::RegisterClassW,
    };
    return RegisterClassTable(pRegistry, s_aClasses);
}

XBOOL RegisterRegClasses(GRegistry* pRegistry)
{
    static constexpr PFN_REGISTERCLASS s_aClasses[] = {
        &MCU::RegisterClassW,
        &SWU::RegisterClassW,
        &SAT::RegisterClassW,
        &SELU::RegisterClassW,
        &PIDU::RegisterClassW,
        &SCU::RegisterClassW,
        &SCUV::RegisterClassW,
        &POUT::RegisterClassW,
        &TSE::RegisterClassW,
        &RLY::RegisterClassW,
        &ARLY::RegisterClassW,
        &FLCU::RegisterClassW,
        &PRGM::RegisterClassW,
        &PWM::RegisterClassW,
        &LC::RegisterClassW,
        &LLC::RegisterClassW,
    };
    return RegisterClassTable(pRegistry, s_aClasses);
}

XBOOL RegisterLogicClasses(GRegistry* pRegistry)
{
    static constexpr PFN_REGISTERCLASS s_aClasses[] = {
        &NOT_::RegisterClassW,   &OR_::RegisterClassW,   &OROCT::RegisterClassW,
        &AND_::RegisterClassW,   &ANDOCT::RegisterClassW, &RS::RegisterClassW,
        &SR::RegisterClassW,     &ITOI::RegisterClassW,  &COUNT::RegisterClassW,
        &ATMT::RegisterClassW,   &ISSW::RegisterClassW,  &EDGE_::RegisterClassW,
        &BITOP::RegisterClassW,  &BMOCT::RegisterClassW, &BDOCT::RegisterClassW,
        &BMHEXD::RegisterClassW, &BDHEXD::RegisterClassW, &TIMER_::RegisterClassW,
    };
    return RegisterClassTable(pRegistry, s_aClasses);
}

XBOOL RegisterArcClasses(GRegistry* pRegistry) { return RegisterClassTable(pRegistry, {}); }
XBOOL RegisterParamClasses(GRegistry* pRegistry) { return RegisterClassTable(pRegistry, {}); }
XBOOL RegisterModelClasses(GRegistry* pRegistry)
{
    static constexpr PFN_REGISTERCLASS s_aClasses[] = {
        &MDL::RegisterClassW,   &MDLI::RegisterClassW,  &MVD::RegisterClassW,
        &SOPDT::RegisterClassW, &FOPDT::RegisterClassW,
    };
    return RegisterClassTable(pRegistry, s_aClasses);
}

XBOOL RegisterSpecClasses(GRegistry* pRegistry) { return RegisterClassTable(pRegistry, {}); }

// ---- Entry points ---------------------------------------------------------------------------

// Fills *pOut with the library's version record and tells whether the library fits the
// runtime's record *pRuntime: -104 for another target device or major version, -1 (a
// warning: accepted) for another minor version, else 0. Release, build and date are not
// compared.
BASICLIB_EXPORT XSHORT GetModuleVersion(_XV* pOut, const _XV* pRuntime)
{
    if (pOut != nullptr)
        *pOut = s_xvBasicLib;
    if (pRuntime == nullptr)
        return XR_INVALID_VERSION;
    if (pRuntime->nTarget != s_xvBasicLib.nTarget || pRuntime->nMajor != s_xvBasicLib.nMajor)
        return XR_INVALID_VERSION;
    if (pRuntime->nMinor != s_xvBasicLib.nMinor)
        return XR_FALSE;
    return XR_OK;
}

// Registers the groups in order and stops at the first that does not register completely:
// -115 then (the groups after it are not called; the runtime removes the module with
// every class it registered), else 0.
BASICLIB_EXPORT XSHORT RegisterModule(GRegistry* pRegistry)
{
    if (pRegistry == nullptr)
        return XR_INIT_FAILED;
    for (auto pfnGroup : s_aGroups)
        if (!pfnGroup(pRegistry))
            return XR_INIT_FAILED;
    return XR_OK;
}
