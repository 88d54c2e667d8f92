// The sample server's back end: a simulated process of 256 value slots (128 and up count
// when read) and signal generators that follow the time of day, behind the seven items of
// the sample address space.
//
// An item's address is four bytes, the first four of the toolkit's item address (byte 0 is
// the low byte of its task word): byte 0 the kind (0 value slot; 1 sine, 2 square,
// 3 triangle, 4 sawtooth), then for a slot its index, limit and step, for a generator its
// amplitude, period in seconds and phase in 1/256 of a period.
#pragma once

#include <array>
#include <functional>

#include "toolkit/AddressSpace.h"

class SampleDriver : public IODriver {
public:
    // space: the toolkit's address space when Open runs; setState: the server state
    // GetStatus reports; now: the UTC system time (tests pass a manual clock).
    SampleDriver(std::function<AddressSpace*()> space, std::function<void(DWORD)> setState,
                 std::function<FILETIME()> now = nullptr);

    LONG Write(LONG nCount, IOITEM* pItems) override;
    LONG Read(LONG nCount, IOITEM* pItems) override;
    HRESULT Open(LPCWSTR sTargetName, DWORD dwConfigFlags) override;

    // The four address bytes of an item and back.
    static ItemAddress MakeAddress(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
    static std::array<uint8_t, 4> AddressBytes(const ItemAddress& a);
    double Slot(size_t i);

private:
    std::function<AddressSpace*()> m_space;
    std::function<void(DWORD)> m_setState;
    std::function<FILETIME()> m_now;
    std::array<double, 256> m_slots{};
};

// The sample application's settings key.
constexpr const char16_t* kSampleSettingsKey = u"SOFTWARE\\Orv Controls\\Gantry\\samplesrv";
