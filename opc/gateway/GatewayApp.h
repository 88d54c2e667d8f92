// The gateway application on the toolkit: its settings key, default configuration flags,
// registration tables and the creator of its back end, shared by the executable gatewaysrv
// and the in-process server.
#pragma once

#include "com/ComRegister.h"
#include "toolkit/Toolkit.h"

constexpr const char16_t* kGatewaySettingsKey = u"SOFTWARE\\Orv Controls\\ORV_2_10_3_4382\\gatewaysrv";
// Browse kinds 0, 2 and 5 to 10 (executive, drivers, tasks, sequences, blocks, inputs, outputs).
constexpr DWORD kGatewayConfigFlags = 0x07E50000;

// The gateway's back end: a multi-target source whose targets are runtime target sources
// reporting to pToolkit. The runtime library is started once per process as a client only
// (no timer, no servers); a new back end is made on every start of the toolkit, so the
// toolkit can start again after its last server was released.
IODriver* CreateGatewayDriver(Toolkit* pToolkit);
ToolkitApp MakeGatewayApp(Toolkit** ppToolkit);

// Registration of the executable (LocalServer32 = %MODULE%) and of the in-process server
// (InprocServer32 = %MODULE%).
extern const RegEntry g_gatewaySrvReg[];
extern const size_t g_gatewaySrvRegCount;
extern const RegEntry g_gatewayInprocReg[];
extern const size_t g_gatewayInprocRegCount;
