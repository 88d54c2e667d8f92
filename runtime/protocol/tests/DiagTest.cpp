// End to end over loopback TCP: the configuration and diagnostics records, block workspaces,
// archive reads with the connection's cursors, the archive writers, and trend configuration
// and samples, against the item kit's executive and executives with an archive core and a
// trend block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ArcTestKit.h"
#include "ItemTestKit.h"
#include "platform/OSSocket.h"  // before the kit, which uses it
#include "ProtocolTestKit.h"
#include "archives/ACore.h"
#include "archives/ALogArc.h"
#include "archives/AReadState.h"
#include "protocol/DFormat.h"
#include "archives/XArcBlock.h"
#include "executive/XCore.h"
#include "items/DBlockWS.h"
#include "items/DBrowser.h"
#include "protocol/DXdgRecords.h"
#include "streams/GMemStream.h"
#include "streams/XBigEndian.h"
#include "platform/XStrings.h"
#include "users/GAuth.h"
#include "users/GUser.h"

namespace {

using namespace protokit;
using arctest::Bytes;
using itemkit::U8;

// A block whose Main returns the result it is given.
class TFail : public XBlockClass<TFail> {
public:
    static const _XCR s_TFailRgs;
    static const XBlockClassInfo s_ClassInfo;
    XSHORT Init(XBYTE) override { return XR_OK; }
    XSHORT Main() override { return nResult; }
    XSHORT Exit() override { return XR_OK; }
    XSHORT nResult = XR_OK;
};
const _XCR TFail::s_TFailRgs = {
    u"TFAIL", {0x34E2CE81, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}}, -1, 0,
    &TFail::NewInstance};
const XBlockClassInfo TFail::s_ClassInfo = {&s_TFailRgs, -1, u"TEST", 0, nullptr, 0, nullptr, 0,
                                            nullptr, 0, nullptr, 0};

// A trend block of two Double signals in rings of five samples (or as many as SetLength gives
// before the first sample), read out by the rules of the trend blocks: a byte position in the
// time-stamp ring, its wrap count, whole samples.
class TTrend : public XBlockClass<TTrend, XArcBlock> {
public:
    static const _XCR s_TTrendRgs;
    static const XBlockClassInfo s_ClassInfo;
    static constexpr XSHORT N = 2;
    TTrend() { SetLength(5); }
    void SetLength(XLONG l)
    {
        L = l;
        Z = 8 * L;
        m_ts.assign(static_cast<size_t>(L), 0);
        for (std::vector<double>& v : m_v)
            v.assign(static_cast<size_t>(L), 0.0);
    }
    XSHORT Init(XBYTE) override { return XR_OK; }
    XSHORT Main() override { return XR_OK; }
    XSHORT Exit() override { return XR_OK; }

    void Push(_GTS ts, double a, double b)
    {
        if (m_H < 0) m_H = m_T = 0;
        const XLONG k = m_H / 8;
        m_ts[k] = ts;
        m_v[0][k] = a;
        m_v[1][k] = b;
        m_H = (m_H + 8) % Z;
        if (++m_nCount > L) {
            m_nCount = L;
            m_T = m_H;
            if (m_T == 0) ++m_W;
        }
    }
    XRESULT GetCfg(_RTGC* p) override
    {
        p->nSignals = N;
        p->lBufLen = L;
        p->nType = XAV_DOUBLE;
        p->dPeriod = 0.25;
        p->pszTitle = newstr(u"Pressure");
        p->apszNames[0] = newstr(u"T0.A:y");
        p->apszNames[1] = newstr(u"T0.A:c");
        return XR_OK;
    }
    XRESULT ReadDataToStream(_DTRS* r, GMemStream* s, XLONG* plLen) override
    {
        if (m_H < 0) {
            *plLen = 0;
            return XR_NO_MORE_ITEMS;
        }
        const XLONG lSample = 8 + N * 8;
        const XLONG m = r->lDataSize / lSample;
        XLONG p = 0, a = 0;
        if (r->lTrPos == -1) {
            p = m_T;
            a = m_nCount == L ? Z : m_H - p + (m_H <= p ? Z : 0);
        } else if (r->lTrPos == -2) {
            p = m_H;
        } else {
            p = r->lTrPos;
            const XSHORT d = static_cast<XSHORT>(m_W - r->wTailCnt);
            if (d > 0 || (d == 0 && m_T > p)) return XR_ARC_SEEK_UNDERFLOW;
            a = m_H - p + (m_H < p ? Z : 0);
        }
        const XLONG q = a / 8;
        const XLONG nCount = q < m ? q : m;
        XLONG p2 = p + 8 * nCount;
        if (p2 >= Z) p2 -= Z;
        r->lTrPos = p2;
        r->wTailCnt = static_cast<XWORD>(p2 <= m_T ? m_W + 1 : m_W);
        r->lDataSize = nCount * lSample;
        r->lRemain = (m_H - p2 + (m_H < p2 ? Z : 0)) / 8;
        XLONG n = DSave_DTR_READ_STATE(s, r);
        for (XLONG i = 0; i < nCount; ++i)
            n += s->WriteXLG(&m_ts[(p / 8 + i) % L]);
        for (XSHORT j = 0; j < N; ++j)
            for (XLONG i = 0; i < nCount; ++i)
                n += s->WriteXD(&m_v[j][(p / 8 + i) % L]);
        *plLen = n;
        return q < m ? XSHORT(XR_NO_MORE_ITEMS) : XSHORT(XR_OK);
    }

private:
    XLONG L = 0, Z = 0;
    XLONG m_H = -1, m_T = 0, m_nCount = 0;
    XWORD m_W = 0;
    std::vector<_GTS> m_ts;
    std::vector<double> m_v[N];
};
const _XCR TTrend::s_TTrendRgs = {
    u"TTREND", {0x34E2CE82, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}}, -1, 0,
    &TTrend::NewInstance};
const XBlockClassInfo TTrend::s_ClassInfo = {&s_TTrendRgs, -1, u"TEST", XCF_TREND, nullptr, 0, nullptr, 0,
                                             nullptr, 0, nullptr, 0};

// The wire form of a record, to compare two records field by field.
template <typename R>
Bytes Wire(XLONG (*pfnSave)(GMemStream*, const R*), const R& rec)
{
    GMemStream s(nullptr, 4096);
    const XLONG n = pfnSave(&s, &rec);
    Bytes b(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) s.Read(b.data(), n);
    return b;
}

