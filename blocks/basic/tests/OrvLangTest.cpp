// The programmable block ORVLANG as the runtime drives it: cold and warm Init, Main with hold
// and stop, the parameter routine, Exit, and the user-defined pin names in the stream form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BasicHarness.h"
#include "OrvAsm.h"
#include "program/OrvVm.h"
#include "streams/GMemStream.h"

namespace {

using namespace basictest;
using orvtest::Assemble;

// An ORVLANG block with a program from the assembler (the four entries first).
class OrvRig {
public:
    explicit OrvRig(const std::string& text, int nDebug = 1) : m_Rig((LoadBasicLib(), u"ORVLANG"))
    {
        m_Rig.AllocateArrays();
        Load(text);
        XAVSetLong(m_Rig.In(u"debug"), nDebug);
    }
    void Load(const std::string& text)
    {
        const std::vector<XDWORD> w = Assemble(text);
        const XSHORT i = ArrIndex(u"program");
        m_Rig.ResizeArray(i, static_cast<XLONG>(w.size() * 4));
        _XABV* a = m_Rig->GetArrAddr(i);
        std::memcpy(a->pData, w.data(), w.size() * 4);
        a->lHead = static_cast<XLONG>(w.size() * 4);
        a->lTail = 0;
    }
    XSHORT ArrIndex(const XCHAR* name) const
    {
        for (XSHORT i = 0; i < m_Rig->GetArrCount(); ++i)
            if (std::u16string(m_Rig->GetArrName(i)) == name)
                return i;
        ADD_FAILURE() << "no array";
        return 0;
    }
    XBlock* operator->() const { return m_Rig.Block(); }
    Rig& R() { return m_Rig; }
    XLONG Pc() { return XAVGetLong(m_Rig.Stat(u"pc")); }
    XLONG Sp() { return XAVGetLong(m_Rig.Stat(u"sp")); }
    XERROR IE() { return XAVGetError(m_Rig.Out(u"iE")); }
    OrvCell S(XLONG i) { return {m_Rig.Arr(u"stack")->pData + i * kOrvCellSize}; }
    OrvCell H(XLONG i) { return {m_Rig.Arr(u"heap")->pData + i * kOrvCellSize}; }
    XLONG Slot(const XCHAR* arr, XLONG i)
    {
        XLONG v;
        std::memcpy(&v, m_Rig.Arr(arr)->pData + i * 4, 4);
        return v;
    }

private:
    Rig m_Rig;
};

// Entries: 0 main, 1 init, 2 exit, 3 parameter change; each calls its routine.
const char* const kEntries = "call main; call init; call exit; call par; .org 8; ";

TEST(OrvLang, ColdInitResetsMemoryAndRunsTheInitRoutine)
{
    OrvRig b(std::string(kEntries) +
             "init: pushk 7; st 5; ret; main: ret; exit: ret; par: ret");
    b.R().Arr(u"stack")->lHead = -1;  // as loaded: the arrays are not full yet
    for (XLONG i = 0; i < 32; ++i)
        b.H(i).SetDouble(1.0);
    EXPECT_EQ(b->Init(0), XR_OK);
    EXPECT_EQ(b.R().Arr(u"stack")->lHead, 32 * kOrvCellSize);
    EXPECT_EQ(b.R().Arr(u"heap")->lTail, 0);
    EXPECT_EQ(b.H(3).Type(), 0);
    EXPECT_EQ(b.S(5).L(), 7);
    EXPECT_EQ(b.Pc(), 0);
    EXPECT_EQ(b.Sp(), 1);
    EXPECT_EQ(b.IE(), 0);
    for (XLONG i = 0; i < 32; ++i) {
        EXPECT_EQ(b.Slot(u"ptype", i), -1);
        EXPECT_EQ(b.Slot(u"ph", i), -1);
    }
}

TEST(OrvLang, WarmInitChangesNothing)
{
    OrvRig b(std::string(kEntries) + "init: ret; main: ret; exit: ret; par: ret");
    ASSERT_EQ(b->Init(0), XR_OK);
    b.S(4).SetLong(44);
    XAVSetLong(b.R().Stat(u"pc"), 9);
    EXPECT_EQ(b->Init(1), XR_OK);
    EXPECT_EQ(b.S(4).L(), 44);
    EXPECT_EQ(b.Pc(), 9);
}

TEST(OrvLang, DebugInitMarksTheStackNotInitialised)
{
    OrvRig b(std::string(kEntries) + "init: ret; main: ld 6; st 1; ret; exit: ret; par: ret", 2);
    EXPECT_EQ(b->Init(0), XR_OK);
    EXPECT_EQ(b.S(6).D(), kOrvNotInit);
    EXPECT_EQ(b->Main(), XR_NUM_NOT_INITIALIZED);  // reads a cell it never wrote
    EXPECT_EQ(b.Pc(), -1);
    EXPECT_EQ(b.IE(), XR_NUM_NOT_INITIALIZED);
    OrvRig plain(std::string(kEntries) + "init: ret; main: ld 6; st 1; ret; exit: ret; par: ret");
    EXPECT_EQ(plain->Init(0), XR_OK);
    EXPECT_EQ(plain->Main(), XR_OK);
}

TEST(OrvLang, MainHoldsResumesAndStops)
{
    // main counts in S[20]; a halt at 5 ends every later run with 5 at once.
    OrvRig b(std::string(kEntries) +
             "init: pushk 0; st 20; ret; main: inc 20; ld 20; pushk 3; eq; jrz done; halt 5; done: ret; "
             "exit: ret; par: ret");
    ASSERT_EQ(b->Init(0), XR_OK);
    EXPECT_EQ(b->Main(), XR_OK);
    XAVSetBool(b.R().In(u"HLD"), 1);
    EXPECT_EQ(b->Main(), XR_OK);
    EXPECT_EQ(b.S(20).L(), 1) << "nothing runs while held";
    XAVSetBool(b.R().In(u"HLD"), 0);
    EXPECT_EQ(b->Main(), XR_OK);
    EXPECT_EQ(b->Main(), 5);
    const XLONG pcHalt = b.Pc();
    EXPECT_EQ(b->Main(), 5);
    EXPECT_EQ(b.Pc(), pcHalt);
    EXPECT_EQ(b.S(20).L(), 3);
    EXPECT_EQ(b.IE(), 5);
}

TEST(OrvLang, ErrorsStopTheBlockUntilTheNextColdInit)
{
    struct Stop {
        const char* main;
        XSHORT result;
    };
    const Stop cases[] = {
        {"halt -200", -200},
        {"pushk 0; pushk 0; div; ret", XR_DIVISION_BY_ZERO},
        {"l: jr l", XR_TIMEOUT},
        {".op 7 0", XR_NUM_INSTRUCTION},
    };
    for (const Stop& c : cases) {
        SCOPED_TRACE(c.main);
        OrvRig b(std::string(kEntries) + "init: ret; exit: ret; par: ret; main: " + c.main);
        ASSERT_EQ(b->Init(0), XR_OK);
        EXPECT_EQ(b->Main(), c.result);
        EXPECT_EQ(b.Pc(), -1);
        EXPECT_EQ(b.IE(), c.result);
        EXPECT_EQ(b->Main(), XR_OK) << "a stopped block runs nothing";
        EXPECT_EQ(b.IE(), c.result);
        EXPECT_EQ(b->Init(0), XR_OK);
        EXPECT_EQ(b.Pc(), 0);
    }
}

TEST(OrvLang, InitRoutineErrorStopsTheBlock)
{
    OrvRig b(std::string(kEntries) + "init: halt -300; main: ret; exit: ret; par: ret");
    EXPECT_EQ(b->Init(0), -300);
    EXPECT_EQ(b.Pc(), -1);
    EXPECT_EQ(b.IE(), -300);
}

TEST(OrvLang, ParameterRoutine)
{
    // par counts the changes in S[20]; a second change halts with -7.
    OrvRig b(std::string(kEntries) +
             "init: pushk 0; st 20; ret; main: ret; exit: ret; par: inc 20; ld 20; pushk 2; eq; jrz ok; halt -7; "
             "ok: ret");
    EXPECT_EQ(b->OnParamChange(), XR_FALSE) << "not initialised: nothing runs";
    ASSERT_EQ(b->Init(0), XR_OK);
    EXPECT_EQ(b.S(20).L(), 0) << "the cold Init runs no parameter routine";
    b.R().Write(u"p2", 1.0);
    EXPECT_EQ(b->Main(), XR_OK);
    EXPECT_EQ(b.S(20).L(), 1);
    EXPECT_EQ(b.Pc(), 0) << "the periodic run's pc is restored";
    EXPECT_EQ(b.R().In(u"p2")->avi & XAVI_WRITTEN, 0);
    EXPECT_EQ(b->OnParamChange(), -7);
    EXPECT_EQ(b.Pc(), -1);
    EXPECT_EQ(b.IE(), -7);
    EXPECT_EQ(b->Main(), XR_OK);
}

TEST(OrvLang, ExitRunsAlsoWhenStopped)
{
    OrvRig b(std::string(kEntries) + "init: ret; main: halt -200; par: ret; exit: pushk 9; ste0 2; ret");
    ASSERT_EQ(b->Init(0), XR_OK);
    EXPECT_EQ(b->Main(), -200);
    EXPECT_EQ(b->Exit(), XR_OK);
    EXPECT_EQ(b.H(2).L(), 9);
}

// User-defined names: stored after the base record as 48 short strings, loaded cut to 31
// characters; an empty name leaves the descriptor's name.
TEST(OrvLang, UserPinNamesInTheStream)
{
    OrvRig a("nop");
    GMemStream base(nullptr, 8192);
    const XLONG nAll = a->XSave(&base);
    ASSERT_GT(nAll, 96);
    std::vector<XBYTE> bytes(static_cast<size_t>(base.GetUsedStreamSpace()));
    base.Read(bytes.data(), static_cast<XLONG>(bytes.size()));
    bytes.resize(bytes.size() - 96);  // the base record without the 48 empty names
    const std::u16string longName(40, u'n');
    GMemStream s(nullptr, 8192);
    s.Write(bytes.data(), static_cast<XLONG>(bytes.size()));
    for (int i = 0; i < 48; ++i) {
        const std::u16string name = i == 3    ? u"Level"
                                    : i == 16 ? u"Gain"
                                    : i == 33 ? longName
                                              : u"";
        s.WriteShortString(name.c_str());
    }
    OrvRig b("nop");
    EXPECT_GT(b->XLoad(&s), 0);
    EXPECT_EQ(std::u16string(b->GetInName(4)), u"Level");  // u3
    EXPECT_EQ(std::u16string(b->GetInName(3)), u"u2");
    EXPECT_EQ(std::u16string(b->GetInName(22)), u"Gain");  // p0
    EXPECT_EQ(std::u16string(b->GetInName(21)), u"fname");
    EXPECT_EQ(std::u16string(b->GetOutName(2)), longName.substr(0, 31));  // y1
    EXPECT_EQ(std::u16string(b->GetOutName(0)), u"iE");
    // Saved again, the names stand as loaded.
    GMemStream again(nullptr, 8192);
    EXPECT_EQ(b->XSave(&again), nAll + 2 * (5 + 4 + 31));
}

}  // namespace
