// libFuzzer target over the NC line interpreter.
//
// The input is an NC program: its lines are interpreted in order (with and without block skip,
// at a 10 ms and at no period), with subprogram calls that reopen nothing and a return stack of
// a few calls. Every record must be a known kind with finite values, the motion mode must stay
// 2..5 between lines, and an error must be one of the interpreter's codes. The records of the
// first pass then run through the transfer step with the cutter-radius compensation (look-ahead
// past dwells and pure Z moves): each record gives one or two finite records, the second one a
// move without compensation, or -1000 with errCode and one stop request. Any
// crash, sanitizer report or broken rule is a finding.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "nc/McNcCutterComp.h"
#include "nc/McNcParse.h"

namespace {

void Check(bool b)
{
    if (!b)
        std::abort();
}

struct Host : NcParseHost {
    double period = 0.01;
    int depth = 0;
    std::vector<NcRecord>* recs = nullptr;
    void Message(uint32_t, const std::string& text) override { Check(!text.empty()); }
    void PushRecord(const NcRecord& r) override
    {
        if (recs != nullptr && recs->size() < 4096)
            recs->push_back(r);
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

// Radii 0.25 mm per D number; after an error the program ends.
struct Comp : NcCompHost {
    int err = 0, stops = 0;
    double CutterRadius(int32_t d) override
    {
        Check(d >= 1 && d <= 50);
        return 0.25 * d;
    }
    void Message(uint32_t mask, const std::string& text) override
    {
        Check(!text.empty() && (mask == kNcMsgError || mask == kNcMsgWarning));
    }
    void SetErrCode(int code) override
    {
        Check(code == kNcCompInterference || code == kNcCompLeadInAtRadius);
        err = code;
    }
    void RequestStop() override { ++stops; }
};

// The records as the transfer hands them on: the look-ahead found among the records behind,
// the transfer step with the compensation.
void Compensate(const std::vector<NcRecord>& recs)
{
    using F = NcRecord::Field;
    Comp host;
    NcCompPoint last;
    const NcRecord start;
    for (size_t i = 0; i < recs.size(); ++i) {
        const NcRecord& cur = recs[i];
        NcRecord look, out[2];
        const bool bLook = NcFindLookAhead(
            cur,
            [&](int k, NcRecord& r) {
                const size_t at = i + 1 + static_cast<size_t>(k);
                if (k >= 64 || at >= recs.size())
                    return false;
                r = recs[at];
                return true;
            },
            look);
        const int n = NcTransferStep(host, i == 0 ? start : recs[i - 1], cur, bLook ? &look : nullptr, last, out);
        if (n == kNcCompInterference) {
            Check(host.err == kNcCompInterference && host.stops == 1);
            return;
        }
        Check((n == 1 || n == 2) && host.stops == 0);
        for (int k = 0; k < n; ++k)
            for (double v : out[k].v)
                Check(std::isfinite(v));
        Check(n == 1 || (out[1].v[F::Kind] >= 2 && out[1].v[F::Kind] <= 5 && out[1].v[F::CutterMode] == 0));
    }
}

bool KnownCode(int r)
{
    return r == 0 || r == kNcSyntax || r == kNcUnsupported || r == kNcNoPeriod || r == kNcTooDeep || r == -307;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view prog(reinterpret_cast<const char*>(data), size);
    std::vector<NcRecord> recs;
    for (int pass = 0; pass < 3; ++pass) {
        Host host;
        host.period = pass == 2 ? 0.0 : 0.01;
        if (pass == 0)
            host.recs = &recs;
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
    Compensate(recs);
    return 0;
}
