// libFuzzer target over the NC line interpreter.
//
// The input is an NC program: its lines are interpreted in order (with and without block skip,
// at a 10 ms and at no period), with subprogram calls that reopen nothing and a return stack of
// a few calls. Every record must be a known kind with finite values, the motion mode must stay
// 2..5 between lines, and an error must be one of the interpreter's codes. Any crash, sanitizer
// report or broken rule is a finding.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gcode/McNcParse.h"

namespace {

void Check(bool b)
{
    if (!b)
        std::abort();
}

struct Host : NcParseHost {
    double period = 0.01;
    int depth = 0;
    void Message(uint32_t, const std::string& text) override { Check(!text.empty()); }
    void PushRecord(const NcRecord& r) override
    {
        const int kind = static_cast<int>(r.v[NcRecord::Kind]);
        Check(kind >= 1 && kind <= 5);
        for (double v : r.v)
            Check(std::isfinite(v));
        Check(kind == 1 || r.v[NcRecord::DwellCount] == 0);
    }
    void PushMCode(double m) override { Check(m == -1.0 || (m >= 0 && m <= 30)); }
    double Period() override { return period; }
    bool PushReturn(int32_t) override { return depth < 8 ? (++depth, true) : false; }
    bool PopReturn(int& nOpen) override
    {
        nOpen = 0;
        return depth > 0 ? (--depth, true) : false;
    }
    int OpenProgram(int32_t n) override { return n % 2 == 0 ? 0 : -307; }
};

bool KnownCode(int r)
{
    return r == 0 || r == kNcSyntax || r == kNcUnsupported || r == kNcNoPeriod || r == kNcTooDeep || r == -307;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view prog(reinterpret_cast<const char*>(data), size);
    for (int pass = 0; pass < 3; ++pass) {
        Host host;
        host.period = pass == 2 ? 0.0 : 0.01;
        NcParser p(host);
        for (size_t pos = 0; pos <= prog.size();) {
            size_t end = prog.find('\n', pos);
            if (end == std::string_view::npos)
                end = prog.size();
            const int r = p.ParseLine(prog.substr(pos, end - pos), pass == 1);
            Check(KnownCode(r) && KnownCode(p.errCode));
            Check(p.st.moveType >= 2 && p.st.moveType <= 5);
            pos = end + 1;
        }
    }
    return 0;
}
