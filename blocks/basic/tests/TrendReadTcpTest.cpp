// Trend read-out over TCP: the trend blocks of the basic library in a task of the active
// executive, read through the protocol client (GetTrndCfg, TrndRead) as a diagnostic tool
// does: the configuration records, whole samples in ring order, up-to-date and overtaken
// readers, the newest-end start, malformed requests and the task lock's time-out.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ConfigBuilder.h"
#include "ItemTestKit.h"
#include "ProtocolTestKit.h"
#include "TcpSessionRig.h"
#include "executive/XTask.h"
#include "items/DBrowser.h"
#include "streams/XArrVar.h"
#include "streams/XBigEndian.h"

namespace {

using namespace protokit;
using tcprig::Clsid;
using tcprig::In;
using itemkit::U8;

void SetIn(XBlock* b, const std::u16string& name, double v) { XDouble2AnyVar(&b->GetInAddr(In(b, name))->xav, v); }

// Ring i of a block sized for nValues elements of type t (0: raw bytes).
void SizeRing(XBlock* b, XSHORT i, XSHORT t, XLONG nValues)
{
    _XABV* a = b->GetArrAddr(i);
    a->avi = static_cast<XWORD>(XAviOfType(t) | XAE_ACTIVE);
    a->nElemSize = t == 0 ? 1 : SizeOfAnyVar(t);
    a->lByteSize = nValues * a->nElemSize;
}

DItemID Id(const char* path)
{
    DBrowser b(DITEM_NAME_SIZE);
    DItemID id;
    void* obj = nullptr;
    EXPECT_GE(b.FindExactSymbol(itemkit::U16(path).c_str(), &id, &obj), 0) << path;
    return id;
}

double D(const XBYTE* p)
{
    const uint64_t u = xbe::Get64(p);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

// The stamp of sample k (0 the oldest present) in the block's stamp ring.
_GTS RingStamp(const _XABV* bts, XLONG k)
{
    uint64_t u = 0;
    for (XLONG b = 0; b < 8; ++b)
        u = u << 8 | *XArrItemAddr(bts, 8 * k + b);
    return static_cast<_GTS>(u);
}

class TrendRead : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tcprig::LoadBasicLib(true); }
    void SetUp() override
    {
        ASSERT_TRUE(ClientsAtMost(0));
        // Task TT: A (a source), TR (TRND, one Double signal of 100 samples fed by A:y),
        // T2 (TRND, two Long signals of 10 samples, no title), TV (TRNDV, 10 Doubles x 4).
        XExecutive* ex = new XExecutive();
        ex->SetTickNanoSecSize(1000000);
        ASSERT_TRUE(ex->SetTaskCount(1));
        task = new XTask();
        task->SetBlockName(u"TT");
        task->SetTimingParams(1, 0, 0);
        XBlock* a = itemkit::Item(u"A");
        tr = orvcfg::NewBlock(Clsid(0x4D0), u"TR");
        t2 = orvcfg::NewBlock(Clsid(0x4D0), u"T2");
        tv = orvcfg::NewBlock(Clsid(0x4D3), u"TV");
        ASSERT_TRUE(a && tr && t2 && tv);
        ASSERT_TRUE(itemkit::Fill(task, {a, tr, t2, tv}));
        ASSERT_TRUE(task->AllocateMemory(1));
        orvcfg::Connect(tr, In(tr, u"u1"), 0, 0);
        SetIn(tr, u"RUN", 1);
        SetIn(tr, u"pfac", 2);
        SetIn(t2, u"n", 2);
        SetIn(t2, u"l", 10);
        SetIn(t2, u"btype", XAV_LONG);
        SetIn(t2, u"RUN", 1);
        AssignAnyVarString(&t2->GetInAddr(In(t2, u"Title"))->xav, nullptr);
        for (XSHORT i : {0, 1})
            SizeRing(t2, i, XAV_LONG, 10);
        SizeRing(t2, 4, 0, 80);
        SetIn(tv, u"n", 10);
        SetIn(tv, u"l", 4);
        SizeRing(tv, 0, XAV_DOUBLE, 40);
        SizeRing(tv, 1, 0, 32);
        vec.avi = XAviOfType(XAV_DOUBLE);
        vec.nElemSize = 8;
        vec.nRows = 1;
        vec.lByteSize = 3 * 8;
        vec.lHead = 3 * 8;
        vec.lTail = 0;
        vec.pData = reinterpret_cast<XBYTE*>(vecData);
        XAVSetRef(&tv->GetInAddr(In(tv, u"uVec"))->xav, &vec);
        ASSERT_TRUE(task->AllocateArrayMemory());
        ASSERT_EQ(ex->AddExecTask(task), 0);
        for (XBlock* b : {tr, t2, tv})
            ASSERT_EQ(b->Init(0), XR_OK) << U8(b->GetBlockName());
        tcprig::Activate(ex, &c);
    }
    void TearDown() override { tcprig::Deactivate(&c); }
    // Runs block b k times as the task does: under the task lock, the input of TR's source
    // (A:y) and TV's vector counting the samples.
    void Run(XBlock* b, int k)
    {
        task->GetRunLock().Take();
        for (int i = 0; i < k; ++i) {
            ++m_nRun;
            XAVSetDouble(task->GetBlkAddr(0)->GetOutAddr(0), m_nRun);
            for (int j = 0; j < 3; ++j)
                vecData[j] = m_nRun * (j == 0 ? 1 : j == 1 ? 10 : 100);
            SetIn(t2, u"u1", m_nRun);
            SetIn(t2, u"u2", -m_nRun);
            ASSERT_EQ(b->Main(), XR_OK);
        }
        task->GetRunLock().Give();
    }
    // One read: the runtime's result; *pst is updated, the data lands in buf.
    XSHORT Read(const DItemID& id, _DTRS* pst, std::vector<XBYTE>* pbuf)
    {
        XSHORT n = 1;
        pbuf->assign(static_cast<size_t>(std::max<XLONG>(pst->lDataSize, 0)) + 1, 0);
        EXPECT_EQ(c->gen.TrndRead(&n, id, pst, pbuf->data()), 0);
        return n;
    }

