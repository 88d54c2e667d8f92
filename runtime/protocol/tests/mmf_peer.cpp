// Peer process of the shared-memory tests. Prints one line when it is ready, then acts:
//   create <name>                 creates an object and stays (killed by the test)
//   createfork <name>             as create, and forks a child that keeps the inherited
//                                 descriptor (and with it the creator's lock); prints
//                                 "ready <child pid>" (both killed by the test)
//   lockopeners <name> <size>     opens an object, takes its openers' lock and stays
//   connect <listen> <base> <ms>  greets on the listen channel, prints "slot <n>", opens
//                                 channel <base><n>, sends a message larger than a chunk to
//                                 the server's echo, prints "echo ok" when it came back
//                                 whole, then ends the exchange (length 0) and exits 0
//   echo <name> <ms>              opens channel <name>; echoes messages (4-byte length,
//                                 data) until a length of 0, then exits 0
//   idle <listen> <base> <ms>     as connect, then waits without a word (killed by the test)
//   forge <name> <ms>             opens channel <name> and writes a chunk whose length
//                                 word lies beyond the channel
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/OSShm.h"
#include "protocol/DMmfProtocol.h"
#include "platform/XStrings.h"

namespace {

std::u16string W(const char* s)
{
    std::vector<XCHAR> b(strlen(s) + 1);
    XUtf8ToUtf16(s, b.data(), b.size());
    return std::u16string(b.data());
}

void Ready(const char* s)
{
    printf("%s\n", s);
    fflush(stdout);
}

int Echo(DMmfProtocol& ch)
{
    std::vector<XBYTE> buf;
    for (;;) {
        uint32_t n = 0;
        XLONG r = ch.Receive(&n, 4);
        if (r != 4) return 2;
        if (n == 0) return 0;
        buf.resize(n);
        if (ch.Receive(buf.data(), static_cast<XLONG>(n)) != static_cast<XLONG>(n)) return 3;
        if (ch.Send(&n, 4) != 4) return 4;
        if (ch.Send(buf.data(), static_cast<XLONG>(n)) != static_cast<XLONG>(n)) return 5;
    }
}

// Greets on the listen channel and opens the channel of the slot: the slot, or the failure.
int Connect(const char* sListen, const char* sBase, XLONG lMs, DMmfProtocol& ch)
{
    DMmfProtocol listen;
    XSHORT r = listen.InitMmfProtocol(W(sListen).c_str(), MMF_LISTEN_SIZE, lMs, false);
    if (r != 0) return r;
    XSHORT nSlot = MmfClientGreeting(&listen);
    listen.ExitMmfProtocol();
    if (nSlot < 0) return nSlot;
    std::string sName = std::string(sBase) + std::to_string(nSlot);
    r = ch.InitMmfProtocol(W(sName.c_str()).c_str(), MMF_CLIENT_SIZE, lMs, false);
    return r != 0 ? r : nSlot;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 64;
    std::string sMode = argv[1];
    // "as <uid> <mode> ...": the mode runs under another user (the test runs as root).
    if (sMode == "as" && argc >= 5) {
        const uid_t uid = static_cast<uid_t>(atoi(argv[2]));
        if (setgid(uid) != 0 || setuid(uid) != 0) return 3;
        argv += 2;
        argc -= 2;
        sMode = argv[1];
    }
    if (sMode == "create") {
        OSShm shm;
        if (shm.Create(W(argv[2]).c_str(), 64, 1) != 0) return 1;
        Ready("ready");
        for (;;) pause();
    }
    if (sMode == "createfork") {
        OSShm shm;
        if (shm.Create(W(argv[2]).c_str(), 64, 1) != 0) return 1;
        const pid_t nChild = fork();
        if (nChild < 0) return 2;
        if (nChild == 0) {
            for (;;) pause();
        }
        printf("ready %d\n", static_cast<int>(nChild));
        fflush(stdout);
        for (;;) pause();
    }
    if (sMode == "lockopeners" && argc >= 4) {
        OSShm shm;
        if (shm.Open(W(argv[2]).c_str(), atoi(argv[3])) != 0) return 1;
        if (shm.LockOpeners() < 0) return 2;
        Ready("locked");
        for (;;) pause();
    }
    if ((sMode == "connect" || sMode == "idle") && argc >= 5) {
        DMmfProtocol ch;
        int n = Connect(argv[2], argv[3], atoi(argv[4]), ch);
        printf("slot %d\n", n);
        fflush(stdout);
        if (n < 0) return 0;
        if (sMode == "idle") {
            for (;;) pause();
        }
        std::vector<XBYTE> msg(20000), got(20000);
        for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<XBYTE>(i * 7 + 1);
        uint32_t len = 20000, back = 0, end = 0;
        bool bOk = ch.Send(&len, 4) == 4 && ch.Send(msg.data(), 20000) == 20000 && ch.Receive(&back, 4) == 4 &&
                   back == len && ch.Receive(got.data(), 20000) == 20000 && got == msg;
        printf("%s\n", bOk ? "echo ok" : "echo failed");
        fflush(stdout);
        ch.Send(&end, 4);
        return 0;
    }
    if (sMode == "echo" && argc >= 4) {
        DMmfProtocol ch;
        if (ch.InitMmfProtocol(W(argv[2]).c_str(), MMF_CLIENT_SIZE, atoi(argv[3]), false) != 0) return 1;
        Ready("ready");
        return Echo(ch);
    }
    if (sMode == "forge" && argc >= 4) {
        DMmfProtocol ch;
        if (ch.InitMmfProtocol(W(argv[2]).c_str(), MMF_CLIENT_SIZE, atoi(argv[3]), false) != 0) return 1;
        // The client's half: a length word far beyond the channel, then the send event.
        const uint32_t dwLen = 0x7FFFFFF0u;
        memcpy(ch.GetShm().Data(), &dwLen, 4);
        ch.GetShm().SetEvent(MMF_EV_CMD_SEND);
        Ready("forged");
        // The server drops the chunk and acknowledges it.
        return ch.GetShm().WaitEvent(MMF_EV_CMD_REC, atoi(argv[3])) == OSSHM_SIGNALLED ? 0 : 6;
    }
    return 64;
}