Bytes Wire(DBlockWS& ws)
{
    GMemStream s(nullptr, 16384);
    const XLONG n = ws.DSave(&s);
    Bytes b(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) s.Read(b.data(), n);
    return b;
}

// The items of raw archive data, one text line each (item kind, level, id; a text item's
// text), with the day of every item.
std::vector<std::string> Items(const Bytes& data)
{
    std::vector<std::string> out;
    AReadState rs;
    _ACI it;
    XLONG l = static_cast<XLONG>(data.size());
    XRESULT r = ReadFirstItemFromData(data.data(), &l, &rs, &it);
    while (r == XR_OK) {
        std::string s = std::to_string(rs.GetRSDate()) + ":" + std::to_string(it.bKind) + "/" +
                        std::to_string(it.bLevel) + "/" + std::to_string(it.wID);
        if ((it.bKind & ATYPE_MASK) == ATYPE_TEXT) s += " " + U8(it.v.txt.pText);
        if ((it.bKind & ATYPE_MASK) == ATYPE_ACKN) s += " =" + std::to_string(it.v.al.l);
        out.push_back(s);
        AClearAlarmItem(&it);
        l = static_cast<XLONG>(data.size());
        r = ReadNextItemFromData(data.data(), &l, &rs, &it);
    }
    EXPECT_EQ(r, XR_NO_MORE_ITEMS);
    return out;
}

// Everything an archive holds, read locally from its oldest data.
Bytes LocalRaw(AArcBase* a)
{
    AReadState rs;
    rs.ResetFilter();
    Bytes out(1 << 16);
    XLONG n = static_cast<XLONG>(out.size());
    a->ReadFirstData(&rs, out.data(), &n);
    out.resize(static_cast<size_t>(n));
    return out;
}

DItemID Id(const char* path)
{
    DBrowser b(DITEM_NAME_SIZE);
    DItemID id;
    void* obj = nullptr;
    EXPECT_GE(b.FindExactSymbol(itemkit::U16(path).c_str(), &id, &obj), 0) << path;
    return id;
}

XTask* Task(XExecutive* ex, const char* name)
{
    for (XSHORT i = 0; i < ex->GetTaskCount(); ++i) {
        XTask* t = ex->GetTask(i);
        if (t != nullptr && U8(t->GetBlockName()) == name) return t;
    }
    return nullptr;
}

void RegisterTestClasses()
{
    static bool s_bDone = false;
    if (s_bDone) return;
    s_bDone = true;
    ASSERT_GE(orvcfg::LoadDemoLib(), 0);
    g_Registry.Lock();
    itemkit::TItem::RegisterClassW(&g_Registry);
    TFail::RegisterClassW(&g_Registry);
    TTrend::RegisterClassW(&g_Registry);
    g_Registry.Unlock();
}

class Diag : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterTestClasses();
        ASSERT_TRUE(ClientsAtMost(0));
        g_pAuth->DisableMode(0xFFFFFFFF);
        g_pAuth->EnableMode(XAUTH_DEFAULT_MODE);
    }
    void TearDown() override
    {
        EXPECT_TRUE(ClientsAtMost(0));
        g_pAuth->DeleteUser(u"op");
        g_pAuth->DisableMode(0xFFFFFFFF);
        g_pAuth->EnableMode(XAUTH_DEFAULT_MODE);
        LockExecs();
        delete g_pActExec;
        g_pActExec = nullptr;
        delete g_pAltExec;
        g_pAltExec = nullptr;
        UnlockExecs();
        if (!m_sArcDir.empty()) g_sArcPath[0] = 0;
    }
    static void Activate(XExecutive* ex)
    {
        LockExecs();
        delete g_pActExec;
        g_pActExec = ex;
        UnlockExecs();
    }
    // The item kit's executive with an archive core: a RAM archive and a file archive under
    // a fresh archive path.
    XExecutive* ArchiveExec(XLONG lRamSize = 4096)
    {
        m_sArcDir = arctest::MakeTempDir();
        xstrcpy(g_sArcPath, XCORE_PATH_SIZE, arctest::U16(m_sArcDir).c_str());
        XExecutive* ex = itemkit::BuildItemExec();
        ACore* core = new ACore();
        EXPECT_TRUE(core->SetArcCount(2));
        EXPECT_TRUE(core->AddArchive(u"RAM1", AARC_TYPE_RAM, lRamSize, 8, 0, 0.0));
        EXPECT_TRUE(core->AddArchive(u"FILE1", AARC_TYPE_FILE, 8192, 30, 1 << 20, 3600.0));
        EXPECT_TRUE(core->AllocateArchives());
        core->CalculateFileArchiveSizes();
        ex->AddArcCore(core);  // the executive deletes it
        return ex;
    }
    static AArcBase* Arc(int i) { return g_pActExec->GetArcCore()->GetArchive(static_cast<XSHORT>(i))->pArchive; }
    // A user with these rights (and a login demanded from now on), logged in on c.
    static void LoginWith(Client& c, XDWORD dwRights)
    {
        GUser u(u"op");
        u.SetPassword(u"pw");
        u.AddRights(dwRights);
        ASSERT_EQ(g_pAuth->AddUser(&u), 0);
        XSHORT n = 0;
        ASSERT_EQ(c.gen.Login(&n, u"op", u"pw"), 0);
        ASSERT_EQ(n, 0);
    }

    // Makes active an executive whose task TT holds the trend block TR (a ring of lLength
    // samples) and the item NT.
    static void ActivateTrendExec(XLONG lLength, TTrend** ppTrend)
    {
        XExecutive* tex = new XExecutive();
        tex->SetTickNanoSecSize(1000000);
        ASSERT_TRUE(tex->SetTaskCount(1));
        XTask* tt = new XTask();
        tt->SetBlockName(u"TT");
        tt->SetTimingParams(1, 0, 0);
        TTrend* tr = static_cast<TTrend*>(orvcfg::NewBlock(TTrend::s_TTrendRgs.ClassID, u"TR"));
        ASSERT_NE(tr, nullptr);
        tr->SetLength(lLength);
        ASSERT_TRUE(itemkit::Fill(tt, {tr, itemkit::Item(u"NT")}) && itemkit::FinishTask(tt));
        ASSERT_EQ(tex->AddExecTask(tt), 0);
        Activate(tex);
        *ppTrend = tr;
    }

    std::string m_sArcDir;
};

