// gatewayinproc: the gateway as an in-process server; the same settings as gatewaysrv.
#include "gateway/GatewayApp.h"
#include "inproc/InprocServer.h"

namespace {

constexpr CLSID kClsid = {0x7b92afb1, 0x5c27, 0x4f0e, {0xb8, 0xa1, 0x73, 0xe0, 0xd9, 0x4c, 0x6f, 0x15}};

InprocServer& Module()
{
    static Toolkit* s_pToolkit = nullptr;
    static InprocServer s_module(MakeGatewayApp(&s_pToolkit), kClsid, g_gatewayInprocReg, g_gatewayInprocRegCount,
                                 reinterpret_cast<const void*>(&Module));
    s_pToolkit = &s_module;
    return s_module;
}

}  // namespace

ORV_INPROC_EXPORTS(Module)