    XTask* task = nullptr;
    XBlock *tr = nullptr, *t2 = nullptr, *tv = nullptr;
    double vecData[3] = {};
    _XABV vec{};
    std::unique_ptr<Client> c;
    int m_nRun = 0;
};

}  // namespace

TEST_F(TrendRead, ConfigurationRecords)
{
    struct Row {
        const char* path;
        XSHORT n;
        XLONG l;
        XSHORT type;
        double period;  // in task periods (the unit tests check the period itself)
        const char* title;
        std::vector<const char*> names;
    };
    const Row rows[] = {
        {"TT.TR", 1, 100, XAV_DOUBLE, 2, "Trend Title", {"TT.A:y"}},
        {"TT.T2", 2, 10, XAV_LONG, 1, nullptr, {}},
        {"TT.TV", 10, 4, XAV_DOUBLE, 1, "Trend Title", {}},
    };
    for (const Row& w : rows) {
        SCOPED_TRACE(w.path);
        _RTGC cfg;
        Init_RPL_GET_TRND_CFG(&cfg);
        XSHORT n = 1;
        ASSERT_EQ(c->gen.GetTrndCfg(&n, Id(w.path), &cfg), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(cfg.nSignals, w.n);
        EXPECT_EQ(cfg.lBufLen, w.l);
        EXPECT_EQ(cfg.nType, w.type);
        EXPECT_DOUBLE_EQ(cfg.dPeriod, w.period * tr->GetPeriod());
        if (w.title == nullptr)
            EXPECT_EQ(cfg.pszTitle, nullptr);
        else
            EXPECT_EQ(U8(cfg.pszTitle), w.title);
        for (size_t i = 0; i < XDG_TRND_NAMES; ++i) {
            if (i < w.names.size())
                EXPECT_EQ(U8(cfg.apszNames[i]), w.names[i]);
            else
                EXPECT_EQ(cfg.apszNames[i], nullptr) << i;
        }
        Clear_RPL_GET_TRND_CFG(&cfg);
    }
    // A block that is no trend block.
    _RTGC cfg;
    Init_RPL_GET_TRND_CFG(&cfg);
    XSHORT n = 0;
    ASSERT_EQ(c->gen.GetTrndCfg(&n, Id("TT.A"), &cfg), 0);
    EXPECT_EQ(n, XR_INVALID_OBJECT_TYPE);
    Clear_RPL_GET_TRND_CFG(&cfg);
}

TEST_F(TrendRead, ReadOutSequenceWrapOrderAndUnderflow)
{
    const DItemID id = Id("TT.TR");
    const _XABV* bts = tr->GetArrAddr(4);
    std::vector<XBYTE> buf;
    // An empty trend: no data at all.
    _DTRS st{0, -1, 160, 0};
    EXPECT_EQ(Read(id, &st, &buf), XR_NO_MORE_ITEMS);
    EXPECT_EQ(st.lDataSize, 0);

    // 30 samples (pfac 2: the inputs 2, 4, ..., 60), read 10 at a time.
    Run(tr, 60);
    struct Step {
        XSHORT result;
        XLONG pos, data, remain;
        int first;  // value of the first sample
    };
    const Step steps[] = {
        {0, 80, 160, 20, 2}, {0, 160, 160, 10, 22}, {0, 240, 160, 0, 42}, {XR_NO_MORE_ITEMS, 240, 0, 0, 0}};
    st = {0, -1, 0, 0};
    for (const Step& s : steps) {
        st.lDataSize = 160;
        EXPECT_EQ(Read(id, &st, &buf), s.result);
        EXPECT_EQ(st.lTrPos, s.pos);
        EXPECT_EQ(st.lDataSize, s.data);
        EXPECT_EQ(st.lRemain, s.remain);
        const XLONG m = st.lDataSize / 16;
        for (XLONG i = 0; i < m; ++i) {
            EXPECT_EQ(static_cast<_GTS>(xbe::Get64(buf.data() + 8 * i)), RingStamp(bts, (s.first / 2 - 1) + i));
            EXPECT_EQ(D(buf.data() + 8 * m + 8 * i), s.first + 2 * i);
        }
    }
    // 90 samples more: the ring (100) is full, its tail and head at byte 160. A new reader
    // gets byte 160 to the end, then 0 to 152, and a position one wrap ahead of the ring's.
    const _DTRS caughtUp = st;
    Run(tr, 180);
    ASSERT_EQ(bts->lTail, 160);
    ASSERT_EQ(bts->lHead, 160);
    st = {0, -1, 128 * 16, 0};
    EXPECT_EQ(Read(id, &st, &buf), XR_NO_MORE_ITEMS);
    ASSERT_EQ(st.lDataSize, 100 * 16);
    EXPECT_EQ(st.lTrPos, 160);
    EXPECT_EQ(st.wTailCnt, static_cast<XWORD>(bts->wTailCnt + 1));
    for (XLONG i = 0; i < 100; ++i)
        EXPECT_EQ(D(buf.data() + 800 + 8 * i), 42 + 2 * i) << i;
    EXPECT_EQ(static_cast<_GTS>(xbe::Get64(buf.data())), RingStamp(bts, 0));
    // Up to date: nothing new, no underflow.
    const _DTRS full = st;
    st.lDataSize = 160;
    EXPECT_EQ(Read(id, &st, &buf), XR_NO_MORE_ITEMS);
    EXPECT_EQ(st.lDataSize, 0);
    // The reader that stopped after 30 samples still finds the 90 that followed.
    st = caughtUp;
    st.lDataSize = 160;
    EXPECT_EQ(Read(id, &st, &buf), XR_OK);
    EXPECT_EQ(st.lRemain, 80);
    EXPECT_EQ(D(buf.data() + 80), 62);
    // Exactly l samples later the full reader's position is head and tail: nothing, no
    // underflow; the reader of 30 samples was overtaken; one more sample overtakes both.
    Run(tr, 200);
    st = full;
    st.lDataSize = 160;
    EXPECT_EQ(Read(id, &st, &buf), XR_NO_MORE_ITEMS);
    EXPECT_EQ(st.lDataSize, 0);
    st = caughtUp;
    st.lDataSize = 160;
    EXPECT_EQ(Read(id, &st, &buf), XR_ARC_SEEK_UNDERFLOW);
    Run(tr, 2);
    st = full;
    st.lDataSize = 160;
    EXPECT_EQ(Read(id, &st, &buf), XR_ARC_SEEK_UNDERFLOW);

    // From the newest end: only what comes later.
    st = {0, -2, 160, 0};
    EXPECT_EQ(Read(id, &st, &buf), XR_NO_MORE_ITEMS);
    EXPECT_EQ(st.lDataSize, 0);
    Run(tr, 6);
    st.lDataSize = 160;
    EXPECT_EQ(Read(id, &st, &buf), XR_NO_MORE_ITEMS);
    ASSERT_EQ(st.lDataSize, 3 * 16);
    EXPECT_EQ(D(buf.data() + 24), m_nRun - 4);
    // A limit below one sample: no samples, result 0 while samples are available.
    _DTRS small{0, -1, 15, 0};
    EXPECT_EQ(Read(id, &small, &buf), XR_OK);
    EXPECT_EQ(small.lDataSize, 0);

    // R1 empties the rings: every earlier reader is overtaken, the empty trend has no data.
    const _DTRS before = st;
    SetIn(tr, u"R1", 1);
    Run(tr, 1);
    st = before;
    EXPECT_EQ(Read(id, &st, &buf), XR_NO_MORE_ITEMS);
    EXPECT_EQ(st.lDataSize, 0);
    SetIn(tr, u"R1", 0);
    Run(tr, 2);
    st = before;
    st.lDataSize = 160;
    EXPECT_EQ(Read(id, &st, &buf), XR_ARC_SEEK_UNDERFLOW);
}

TEST_F(TrendRead, SampleLayoutOfSeveralSignalsAndOfVectors)
{
    std::vector<XBYTE> buf;
    // Two Long signals: 8 + 2 x 4 bytes a sample; stamps, then signal 1, then signal 2.
    Run(t2, 3);
    _DTRS st{0, -1, 1000, 0};
    EXPECT_EQ(Read(Id("TT.T2"), &st, &buf), XR_NO_MORE_ITEMS);
    ASSERT_EQ(st.lDataSize, 48);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(static_cast<_GTS>(xbe::Get64(buf.data() + 8 * i)), RingStamp(t2->GetArrAddr(4), i));
        EXPECT_EQ(static_cast<int32_t>(xbe::Get32(buf.data() + 24 + 4 * i)), i + 1);
        EXPECT_EQ(static_cast<int32_t>(xbe::Get32(buf.data() + 36 + 4 * i)), -(i + 1));
    }
    // TRNDV, 10 signals of 4 samples after 6 samples: signal by signal, oldest first; the
    // vector holds three elements, the other signals are 0.
    Run(tv, 3);
    Run(tv, 3);
    st = {0, -1, 4000, 0};
    EXPECT_EQ(Read(Id("TT.TV"), &st, &buf), XR_NO_MORE_ITEMS);
    ASSERT_EQ(st.lDataSize, 4 * (8 + 80));
    const XBYTE* v = buf.data() + 32;
    for (int j = 0; j < 4; ++j) {
        const double k = 3 + 3 + j;  // runs 6..9 of the fixture (t2 ran 3 times first)
        EXPECT_EQ(D(v + 8 * j), k);
        EXPECT_EQ(D(v + 32 + 8 * j), 10 * k);
        EXPECT_EQ(D(v + 64 + 8 * j), 100 * k);
        EXPECT_EQ(D(v + 96 + 8 * j), 0.0);
    }
}

