// libFuzzer target over the Modbus driver configuration reader.
//
// Input: byte 0 picks the driver class, the rest is the configuration stream. A stream
// that loads is saved, loaded into a fresh driver and saved again: the two saves must be
// equal. A refused stream must leave the driver with empty tables.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "MbDrivers.h"
#include "platform/XResult.h"
#include "streams/GMemStream.h"

namespace {

std::unique_ptr<ModbusIo> Make(uint8_t k)
{
    switch (k % 4) {
    case 0: return std::make_unique<MbmDrv>();
    case 1: return std::make_unique<MbsDrv>();
    case 2: return std::make_unique<MtmDrv>();
    default: return std::make_unique<MtsDrv>();
    }
}

std::vector<uint8_t> Save(ModbusIo* d)
{
    GMemStream s(nullptr, 1 << 22);
    if (XIsError(d->XSave(&s)))
        std::abort();
    std::vector<uint8_t> b(static_cast<size_t>(s.GetUsedStreamSpace()));
    s.Read(b.data(), static_cast<XLONG>(b.size()));
    return b;
}

XLONG Load(ModbusIo* d, const uint8_t* p, size_t n)
{
    GMemStream s(nullptr, static_cast<XLONG>(n) + 16);
    if (n > 0)
        s.Write(p, static_cast<XLONG>(n));
    return d->XLoad(&s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    auto d = Make(data[0]);
    if (XIsError(Load(d.get(), data + 1, size - 1))) {
        if (d->GetItemCount() != 0 || d->GetConnectionCount() != 0)
            std::abort();
        return 0;
    }
    const std::vector<uint8_t> a = Save(d.get());
    auto e = Make(data[0]);
    if (XIsError(Load(e.get(), a.data(), a.size())))
        std::abort();
    if (Save(e.get()) != a)
        std::abort();
    return 0;
}
