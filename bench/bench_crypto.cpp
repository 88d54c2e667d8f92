// Crypto throughput: AES blocks (MB/s), MD5, RSA-2048 key generation and the RSA operations.
#include "crypto/AES.h"
#include "crypto/MD5.h"
#include "crypto/RSA.h"
#include "RandomTestSource.h"
#include "crypto/XRandom.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

// The argument is the key length in bytes: 16 for AES-128 and 32 for AES-256.
void AesEncrypt(benchmark::State& state)
{
    const int nKey = static_cast<int>(state.range(0));
    AES aes(nKey);
    // A fixed seed gives the same key in every run, so results stay comparable. The setting
    // outlives this function, hence the return to the system source at the end.
    SetRandomTestSeed(0x0123456789ABCDEFLL);
    aes.GenerateKey();
    std::vector<XBYTE> buf(16384, 0x5A);
    for (auto _ : state) {
        // Blocks are processed independently and in place, 16384 / 16 = 1024 calls per iteration.
        // The buffer length must stay a multiple of 16, or the last call would run past its end.
        for (size_t off = 0; off < buf.size(); off += 16) aes.Encrypt(&buf[off], &buf[off]);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
    SetRandomSystemSource();
}
BENCHMARK(AesEncrypt)->Arg(16)->Arg(32);

void AesDecrypt(benchmark::State& state)
{
    const int nKey = static_cast<int>(state.range(0));
    AES aes(nKey);
    SetRandomTestSeed(0x0123456789ABCDEFLL);
    aes.GenerateKey();
    std::vector<XBYTE> buf(16384, 0x5A);
    for (auto _ : state) {
        // The buffer was never encrypted, which does not matter here: any 16 bytes form a valid
        // AES input block, and only the speed is measured.
        for (size_t off = 0; off < buf.size(); off += 16) aes.Decrypt(&buf[off], &buf[off]);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
    SetRandomSystemSource();
}
BENCHMARK(AesDecrypt)->Arg(16)->Arg(32);

void Md5Hash(benchmark::State& state)
{
    std::vector<XBYTE> buf(16384, 0x33);
    _SMD5Checksum sum;
    for (auto _ : state) {
        ComputeMD5Hash(buf.data(), static_cast<unsigned>(buf.size()), &sum);
        // Makes the digest count as used, so that the compiler cannot drop the hashing as dead
        // work.
        benchmark::DoNotOptimize(sum.aDigest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(Md5Hash);

// Key generation from a different seed each round, so that the prime search varies.
void RsaGenerate(benchmark::State& state)
{
    // Modulus length in bytes: 64, 128 and 256 stand for 512, 1024 and 2048 bits.
    const int nMod = static_cast<int>(state.range(0));
    uint64_t seed = 1;
    for (auto _ : state) {
        // The product is taken in unsigned arithmetic, where wrapping is well defined, and cast
        // afterwards. As the multiplier is odd, different counter values cannot give the same
        // seed. The counter restarts at 1 on each call of the function, so the sequence of seeds
        // repeats.
        SetRandomTestSeed(static_cast<XLARGE>(0x9E3779B97F4A7C15ULL * seed++));
        RSA key(nMod, nMod == 64 ? 13 : nMod == 128 ? 14 : 15);
        if (key.GenerateKey() != XR_OK) {
            state.SkipWithError("key generation failed");
            // Leaves the loop instead of returning, so that the system random source is still
            // restored below.
            break;
        }
    }
    SetRandomSystemSource();
}
BENCHMARK(RsaGenerate)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

// One private-key operation (Decrypt of a full block) and one public-key operation.
void RsaPrivate(benchmark::State& state)
{
    const int nMod = static_cast<int>(state.range(0));
    SetRandomTestSeed(0x0123456789ABCDEFLL);
    RSA key(nMod, nMod == 64 ? 13 : nMod == 128 ? 14 : 15);
    key.GenerateKey();
    // The plaintext is half the modulus length: for 256, 128 bytes go in and 256 come out. The
    // output buffer has the plaintext's size, so the two vectors can be compared directly.
    std::vector<XBYTE> plain(static_cast<size_t>(nMod / 2), 0x11), cipher(static_cast<size_t>(nMod)), out(plain.size());
    // A full round trip before timing proves that the key works; an unusable key is reported here
    // instead of producing a meaningless time.
    if (key.Encrypt(plain.data(), cipher.data()) < 0 || key.Decrypt(cipher.data(), out.data()) < 0 || out != plain) {
        state.SkipWithError("key generation failed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(key.Decrypt(cipher.data(), out.data()));
    SetRandomSystemSource();
}
BENCHMARK(RsaPrivate)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);

void RsaPublic(benchmark::State& state)
{
    const int nMod = static_cast<int>(state.range(0));
    SetRandomTestSeed(0x0123456789ABCDEFLL);
    RSA key(nMod, nMod == 64 ? 13 : nMod == 128 ? 14 : 15);
    key.GenerateKey();
    std::vector<XBYTE> plain(static_cast<size_t>(nMod / 2), 0x11), cipher(static_cast<size_t>(nMod));
    // Only encryption is timed; the key is generated once, ahead of the loop.
    for (auto _ : state) benchmark::DoNotOptimize(key.Encrypt(plain.data(), cipher.data()));
    SetRandomSystemSource();
}
BENCHMARK(RsaPublic)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace
