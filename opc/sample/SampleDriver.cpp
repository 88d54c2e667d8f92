/*
 * Serves a simulated process from four address bytes per item: Read and Write decode them to pick
 * either a slot in the value array or a waveform computed from the time of day. Open hands the
 * toolkit the item definitions with those addresses packed in, and the toolkit brings them back in
 * each IOITEM. Nothing runs between calls, so a counting slot advances only when it is read. Read
 * therefore changes shared state just as Write does, and both hold the same lock.
 */
#include "sample/SampleDriver.h"

#include <cmath>

namespace {

constexpr WORD kGood = 192, kUncertain = 64, kBad = 0;
constexpr uint64_t kTicksPerDay = 864000000000ull;  // 100-ns units

// Seconds since UTC midnight, with millisecond resolution.
double SecondsOfDay(const FILETIME& ft)
{
    // FILETIME counts from a UTC midnight, so the remainder by a day is the time since midnight:
    // 86403 s after a midnight gives 3.0.
    uint64_t u = FileTimeToU64(ft) % kTicksPerDay;
    return static_cast<double>(u / 10000) * 0.001;
}

// A double truncated toward zero into 32 bits (saturating; NaN gives 0).
int32_t TruncI32(double v)
{
    // Only NaN differs from itself. The range checks come before the cast because converting an
    // out-of-range double to an integer is undefined.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

SampleDriver::SampleDriver(std::function<AddressSpace*()> space, std::function<void(DWORD)> setState,
                           std::function<FILETIME()> now)
    : m_space(std::move(space)), m_setState(std::move(setState)), m_now(std::move(now))
{
    // Calling an empty std::function throws, so this default lets Read and Write call m_now
    // unchecked.
    if (!m_now) m_now = [] {
        FILETIME ft;
        CoFileTimeNow(&ft);
        // Millisecond resolution, as the system time has.
        return U64ToFileTime(FileTimeToU64(ft) / 10000 * 10000);
    };
}

// Packs low byte first: {0, 129, 200, 1} gives wTask 0x8100 and nBlock 456. A b3 of 128 or more
// makes nBlock negative, which AddressBytes undoes through uint16_t.
ItemAddress SampleDriver::MakeAddress(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    ItemAddress a;
    a.wTask = static_cast<uint16_t>(b0 | (b1 << 8));
    a.nBlock = static_cast<int16_t>(static_cast<uint16_t>(b2 | (b3 << 8)));
    return a;
}

std::array<uint8_t, 4> SampleDriver::AddressBytes(const ItemAddress& a)
{
    uint16_t w = static_cast<uint16_t>(a.nBlock);
    return {static_cast<uint8_t>(a.wTask & 0xFF), static_cast<uint8_t>(a.wTask >> 8), static_cast<uint8_t>(w & 0xFF),
            static_cast<uint8_t>(w >> 8)};
}

double SampleDriver::Slot(size_t i)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_slots[i];
}

LONG SampleDriver::Read(LONG nCount, IOITEM* pItems)
{
    if (nCount <= 0) return 0;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Taken once, so that all items of a call show the same instant.
    const FILETIME ft = m_now();
    const double t = SecondsOfDay(ft);
    for (LONG i = 0; i < nCount; ++i) {
        IOITEM& it = pItems[i];
        it.ftTimeStamp = ft;
        it.wQuality = kGood;
        auto b = AddressBytes(it.address);
        double v = 0.0;
        const double A = b[1], P = b[2];
        double x = 0.0, f = 0.0;
        if (b[0] >= 1 && b[0] <= 4) {
            // A period of 0 cannot be a generator's: the item reads bad.
            if (P == 0) {
                it.wQuality = kBad;
            } else {
                // The phase byte shifts by 1/256 of a period: t = 5, P = 20 and phase 128 give x =
                // 0.75.
                x = t / P + b[3] / 256.0;
                f = x - std::trunc(x);
            }
        }
        switch (b[0]) {
        case 0:
            if (b[1] >= 128) {
                // The step is added before the value is returned: with limit 200 and step 1, the
                // read that reaches 200 is still good and the next gives 201, uncertain. Counting
                // goes on past the limit until a write resets the slot.
                m_slots[b[1]] += b[3];
                if (m_slots[b[1]] > b[2]) it.wQuality = kUncertain;
            }
            v = m_slots[b[1]];
            break;
        case 1: v = A * std::sin(6.283 * x); break;
        case 2: v = f > 0.5 ? A : 0.0; break;
        // With A = 100 this rises from -100 at f = 0 through 0 at 0.25 to 100 at 0.5, then falls
        // back.
        case 3: v = f <= 0.5 ? 4 * A * (f - 0.25) : 4 * A * (0.75 - f); break;
        case 4: v = A * f; break;
        default: it.wQuality = kBad; break;  // 5 is reserved, 6 and up are no kinds
        }
        if (it.wQuality == kBad && b[0] != 0) v = 0.0;
        switch (it.value.vt) {
        case VT_EMPTY:
            it.value.vt = VT_R8;
            it.value.dblVal = v;
            break;
        case VT_R8: it.value.dblVal = v; break;
        case VT_R4: it.value.fltVal = static_cast<float>(v); break;
        case VT_I4: it.value.lVal = TruncI32(v); break;
        // Keeps the low 16 bits instead of saturating: 70000 becomes 4464.
        case VT_I2: it.value.iVal = static_cast<SHORT>(static_cast<uint32_t>(TruncI32(v)) & 0xFFFF); break;
        case VT_BOOL: it.value.boolVal = v > 0.5 ? VARIANT_TRUE : VARIANT_FALSE; break;
        default:
            it.wQuality = kBad;
            VariantClear(&it.value);
            break;
        }
    }
    // Only the last item decides the count; a caller finds earlier bad items by their own quality.
    return pItems[nCount - 1].wQuality == kGood ? nCount : nCount - 1;
}

LONG SampleDriver::Write(LONG nCount, IOITEM* pItems)
{
    if (nCount <= 0) return 0;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const FILETIME ft = m_now();
    for (LONG i = 0; i < nCount; ++i) {
        IOITEM& it = pItems[i];
        auto b = AddressBytes(it.address);
        if (b[0] != 0) {
            it.wQuality = kBad;
            it.ftTimeStamp = ft;
            continue;
        }
        double v;
        switch (it.value.vt) {
        case VT_I2: v = it.value.iVal; break;
        case VT_I4: v = it.value.lVal; break;
        case VT_R4: v = it.value.fltVal; break;
        case VT_R8: v = it.value.dblVal; break;
        case VT_BOOL: v = it.value.boolVal != 0 ? 1.0 : 0.0; break;
        // The slot keeps its old value when the type is not a supported number.
        default: it.wQuality = kBad; continue;
        }
        m_slots[b[1]] = v;
        it.wQuality = kGood;
        it.ftTimeStamp = ft;
    }
    return nCount;
}

HRESULT SampleDriver::Open(LPCWSTR, DWORD dwConfigFlags)
{
    { std::lock_guard<std::recursive_mutex> g(m_lock); }
    if (m_setState) m_setState(OPC_STATUS_TEST);
    // With any of the low three bits set, no items are defined and the reported state stays at
    // test.
    if ((dwConfigFlags & 7) != 0) return S_OK;
    AddressSpace* pSpace = m_space ? m_space() : nullptr;
    if (pSpace != nullptr) {
        struct Item {
            const char16_t* name;
            VARTYPE vt;
            DWORD rights;
            uint8_t b[4];
        };
        static const Item kItems[] = {
            {u"oscilator.boolean", VT_BOOL, 1, {2, 1, 5, 0}},
            {u"oscilator.integer", VT_I4, 1, {3, 100, 20, 0}},
            {u"oscilator.real", VT_R8, 1, {1, 10, 20, 0}},
            {u"value.boolean", VT_BOOL, 3, {0, 1, 0, 0}},
            {u"value.integer", VT_I4, 3, {0, 2, 0, 0}},
            {u"value.real", VT_R8, 3, {0, 3, 0, 0}},
            {u"value.autoincrement", VT_I4, 3, {0, 129, 200, 1}},
        };
        // Replacing is allowed, so opening again on a filled address space redefines the items
        // instead of failing on duplicate names.
        for (const Item& it : kItems)
            pSpace->AddItemDef(it.name, MakeAddress(it.b[0], it.b[1], it.b[2], it.b[3]), it.vt, it.rights, 1000, true);
    }
    if (m_setState) m_setState(OPC_STATUS_RUNNING);
    return S_OK;
}
