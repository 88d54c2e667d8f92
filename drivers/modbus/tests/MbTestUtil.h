// Test helpers: driver configurations written field by field in the stream layout the
// drivers read, drivers loaded from them, and a manual millisecond clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MbDrivers.h"
#include "platform/XTimer.h"
#include "streams/GMemStream.h"

namespace mbtest {

struct ItemSpec {
    std::u16string name;
    XSHORT station = 1;
    XWORD address = 0;
    XDWORD flags = 0;
    XLONG period = 0;
    XSHORT count = 1;
    std::vector<_XAV> values;  // written when flags has 0x400
};

struct ConnSpec {
    XDWORD address = 0x7F000001;
    XWORD port = 502;
    XWORD slots = 1;
    XSHORT unit = 1;
};

struct ConfigSpec {
    XWORD rtFlags = 1;
    std::u16string port = u"COM1:";
    XLONG baud = 19200;
    XSHORT serial = 0x100;
    XSHORT interChar = 2;
    XLONG timeout = 1000;
    XWORD drvFlags = 0;
    XLONG deadTime = 30000;
    XDWORD localAddr = 0;
    XWORD tcpPort = 502;
    XLONG valueCount = -1;  // -1: the sum the items need
    std::vector<ItemSpec> items;
    std::vector<ConnSpec> conns;
    XLONG itemCountOverride = -1;  // write this item count instead of the real one
};

inline _XAV Av(XSHORT type, double v = 0, XBYTE q = 0)
{
    _XAV a{};
    a.avi = static_cast<XWORD>(XAviOfType(type) | q);
    XDouble2AnyVar(&a, v);
    return a;
}

// The configuration bytes as the driver's layout prescribes.
inline std::vector<uint8_t> BuildConfig(const ConfigSpec& c)
{
    GMemStream s(nullptr, 1 << 20);
    s.WriteXW(&c.rtFlags);
    s.WriteShortString(c.port.c_str());
    XLONG n = c.itemCountOverride >= 0 ? c.itemCountOverride : static_cast<XLONG>(c.items.size());
    s.WriteXL(&n);
    s.WriteXL(&c.baud);
    s.WriteXS(&c.serial);
    s.WriteXS(&c.interChar);
    s.WriteXL(&c.timeout);
    s.WriteXW(&c.drvFlags);
    s.WriteXL(&c.deadTime);
    s.WriteXDW(&c.localAddr);
    s.WriteXW(&c.tcpPort);
    XLONG lValues = c.valueCount;
    if (lValues < 0) {
        lValues = 0;
        for (const ItemSpec& it : c.items)
            lValues += MbItemValueCount(it.flags, it.count);
    }
    s.WriteXL(&lValues);
    for (const ItemSpec& it : c.items) {
        s.WriteShortString(it.name.c_str());
        s.WriteXS(&it.station);
        s.WriteXW(&it.address);
        XLONG f = static_cast<XLONG>(it.flags);
        s.WriteXL(&f);
        s.WriteXL(&it.period);
        s.WriteXS(&it.count);
        if (it.flags & MBI_VALUES)
            for (const _XAV& a : it.values)
                s.WriteXAV(&a);
    }
    XLONG nc = static_cast<XLONG>(c.conns.size());
    s.WriteXL(&nc);
    for (const ConnSpec& k : c.conns) {
        s.WriteXDW(&k.address);
        s.WriteXW(&k.port);
        s.WriteXW(&k.slots);
        s.WriteXS(&k.unit);
    }
    std::vector<uint8_t> b(static_cast<size_t>(s.GetUsedStreamSpace()));
    s.Read(b.data(), static_cast<XLONG>(b.size()));
    return b;
}

// Loads bytes into a driver: the XLoad result.
inline XLONG LoadBytes(ModbusIo* d, const std::vector<uint8_t>& b)
{
    GMemStream s(nullptr, static_cast<XLONG>(b.size()) + 16);
    if (!b.empty())
        s.Write(b.data(), static_cast<XLONG>(b.size()));
    return d->XLoad(&s);
}

inline std::vector<uint8_t> SaveBytes(ModbusIo* d, XLONG* pResult = nullptr)
{
    GMemStream s(nullptr, 1 << 20);
    XLONG r = d->XSave(&s);
    if (pResult != nullptr)
        *pResult = r;
    std::vector<uint8_t> b(static_cast<size_t>(s.GetUsedStreamSpace()));
    s.Read(b.data(), static_cast<XLONG>(b.size()));
    return b;
}

template <class D>
std::unique_ptr<D> Load(const ConfigSpec& c, XLONG* pResult = nullptr)
{
    auto d = std::make_unique<D>();
    XLONG r = LoadBytes(d.get(), BuildConfig(c));
    if (pResult != nullptr)
        *pResult = r;
    return d;
}

// Driver parameters for tests that run the cycles themselves (1 ms base tick).
inline _XIODP ManualPar()
{
    _XIODP p{};
    p.dwTickFactor = 1;
    p.llBaseTick = 1000000;
    return p;
}

// WriteOutputs of the values to an item or channel address: its result.
inline XSHORT WriteItem(ModbusIo* d, XLONG addr, std::vector<_XAV> v)
{
    std::vector<_XAV*> p;
    for (auto& a : v)
        p.push_back(&a);
    return d->WriteOutputs(addr, p.data(), nullptr, static_cast<XSHORT>(v.size()));
}

// A copy of value v of item i, taken under the driver lock as the task threads take it (a
// slave's serving thread may still run); valid until the next call in the thread.
inline const _XAV* ValueOf(ModbusIo* d, XLONG i, XSHORT v)
{
    static thread_local _XAV s_a;
    d->GetMbLock().Take();
    s_a = d->GetItem(i)->pValues[v];
    d->GetMbLock().Give();
    return &s_a;
}

// libmodbus's errno value of exception 1 (illegal function).
constexpr int EMBXILFUN_FOR_TEST = 112345679;

// A manual millisecond clock behind CurrentTime while it lives.
class ManualMs {
public:
    ManualMs(double dStart = 1000.0)
    {
        s_dNow = dStart;
        m_pfnPrev = SetCurrentTimeHook(&Now);
    }
    ~ManualMs() { SetCurrentTimeHook(m_pfnPrev); }
    void Advance(double dMs) { s_dNow += dMs; }
    void Set(double dMs) { s_dNow = dMs; }
    static double Now() { return s_dNow.load(); }

private:
    static inline std::atomic<double> s_dNow{0};
    double (*m_pfnPrev)() = nullptr;
};

}  // namespace mbtest
