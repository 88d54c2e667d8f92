// OpenSSL and GMP oracles for the crypto tests (test-only).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "Oracles.h"

#include <gmp.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace oracle {
namespace {

// Picks the AES variant from the key length in bytes. Lengths other than 16 and 24 end in AES-256,
// which reads 32 key bytes, so callers must pass one of the three AES sizes.
const EVP_CIPHER* Cipher(size_t nKey, bool bCbc)
{
    switch (nKey) {
    case 16: return bCbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return bCbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    default: return bCbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    }
}

Bytes RunCipher(const EVP_CIPHER* c, const Bytes& key, const uint8_t* iv, const Bytes& in, bool bEnc)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, c, nullptr, key.data(), iv, bEnc ? 1 : 0);
    // Without padding the output is as long as the input, which must therefore be whole 16-byte
    // blocks. The final call then has no bytes to add.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size() + 32);
    int n1 = 0, n2 = 0;
    EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

// Owns one GMP integer for the length of a scope and converts it from and to
// least-significant-first bytes. Import and export use order -1 with one-byte words, so the limb
// size of the machine does not matter.
struct Mpz {
    mpz_t z;
    Mpz() { mpz_init(z); }
    explicit Mpz(const Bytes& le) { mpz_init(z); mpz_import(z, le.size(), -1, 1, 0, 0, le.data()); }
    ~Mpz() { mpz_clear(z); }
    Bytes Le() const
    {
        // Rounds the bit count up to bytes with one to spare. For zero, mpz_export reports a count
        // of 0, so the result is empty.
        Bytes out((mpz_sizeinbase(z, 2) + 7) / 8 + 1);
        size_t n = 0;
        mpz_export(out.data(), &n, -1, 1, 0, 0, z);
        out.resize(n);
        return out;
    }
};

BIGNUM* Bn(const Bytes& le)
{
    return BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr);
}

// Builds an OpenSSL key pair from n, e, d, p and q, deriving the CRT values first. For p = 61, q =
// 53, d = 2753 they are d mod 60 = 53, d mod 52 = 49 and the inverse of 53 modulo 61 = 38. The
// caller frees the key.
EVP_PKEY* MakeKey(const RsaKey& k)
{
    Mpz n(k.n), d(k.d), p(k.p), q(k.q), dp, dq, qi, t;
    mpz_sub_ui(t.z, p.z, 1);
    mpz_mod(dp.z, d.z, t.z);
    mpz_sub_ui(t.z, q.z, 1);
    mpz_mod(dq.z, d.z, t.z);
    mpz_invert(qi.z, q.z, p.z);
    Bytes e = {uint8_t(k.e), uint8_t(k.e >> 8), uint8_t(k.e >> 16), uint8_t(k.e >> 24)};
    // The order must match names below, since the loop pairs the two arrays by index.
    BIGNUM* bn[8] = {Bn(k.n), Bn(e), Bn(k.d), Bn(k.p), Bn(k.q), Bn(dp.Le()), Bn(dq.Le()), Bn(qi.Le())};
    const char* names[8] = {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
                            OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,
                            OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                            OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    // The builder keeps references to the numbers until OSSL_PARAM_BLD_to_param copies them, so
    // they are freed only at the end.
    for (int i = 0; i < 8; ++i) OSSL_PARAM_BLD_push_BN(bld, names[i], bn[i]);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    // Stays null when OpenSSL rejects the numbers, which is what RsaCheck tests for.
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    for (BIGNUM* b : bn) BN_free(b);
    return pkey;
}

}  // namespace

Bytes AesEcb(const Bytes& key, const Bytes& in, bool bEncrypt)
{
    return RunCipher(Cipher(key.size(), false), key, nullptr, in, bEncrypt);
}

Bytes AesCbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool bEncrypt)
{
    return RunCipher(Cipher(key.size(), true), key, iv.data(), in, bEncrypt);
}

Bytes Md5(const Bytes& data)
{
    Bytes out(16);
    unsigned int n = 16;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_md5(), nullptr);
    return out;
}

