// The finite-state automaton ATMT: its worked examples, chained transitions, set, reset,
// hold, time in state and time-outs, and tables from a configuration that it must not trust.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "StepHarness.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"

using namespace basictest;

namespace {

// An ATMT in a task of period T with its arrays filled from the class's default contents.
class Atmt : public ::testing::Test {
protected:
    static constexpr double T = 0.4;

    void SetUp() override
    {
        ASSERT_GE(LoadBasicLib(), 0);
        r = std::make_unique<Rig>(u"ATMT");
        ASSERT_NE(r->Block(), nullptr);
        r->Seq().m_dPeriod = T;
        data.Give(b());
        FillDefaults(b());
    }
    XBlock* b() { return r->Block(); }
    _XABV* Table() { return b()->GetArrAddr(0); }
    _XABV* Touts() { return b()->GetArrAddr(1); }
    // Replaces the transition table by rows of (state, condition, next state), stored
    // column by column for ntr = the number of rows.
    void SetTable(const std::vector<std::array<int, 3>>& rows)
    {
        const XLONG n = static_cast<XLONG>(rows.size());
        for (XLONG r0 = 0; r0 < n; ++r0)
            for (XLONG k = 0; k < 3; ++k)
                *XArrItemByte(Table(), r0 + k * n) = static_cast<XBYTE>(rows[r0][k]);
        SetPins(b(), ("ntr=" + std::to_string(n)).c_str());
    }

    ArrayData data;
    std::unique_ptr<Rig> r;
};

// Q0..Q15 with only Qk set, as a pin text.
std::string OnlyQ(int k)
{
    std::string s;
    for (int i = 0; i < 16; ++i)
        s += "Q" + std::to_string(i) + "=" + (i == k ? "1 " : "0 ");
    return s + "ksa=" + std::to_string(k);
}

}  // namespace

TEST_F(Atmt, DefaultRingMovesOneStatePerStepAfterTheFirst)
{
    ASSERT_EQ(b()->Init(0), XR_OK);
    RunSteps(b(), {
        {"C0=1", (OnlyQ(0) + " tstep=0 is=1 TOUT=0").c_str()},  // the first step shows state 0
        {"C0=1", (OnlyQ(1) + " tstep=0.4 kstate=1").c_str()},
        {"C0=0", (OnlyQ(1) + " tstep=0.8").c_str()},
        {"C1=1", (OnlyQ(2) + " tstep=0.4").c_str()},
        {"C1=0 C2=1 C3=1", (OnlyQ(3)).c_str()},  // one transition per step
        {"", (OnlyQ(0)).c_str()},                 // 3 -> 0 on C3
        {"C2=0 C3=0", (OnlyQ(0) + " tstep=0.8").c_str()},
    });
}

TEST_F(Atmt, MoreStepsRunsAChainInTableOrderWithinOneStep)
{
    SetPins(b(), "morestps=1");
    ASSERT_EQ(b()->Init(0), XR_OK);
    RunSteps(b(), {
        {"C0=1 C1=1 C2=1", OnlyQ(0).c_str()},
        {"", (OnlyQ(3) + " tstep=0.4").c_str()},  // 0 -> 1 -> 2 -> 3 in one step
        {"C3=1", OnlyQ(0).c_str()},   // 3 -> 0 on the last row, then no row after it
        {"", OnlyQ(0).c_str()},       // 0 -> 1 -> 2 -> 3 -> 0: the whole ring in one scan
        {"C3=0", OnlyQ(3).c_str()},
    });
    // Rows standing against the chain's order are taken one per step.
    SetTable({{1, 1, 2}, {0, 0, 1}, {2, 2, 0}});
    ASSERT_EQ(b()->Init(0), XR_OK);
    RunSteps(b(), {
        {"C3=0", OnlyQ(0).c_str()},
        {"", OnlyQ(1).c_str()},  // row 1 fires; row 0 is not looked at again
        {"", OnlyQ(0).c_str()},  // row 0 to 2, then row 2 to 0 in the same scan
    });
}

