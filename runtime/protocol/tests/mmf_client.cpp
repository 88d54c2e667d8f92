// Client process of the shared-memory end-to-end tests: connects to the runtime through
// shared memory (DMmfClient and DCmdGenerator), opens a session, sends a command whose
// payload is larger than one chunk, reads the version, ends the session. Prints one line
// per step: "start <r>", "big <result>", "version <r> <result> <major>.<minor>", "exit <r>".
// With the argument "idle" it opens the session, prints "ready" and waits to be killed; a
// second argument sets the channel time-out in ms (SetDMmfChannelTimeout).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "protocol/DCmdGenerator.h"
#include "protocol/DMmf.h"

int main(int argc, char** argv)
{
    if (argc > 2) SetDMmfChannelTimeout(atoi(argv[2]));
    DMmfClient relay;
    DCmdGenerator gen(&relay);
    relay.SetCmdGenerator(&gen);
    XSHORT r = relay.StartClient();
    printf("start %d\n", r);
    fflush(stdout);
    if (r != 0) return 0;
    XSHORT n = 0;
    r = gen.Init(&n, XDG_CLIENT_MMF, 14, 65536, 0, 0, nullptr);
    if (r != 0 || n != 0) return 1;
    if (argc > 1 && strcmp(argv[1], "idle") == 0) {
        printf("ready\n");
        fflush(stdout);
        for (;;) pause();
    }
    // 16000 bytes of payload to a command the runtime does not serve: carried in two
    // chunks, read to its end, answered with a failure that leaves the session up.
    std::vector<XBYTE> big(16000, 0x5A);
    DXdgStream* s = gen.GetStream();
    s->Reset(1);
    s->WrLock(1);
    _XDGCH h{XDG_CMD_NAMES_TO_IDS, 0, static_cast<XLONG>(big.size())};
    s->Write_CMD_HDR(&h);
    s->Write(big.data(), static_cast<XLONG>(big.size()));
    s->WrUnlock();
    r = gen.Command(&n);
    printf("big %d\n", XIsError(r) ? r : n);
    _XV v{};
    r = gen.GetVersion(&n, DItemID(), &v, nullptr);
    printf("version %d %d %d.%d\n", r, n, v.nMajor, v.nMinor);
    r = gen.Exit(&n);
    printf("exit %d\n", r);
    fflush(stdout);
    return 0;
}
