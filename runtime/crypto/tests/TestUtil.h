// Small helpers shared by the crypto tests.
#pragma once

#include "Oracles.h"
#include "RandomTestSource.h"
#include "crypto/XRandom.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

inline Bytes Hex(const std::string& s)
{
    Bytes out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

inline Bytes RandomBytes(std::mt19937_64& rng, size_t n)
{
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Runs a test on the seeded deterministic random source and puts the OS source back after it.
class SeededRandom : public ::testing::Test {
protected:
    void SetUp() override { SetRandomTestSeed(0x0123456789ABCDEFLL); }
    void TearDown() override { SetRandomSystemSource(); }
};