Bytes Md5Transform(const Bytes& blocks)
{
    MD5_CTX ctx;
    MD5_Init(&ctx);
    // Runs the bare compression with neither padding nor length; trailing bytes that fill no whole
    // block are ignored.
    for (size_t off = 0; off + 64 <= blocks.size(); off += 64) MD5_Transform(&ctx, blocks.data() + off);
    // The state words are read directly because MD5_Final would compress a padding block first.
    const MD5_LONG s[4] = {ctx.A, ctx.B, ctx.C, ctx.D};
    Bytes out;
    for (MD5_LONG w : s)
        for (int j = 0; j < 4; ++j) out.push_back(uint8_t(w >> (8 * j)));
    return out;
}

Bytes Trim(Bytes v)
{
    while (!v.empty() && v.back() == 0) v.pop_back();
    return v;
}

// Runs one operation without a size limit and returns trimmed bytes. For shifts b is the bit
// count; c matters only to PowMod. The sign is lost on export, so Sub needs a >= b, and Div and
// Mod need a non-zero b.
Bytes Gmp(Op op, const Bytes& a, const Bytes& b, const Bytes& c)
{
    Mpz x(a), y(b), z(c), r;
    switch (op) {
    case Op::Add: mpz_add(r.z, x.z, y.z); break;
    case Op::Sub: mpz_sub(r.z, x.z, y.z); break;
    case Op::Mul: mpz_mul(r.z, x.z, y.z); break;
    case Op::Div: mpz_tdiv_q(r.z, x.z, y.z); break;
    case Op::Mod: mpz_tdiv_r(r.z, x.z, y.z); break;
    case Op::Gcd: mpz_gcd(r.z, x.z, y.z); break;
    case Op::PowMod: mpz_powm(r.z, x.z, y.z, z.z); break;
    case Op::Shl: mpz_mul_2exp(r.z, x.z, mpz_get_ui(y.z)); break;
    case Op::Shr: mpz_tdiv_q_2exp(r.z, x.z, mpz_get_ui(y.z)); break;
    }
    return Trim(r.Le());
}