TEST_F(Atmt, TheFirstMatchingRowWithATrueConditionWins)
{
    SetTable({{0, 5, 7}, {0, 6, 8}, {1, 6, 9}, {0, 6, 9}});
    struct Row {
        const char* conds;
        int next;
    };
    for (const Row& row : {Row{"C5=1 C6=1", 7}, Row{"C5=0 C6=1", 8}, Row{"C5=0 C6=0", 0}}) {
        SCOPED_TRACE(row.conds);
        SetPins(b(), "C5=0 C6=0");
        ASSERT_EQ(b()->Init(0), XR_OK);
        RunSteps(b(), {{row.conds, OnlyQ(0).c_str()}, {"", OnlyQ(row.next).c_str()}});
    }
}

TEST_F(Atmt, SetActsOnItsRisingEdgeOnly)
{
    ASSERT_EQ(b()->Init(0), XR_OK);
    RunSteps(b(), {
        {"", OnlyQ(0).c_str()},
        {"ns0=5 SET=1", (OnlyQ(5) + " tstep=0.4 kstate=5").c_str()},  // set, then time runs
        {"", (OnlyQ(5) + " tstep=0.8").c_str()},                      // held: once only
        {"SET=0", (OnlyQ(5) + " tstep=1.2").c_str()},
        {"ns0=20 SET=1", (OnlyQ(5) + " tstep=0.4").c_str()},  // outside 0..15: time restarts
        {"SET=0 ns0=-1", OnlyQ(5).c_str()},
        {"SET=1", (OnlyQ(5) + " tstep=0.4").c_str()},
    });
}

TEST_F(Atmt, ResetAndHold)
{
    ASSERT_EQ(b()->Init(0), XR_OK);
    RunSteps(b(), {
        {"", OnlyQ(0).c_str()},
        {"C0=1", OnlyQ(1).c_str()},
        {"C0=0", (OnlyQ(1) + " tstep=0.8").c_str()},
        {"HLD=1 C1=1", (OnlyQ(1) + " tstep=0.8 tk=0.8").c_str()},  // state and time stand
        {"ns0=3 SET=1", (OnlyQ(3) + " tstep=0").c_str()},          // SET still acts
        {"HLD=0 C1=0", (OnlyQ(3) + " tstep=0.4").c_str()},
        {"R1=1 C3=1", (OnlyQ(0) + " tstep=0 kstate=0").c_str()},
        {"", (OnlyQ(0) + " tstep=0").c_str()},  // no transitions, no time while reset
        {"R1=0 C3=0 C0=1", (OnlyQ(1) + " tstep=0.4").c_str()},
    });
}

TEST_F(Atmt, TimeInStateStopsAtItsLimitAndTimeOutsUseTheActiveState)
{
    ASSERT_EQ(b()->Init(0), XR_OK);
    // Default time-outs: state k has k + 1 seconds.
    RunSteps(b(), {
        {"", "TOUT=0"},
        {"", "tstep=0.4 TOUT=0"},
        {"", "tstep=0.8 TOUT=0"},
        {"", "tstep=1.2 TOUT=1"},
        {"R1=1", "tstep=0 TOUT=1"},  // reset keeps TOUT
        {"R1=0 C0=1", "ksa=1 tstep=0.4 TOUT=0"},
    });
    *XArrItemD(Touts(), 1) = 0.0;  // state 1 without time-out
    r->Seq().m_dPeriod = 400000.0;
    RunSteps(b(), {
        {"C0=0", "tstep=400000.4 TOUT=0"},
        {"", "tstep=800000.4 TOUT=0"},
        {"", "tstep=1000000 tk=1000000 TOUT=0"},
        {"", "tstep=1000000"},
    });
}

TEST_F(Atmt, WithoutPeriodNothingChanges)
{
    ASSERT_EQ(b()->Init(0), XR_OK);
    r->Seq().m_dPeriod = 0.0;
    SetPins(b(), "C0=1 SET=1 ns0=4");
    EXPECT_EQ(b()->Main(), XR_NO_PERIOD);
    ExpectPins(b(), "Q0=0 is=0 kstate=0 SET0=0");
    r->Seq().m_dPeriod = T;
    RunSteps(b(), {{"", OnlyQ(0).c_str()}, {"", OnlyQ(4).c_str()}});
}

// Table bytes above 15 in a row's state, condition or next state make the row be passed
// over; a kstate outside 0..15 (a configuration's or a client's value) lights no output.
TEST_F(Atmt, RowsNamingStatesOrConditionsAbove15AreIgnored)
{
    SetTable({{0, 0, 99}, {0, 200, 1}, {16, 0, 2}, {0, 0, 255}, {0, 0, 3}});
    ASSERT_EQ(b()->Init(0), XR_OK);
    RunSteps(b(), {{"C0=1", OnlyQ(0).c_str()}, {"", OnlyQ(3).c_str()}});
    SetPins(b(), "kstate=40");
    RunSteps(b(), {{"", "ksa=3 TOUT=0 kstate=40"}, {"R1=1", OnlyQ(0).c_str()}});
}

