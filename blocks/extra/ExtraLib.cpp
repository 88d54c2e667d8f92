// ExtraLib_T: the plug-in entry points and the registration of the library's groups.
//
// The runtime loads the library once at start-up under the module name "ExtraLib": it asks
// GetModuleVersion whether the library fits, then lets RegisterModule register every class
// with its class registry. Both run on the start-up thread under the registry lock; the
// library keeps no state of its own.
#include "ExtraLib.h"

#include "AnalogBlocks.h"
#include "CvmBlock.h"
#include "EatmtBlock.h"
#include "EpcBlock.h"
#include "GradSearch.h"
#include "I3pmBlock.h"
#include "KderBlock.h"
#include "OutRawBlocks.h"
#include "PidUnitBlocks.h"
#include "PidatBlock.h"
#include "PidmaBlock.h"
#include "PsmpcBlock.h"
#include "PideBlock.h"
#include "QualityBlocks.h"
#include "RdcBlock.h"
#include "SafetyInput.h"
#include "Sc2faBlock.h"
#include "SgslpBlock.h"
#include "ShaperBlock.h"
#include "SmhccBlock.h"
#include "SmhccaBlock.h"
#include "SsmBlocks.h"
#include "common/XLibModule.h"
#include "platform/XResult.h"
#include "registry/GRegistry.h"

#define EXTRALIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The library's version record: 2.10.3, build 4382, 2014-07-12, target device 3.
const _XV s_xvExtraLib = {2, 10, 3, 4382, 2014, 7, 12, 3};

// The groups in the order RegisterModule calls them.
constexpr XBOOL (*const s_aGroups[])(GRegistry*) = {
    &RegisterExtraInoutClasses, &RegisterExtraAnalogClasses, &RegisterExtraMathClasses,
    &RegisterExtraRegClasses,   &RegisterExtraLogicClasses,  &RegisterExtraParamClasses,
    &RegisterExtraModelClasses, &RegisterExtraSpecClasses,
};

}  // namespace

// ---- Groups ---------------------------------------------------------------------------------
// Each list names its group's classes in registration order; XClassList registers each, also
// after an earlier one failed, and is true when every one got a class index. Classes that are
// not written yet take their places in these lists when they are.

XBOOL RegisterExtraInoutClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<OUTRSTD, OUTRQUAD, OUTROCT, OUTRHEXD, VIN, VOUT, QFD, QFC>;
    return Classes::Register(pRegistry);
}

XBOOL RegisterExtraAnalogClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<ASW, AVS, KDER, S1OF2, SAI, ZV4IS>;
    return Classes::Register(pRegistry);
}

XBOOL RegisterExtraMathClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<GRADS>;
    return Classes::Register(pRegistry);
}

XBOOL RegisterExtraRegClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<PIDE, PIDAT, PIDUI, PIDGS, PIDMA, SC2FA, PSMPC, SMHCC, SMHCCA, I3PM>;
    return Classes::Register(pRegistry);
}

XBOOL RegisterExtraLogicClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<EATMT>;
    return Classes::Register(pRegistry);
}

XBOOL RegisterExtraParamClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<SGSLP>;
    return Classes::Register(pRegistry);
}

XBOOL RegisterExtraModelClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<CSSM, CDELSSM, DSSM, DDELSSM>;
    return Classes::Register(pRegistry);
}

XBOOL RegisterExtraSpecClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<RDC, CVM, EPC>;
    return Classes::Register(pRegistry);
}

// ---- Entry points ---------------------------------------------------------------------------

// The library's version record against the runtime's (see XLibModule.h).
EXTRALIB_EXPORT XSHORT GetModuleVersion(_XV* pOut, const _XV* pRuntime)
{
    return XLibModuleVersion(s_xvExtraLib, pOut, pRuntime);
}

// Registers the groups in order (see XLibModule.h).
EXTRALIB_EXPORT XSHORT RegisterModule(GRegistry* pRegistry) { return XLibRegisterGroups(pRegistry, s_aGroups); }
