// Message framing of the protocol stream over an in-memory pipe: plain frames byte for byte,
// encrypted frames against OpenSSL's AES-CBC, the chaining value across messages, and the
// refusal of malformed and oversized messages.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <deque>
#include <vector>

#include "crypto/AES.h"
#include "protocol/DXdgStream.h"

namespace {

using Bytes = std::vector<XBYTE>;

// One end of an in-memory pipe: sends into one queue, receives from the other.
class PipeEnd : public DXdgProtocol {
public:
    PipeEnd(std::deque<XBYTE>* pOut, std::deque<XBYTE>* pIn) : DXdgProtocol(1), m_pOut(pOut), m_pIn(pIn) {}
    XLONG Close() override { return 0; }
    XLONG Send(const void* p, XLONG n) override
    {
        const XBYTE* b = static_cast<const XBYTE*>(p);
        m_pOut->insert(m_pOut->end(), b, b + n);
        return n;
    }
    // Never blocks: it hands over at most what is queued, so a short count is possible, and asking
    // an empty queue for bytes gives XR_COMM_CLOSED. A request for 0 bytes returns 0.
    XLONG Receive(void* p, XLONG n) override
    {
        XLONG k = std::min<XLONG>(n, static_cast<XLONG>(m_pIn->size()));
        std::copy(m_pIn->begin(), m_pIn->begin() + k, static_cast<XBYTE*>(p));
        m_pIn->erase(m_pIn->begin(), m_pIn->begin() + k);
        return k == 0 && n > 0 ? XR_COMM_CLOSED : k;
    }

private:
    std::deque<XBYTE>* m_pOut;
    std::deque<XBYTE>* m_pIn;
};

const XBYTE kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const XBYTE kIV[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Each call builds a new object with the same key, so the two ends of a link never share one
// cipher object.
AES* MakeAes()
{
    AES* p = new AES(16, XCIPHER_AES);
    p->SetKey(kKey, 16);
    return p;
}

Bytes CbcDecrypt(const Bytes& ct, const XBYTE* iv)
{
    // One block more than the input, because EVP_DecryptUpdate may need that much room; the final
    // resize cuts the result to the bytes really written.
    Bytes out(ct.size() + 16);
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(c, EVP_aes_128_cbc(), nullptr, kKey, iv);
    // The frames are filled up with zeros. With OpenSSL's default padding on, the final step would
    // look for PKCS padding and reject them.
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_DecryptUpdate(c, out.data(), &n1, ct.data(), static_cast<int>(ct.size()));
    EVP_DecryptFinal_ex(c, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

// A client stream and a server stream joined by a pipe.
struct Link {
    Link()
        : client(nullptr, 16384, -1), server(nullptr, 16384, 0), clientEnd(&toServer, &toClient),
          serverEnd(&toClient, &toServer)
    {
        client.SetCmdDestProtocol(&clientEnd);
        server.SetCmdSrcProtocol(&serverEnd);
    }
    // Both ends must start from the same IV, since the first block of the first message is chained
    // to it. Call this before any command is sent.
    void Secure()
    {
        client.SetCryptObject(MakeAes(), 0);
        server.SetCryptObject(MakeAes(), 1);
        client.SetIV(kIV, 16);
        server.SetIV(kIV, 16);
    }
    // The header, with the payload size in its last field, is set before the payload is written;
    // the result is that of the stream's own SendCommand.
    XSHORT SendCommand(XWORD wCode, const Bytes& payload)
    {
        _XDGCH h{wCode, 0, static_cast<XLONG>(payload.size())};
        client.SetCmdHdr(&h);
        if (!payload.empty()) client.Write(payload.data(), static_cast<XLONG>(payload.size()));
        return client.SendCommand();
    }
    // A copy that leaves the queue untouched. Take it before the server receives, which drains the
    // queue.
    Bytes Wire() { return Bytes(toServer.begin(), toServer.end()); }

    DXdgStream client;
    DXdgStream server;
    std::deque<XBYTE> toServer, toClient;
    PipeEnd clientEnd, serverEnd;
};

class Framing : public ::testing::Test, public Link {};

TEST_F(Framing, PlainHeaderAndReplyAreByteExact)
{
    ASSERT_EQ(SendCommand(35, Bytes{1, 2, 3, 4, 5, 6}), 0);
    // Big-endian header of 8 bytes: code 35 as 00 23, a zero 16-bit info field, then the 32-bit
    // length 6.
    EXPECT_EQ(Wire(), (Bytes{0x00, 0x23, 0, 0, 0, 0, 0, 6, 1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(server.ReceiveCommand(), 0);
    EXPECT_EQ(server.GetCmdCode(), 35);
    EXPECT_EQ(server.GetCmdDataSize(), 6);
    server.ReadDummy(6);
    server.SetRepError(XR_ACCESS_DENIED);
    EXPECT_EQ(server.SendReply(), 0);
    // The reply repeats the code with bit 15 set, 0x0023 becoming 0x8023. FF 8A is the 16-bit
    // two's complement of -118, the value of XR_ACCESS_DENIED.
    EXPECT_EQ(Bytes(toClient.begin(), toClient.end()), (Bytes{0x80, 0x23, 0xFF, 0x8A, 0, 0, 0, 0}));
    ASSERT_EQ(client.ReceiveReply(), 0);
    _XDGCH r;
    client.GetRepHdr(&r);
    EXPECT_EQ(r.nInfo, XR_ACCESS_DENIED);
}

TEST_F(Framing, CodeBitsFourteenAndFifteenAreIgnored)
{
    // 0x4023 is 35 with bit 14 set.
    ASSERT_EQ(SendCommand(0x4023, {}), 0);
    ASSERT_EQ(server.ReceiveCommand(), 0);
    EXPECT_EQ(server.GetCmdCode(), 35);
}

TEST_F(Framing, FailedCommandReplyCarriesCodeAndNoPayload)
{
    ASSERT_EQ(SendCommand(3, {}), 0);
    ASSERT_EQ(server.ReceiveCommand(), 0);
    server.Write("abcd", 4);
    server.SetRepDataSize(4);
    server.SetErrorCode(XR_STREAM_OVERFLOW);
    EXPECT_EQ(server.SendReply(), XR_STREAM_OVERFLOW);  // a plain loop ends after this reply
    // FE D4 is -300. The length is 0 although four bytes were written and announced: the error
    // drops them.
    EXPECT_EQ(Bytes(toClient.begin(), toClient.end()), (Bytes{0x80, 0x03, 0xFE, 0xD4, 0, 0, 0, 0}));
}

struct EncCase {
    XLONG lPayload;
    // Ciphertext size: 10 bytes of header and mark plus the payload, taken to the next multiple of
    // 16 above it. A sum that is already a multiple gains a whole block: 10 + 6 = 16 gives 32, and
    // 10 + 2038 = 2048 gives 2064.
    size_t nWire;
};

class EncryptedFraming : public Framing, public ::testing::WithParamInterface<EncCase> {};

TEST_P(EncryptedFraming, MatchesOpenSslCbcOfTheSpecifiedPlaintext)
{
    Secure();
    Bytes payload(static_cast<size_t>(GetParam().lPayload));
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<XBYTE>(i * 7 + 1);
    ASSERT_EQ(SendCommand(17, payload), 0);
    const Bytes wire = Wire();
    ASSERT_EQ(wire.size(), GetParam().nWire);
    Bytes plain = CbcDecrypt(wire, kIV);
    Bytes expect{0x00, 0x11, 0, 0};
    const XDWORD n = static_cast<XDWORD>(payload.size());
    // The length in big-endian order, then the two zero mark bytes that plain frames lack.
    expect.insert(expect.end(), {XBYTE(n >> 24), XBYTE(n >> 16), XBYTE(n >> 8), XBYTE(n), 0, 0});
    for (XBYTE b : payload)
        expect.push_back(b);
    // Everything behind the payload must be zero, up to the full wire size.
    expect.resize(wire.size(), 0);
    EXPECT_EQ(plain, expect);

    ASSERT_EQ(server.ReceiveCommand(), 0);
    ASSERT_EQ(server.GetCmdDataSize(), GetParam().lPayload);
    Bytes got(payload.size());
    if (!got.empty()) server.Read(got.data(), static_cast<XLONG>(got.size()));
    EXPECT_EQ(got, payload);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EncryptedFraming,
                         ::testing::Values(EncCase{0, 16}, EncCase{6, 32}, EncCase{7, 32}, EncCase{2038, 2064},
                                           EncCase{5000, 5024}));

TEST_F(Framing, ChainingValueCarriesOverFromTheReply)
{
    Link fresh;
    fresh.Secure();
    ASSERT_EQ(fresh.SendCommand(3, {}), 0);
    ASSERT_EQ(fresh.server.ReceiveCommand(), 0);
    ASSERT_EQ(fresh.server.SendReply(), 0);
    Bytes reply(fresh.toClient.begin(), fresh.toClient.end());
    ASSERT_EQ(reply.size(), 16u);
    // The client has to take in the reply before it sends again, because its next command is
    // chained to the reply's ciphertext.
    ASSERT_EQ(fresh.client.ReceiveReply(), 0);
    fresh.toServer.clear();
    ASSERT_EQ(fresh.SendCommand(35, {9, 9}), 0);
    Bytes second(fresh.toServer.begin(), fresh.toServer.end());
    // The reply is a single block of 16 bytes, so its start is also its last block.
    Bytes plain = CbcDecrypt(second, reply.data());  // chained to the reply's last block
    // Ten bytes of header and mark, then the two payload bytes; the remaining four of the block
    // are padding.
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 12), (Bytes{0, 0x23, 0, 0, 0, 0, 0, 2, 0, 0, 9, 9}));
    ASSERT_EQ(fresh.server.ReceiveCommand(), 0);
    EXPECT_EQ(fresh.server.GetCmdCode(), 35);
}

TEST_F(Framing, NonZeroPaddingOrMarkIsMalformed)
{
    // An empty command fills one block: bytes 0 to 7 are the header, 8 and 9 the mark, 10 to 15
    // the padding. So 15 hits the padding and 9 the mark.
    for (int pos : {15, 9}) {
        Link f;
        f.Secure();
        ASSERT_EQ(f.SendCommand(3, {}), 0);
        // Flip a plaintext byte by flipping the IV's byte: rebuild with a changed IV on the server.
        XBYTE iv[16];
        std::copy(kIV, kIV + 16, iv);
        // CBC XORs the IV into the first decrypted block, so this turns the zero at pos into 1 and
        // leaves the other bytes as they were.
        iv[pos] ^= 0x01;
        f.server.SetIV(iv, 16);
        EXPECT_EQ(f.server.ReceiveCommand(), XR_INVALID_FORMAT) << pos;
    }
}

TEST_F(Framing, OversizedPayloadPlainStopsEncryptedStaysInStep)
{
    // Plain: the payload stays unread and the reply carries -300.
    DXdgStream small(nullptr, 1024, 0);
    // The smaller stream takes the place of the link's server on the same pipe end.
    small.SetCmdSrcProtocol(&serverEnd);
    ASSERT_EQ(SendCommand(35, Bytes(2000, 1)), 0);
    EXPECT_EQ(small.ReceiveCommand(), XR_STREAM_OVERFLOW);
    // Of the 2008 bytes sent, only the 8 of the header were taken.
    EXPECT_EQ(toServer.size(), 2000u);
    // The error comes back from the reply too, since the unread payload would otherwise be taken
    // for the next header.
    EXPECT_EQ(small.SendReply(), XR_STREAM_OVERFLOW);

    // Encrypted: the message is consumed and the next one decrypts.
    Link f;
    DXdgStream tiny(nullptr, 1024, 0);
    tiny.SetCmdSrcProtocol(&f.serverEnd);
    // Keys and IVs are set one by one here because Secure() would equip the link's own server, not
    // tiny.
    f.client.SetCryptObject(MakeAes(), 0);
    f.client.SetIV(kIV, 16);
    tiny.SetCryptObject(MakeAes(), 1);
    tiny.SetIV(kIV, 16);
    ASSERT_EQ(f.SendCommand(35, Bytes(2000, 1)), 0);
    EXPECT_EQ(tiny.ReceiveCommand(), XR_STREAM_OVERFLOW);
    // All 2016 bytes of ciphertext are gone, which keeps the receiver at a message boundary with
    // the right chaining value.
    EXPECT_TRUE(f.toServer.empty());
    // Zero this time: the error travels in the reply's info field and the connection can go on.
    EXPECT_EQ(tiny.SendReply(), 0);
    ASSERT_EQ(f.client.ReceiveReply(), 0);
    _XDGCH r;
    f.client.GetRepHdr(&r);
    EXPECT_EQ(r.nInfo, XR_STREAM_OVERFLOW);
    ASSERT_EQ(f.SendCommand(3, {}), 0);
    EXPECT_EQ(tiny.ReceiveCommand(), 0);
    EXPECT_EQ(tiny.GetCmdCode(), 3);
}

TEST_F(Framing, NegativeDataSizeCountsAsNoPayload)
{
    // Written to the queue by hand, as SendCommand takes the size from a real payload. The length
    // 80 00 00 00 is the lowest signed 32-bit value, and nothing follows the header, so an attempt
    // to read a payload would find the pipe closed.
    toServer.insert(toServer.end(), {0x00, 0x03, 0, 0, 0x80, 0, 0, 0});
    ASSERT_EQ(server.ReceiveCommand(), 0);
    EXPECT_EQ(server.GetUsedStreamSpace(), 0);
}

}  // namespace
