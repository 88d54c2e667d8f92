// orvmktestcfg: writes the test configuration of the demo plug-in DemoLib_T (exec.orv), from
// which the configuration reader's fuzz corpus is made (fuzz/make_corpus.sh).
//
//   orvmktestcfg [-bare] <path>
//
// The configuration (base tick 10 ms) has one level running a task of example blocks (INSTD -> GAIN x 3 and a
// nested sequence of two GAIN blocks), a task that no level lists, a quick task and the
// driver DemoDrv with one driver task; -bare leaves out the driver, the quick task, the
// unlisted task and the nested sequence. It names the plug-in module "DemoLib", so a reader
// needs DemoLib_T.so in its plug-in directory (the build's test plug-in directory). Exit code
// 0 when the file was written, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <string>

#include "ConfigBuilder.h"
#include "executive/XConfigFile.h"
#include "executive/XCore.h"
#include "startup/XStartup.h"

int main(int argc, char** argv)
{
    bool bBare = false;
    const char* sPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-bare") == 0)
            bBare = true;
        else if (argv[i][0] != '-' && sPath == nullptr)
            sPath = argv[i];
        else
            sPath = nullptr, i = argc;
    }
    if (sPath == nullptr) {
        fprintf(stderr, "usage: orvmktestcfg [-bare] <path>\n");
        return 1;
    }
    if (!InitCore(0)) {
        fprintf(stderr, "orvmktestcfg: the runtime library did not start\n");
        return 1;
    }
    int nExit = 1;
    if (orvcfg::LoadDemoLib() < 0) {
        fprintf(stderr, "orvmktestcfg: the plug-in DemoLib_T.so did not load\n");
    } else {
        orvcfg::DemoShape shape;
        shape.llBaseTick = 10000000;  // 10 ms: a light load for a demonstration
        if (bBare) {
            shape.bDriver = false;
            shape.bQuickTask = false;
            shape.bUnboundTask = false;
            shape.bNested = false;
        }
        XExecutive* pExec = orvcfg::BuildDemoExec(shape);
        const std::string s(sPath);
        const std::u16string path(s.begin(), s.end());
        XLONG nBytes = 0;
        const XSHORT r = pExec != nullptr ? WriteConfigToFile(path.c_str(), XCFG_STREAM_SIZE, pExec, &nBytes)
                                          : static_cast<XSHORT>(XR_NO_MEMORY);
        delete pExec;
        if (r == XR_OK) {
            printf("orvmktestcfg: %s written (%d bytes)\n", sPath, static_cast<int>(nBytes));
            nExit = 0;
        } else {
            fprintf(stderr, "orvmktestcfg: %s not written (%d)\n", sPath, static_cast<int>(r));
        }
    }
    ExitCore(0);
    return nExit;
}
