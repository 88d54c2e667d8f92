// Prints the version record of the runtime library this program is linked with.
#include "platform/XTypes.h"

#include <cstdio>

int main()
{
    const _XV& v = g_xvRuntime;
    std::printf("ORV_WCE_T %d.%d.%d.%d (%04d-%02d-%02d), target device %d\n", v.nMajor, v.nMinor,
                v.nRelease, v.nBuild, v.nYear, v.nMonth, v.nDay, v.nTarget);
    return 0;
}
