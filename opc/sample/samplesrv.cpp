// samplesrv: the sample data-access server, serving its simulated items until SIGTERM.
#include "sample/SampleDriver.h"
#include "toolkit/ServerMain.h"

int main(int argc, char** argv)
{
    // Static, so that the captureless lambdas below can reach a toolkit that is constructed only
    // after them. It must be set before ServerMain, since the driver's callbacks dereference it
    // without a check.
    static Toolkit* s_pToolkit = nullptr;
    ToolkitApp app;
    app.sKey = kSampleSettingsKey;
    app.dwDefaultConfigFlags = 0;
    app.createDriver = []() -> IODriver* {
        return new SampleDriver([] { return s_pToolkit->Space(); }, [](DWORD s) { s_pToolkit->SetServerState(s); });
    };
    Toolkit toolkit(app);
    s_pToolkit = &toolkit;
    ServerProgram prog{"samplesrv", kSampleSettingsKey, nullptr, 0};
    return ServerMain(prog, toolkit, argc, argv);
}