// ---- Configuration and diagnostics -----------------------------------------------------

// Each record equals what the browser reads from the object in process.
TEST_F(Diag, RecordsEqualTheObjectsOwnFigures)
{
    XExecutive* ex = itemkit::BuildItemExec();
    ASSERT_NE(ex, nullptr);
    XTask* t0 = Task(ex, "T0");
    ASSERT_NE(t0, nullptr);
    t0->AddRTFlags(XRTF_DGN_ON);
    ex->GetQuickTask()->AddRTFlags(XRTF_DGN_ON);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t0->Main(), XR_OK);
        EXPECT_EQ(ex->GetQuickTask()->Main(), XR_OK);
    }
    ex->SetCompilationTStamp(arctest::Stamp(2014, 7, 12, 8));
    ex->SetDownloadTStamp(arctest::Stamp(2014, 7, 12, 9));
    Activate(ex);
    Client c;
    XSHORT n = 0;
    ASSERT_EQ(c.Init(0, &n), 0);
    DBrowser b(DITEM_NAME_SIZE);

    {
        const DItemID id = Id("&DRV");
        _RGDC mine{}, theirs{};
        ASSERT_EQ(b.GetIODrvCfg(&id, &mine), 0);
        ASSERT_EQ(c.gen.GetIODrvCfg(&n, id, &theirs), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(Wire(DSave_RPL_GET_IODRV_CFG, theirs), Wire(DSave_RPL_GET_IODRV_CFG, mine));
        EXPECT_EQ(U8(theirs.pszModule), "DemoLib");
        EXPECT_EQ(U8(theirs.pszName1), "DemoDrv");
        EXPECT_EQ(U8(theirs.pszPrefix), "DRV");
        EXPECT_EQ(U8(theirs.pszName3), "x");
        EXPECT_EQ(theirs.nTaskCount, 1);
        DClean_RPL_GET_IODRV_CFG(&mine);
        DClean_RPL_GET_IODRV_CFG(&theirs);
        EXPECT_EQ(theirs.pszModule, nullptr);
    }
    // The other eleven: the reply's bytes equal the browser's record's.
#define SAME_RECORD(Path, Getter, Type, Save)                                          \
    {                                                                                  \
        const DItemID id = Id(Path);                                                   \
        Type mine{}, theirs{};                                                         \
        ASSERT_EQ(b.Getter(&id, &mine), 0) << Path;                                    \
        ASSERT_EQ(c.gen.Getter(&n, id, &theirs), 0) << Path;                          \
        EXPECT_EQ(n, 0) << Path;                                                       \
        EXPECT_EQ(Wire(Save, theirs), Wire(Save, mine)) << Path;                       \
    }
    SAME_RECORD("&DRV", GetIODrvDgn, _RGDD, DSave_RPL_GET_IODRV_DGN)
    SAME_RECORD("T0.S", GetSeqCfg, _RGSC, DSave_RPL_GET_SEQ_CFG)
    SAME_RECORD("T0.S", GetSeqDgn, _RGSD, DSave_RPL_GET_SEQ_DGN)
    SAME_RECORD("T0", GetTaskCfg, _RGTC, DSave_RPL_GET_TASK_CFG)
    SAME_RECORD("T0", GetTaskDgn, _RGTD, DSave_RPL_GET_TASK_DGN)
    SAME_RECORD("Q", GetQTaskCfg, _RGQTC, DSave_RPL_GET_QTASK_CFG)
    SAME_RECORD("Q", GetQTaskDgn, _RGQTD, DSave_RPL_GET_QTASK_DGN)
    SAME_RECORD("&DRV.DT", GetQTaskCfg, _RGQTC, DSave_RPL_GET_QTASK_CFG)
    SAME_RECORD("^0", GetLevelCfg, _RGLC, DSave_RPL_GET_LEVEL_CFG)
    SAME_RECORD("^0", GetLevelDgn, _RGLD, DSave_RPL_GET_LEVEL_DGN)
    SAME_RECORD("$", GetExecCfg, _RGEC, DSave_RPL_GET_EXEC_CFG)
#undef SAME_RECORD

    // A few figures by value: the task ran three times with diagnostics on.
    const DItemID idT0 = Id("T0");
    _RGTD td{};
    ASSERT_EQ(c.gen.GetTaskDgn(&n, idT0, &td), 0);
    EXPECT_EQ(td.seq.llRunCount, 3);
    EXPECT_EQ(td.seq.llRunCount, t0->GetRunCount());
    EXPECT_EQ(td.seq.llMax, t0->GetMaxRunTime());
    EXPECT_EQ(td.seq.nErrBlk, -1);
    _RGTC tc{};
    ASSERT_EQ(c.gen.GetTaskCfg(&n, idT0, &tc), 0);
    EXPECT_EQ(tc.nBlkCount, 3);
    EXPECT_EQ(tc.lStackSize, 48000);
    EXPECT_EQ(tc.dwTickFactor, 2u);
    _RGEC ec{};
    const DItemID idExec = Id("$");
    ASSERT_EQ(c.gen.GetExecCfg(&n, idExec, &ec), 0);
    EXPECT_EQ(ec.llBaseTick, 1000000);
    EXPECT_EQ(ec.nModules, 2);
    EXPECT_EQ(ec.nDrivers, 1);
    EXPECT_EQ(ec.nArchives, 0);
    EXPECT_EQ(ec.nQuickTasks, 1);
    EXPECT_EQ(ec.nTasks, 3);
    EXPECT_EQ(ec.nLevels, 1);
    EXPECT_EQ(ec.tsCompilation, arctest::Stamp(2014, 7, 12, 8));
    EXPECT_EQ(ec.tsDownload, arctest::Stamp(2014, 7, 12, 9));
    _RGED ed{}, edMine{};
    ASSERT_EQ(b.GetExecDgn(&idExec, &edMine), 0);
    ASSERT_EQ(c.gen.GetExecDgn(&n, idExec, &ed), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ed.tsStart, edMine.tsStart);
    EXPECT_EQ(ed.tsStop, edMine.tsStop);
    EXPECT_GE(ed.tsNow, edMine.tsNow);  // the runtime's time when it answered
    c.gen.Exit(&n);
}

