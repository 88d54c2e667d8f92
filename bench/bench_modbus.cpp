// Modbus PDU coding next to libmodbus on the same machine. libmodbus has no pure
// request-building call, so both sides are also measured building a Modbus TCP request and
// handing it to a socketpair (modbus_send_raw_request against our builder, MBAP header and
// send); the other end is drained between batches. Value coding is compared with
// libmodbus's float helpers. The slave's answer to one request (parse, item search, value
// coding, reply) is measured over item tables of growing size.
#include <benchmark/benchmark.h>
#include <modbus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "MbCoding.h"
#include "MbDrivers.h"
#include "MbPdu.h"
#include "MbTestUtil.h"

namespace {

std::vector<XWORD> Words(size_t n)
{
    std::mt19937 rng(7);
    std::vector<XWORD> w(n);
    for (auto& x : w)
        x = static_cast<XWORD>(rng());
    return w;
}

void BM_BuildRequestFC3(benchmark::State& st)
{
    XBYTE buf[MB_PDU_SIZE];
    XWORD a = 0;
    for (auto _ : st) {
        XWORD len = MB_PDU_SIZE;
        benchmark::DoNotOptimize(BuildRequestPdu(buf, &len, 3, 10, a++, nullptr));
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_BuildRequestFC3);

void BM_BuildRequestFC16x100(benchmark::State& st)
{
    const auto w = Words(100);
    XBYTE buf[MB_PDU_SIZE];
    for (auto _ : st) {
        XWORD len = MB_PDU_SIZE;
        benchmark::DoNotOptimize(BuildRequestPdu(buf, &len, 16, 100, 0, w.data()));
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_BuildRequestFC16x100);

void BM_ParseResponseFC3x100(benchmark::State& st)
{
    const auto w = Words(100);
    XBYTE pdu[MB_PDU_SIZE] = {3, 0, 0, 0, 100};
    XWORD len = MB_PDU_SIZE;
    BuildResponsePdu(pdu, &len, 3, 0, 100, 0, w.data());
    XWORD out[MB_DATA_WORDS];
    for (auto _ : st) {
        XBYTE e = 0;
        XWORD n = 0, a = 0;
        benchmark::DoNotOptimize(ParseResponseFor(pdu, len, 3, 100, &e, &n, &a, out));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ParseResponseFC3x100);

void BM_ParseRequestFC16x100(benchmark::State& st)
{
    const auto w = Words(100);
    XBYTE pdu[MB_PDU_SIZE];
    XWORD len = MB_PDU_SIZE;
    BuildRequestPdu(pdu, &len, 16, 100, 0, w.data());
    XWORD out[MB_DATA_WORDS];
    for (auto _ : st) {
        XBYTE f = 0, e = 0;
        XWORD n = 0, a = 0;
        benchmark::DoNotOptimize(ParseRequestPdu(pdu, len, &f, &e, &n, &a, out));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ParseRequestFC16x100);

// A socketpair whose far end is drained every 256 sends.
struct Pair {
    int fd[2] = {-1, -1};
    Pair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fd); }
    ~Pair()
    {
        close(fd[0]);
        close(fd[1]);
    }
    void Drain()
    {
        char b[65536];
        while (recv(fd[1], b, sizeof b, MSG_DONTWAIT) > 0) {
        }
    }
};

void BM_TcpRequestSend_Orv(benchmark::State& st)
{
    Pair p;
    XBYTE frame[7 + MB_PDU_SIZE];
    XWORD id = 0;
    size_t i = 0;
    for (auto _ : st) {
        XWORD len = MB_PDU_SIZE;
        BuildRequestPdu(frame + 7, &len, 3, 10, 0, nullptr);
        frame[0] = static_cast<XBYTE>(id);
        frame[1] = static_cast<XBYTE>(id++ >> 8);
        frame[2] = frame[3] = 0;
        frame[4] = static_cast<XBYTE>((len + 1) >> 8);
        frame[5] = static_cast<XBYTE>(len + 1);
        frame[6] = 1;
        benchmark::DoNotOptimize(send(p.fd[0], frame, 7u + len, MSG_NOSIGNAL));
        if ((++i & 255) == 0)
            p.Drain();
    }
}
BENCHMARK(BM_TcpRequestSend_Orv);

void BM_TcpRequestSend_Libmodbus(benchmark::State& st)
{
    Pair p;
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 1502);
    modbus_set_socket(ctx, p.fd[0]);
    const uint8_t raw[] = {1, 3, 0, 0, 0, 10};  // unit id, then the PDU
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(modbus_send_raw_request(ctx, raw, sizeof raw));
        if ((++i & 255) == 0)
            p.Drain();
    }
    modbus_set_socket(ctx, -1);
    modbus_free(ctx);
}
BENCHMARK(BM_TcpRequestSend_Libmodbus);

void BM_DecodeFloat_Orv(benchmark::State& st)
{
    const auto w = Words(256);
    _XAV v{};
    size_t i = 0;
    for (auto _ : st) {
        MbDecodeValue(&v, MBT_HOLDING | MBI_FLOAT, &w[(i++ & 127) * 2], MBQ_GOOD);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_DecodeFloat_Orv);

void BM_DecodeFloat_Libmodbus(benchmark::State& st)
{
    const auto w = Words(256);
    size_t i = 0;
    for (auto _ : st)
        benchmark::DoNotOptimize(modbus_get_float_cdab(&w[(i++ & 127) * 2]));
}
BENCHMARK(BM_DecodeFloat_Libmodbus);

// A TCP slave's answer to a read of 10 holding registers (function 3) at the last of n items
// of 10 registers each, and to a read of 100 registers across the last 10 of them: the CPU
// cost of one request without the socket.
void BM_SlaveAnswer(benchmark::State& st)
{
    const int n = static_cast<int>(st.range(0));
    const XWORD nRegs = static_cast<XWORD>(st.range(1));
    mbtest::ConfigSpec c;
    c.port = u"";
    c.drvFlags = MBD_SLAVE | MBD_TCP;
    for (int i = 0; i < n; ++i)
        c.items.push_back({u"h" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)), 1,
                           static_cast<XWORD>(10 * i), MBT_HOLDING | MBI_INPUT | MBI_OUTPUT, 0, 10, {}});
    auto d = mbtest::Load<MtsDrv>(c);
    const XWORD wAddr = static_cast<XWORD>(10 * n - nRegs);
    const XBYTE req[5] = {3, static_cast<XBYTE>(wAddr >> 8), static_cast<XBYTE>(wAddr), 0, static_cast<XBYTE>(nRegs)};
    XBYTE pdu[MB_PDU_SIZE + 2];
    for (auto _ : st) {
        std::memcpy(pdu, req, sizeof req);
        XWORD len = sizeof req;
        d->ProcessRequest(pdu, &len, 1);
        benchmark::DoNotOptimize(pdu);
    }
}
BENCHMARK(BM_SlaveAnswer)->Args({1, 10})->Args({100, 10})->Args({1000, 10})->Args({1000, 100});

}  // namespace
