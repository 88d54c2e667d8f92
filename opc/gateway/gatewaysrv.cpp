// gatewaysrv: the data-access server of the runtimes named by the setting TargetName,
// serving until SIGTERM or SIGINT.
#include "gateway/GatewayApp.h"
#include "toolkit/ServerMain.h"

int main(int argc, char** argv)
{
    static Toolkit* s_pToolkit = nullptr;
    Toolkit toolkit(MakeGatewayApp(&s_pToolkit));
    s_pToolkit = &toolkit;
    ServerProgram prog{"gatewaysrv", kGatewaySettingsKey, g_gatewaySrvReg, g_gatewaySrvRegCount};
    return ServerMain(prog, toolkit, argc, argv);
}