// The edge cases and the refusals: a record for another kind of object, the error
// block of a sequence, the alternate executive, a malformed identifier.
TEST_F(Diag, RecordEdgeCases)
{
    // A task whose sequence stops at its block 4 with -101.
    XExecutive* ex = itemkit::BuildItemExec();
    ASSERT_NE(ex, nullptr);
    Activate(ex);
    XExecutive* alt = new XExecutive();
    alt->SetTickNanoSecSize(5000000);
    ASSERT_TRUE(alt->SetTaskCount(1));
    XTask* tf = new XTask();
    tf->SetBlockName(u"TF");
    tf->SetTimingParams(1, 0, 0);
    XSequence* sf = new XSequence();
    sf->SetBlockName(u"SF");
    TFail* fail = static_cast<TFail*>(orvcfg::NewBlock(TFail::s_TFailRgs.ClassID, u"F"));
    ASSERT_NE(fail, nullptr);
    fail->nResult = XR_ASSERTION;
    ASSERT_TRUE(itemkit::Fill(sf, {itemkit::Item(u"A"), itemkit::Item(u"B"), itemkit::Item(u"C"),
                                   itemkit::Item(u"D"), fail}));
    ASSERT_TRUE(itemkit::Fill(tf, {sf}) && itemkit::FinishTask(tf));
    ASSERT_EQ(alt->AddExecTask(tf), 0);
    alt->SetCompilationTStamp(arctest::Stamp(2015, 1, 2, 3));
    EXPECT_EQ(tf->Main(), XR_ASSERTION);
    LockExecs();
    g_pAltExec = alt;
    UnlockExecs();

    Client c;
    XSHORT n = 0;
    ASSERT_EQ(c.Init(0, &n), 0);
    _RGLD ld{};
    const DItemID idTask = Id("T0");
    ASSERT_EQ(c.gen.GetLevelDgn(&n, idTask, &ld), 0);
    EXPECT_EQ(n, XR_INVALID_OBJECT_TYPE);
    _RGSD sd{};
    const DItemID idSeq = Id("~TF.SF");
    ASSERT_TRUE(idSeq.IsAlternative());
    ASSERT_EQ(c.gen.GetSeqDgn(&n, idSeq, &sd), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(sd.nErrBlk, 4);
    EXPECT_EQ(sd.nErrCode, XR_ASSERTION);
    _RGEC ec{};
    const DItemID idAlt = Id("~$");
    ASSERT_EQ(c.gen.GetExecCfg(&n, idAlt, &ec), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ec.llBaseTick, 5000000);
    EXPECT_EQ(ec.nTasks, 1);
    EXPECT_EQ(ec.nLevels, 0);
    EXPECT_EQ(ec.nDrivers, 0);
    EXPECT_EQ(ec.tsCompilation, arctest::Stamp(2015, 1, 2, 3));
    // An identifier whose payload is longer than the identifier: -101, the connection goes on.
    EXPECT_EQ(c.Raw(XDG_CMD_GET_EXEC_CFG, {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}), XR_ASSERTION);
    // A payload shorter than an identifier: the stream's underflow, which ends the connection.
    EXPECT_EQ(c.Raw(XDG_CMD_GET_EXEC_CFG, {0x00, 0x00}), XR_STREAM_UNDERFLOW);
    c.gen.Exit(&n);
}

// The records and the workspace need the executive-control or the read right of the user
// logged in; the identifier's own bits never grant anything.
TEST_F(Diag, RightsComeFromTheUser)
{
    Activate(itemkit::BuildItemExec());
    struct Row {
        XDWORD dwRights;
        XSHORT nRecord;  // GetTaskCfg
        XSHORT nBlock;   // GetBlock
        XSHORT nArcCfg;  // GetArcCfg of the log archive
    };
    const Row rows[] = {
        {XRIGHT_READ, 0, 0, XR_ACCESS_DENIED},
        {XRIGHT_EXEC_CONTROL, 0, XR_ACCESS_DENIED, 0},
        {XRIGHT_ARC_READ, XR_ACCESS_DENIED, XR_ACCESS_DENIED, 0},
        {XRIGHT_WRITE, XR_ACCESS_DENIED, XR_ACCESS_DENIED, XR_ACCESS_DENIED},
    };
    for (const Row& r : rows) {
        Client c;
        XSHORT n = 0;
        ASSERT_EQ(c.Init(0, &n), 0);
        LoginWith(c, r.dwRights);
        DItemID id = Id("T0");
        id.SetReadWrite();
        _RGTC tc{};
        ASSERT_EQ(c.gen.GetTaskCfg(&n, id, &tc), 0);
        EXPECT_EQ(n, r.nRecord) << r.dwRights;
        DBlockWS ws(0);
        const DItemID idA = Id("T0.A");
        c.gen.GetBlock(&n, idA, 0x0F0F, &ws);
        EXPECT_EQ(n, r.nBlock) << r.dwRights;
        _RGAC ac{};
        const DItemID idLog(0x0C00 | 895, -1);
        ASSERT_EQ(c.gen.GetArcCfg(&n, idLog, &ac), 0);
        EXPECT_EQ(n, r.nArcCfg) << r.dwRights;
        c.gen.Exit(&n);
        g_pAuth->DeleteUser(u"op");
        ASSERT_TRUE(ClientsAtMost(0));
    }
}

TEST_F(Diag, BlockWorkspaceEqualsTheLocalSnapshot)
{
    XExecutive* ex = itemkit::BuildItemExec();
    ASSERT_NE(ex, nullptr);
    Activate(ex);
    Client c;
    XSHORT n = 0;
    ASSERT_EQ(c.Init(0, &n), 0);
    DBrowser b(DITEM_NAME_SIZE);
    // A task has no pins of its own: its workspace holds no values (-1, the data kept).
    struct Row {
        const char* path;
        XSHORT nResult;
    };
    for (const Row& r : {Row{"T0.A", 0}, Row{"T0.S", 0}, Row{"T0", XR_FALSE}}) {
        const DItemID id = Id(r.path);
        DBlockWS mine(&b, &id, 0xFFFF);
        ASSERT_EQ(mine.ConstructorResult(), 0) << r.path;
        ASSERT_EQ(mine.GetWSValues(), r.nResult) << r.path;
        DBlockWS theirs(0);
        ASSERT_EQ(c.gen.GetBlock(&n, id, 0xFFFF, &theirs), 0) << r.path;
        EXPECT_EQ(n, r.nResult) << r.path;
        // Equal after the time stamp of the reading.
        const Bytes w1 = Wire(theirs), w2 = Wire(mine);
        ASSERT_GT(w1.size(), 8u);
        EXPECT_EQ(Bytes(w1.begin() + 8, w1.end()), Bytes(w2.begin() + 8, w2.end())) << r.path;
    }
    // Not a block, sequence or task.
    DBlockWS ws(0);
    const DItemID idExec = Id("$");
    ASSERT_EQ(c.gen.GetBlock(&n, idExec, 0xFFFF, &ws), 0);
    EXPECT_EQ(n, XR_INVALID_OBJECT_TYPE);
    c.gen.Exit(&n);
}

// ---- Archives ---------------------------------------------------------------------------

// The three raw reads on a RAM archive and a file archive: the data equal what a local read
// gives, continued reads join without gap or overlap, and the refusals (a next read without a first, ranges out of bounds).
TEST_F(Diag, ArchiveReads)
{
    arctest::ClockScope clock(arctest::Stamp(2014, 7, 12, 10));
    Activate(ArchiveExec());
    ACore* core = g_pActExec->GetArcCore();
    for (int i = 0; i < 40; ++i) {
        arctest::g_tsNow += 1000000000;
        core->WriteLongAlarm(3, 1, 5, static_cast<XWORD>(i), i, nullptr);
    }
    core->WriteLock();
    ASSERT_EQ(Arc(1)->FlushArc(1), XR_OK);
    core->WriteUnlock();
    const Bytes want0 = LocalRaw(Arc(0));
    const Bytes want1 = LocalRaw(Arc(1));
    ASSERT_EQ(Items(want0).size(), 40u);
    ASSERT_EQ(Items(want1).size(), 40u);

    Client c;
    XSHORT n = 0;
    ASSERT_EQ(c.Init(0, &n), 0);
    // Next before any first read of that archive.
    XBYTE buf[1024];
    XLONG lSize = sizeof buf;
    // -405 ends the connection: the relay reports it as the local outcome.
    EXPECT_EQ(c.gen.ArcReadNext(&n, 0, buf, &lSize), XR_UNEXPECTED_COMMAND);
    ASSERT_TRUE(ClientsAtMost(0));

    for (int iArc : {0, 1}) {
        const Bytes& want = iArc == 0 ? want0 : want1;
        Client d;
        ASSERT_EQ(d.Init(0, &n), 0);
        AReadState rs;
        rs.ResetFilter();
        // First and next reads of 200 bytes at most.
        Bytes got;
        lSize = 200;
        ASSERT_EQ(d.gen.ArcReadFirst(&n, static_cast<XSHORT>(iArc), buf, &lSize, &rs), 0);
        ASSERT_EQ(n, 0);
        ASSERT_GT(lSize, 0);
        ASSERT_LE(lSize, 200);
        got.insert(got.end(), buf, buf + lSize);
        // Index 5 of two archives: -213, and the stored cursor does not move.
        lSize = 200;
        AReadState other;
        other.ResetFilter();
        ASSERT_EQ(d.gen.ArcReadFirst(&n, 5, buf, &lSize, &other), 0);
        EXPECT_EQ(n, XR_RANGE_CHECK);
        EXPECT_EQ(lSize, 0);
        // Room the command stream cannot hold (the client never asks for it; a foreign one
        // may): -213.
        const Bytes bigNext = {0, static_cast<XBYTE>(iArc), 0x00, 0x00, 0x40, 0x00};  // room 16384
        EXPECT_EQ(d.Raw(XDG_CMD_ARC_READ_NEXT, bigNext), XR_RANGE_CHECK);
        for (int k = 0; k < 100; ++k) {
            lSize = 200;
            ASSERT_EQ(d.gen.ArcReadNext(&n, static_cast<XSHORT>(iArc), buf, &lSize), 0);
            ASSERT_TRUE(n == 0 || n == XR_NO_MORE_ITEMS) << n;
            got.insert(got.end(), buf, buf + lSize);
            if (n == XR_NO_MORE_ITEMS) break;
        }
        EXPECT_EQ(n, XR_NO_MORE_ITEMS);
        EXPECT_EQ(got, want) << iArc;

        // ArcRead carries the cursor: two reads continue where the first ended.
        AReadState cur;
        cur.ResetFilter();
        Bytes joined;
        for (int k = 0; k < 2; ++k) {
            lSize = 200;
            ASSERT_EQ(d.gen.ArcRead(&n, static_cast<XSHORT>(iArc), buf, &lSize, &cur), 0);
            ASSERT_EQ(n, 0);
            joined.insert(joined.end(), buf, buf + lSize);
            EXPECT_GE(cur.GetRSBuffPos(), 0);
        }
        EXPECT_EQ(joined, Bytes(want.begin(), want.begin() + static_cast<long>(joined.size())));
        EXPECT_GT(joined.size(), 200u);
        // A filter: only ids 10 to 12.
        AReadState f;
        ASSERT_EQ(f.SetIDInterval(10, 12, 1), 0);
        lSize = sizeof buf;
        ASSERT_EQ(d.gen.ArcReadFirst(&n, static_cast<XSHORT>(iArc), buf, &lSize, &f), 0);
        EXPECT_EQ(n, XR_NO_MORE_ITEMS);
        const std::vector<std::string> items = Items(Bytes(buf, buf + lSize));
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(f.GetRSDate(), static_cast<XWORD>(arctest::Stamp(2014, 7, 12) / GTS_DAY));
        d.gen.Exit(&n);
        ASSERT_TRUE(ClientsAtMost(0));
    }

    // A cursor that is not valid: -405 (which ends the connection).
    Client e;
    ASSERT_EQ(e.Init(0, &n), 0);
    AReadState invalid;
    lSize = sizeof buf;
    EXPECT_EQ(e.gen.ArcRead(&n, 0, buf, &lSize, &invalid), XR_UNEXPECTED_COMMAND);
}

// Index -1 is the system log archive, also when the executive has no archives, and also
// without any executive.
TEST_F(Diag, SystemLogArchive)
{
    for (bool bExec : {true, false}) {
        if (bExec) Activate(itemkit::BuildItemExec());
        dPrint(0x100, u"diagnostics test line %i\n", bExec ? 1 : 2);
        Client c;
        XSHORT n = 0;
        ASSERT_EQ(c.Init(0, &n), 0);
        AReadState rs;
        rs.ResetFilter();
        Bytes got;
        XBYTE buf[8192];
        XLONG lSize = sizeof buf;
        ASSERT_EQ(c.gen.ArcReadFirst(&n, -1, buf, &lSize, &rs), 0);
        got.insert(got.end(), buf, buf + lSize);
        while (n == 0) {
            lSize = sizeof buf;
            ASSERT_EQ(c.gen.ArcReadNext(&n, -1, buf, &lSize), 0);
            got.insert(got.end(), buf, buf + lSize);
        }
        EXPECT_EQ(n, XR_NO_MORE_ITEMS);
        const std::vector<std::string> items = Items(got);
        const std::string line = std::string("diagnostics test line ") + (bExec ? "1" : "2") + "\n";
        bool bFound = false;
        for (const std::string& s : items)
            bFound = bFound || s.find(line) != std::string::npos;
        EXPECT_TRUE(bFound) << bExec;
        // Archive 0 does not exist: without an executive the command is unexpected (and ends
        // the connection).
        lSize = sizeof buf;
        const XSHORT nLocal = c.gen.ArcReadFirst(&n, 0, buf, &lSize, &rs);
        EXPECT_EQ(n, bExec ? XR_RANGE_CHECK : XR_ASSERTION);
        EXPECT_EQ(nLocal, bExec ? 0 : XR_UNEXPECTED_COMMAND);
        c.gen.Exit(&n);
        ASSERT_TRUE(ClientsAtMost(0));
        Activate(nullptr);
    }
}

TEST_F(Diag, ArchiveWritersAndConfiguration)
{
    arctest::ClockScope clock(arctest::Stamp(2014, 7, 12, 10));
    Activate(ArchiveExec());
    Client c;
    XSHORT n = 0;
    ASSERT_EQ(c.Init(0, &n), 0);
    ASSERT_EQ(c.gen.ArcWriteStringAlarm(&n, 1, 3, 7, 42, u"valve open"), 0);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(c.gen.ArcWriteAckn(&n, 3, 1, 2, 43, 77), 0);
    EXPECT_EQ(n, 0);
    // Mask 0: nothing written.
    ASSERT_EQ(c.gen.ArcWriteStringAlarm(&n, 0, 0, 0, 44, u"nowhere"), 0);
    EXPECT_EQ(n, 0);
    const XWORD wDay = static_cast<XWORD>(arctest::Stamp(2014, 7, 12) / GTS_DAY);
    const std::string day = std::to_string(wDay) + ":";
    const std::vector<std::string> want0 = {day + std::to_string(3 * 32 + ATYPE_TEXT) + "/7/42 valve open",
                                            day + std::to_string(1 * 32 + ATYPE_ACKN) + "/2/43 =77"};
    EXPECT_EQ(Items(LocalRaw(Arc(0))), want0);
    g_pActExec->GetArcCore()->WriteLock();
    ASSERT_EQ(Arc(1)->FlushArc(1), XR_OK);
    g_pActExec->GetArcCore()->WriteUnlock();
    EXPECT_EQ(Items(LocalRaw(Arc(1))), std::vector<std::string>{want0[1]});

    // The configuration of the file archive.
    _RGAC ac{};
    const DItemID idFile = Id("@FILE1");
    ASSERT_EQ(c.gen.GetArcCfg(&n, idFile, &ac), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ac.nType, AARC_TYPE_FILE);
    EXPECT_EQ(ac.lBufSize, 8192);
    EXPECT_EQ(ac.lIndexSize, 30);
    EXPECT_EQ(ac.llFileParam, 1 << 20);
    EXPECT_DOUBLE_EQ(ac.dFileParam, 3600.0);
    c.gen.Exit(&n);
    ASSERT_TRUE(ClientsAtMost(0));

    // The writers need the archive-write right; without an archive core they fail.
    Client d;
    ASSERT_EQ(d.Init(0, &n), 0);
    LoginWith(d, XRIGHT_READ | XRIGHT_ARC_READ);
    ASSERT_EQ(d.gen.ArcWriteAckn(&n, 1, 0, 0, 1, 1), 0);
    EXPECT_EQ(n, XR_ACCESS_DENIED);
    d.gen.Exit(&n);
    ASSERT_TRUE(ClientsAtMost(0));
    g_pAuth->DeleteUser(u"op");
    g_pAuth->DisableMode(0xFFFFFFFF);
    g_pAuth->EnableMode(XAUTH_DEFAULT_MODE);
    Activate(itemkit::BuildItemExec());
    Client e;
    ASSERT_EQ(e.Init(0, &n), 0);
    ASSERT_EQ(e.gen.ArcWriteStringAlarm(&n, 1, 0, 0, 1, u"x"), 0);
    EXPECT_EQ(n, XR_ASSERTION);
    e.gen.Exit(&n);
}

// The cursors are made anew, all not valid, for the archives of the executive active at
// that moment.
TEST_F(Diag, ReadCursorsFollowTheActiveExecutive)
{
    DCmdInterpreter none(3, 0);
    ASSERT_TRUE(none.IsConstructedOK());
    EXPECT_EQ(none.GetArcCount(), 0);
    Activate(ArchiveExec());
    EXPECT_EQ(none.GetArcCount(), 0);
    ASSERT_TRUE(none.ReallocateArcReadStates());
    EXPECT_EQ(none.GetArcCount(), 2);
    DCmdInterpreter two(3, 1);
    EXPECT_EQ(two.GetArcCount(), 2);
    Activate(nullptr);
    ASSERT_TRUE(two.ReallocateArcReadStates());
    EXPECT_EQ(two.GetArcCount(), 0);
}

// ---- Trends -----------------------------------------------------------------------------

TEST_F(Diag, TrendConfigurationAndSamples)
{
    TTrend* tr = nullptr;
    ASSERT_NO_FATAL_FAILURE(ActivateTrendExec(5, &tr));
    Client c;
    XSHORT n = 0;
    ASSERT_EQ(c.Init(0, &n), 0);

    const DItemID id = Id("TT.TR");
    _RTGC cfg;
    Init_RPL_GET_TRND_CFG(&cfg);
    ASSERT_EQ(c.gen.GetTrndCfg(&n, id, &cfg), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cfg.nSignals, 2);
    EXPECT_EQ(cfg.lBufLen, 5);
    EXPECT_EQ(cfg.nType, XAV_DOUBLE);
    EXPECT_DOUBLE_EQ(cfg.dPeriod, 0.25);
    EXPECT_EQ(U8(cfg.pszTitle), "Pressure");
    EXPECT_EQ(U8(cfg.apszNames[0]), "T0.A:y");
    EXPECT_EQ(U8(cfg.apszNames[1]), "T0.A:c");
    EXPECT_EQ(cfg.apszNames[2], nullptr);
    // Not a trend block.
    const DItemID idNT = Id("TT.NT");
    ASSERT_EQ(c.gen.GetTrndCfg(&n, idNT, &cfg), 0);
    EXPECT_EQ(n, XR_INVALID_OBJECT_TYPE);
    EXPECT_EQ(U8(cfg.pszTitle), "Pressure");  // untouched by a refused reply

    // An empty trend: no data at all.
    XBYTE buf[256];
    _DTRS st{0, -1, 48, 0};
    ASSERT_EQ(c.gen.TrndRead(&n, id, &st, buf), 0);
    EXPECT_EQ(n, XR_NO_MORE_ITEMS);
    EXPECT_EQ(st.lDataSize, 0);

    const _GTS ts0 = arctest::Stamp(2014, 7, 12, 10);
    for (int k = 0; k < 3; ++k)
        tr->Push(ts0 + k * GTS_SECOND, k, 10.0 * k);
    struct Step {
        XLONG lAsk;
        XSHORT nResult;
        XLONG lData;
        XLONG lRemain;
        std::vector<int> samples;
    };
    const Step steps[] = {
        {48, 0, 48, 1, {0, 1}},                // two of three, one remains
        {48, XR_NO_MORE_ITEMS, 24, 0, {2}},    // the last one
        {48, XR_NO_MORE_ITEMS, 0, 0, {}},      // nothing new
    };
    st = {0, -1, 0, 0};
    for (const Step& s : steps) {
        st.lDataSize = s.lAsk;
        ASSERT_EQ(c.gen.TrndRead(&n, id, &st, buf), 0);
        EXPECT_EQ(n, s.nResult);
        EXPECT_EQ(st.lDataSize, s.lData);
        EXPECT_EQ(st.lRemain, s.lRemain);
        const size_t m = s.samples.size();
        for (size_t i = 0; i < m; ++i) {
            const int k = s.samples[i];
            EXPECT_EQ(static_cast<_GTS>(xbe::Get64(buf + 8 * i)), ts0 + k * GTS_SECOND);
            double a, b;
            const uint64_t ua = xbe::Get64(buf + 8 * m + 8 * i), ub = xbe::Get64(buf + 16 * m + 8 * i);
            std::memcpy(&a, &ua, 8);
            std::memcpy(&b, &ub, 8);
            EXPECT_EQ(a, k);
            EXPECT_EQ(b, 10.0 * k);
        }
    }
    // The text form of the last two samples.
    const _DTRS last = st;
    st = {0, -1, 2 * 24, 0};
    ASSERT_EQ(c.gen.TrndRead(&n, id, &st, buf), 0);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    PrintTrendData(f, buf, &st, &cfg, true);
    rewind(f);
    char text[1024] = {};
    const size_t len = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    XCHAR t0[30], t1[30];
    const _GTS ts1 = ts0 + GTS_SECOND;
    TimeStampToString(t0, 30, &ts0, 3);
    TimeStampToString(t1, 30, &ts1, 3);
    EXPECT_EQ(std::string(text, len), "Trend: Pressure\nu1: T0.A:y\nu2: T0.A:c\n" + U8(t0) +
                                          "      0.000000      0.000000\n" + U8(t1) +
                                          "      1.000000     10.000000\n");

    // Overwritten while the reader was away: -600.
    for (int k = 3; k < 9; ++k)
        tr->Push(ts0 + k * GTS_SECOND, k, 10.0 * k);
    st = last;
    st.lDataSize = 48;
    ASSERT_EQ(c.gen.TrndRead(&n, id, &st, buf), 0);
    EXPECT_EQ(n, XR_ARC_SEEK_UNDERFLOW);
    // From the newest end: only what comes later.
    st = {0, -2, 48, 0};
    ASSERT_EQ(c.gen.TrndRead(&n, id, &st, buf), 0);
    EXPECT_EQ(n, XR_NO_MORE_ITEMS);
    tr->Push(ts0 + 9 * GTS_SECOND, 9, 90);
    st.lDataSize = 48;
    ASSERT_EQ(c.gen.TrndRead(&n, id, &st, buf), 0);
    EXPECT_EQ(st.lDataSize, 24);
    EXPECT_EQ(static_cast<_GTS>(xbe::Get64(buf)), ts0 + 9 * GTS_SECOND);
    // More asked for than the command stream holds: the runtime sends what fits.
    std::vector<XBYTE> big(1 << 20);
    st = {0, -1, static_cast<XLONG>(big.size()), 0};
    ASSERT_EQ(c.gen.TrndRead(&n, id, &st, big.data()), 0);
    EXPECT_EQ(n, XR_NO_MORE_ITEMS);
    EXPECT_EQ(st.lDataSize, 5 * 24);
    Clear_RPL_GET_TRND_CFG(&cfg);
    c.gen.Exit(&n);
}

// Reads that ask for more than one reply can carry (the client's own streams, the session's
// stream the runtime replies from) get what one reply holds, in whole samples or items, and
// the rest on the next reads: the joined data equal the whole trend or archive. Plain and
// encrypted sessions of several stream sizes.
TEST_F(Diag, BigReadsComeInSeveralReplies)
{
    struct Session {
        XLONG lStream;
        XDWORD dwCrypt;
    };
    const XDWORD kAes = 0x0001 | (13u << XDG_CRYPT_KEYX_SHIFT);
    const Session sessions[] = {{4096, 0}, {16384, 0}, {16384, kAes}, {65536, 0}, {65536, kAes}};
    auto open = [](Client& c, const Session& ss) {
        XSHORT n = 0;
        ASSERT_EQ(c.Init(ss.dwCrypt, &n, nullptr, 3, 0, ss.lStream), 0);
        ASSERT_EQ(n, 0);
        if (ss.dwCrypt != 0) {
            ASSERT_EQ(c.gen.SetCryptKey(&n), 0);
            ASSERT_EQ(n, 0);
        }
    };
    // What one reply can carry: the session's stream and the generator's stream, which holds
    // the reply's header as well.
    auto oneReply = [](const Session& ss) {
        return std::min(ss.lStream, DCmdGenerator::kStreamSize - XDG_HDR_SIZE) - 1;
    };

    // A trend of 3000 samples (72000 bytes), asked for in full each time.
    constexpr XLONG kSamples = 3000;
    constexpr XLONG kSample = 24;
    TTrend* tr = nullptr;
    ASSERT_NO_FATAL_FAILURE(ActivateTrendExec(kSamples, &tr));
    const _GTS ts0 = arctest::Stamp(2014, 7, 12, 10);
    constexpr _GTS kMs = GTS_SECOND / 1000;
    for (XLONG k = 0; k < kSamples; ++k)
        tr->Push(ts0 + k * kMs, k, -k);
    const DItemID id = Id("TT.TR");
    for (const Session& ss : sessions) {
        Client c;
        ASSERT_NO_FATAL_FAILURE(open(c, ss));
        Bytes buf(static_cast<size_t>(kSamples * kSample));
        _DTRS st{0, -1, 0, 0};
        XLONG nNext = 0;  // the sample the next reply must start with
        int nReplies = 0;
        XSHORT n = 0;
        do {
            st.lDataSize = static_cast<XLONG>(buf.size());
            ASSERT_EQ(c.gen.TrndRead(&n, id, &st, buf.data()), 0) << ss.lStream;
            ASSERT_TRUE(n == 0 || n == XR_NO_MORE_ITEMS) << n;
            ++nReplies;
            EXPECT_LE(st.lDataSize + DTR_READ_STATE_SIZE, oneReply(ss));
            ASSERT_EQ(st.lDataSize % kSample, 0);
            const XLONG m = st.lDataSize / kSample;
            for (XLONG i = 0; i < m; ++i, ++nNext) {
                ASSERT_EQ(static_cast<_GTS>(xbe::Get64(buf.data() + 8 * i)), ts0 + nNext * kMs);
                double a, b;
                const uint64_t ua = xbe::Get64(buf.data() + 8 * m + 8 * i);
                const uint64_t ub = xbe::Get64(buf.data() + 16 * m + 8 * i);
                std::memcpy(&a, &ua, 8);
                std::memcpy(&b, &ub, 8);
                ASSERT_EQ(a, nNext);
                ASSERT_EQ(b, -nNext);
            }
            EXPECT_EQ(st.lRemain, kSamples - nNext);
        } while (n == 0 && nReplies < 100);
        EXPECT_EQ(n, XR_NO_MORE_ITEMS);
        EXPECT_EQ(nNext, kSamples) << ss.lStream;
        EXPECT_GT(nReplies, 2) << ss.lStream;
        if (ss.lStream < DCmdGenerator::kStreamSize - XDG_HDR_SIZE) {
            // A foreign client asking for 1 MB (sent as it stands, where the generator can take
            // all the runtime's stream holds): the runtime cuts the reply to its own stream,
            // and the connection serves on.
            const _QTR q{id, {0, -1, 1 << 20, 0}};
            EXPECT_EQ(c.Raw(XDG_CMD_TRND_READ, Wire(DSave_CMD_TRND_READ, q)), 0);
            _XDGCH rep{};
            c.gen.GetRepHdr(&rep);
            EXPECT_GT(rep.lSize, DTR_READ_STATE_SIZE);
            EXPECT_LE(rep.lSize, ss.lStream - 1);
            EXPECT_EQ(c.gen.Idle(&n), 0);
            EXPECT_EQ(n, 0);
        }
        c.gen.Exit(&n);
        ASSERT_TRUE(ClientsAtMost(0));
    }

    // A RAM archive of some 42 KB, read with a buffer of 60000 bytes by the three reads.
    arctest::ClockScope clock(arctest::Stamp(2014, 7, 12, 10));
    Activate(ArchiveExec(49152));
    ACore* core = g_pActExec->GetArcCore();
    for (int i = 0; i < 3000; ++i) {
        arctest::g_tsNow += 1000000;
        core->WriteLongAlarm(3, 1, 5, static_cast<XWORD>(i), i, nullptr);
    }
    const Bytes want = LocalRaw(Arc(0));
    ASSERT_GT(want.size(), 2u * DCmdGenerator::kStreamSize);
    for (const Session& ss : sessions) {
        Client c;
        ASSERT_NO_FATAL_FAILURE(open(c, ss));
        Bytes buf(60000);
        // ArcReadFirst, then ArcReadNext on the runtime's cursor.
        Bytes got;
        AReadState rs;
        rs.ResetFilter();
        XLONG lSize = static_cast<XLONG>(buf.size());
        XSHORT n = 0;
        ASSERT_EQ(c.gen.ArcReadFirst(&n, 0, buf.data(), &lSize, &rs), 0) << ss.lStream;
        int nReplies = 1;
        for (;;) {
            ASSERT_TRUE(n == 0 || n == XR_NO_MORE_ITEMS) << n;
            EXPECT_LE(lSize + 2, oneReply(ss));
            got.insert(got.end(), buf.begin(), buf.begin() + lSize);
            if (n == XR_NO_MORE_ITEMS || nReplies == 100) break;
            lSize = static_cast<XLONG>(buf.size());
            ASSERT_EQ(c.gen.ArcReadNext(&n, 0, buf.data(), &lSize), 0);
            ++nReplies;
        }
        EXPECT_EQ(got, want) << ss.lStream;
        EXPECT_GT(nReplies, 2) << ss.lStream;
        // ArcRead with the client's own cursor.
        got.clear();
        AReadState cur;
        cur.ResetFilter();
        nReplies = 0;
        do {
            lSize = static_cast<XLONG>(buf.size());
            ASSERT_EQ(c.gen.ArcRead(&n, 0, buf.data(), &lSize, &cur), 0);
            ASSERT_TRUE(n == 0 || n == XR_NO_MORE_ITEMS) << n;
            ++nReplies;
            EXPECT_LE(lSize + AReadState::DGetStreamSize(ARS_PART_POS), oneReply(ss));
            got.insert(got.end(), buf.begin(), buf.begin() + lSize);
        } while (n == 0 && nReplies < 100);
        EXPECT_EQ(got, want) << ss.lStream;
        c.gen.Exit(&n);
        ASSERT_TRUE(ClientsAtMost(0));
    }
}

}  // namespace
