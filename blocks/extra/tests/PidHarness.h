// Helpers of the PID controller tests: parameters written as a client writes them, and the
// runtime's millisecond counter driven by hand.
#pragma once

#include <string>

#include "ExtraHarness.h"
#include "platform/XTimer.h"

namespace pidtest {

// Writes "name=value" pairs separated by blanks ("k=2 ti=3") into the block's inputs, each
// marked written from outside as a client's write is.
inline void WriteParams(const extratest::ExtraRig& r, const std::string& s)
{
    size_t p = 0;
    while (p < s.size()) {
        const size_t e = s.find(' ', p);
        const std::string kv = s.substr(p, e == std::string::npos ? std::string::npos : e - p);
        const size_t eq = kv.find('=');
        if (eq != std::string::npos) {
            const std::string name = kv.substr(0, eq);
            r.Write(std::u16string(name.begin(), name.end()).c_str(), std::stod(kv.substr(eq + 1)));
        }
        p = e == std::string::npos ? s.size() : e + 1;
    }
}

// The runtime's millisecond counter (CurrentTime), advanced by hand while this lives.
class ManualMs {
public:
    ManualMs() : m_pfnOld(SetCurrentTimeHook(&Now)) { s_dMs = 1000.0; }
    ~ManualMs() { SetCurrentTimeHook(m_pfnOld); }
    ManualMs(const ManualMs&) = delete;
    ManualMs& operator=(const ManualMs&) = delete;
    static void Advance(double dSeconds) { s_dMs += dSeconds * 1000.0; }

private:
    static double Now() { return s_dMs; }
    static inline double s_dMs = 0.0;
    double (*m_pfnOld)();
};

}  // namespace pidtest
