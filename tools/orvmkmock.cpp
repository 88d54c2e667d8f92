// orvmkmock: writes the demonstration configuration of the simulation driver.
//
//   orvmkmock <path>
//
// The configuration (base tick 10 ms) runs BasicLib_T blocks on MockIo signals in a level
// task and in a driver task (drivers/mock/demo/MockDemo.h). It names the modules "BasicLib"
// and "MockIo", so the runtime loads BasicLib_T.so and MockIo_T.so (next to the runtime
// library). Exit code 0 when the file was written, 1 otherwise.
#include <cstdio>
#include <string>

#include "MockDemo.h"
#include "executive/XConfigFile.h"
#include "executive/XCore.h"
#include "startup/XStartup.h"

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: orvmkmock <path>\n");
        return 1;
    }
    const char* sPath = argv[1];
    if (!InitCore(0)) {
        fprintf(stderr, "orvmkmock: the runtime library did not start\n");
        return 1;
    }
    int nExit = 1;
    if (mockdemo::LoadMockIo() < 0) {
        fprintf(stderr, "orvmkmock: the plug-in MockIo_T.so did not load\n");
    } else {
        XExecutive* pExec = mockdemo::BuildMockDemoExec();
        const std::string s(sPath);
        const std::u16string path(s.begin(), s.end());
        XLONG nBytes = 0;
        const XSHORT r = pExec != nullptr ? WriteConfigToFile(path.c_str(), XCFG_STREAM_SIZE, pExec, &nBytes)
                                          : static_cast<XSHORT>(XR_NO_MEMORY);
        delete pExec;
        if (r == XR_OK) {
            printf("orvmkmock: %s written (%d bytes)\n", sPath, static_cast<int>(nBytes));
            nExit = 0;
        } else {
            fprintf(stderr, "orvmkmock: %s not written (%d)\n", sPath, static_cast<int>(r));
        }
    }
    ExitCore(0);
    return nExit;
}