int GmpCmp(const Bytes& a, const Bytes& b)
{
    Mpz x(a), y(b);
    int r = mpz_cmp(x.z, y.z);
    // mpz_cmp promises only the sign of its result, so it is brought to -1, 0 or 1 for direct
    // comparison with Cmp.
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

bool GmpIsProbablePrime(const Bytes& a)
{
    Mpz x(a);
    // GMP returns 0 for composite, 1 for probably prime and 2 for certainly prime; both non-zero
    // answers count.
    return mpz_probab_prime_p(x.z, 40) != 0;
}

bool RsaRecover(RsaKey& key)
{
    // k = e d - 1 = 2^s t; a base g with a non-trivial square root of 1 modulo n splits n.
    Mpz n(key.n), d(key.d), k, t, y, x, nm1, p;
    mpz_mul_ui(k.z, d.z, key.e);
    mpz_sub_ui(k.z, k.z, 1);
    mpz_sub_ui(nm1.z, n.z, 1);
    mpz_set(t.z, k.z);
    unsigned long s = 0;
    // For n = 3233, e = 17, d = 2753: k = 46800 = 2^4 x 2925, so s = 4 and t = 2925. The zero test
    // is needed because 0 is even and would be halved forever.
    while (mpz_cmp_ui(t.z, 0) != 0 && mpz_even_p(t.z)) {
        mpz_tdiv_q_2exp(t.z, t.z, 1);
        ++s;
    }
    for (unsigned long g = 2; g < 200; ++g) {
        Mpz gz;
        mpz_set_ui(gz.z, g);
        mpz_powm(y.z, gz.z, t.z, n.z);
        // A start value of 1 or n - 1 leads only to trivial roots of 1, so the next base is tried.
        if (mpz_cmp_ui(y.z, 1) == 0 || mpz_cmp(y.z, nm1.z) == 0) continue;
        for (unsigned long i = 0; i < s; ++i) {
            mpz_powm_ui(x.z, y.z, 2, n.z);
            if (mpz_cmp_ui(x.z, 1) == 0) {
                // Here y squared is 1 while y is neither 1 nor n - 1, so y - 1 shares exactly one
                // prime with n. In the 3233 example base 2 runs into n - 1, and base 3 gives 61
                // here, leaving q = 53.
                mpz_sub_ui(y.z, y.z, 1);
                mpz_gcd(p.z, y.z, n.z);
                Mpz q;
                mpz_divexact(q.z, n.z, p.z);
                key.p = p.Le();
                key.q = q.Le();
                return true;
            }
            // The next square would be 1 reached from n - 1, a trivial root that splits nothing.
            if (mpz_cmp(x.z, nm1.z) == 0) break;
            mpz_set(y.z, x.z);
        }
    }
    return false;
}

// Returns an empty string for a good key and otherwise the reason. The command-line check runs
// only if the library check passed and a path was given.
std::string RsaCheck(const RsaKey& key, const std::string& pemPath)
{
    EVP_PKEY* pkey = MakeKey(key);
    if (pkey == nullptr) return "key not accepted by OpenSSL";
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    int ok = EVP_PKEY_check(ctx);
    EVP_PKEY_CTX_free(ctx);
    std::string sResult = ok == 1 ? "" : "EVP_PKEY_check failed";
    if (ok == 1 && !pemPath.empty()) {
        FILE* f = std::fopen(pemPath.c_str(), "w");
        PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        // Joins the error stream to the output, so that the verdict and any messages end up in the
        // captured text.
        std::string cmd = "openssl rsa -check -noout -in '" + pemPath + "' 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[256];
        while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
        int rc = p != nullptr ? pclose(p) : -1;
        // The file holds the private key, so it is removed before the verdict is evaluated,
        // whatever the outcome.
        std::remove(pemPath.c_str());
        if (rc != 0 || out.find("RSA key ok") == std::string::npos) sResult = "openssl rsa -check: " + out;
    }
    EVP_PKEY_free(pkey);
    return sResult;
}

// Applies the bare RSA power to a block given most significant byte first. Without padding, the
// input must be as long as the modulus and below it in value; a refused operation gives an empty
// result.
Bytes RsaRaw(const RsaKey& key, const Bytes& in, bool bPrivate)
{
    EVP_PKEY* pkey = MakeKey(key);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    Bytes out(in.size() + 16);
    // Carries the buffer's capacity into the call and the number of bytes written out of it.
    size_t n = out.size();
    int ok;
    if (bPrivate) {
        EVP_PKEY_decrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
        ok = EVP_PKEY_decrypt(ctx, out.data(), &n, in.data(), in.size());
    } else {
        EVP_PKEY_encrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
        ok = EVP_PKEY_encrypt(ctx, out.data(), &n, in.data(), in.size());
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    if (ok != 1) return {};
    out.resize(n);
    return out;
}

RsaKey RsaGenerate(int nBits)
{
    EVP_PKEY* pkey = EVP_RSA_gen(static_cast<unsigned int>(nBits));
    RsaKey k;
    BIGNUM* bn = nullptr;
    auto get = [&](const char* name) {
        EVP_PKEY_get_bn_param(pkey, name, &bn);
        Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
        BN_bn2lebinpad(bn, out.data(), static_cast<int>(out.size()));
        BN_free(bn);
        // Back to null so that the next call allocates a new number instead of writing into the
        // freed one.
        bn = nullptr;
        return out;
    };
    k.n = get(OSSL_PKEY_PARAM_RSA_N);
    k.d = get(OSSL_PKEY_PARAM_RSA_D);
    k.p = get(OSSL_PKEY_PARAM_RSA_FACTOR1);
    k.q = get(OSSL_PKEY_PARAM_RSA_FACTOR2);
    Bytes e = get(OSSL_PKEY_PARAM_RSA_E);
    // Rebuilds the exponent from its low four bytes: 65537 arrives as 01 00 01 and becomes 1 + (1
    // << 16).
    for (size_t i = 0; i < e.size() && i < 4; ++i) k.e |= uint32_t(e[i]) << (8 * i);
    EVP_PKEY_free(pkey);
    return k;
}

}  // namespace oracle
