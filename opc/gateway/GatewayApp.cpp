/*
 * Builds the gateway's back end and holds the registry tables of its two COM servers.
 * MakeGatewayApp hands the toolkit a creator function; when that runs, CreateGatewayDriver brings
 * up the runtime library and returns a MultiTargetSource, whose factory makes a TargetSource for
 * each element of the target list. The targets reach the toolkit only through the hooks set here.
 * The tables are plain data: each server has its own class ID and program names, and both use the
 * same two category entries.
 */
#include "gateway/GatewayApp.h"

#include <mutex>

#include "gateway/MultiTargetSource.h"
#include "gateway/TargetSource.h"
#include "startup/XStartup.h"

// Returns null when the object cannot be allocated. The hooks of the targets keep pToolkit, so it
// has to outlive the driver returned here.
IODriver* CreateGatewayDriver(Toolkit* pToolkit)
{
    // Only the client layers are used; a host that runs a runtime of its own has the library
    // up already, which InitCore refuses and which serves as well.
    static std::once_flag s_core;
    // The flag is static, so a later start of the toolkit in the same process skips InitCore;
    // callers that arrive together wait until the first call is done.
    std::call_once(s_core, [] { InitCore(0); });
    return new (std::nothrow) MultiTargetSource([pToolkit](uint16_t nIndex, const std::u16string& sPrefix) {
        TargetSource::Hooks h;
        // Asked for at each use instead of stored, so a target works with the address space the
        // toolkit has at that moment.
        h.space = [pToolkit] { return pToolkit->Space(); };
        h.setState = [pToolkit](DWORD s) { pToolkit->SetServerState(s); };
        return std::unique_ptr<IODriver>(new (std::nothrow) TargetSource(nIndex, sPrefix, h));
    });
}

ToolkitApp MakeGatewayApp(Toolkit** ppToolkit)
{
    ToolkitApp app;
    app.sKey = kGatewaySettingsKey;
    app.dwDefaultConfigFlags = kGatewayConfigFlags;
    // The pointer is read when the creator runs, so the caller may fill *ppToolkit after this
    // function returns; the variable itself must live as long as the app.
    app.createDriver = [ppToolkit]() -> IODriver* { return CreateGatewayDriver(*ppToolkit); };
    return app;
}

namespace {

constexpr RegRoot CR = RegRoot::ClassesRoot;
// Both GUIDs are written out again in CATEGORIES below; change them together.
#define DA2_CAT u"Component Categories\\{63D5F432-CFE4-11d1-B2C8-0060083BA1FB}"
#define DA3_CAT u"Component Categories\\{CC603642-66D7-48f1-B69A-B625E73652D7}"
#define SRV_CLSID u"CLSID\\{7b92af81-5c27-4f0e-b8a1-73e0d94c6f15}"
#define INPROC_CLSID u"CLSID\\{7b92afb1-5c27-4f0e-b8a1-73e0d94c6f15}"

}  // namespace

// Works by joining adjacent string literals, so clsidKey must be a macro for a literal and not a
// constant. The last entry has no comma, as the place of use adds it.
#define CATEGORIES(clsidKey)                                                                              \
    {CR, DA2_CAT, RegEntry::String, u"409", u"OPC Data Access Servers Version 2.0", 0, true},            \
        {CR, DA3_CAT, RegEntry::String, u"409", u"OPC Data Access Servers Version 3.0", 0, true},        \
        {CR, clsidKey u"\\Implemented Categories\\{63D5F432-CFE4-11d1-B2C8-0060083BA1FB}", RegEntry::Key, \
         nullptr, nullptr, 0, false},                                                                     \
        {CR, clsidKey u"\\Implemented Categories\\{CC603642-66D7-48f1-B69A-B625E73652D7}", RegEntry::Key, \
         nullptr, nullptr, 0, false}

// COM goes from the program name to the CLSID key and from there to LocalServer32; the name
// without a version leads to the same class and names the versioned one in CurVer.
const RegEntry g_gatewaySrvReg[] = {
    {CR, u"AppID\\{7b92af80-5c27-4f0e-b8a1-73e0d94c6f15}", RegEntry::String, u"", u"gatewaysrv", 0, false},
    {CR, u"AppID\\gatewaysrv.EXE", RegEntry::String, u"AppID", u"{7b92af80-5c27-4f0e-b8a1-73e0d94c6f15}", 0, false},
    {CR, u"OrvControls.gatewaysrv.2", RegEntry::String, u"", u"Orv OPC Server", 0, false},
    {CR, u"OrvControls.gatewaysrv.2\\CLSID", RegEntry::String, u"", u"{7b92af81-5c27-4f0e-b8a1-73e0d94c6f15}", 0, false},
    {CR, u"OrvControls.gatewaysrv", RegEntry::String, u"", u"Orv OPC Server", 0, false},
    {CR, u"OrvControls.gatewaysrv\\CLSID", RegEntry::String, u"", u"{7b92af81-5c27-4f0e-b8a1-73e0d94c6f15}", 0, false},
    {CR, u"OrvControls.gatewaysrv\\CurVer", RegEntry::String, u"", u"OrvControls.gatewaysrv.2", 0, false},
    {CR, u"OrvControls.gatewaysrv\\OPC", RegEntry::String, u"Vendor", u"Orv Controls", 0, false},
    {CR, SRV_CLSID, RegEntry::String, u"", u"Orv OPC Server", 0, false},
    {CR, SRV_CLSID, RegEntry::String, u"AppID", u"{7b92af80-5c27-4f0e-b8a1-73e0d94c6f15}", 0, false},
    {CR, SRV_CLSID u"\\ProgID", RegEntry::String, u"", u"OrvControls.gatewaysrv.2", 0, false},
    {CR, SRV_CLSID u"\\VersionIndependentProgID", RegEntry::String, u"", u"OrvControls.gatewaysrv", 0, false},
    {CR, SRV_CLSID u"\\LocalServer32", RegEntry::String, u"", u"%MODULE%", 0, false},
    {CR, SRV_CLSID u"\\TypeLib", RegEntry::String, u"", u"{7b92af82-5c27-4f0e-b8a1-73e0d94c6f15}", 0, false},
    CATEGORIES(SRV_CLSID),
};
// Counted here because the header declares the array without a bound, where sizeof cannot be used.
const size_t g_gatewaySrvRegCount = sizeof g_gatewaySrvReg / sizeof g_gatewaySrvReg[0];

// ThreadingModel Both lets COM create the object directly in either kind of apartment.
const RegEntry g_gatewayInprocReg[] = {
    {CR, u"AppID\\{7b92afb0-5c27-4f0e-b8a1-73e0d94c6f15}", RegEntry::String, u"", u"gatewayinproc", 0, false},
    {CR, u"AppID\\gatewayinproc.DLL", RegEntry::String, u"AppID", u"{7b92afb0-5c27-4f0e-b8a1-73e0d94c6f15}", 0,
     false},
    {CR, u"OrvControls.gatewayinproc.2", RegEntry::String, u"", u"Orv inproc OPC Server", 0, false},
    {CR, u"OrvControls.gatewayinproc.2\\CLSID", RegEntry::String, u"", u"{7b92afb1-5c27-4f0e-b8a1-73e0d94c6f15}", 0,
     false},
    {CR, u"OrvControls.gatewayinproc", RegEntry::String, u"", u"Orv inproc OPC Server", 0, false},
    {CR, u"OrvControls.gatewayinproc\\CLSID", RegEntry::String, u"", u"{7b92afb1-5c27-4f0e-b8a1-73e0d94c6f15}", 0,
     false},
    {CR, u"OrvControls.gatewayinproc\\CurVer", RegEntry::String, u"", u"OrvControls.gatewayinproc.2", 0, false},
    {CR, u"OrvControls.gatewayinproc\\OPC", RegEntry::String, u"Vendor", u"Orv Controls", 0, false},
    {CR, INPROC_CLSID, RegEntry::String, u"", u"Orv inproc OPC Server", 0, false},
    {CR, INPROC_CLSID u"\\ProgID", RegEntry::String, u"", u"OrvControls.gatewayinproc.2", 0, false},
    {CR, INPROC_CLSID u"\\VersionIndependentProgID", RegEntry::String, u"", u"OrvControls.gatewayinproc", 0, false},
    {CR, INPROC_CLSID u"\\InprocServer32", RegEntry::String, u"", u"%MODULE%", 0, false},
    {CR, INPROC_CLSID u"\\InprocServer32", RegEntry::String, u"ThreadingModel", u"Both", 0, false},
    CATEGORIES(INPROC_CLSID),
};
const size_t g_gatewayInprocRegCount = sizeof g_gatewayInprocReg / sizeof g_gatewayInprocReg[0];