TEST_F(TrendRead, MalformedRequestsAreRefused)
{
    const DItemID id = Id("TT.TR");
    Run(tr, 20);
    std::vector<XBYTE> buf;
    struct Row {
        XWORD w;
        XLONG pos, size;
    };
    const Row rows[] = {{0, 3, 160}, {0, 800, 160}, {0, -3, 160}, {0, 0x7FFFFFF8, 160}};
    for (const Row& w : rows) {
        SCOPED_TRACE(w.pos);
        _DTRS st{w.w, w.pos, w.size, 0};
        XSHORT n = 1;
        buf.assign(200, 0);
        ASSERT_EQ(c->gen.TrndRead(&n, id, &st, buf.data()), 0);
        EXPECT_EQ(n, XR_INVALID_PARAM);
    }
    // A negative limit, which the client refuses to send, sent raw.
    GMemStream s(nullptr, 256);
    const _QTR q{id, {0, -1, -16, 0}};
    const XLONG lLen = DSave_CMD_TRND_READ(&s, &q);
    ASSERT_GT(lLen, 0);
    std::vector<XBYTE> payload(static_cast<size_t>(lLen));
    ASSERT_EQ(s.Read(payload.data(), lLen), lLen);
    EXPECT_EQ(c->Raw(XDG_CMD_TRND_READ, payload), XR_INVALID_PARAM);
    // A position inside the ring but outside the samples present: the reader starts again.
    _DTRS st{1, 400, 160, 0};
    EXPECT_EQ(Read(id, &st, &buf), XR_ARC_SEEK_UNDERFLOW);
}

TEST_F(TrendRead, TaskLockTimeOutAndResetWhileWaiting)
{
    const DItemID id = Id("TT.TR");
    Run(tr, 4);
    std::vector<XBYTE> buf;
    // The task holds its lock (a sequence that runs long): the read gives up after 1000 ms.
    task->GetRunLock().Take();
    _DTRS st{0, -1, 160, 0};
    EXPECT_EQ(Read(id, &st, &buf), XR_TIMEOUT);
    // A reset while a reader waits for the lock: the reader finds the rings empty then.
    auto reader = std::async(std::launch::async, [&] {
        _DTRS s{0, -1, 160, 0};
        std::vector<XBYTE> b;
        const XSHORT r = Read(id, &s, &b);
        return std::make_pair(r, s.lDataSize);
    });
    SetIn(tr, u"R1", 1);
    ASSERT_EQ(tr->Main(), XR_OK);
    task->GetRunLock().Give();
    const auto [r, size] = reader.get();
    EXPECT_EQ(r, XR_NO_MORE_ITEMS);
    EXPECT_EQ(size, 0);
}
