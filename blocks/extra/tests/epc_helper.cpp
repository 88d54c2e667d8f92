// A program for the external-program block's tests, run by the block from the directory of
// allowed programs, in the data directory:
//   epc_helper copy <in> <out>         copies the file in to out
//   epc_helper lines <out> <line>...   writes each line with CR LF to out
//   epc_helper exit <code>             exits with the code
//   epc_helper hang <pidfile>          starts a child, writes "<own pid> <child pid>" to pidfile
//                                      (through a temporary name), and both wait for a signal
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    if (mode == "copy" && argc == 4) {
        std::ifstream in(argv[2], std::ios::binary);
        std::ofstream out(argv[3], std::ios::binary);
        out << in.rdbuf();
        return in && out ? 0 : 1;
    }
    if (mode == "lines" && argc >= 3) {
        std::ofstream out(argv[2], std::ios::binary);
        for (int i = 3; i < argc; ++i)
            out << argv[i] << "\r\n";
        return out ? 0 : 1;
    }
    if (mode == "exit" && argc == 3)
        return std::atoi(argv[2]);
    if (mode == "hang" && argc == 3) {
        const pid_t child = fork();
        if (child == 0) {
            for (;;)
                pause();
        }
        const std::string tmp = std::string(argv[2]) + ".tmp";
        FILE* f = std::fopen(tmp.c_str(), "w");
        if (f == nullptr)
            return 1;
        std::fprintf(f, "%d %d\n", static_cast<int>(getpid()), static_cast<int>(child));
        std::fclose(f);
        std::rename(tmp.c_str(), argv[2]);
        for (;;)
            pause();
    }
    return 2;
}