// ntr above what the table holds: Init refuses it; raised later by a client, only the rows
// the table holds are scanned.
TEST_F(Atmt, RowCountIsHeldToTheTable)
{
    SetPins(b(), "ntr=65");
    EXPECT_EQ(b()->Init(0), XR_RANGE_CHECK);
    SetPins(b(), "ntr=64");
    ASSERT_EQ(b()->Init(0), XR_OK);
    SetPins(b(), "ntr=100000 C0=1");
    RunSteps(b(), {{"", OnlyQ(0).c_str()}, {"", ""}});
    SetPins(b(), "ntr=-3");
    RunSteps(b(), {{"", ""}});
}

TEST_F(Atmt, ArraysOfTheWrongGeometryFailInitAndMain)
{
    struct Bad {
        const char* what;
        int arr;
        XWORD avi;
        XSHORT elem;
        XLONG bytes;
        XSHORT code;
        XSHORT mainCode;  // a table too short for ntr: Main scans the rows it holds
    };
    const Bad bad[] = {
        {"table of Double", 0, 0x8100, 8, 192, XR_INVALID_VAR_TYPE, XR_INVALID_VAR_TYPE},
        {"table of Short", 0, 0x3100, 2, 192, XR_INVALID_VAR_TYPE, XR_INVALID_VAR_TYPE},
        {"table of 11 bytes for 4 rows", 0, 0x2100, 1, 11, XR_RANGE_CHECK, XR_OK},
        {"time-outs of Byte", 1, 0x2100, 1, 128, XR_INVALID_VAR_TYPE, XR_INVALID_VAR_TYPE},
        {"time-outs of Float", 1, 0x7100, 4, 128, XR_INVALID_VAR_TYPE, XR_INVALID_VAR_TYPE},
        {"15 time-outs", 1, 0x8100, 8, 120, XR_RANGE_CHECK, XR_RANGE_CHECK},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.what);
        Rig rr(u"ATMT");
        rr.Seq().m_dPeriod = T;
        ArrayData d;
        d.Give(rr.Block());
        _XABV* a = rr->GetArrAddr(static_cast<XSHORT>(c.arr));
        a->avi = c.avi;
        a->nElemSize = c.elem;
        a->lByteSize = c.bytes;
        EXPECT_EQ(rr->Init(0), c.code);
        EXPECT_EQ(rr->Main(), c.mainCode);
        if (c.mainCode != XR_OK)
            ExpectPins(rr.Block(), "Q0=0 is=0");
    }
    Rig rr(u"ATMT");  // no data at all
    rr.Seq().m_dPeriod = T;
    EXPECT_EQ(rr->Init(0), XR_RANGE_CHECK);
    EXPECT_EQ(rr->Main(), XR_RANGE_CHECK);
}

namespace {
std::mutex g_TraceLock;
std::u16string g_Trace;
void CaptureTrace(XDWORD, const XCHAR* s)
{
    std::lock_guard<std::mutex> g(g_TraceLock);
    g_Trace += s;
}
}  // namespace

TEST_F(Atmt, TraceLineNeedsThePrintFlagAndTheBlocksTraceFlag)
{
    const XDWORD dwOld = GetPrintFlags();
    XLogArchiveWriter pfnOld = SetLogArchiveWriter(&CaptureTrace);
    ASSERT_EQ(b()->Init(0), XR_OK);
    SetPrintFlags(0x8000);
    RunSteps(b(), {{"C0=1", ""}, {"", "ksa=1"}});  // block trace flag off
    b()->AddRTFlags(XRTF_TRACE);
    SetPrintFlags(0x4000);
    RunSteps(b(), {{"C1=1", "ksa=2"}});  // print flag off
    SetPrintFlags(0x8000);
    RunSteps(b(), {{"C2=1", "ksa=3"}});
    SetPrintFlags(dwOld);
    SetLogArchiveWriter(pfnOld);
    std::lock_guard<std::mutex> g(g_TraceLock);
    EXPECT_EQ(g_Trace, u"ATMT: state, cond, nstate = 2, 2, 3\n");
}
