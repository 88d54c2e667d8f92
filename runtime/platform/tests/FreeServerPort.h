// A free TCP port for a peer or runtime that a test starts, reserved against other test
// programs by a lock file.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/OSSocket.h"

namespace orvtest {

// A free TCP port below the ephemeral range for a runtime the test starts (0 when none was
// found): bound once by the test and released, it is never handed to another test's
// connection in between, and it stays this test's while a runtime on it is restarted. Test
// programs that run at once (ctest -j) never get the same port: a port handed out is reserved
// by a lock on a file of its own in /tmp/orv-test-ports, which the program holds until it
// ends, and a port another program holds is passed over; the program hands its own ports out
// again once nothing is bound to them.
inline int FreeServerPort()
{
    static std::vector<int> s_aHeld;  // ports whose lock this program holds
    const std::string sDir = "/tmp/orv-test-ports";
    mkdir(sDir.c_str(), 0777);
    chmod(sDir.c_str(), 01777);
    auto bindable = [](int p) {
        const int fd = OSSockTcp();
        if (fd < 0)
            return false;
        const bool bFree = OSSockBind(fd, 0, static_cast<XWORD>(p)) == 0;
        OSSockClose(fd);
        return bFree;
    };
    for (int p = 20000 + static_cast<int>(getpid() % 9000); p < 32000; p += 97) {
        bool bHeld = false;
        for (int h : s_aHeld)
            bHeld = bHeld || h == p;
        if (!bHeld) {
            // A directory this program may not write reserves nothing: the port is only probed.
            const int fdLock = open((sDir + "/" + std::to_string(p)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fdLock >= 0 && flock(fdLock, LOCK_EX | LOCK_NB) != 0) {
                close(fdLock);
                continue;
            }
            if (fdLock >= 0)
                s_aHeld.push_back(p);  // held until the program ends (the descriptor stays open)
        }
        if (bindable(p))
            return p;
    }
    return 0;
}

}  // namespace orvtest
