// The programmable block in a configuration: written in exec.orv form with its program and
// user-defined pin names, read back by the runtime's reader, made the active executive, run
// as its task runs it, and read through the protocol client over TCP by the names the
// configuration gave its pins.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ConfigBuilder.h"
#include "ConfigRig.h"
#include "ItemTestKit.h"
#include "OrvAsm.h"
#include "ProtocolTestKit.h"
#include "TcpSessionRig.h"
#include "executive/XTask.h"
#include "items/DBrowser.h"
#include "streams/GMemStream.h"

namespace {

using namespace protokit;

DItemID Id(const char* path, bool bFound = true)
{
    DBrowser b(DITEM_NAME_SIZE);
    DItemID id;
    void* obj = nullptr;
    const XSHORT r = b.FindExactSymbol(itemkit::U16(path).c_str(), &id, &obj);
    EXPECT_EQ(r >= 0, bFound) << path;
    return id;
}

// Gives block b the user-defined names: its own record, then the 48 names (u, p, y).
void Name(XBlock* b, const std::vector<std::u16string>& names)
{
    GMemStream base(nullptr, 8192);
    const XLONG n = b->XSave(&base);
    ASSERT_GT(n, 96);
    std::vector<XBYTE> bytes(static_cast<size_t>(n - 96));
    base.Read(bytes.data(), static_cast<XLONG>(bytes.size()));
    GMemStream s(nullptr, 8192);
    s.Write(bytes.data(), static_cast<XLONG>(bytes.size()));
    for (size_t i = 0; i < 48; ++i)
        s.WriteShortString(i < names.size() ? names[i].c_str() : u"");
    ASSERT_GT(b->XLoad(&s), 0);
}

// The block's program: the periodic run counts in S[9] and leaves the count on top.
XExecutive* Build()
{
    XExecutive* ex = cfgrig::NewExec(1000000);
    XBlock* p = orvcfg::NewBlock(cfgrig::Clsid(0x540), u"P");
    if (ex == nullptr || p == nullptr)
        return nullptr;
    std::vector<std::u16string> names(48);
    names[3] = u"Level";  // u3
    names[16] = u"Gain";  // p0
    names[33] = u"Count"; // y1
    Name(p, names);
    XTask* t = cfgrig::NewTask(ex, {p});
    if (t == nullptr)
        return nullptr;
    const std::vector<XDWORD> w = orvtest::Assemble(
        "call main; call init; ret; ret; .org 8; init: pushk 0; st 9; ret; main: inc 9; ld 9; "
        "st 3; ret");
    _XABV* a = p->GetArrAddr(0);
    a->lByteSize = static_cast<XLONG>(w.size() * 4);
    a->lHead = a->lByteSize;
    a->lTail = 0;
    if (!t->AllocateArrayMemory())
        return nullptr;
    std::memcpy(a->pData, w.data(), w.size() * 4);
    XDouble2AnyVar(&p->GetInAddr(4)->xav, 2.5);  // u3
    return cfgrig::AddTaskInLevel(ex, t);
}

}  // namespace

TEST(OrvLangConfig, RunsAndIsReadByTheNamesOfItsPins)
{
    tcprig::LoadBasicLib();
    ASSERT_TRUE(ClientsAtMost(0));
    std::vector<uint8_t> bytes;
    {
        XExecutive* built = Build();
        ASSERT_NE(built, nullptr);
        XLONG nRes = 0;
        bytes = orvcfg::SaveToBytes(built, &nRes);
        delete built;
        ASSERT_FALSE(bytes.empty()) << nRes;
    }
    XExecutive* ex = nullptr;
    ASSERT_GT(orvcfg::LoadFromBytes(bytes, &ex), 0);
    std::unique_ptr<Client> c;
    tcprig::Activate(ex, &c);
    XTask* task = ex->GetTask(0);
    XBlock* p = task->GetBlkAddr(0);
    EXPECT_EQ(std::u16string(p->GetInName(4)), u"Level");
    EXPECT_EQ(std::u16string(p->GetOutName(2)), u"Count");
    task->GetRunLock().Take();
    ASSERT_EQ(p->Init(0), XR_OK);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(p->Main(), XR_OK);
    task->GetRunLock().Give();

    auto read = [&](const char* path) {
        _RGV v{};
        XSHORT n = 1;
        EXPECT_EQ(c->gen.GetValue(&n, Id(path), &v), 0);
        EXPECT_GE(n, 0) << path;
        return GetDoubleFromAnyVar(&v.Value);
    };
    EXPECT_EQ(read("Task0.P:Level"), 2.5);
    EXPECT_EQ(read("Task0.P:Gain"), 0.0);
    EXPECT_EQ(read("Task0.P:iE"), 0.0);
    EXPECT_EQ(read("Task0.P:pc"), 0.0);
    EXPECT_EQ(read("Task0.P:sp"), 1.0);
    EXPECT_EQ(read("Task0.P:Count"), 0.0);
    Id("Task0.P:u3", false);  // a named pin answers only to its name
    tcprig::Deactivate(&c);
}
