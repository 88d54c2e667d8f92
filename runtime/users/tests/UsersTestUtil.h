// Helpers shared by the users tests and the users-file fuzz target: a byte builder for
// hand-made records, a stream fed from a byte string through its underflow hook, and
// save/load of a users object to and from bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "streams/GMemStream.h"
#include "users/GAuth.h"

namespace userstest {

using Bytes = std::vector<uint8_t>;

// Appends big-endian numbers, short strings and raw bytes.
struct ByteWriter {
    Bytes b;
    ByteWriter& u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    ByteWriter& be16(uint16_t v) { return u8(static_cast<uint8_t>(v >> 8)).u8(static_cast<uint8_t>(v)); }
    ByteWriter& be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)).be16(static_cast<uint16_t>(v)); }
    ByteWriter& raw(const Bytes& v)
    {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    // Short string: XS unit count, then the UTF-16 units big-endian.
    ByteWriter& str(const std::u16string& s)
    {
        be16(static_cast<uint16_t>(s.size()));
        for (char16_t c : s) be16(c);
        return *this;
    }
    ByteWriter& nullstr() { return be16(0xFFFF); }
    // The version record: major, minor, release, build, year, month, day, target.
    ByteWriter& version(int16_t major = 2, int16_t minor = 10, int16_t release = 3, int16_t build = 4382)
    {
        for (int v : {int(major), int(minor), int(release), int(build), 2014, 7, 12, 3})
            be16(static_cast<uint16_t>(v));
        return *this;
    }
};

// A typed stream fed from a byte string: the ring is filled as far as it goes, the rest
// arrives through the underflow hook.
class FeedStream : public GMemStream {
public:
    FeedStream(XLONG lSize, const uint8_t* p, size_t n) : GMemStream(nullptr, lSize), m_p(p), m_n(n) { Feed(); }
    bool OnRdUnderflow(XLONG n) override
    {
        Feed();
        return GetUsedStreamSpace() >= n;
    }
    // Bytes neither in the ring nor read yet, plus those still in the ring.
    size_t Unread() { return m_n + static_cast<size_t>(GetUsedStreamSpace()); }

private:
    void Feed()
    {
        XLONG k = static_cast<XLONG>(std::min<size_t>(m_n, static_cast<size_t>(std::max<XLONG>(GetFreeStreamSpace(), 0))));
        if (k > 0) {
            Write(m_p, k);
            m_p += k;
            m_n -= static_cast<size_t>(k);
        }
    }
    const uint8_t* m_p;
    size_t m_n;
};

// A typed stream that collects what is written into a byte string through its overflow hook.
class SinkStream : public GMemStream {
public:
    explicit SinkStream(XLONG lSize = 1 << 16) : GMemStream(nullptr, lSize) {}
    bool OnWrOverflow(XLONG n) override
    {
        Drain();
        return GetFreeStreamSpace() >= n;
    }
    Bytes Take()
    {
        Drain();
        return out;
    }
    Bytes out;

private:
    void Drain()
    {
        XLONG k = GetUsedStreamSpace();
        size_t at = out.size();
        out.resize(at + static_cast<size_t>(k));
        if (k > 0) Read(out.data() + at, k);
    }
};

// Bytes of a made-up RSA number of nLength bytes, least significant first, its top byte
// non-zero (the loader does not check keys, so any number serves for format tests).
inline Bytes KeyNumber(int nLength, uint8_t seed)
{
    Bytes v(static_cast<size_t>(nLength));
    for (int i = 0; i < nLength; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + 7 * i);
    v.back() = static_cast<uint8_t>(v.back() | 0x80);
    return v;
}

// An RSA key record: type word, e = 65537, L and n; with bPrivate also L and d.
inline ByteWriter& RsaRecord(ByteWriter& w, uint16_t type, int nLength, bool bPrivate, uint8_t seed = 1)
{
    w.be16(static_cast<uint16_t>(bPrivate ? type : (type | 0x40))).be32(65537).be16(static_cast<uint16_t>(nLength));
    w.raw(KeyNumber(nLength, seed));
    if (bPrivate) w.be16(static_cast<uint16_t>(nLength)).raw(KeyNumber(nLength, static_cast<uint8_t>(seed + 100)));
    return w;
}

inline ByteWriter RsaRecord(ByteWriter&& w, uint16_t type, int nLength, bool bPrivate, uint8_t seed = 1)
{
    RsaRecord(w, type, nLength, bPrivate, seed);
    return std::move(w);
}

// The RSA key record alone.
inline Bytes RsaBytes(uint16_t type, int nLength, bool bPrivate, uint8_t seed = 1)
{
    ByteWriter w;
    return RsaRecord(w, type, nLength, bPrivate, seed).b;
}

// A users file written byte by byte from the layout: mode 0x0100F007; the fixed key an AES
// key of type 1 with the 16-byte key 00 01 .. 0F; an RSA private key of type 13 in slot 0;
// user "ab" with password "cd" and rights 0x21; user "k" without a password (written as
// the empty text), rights 0x1020 and a public key of type 13.
inline Bytes GoldenFile()
{
    ByteWriter w;
    w.version();                        // offset 0: 2, 10, 3, 4382, 2014, 7, 12, 3
    w.be32(0x0100F007);                 // 16: mode
    w.u8(1).u8(0).u8(0).u8(0);          // 20: fixed-key type 1, three zero bytes
    w.be32(0x0000000D);                 // 24: slot 0 holds type 13 (byte 27)
    w.be16(1).be16(16);                 // 28: AES record, type 1, 16 bytes
    for (int i = 0; i < 16; ++i) w.u8(static_cast<uint8_t>(i));
    RsaRecord(w, 13, 64, true);         // 48: slot 0, private form (138 bytes)
    w.be16(2);                          // 186: two users
    w.str(u"ab").str(u"cd").be32(0x21);
    w.str(u"k").str(u"").be32(0x1020);
    RsaRecord(w, 13, 64, false, 9);     // public form, type word 0x004D
    return w.b;
}

// Saves a users object: the bytes written, and its result through pnResult.
inline Bytes SaveAuth(GAuth& auth, XLONG* pnResult = nullptr, XLONG lRing = 1 << 16)
{
    SinkStream s(lRing);
    XLONG n = auth.XSave(&s);
    if (pnResult != nullptr) *pnResult = n;
    return s.Take();
}

// Loads a users object from bytes through a ring of lRing bytes; the load's result.
inline XLONG LoadAuth(GAuth& auth, const Bytes& b, XLONG lRing = 1 << 16)
{
    FeedStream s(lRing, b.data(), b.size());
    return auth.XLoad(&s);
}

}  // namespace userstest
