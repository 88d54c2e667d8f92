// Conformance of every class a block library registers, as a parameterised test: class
// constants and pin tables as the configuration format fixes them, the cycle's results with
// default pins, and the stream form (save, load, save again gives the same bytes; every
// truncated load fails cleanly).
//
// A library's test includes this header in one source file, lists its classes as ClassRow
// rows and instantiates the suite in one line:
//
//   const libtest::ClassRow kClasses[] = {
//       {"GAIN", 0x408, 0, 37241, "MATH", "u 0300 num 0D; k 0400 num 1D", "y 0000 0D", ""},
//       ...
//   };
//   ORV_LIB_CONFORMANCE(BasicLib, &basictest::LoadBasicLib, kClasses);
//
// Pin notation: "name flags types default [min..max]" separated by "; " (types only for
// inputs: num, int, str, ref or the hex mask; the default with its type letter B Y (Byte) W
// (Word) L G D E T R S; the range only where it is not the whole range of the default's type). Arrays: "name
// flags elemtype elemsize bytes head tail [default contents]".
#pragma once

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "LibHarness.h"
#include "platform/XResult.h"
#include "streams/GMemStream.h"

namespace libtest {

struct ClassRow {
    const char* name;
    XDWORD xxx;       // identifier {34E2Cxxx-9D41-4E6B-A7C2-5B13E8F06D27}
    XWORD flags;
    XLONG help;
    const char* lib;
    const char* in;   // pins: "name flags types default [min..max]" separated by "; "
    const char* out;
    const char* stat;
    // arrays: "name flags elemtype elemsize bytes head tail [default contents]"
    const char* arr = "";
    // Result of Main with the default pins: 0; a warning of a class that needs a parameter
    // set (Init still gives 0); or an error of a class whose default array sizes do not fit
    // its default parameters (a configuration sizes them), which Init gives too.
    XSHORT defaultResult = 0;
    // The error of defaultResult comes from Main alone: the class refuses its default
    // parameters at every tick, while Init gives 0.
    bool mainRefuses = false;
    // Fourth group of the identifier, where a class's differs from the libraries' A7C2.
    XWORD group4 = 0xA7C2;
};

// A library under test: its name, the loader of its plug-in (the module index) and a row for
// every class it registers.
struct LibraryUnderTest {
    const char* name;
    XSHORT (*pfnLoad)();
    std::span<const ClassRow> rows;
};

inline std::string Narrow(const XCHAR* s) { return N(s); }

inline std::string TypesText(XWORD w)
{
    switch (w) {
    case 0x0FFE: return "num";
    case 0x0C7E: return "int";
    case 0x1000: return "str";
    case 0x2000: return "ref";
    default: {
        char b[8];
        std::snprintf(b, sizeof(b), "%04X", w);
        return b;
    }
    }
}

inline std::string ValueText(const _XAV& v)
{
    char b[64];
    switch (XAviType(v.avi)) {
    case XAV_BOOL: std::snprintf(b, sizeof(b), "%dB", v.av.xBool); return b;
    case XAV_BYTE: std::snprintf(b, sizeof(b), "%uY", v.av.xByte); return b;
    case XAV_WORD: std::snprintf(b, sizeof(b), "%uW", v.av.xWord); return b;
    case XAV_LONG: std::snprintf(b, sizeof(b), "%dL", v.av.xLong); return b;
    case XAV_LARGE:
        std::snprintf(b, sizeof(b), "%lldG", static_cast<long long>(v.av.xLarge));
        return b;
    case XAV_DOUBLE: std::snprintf(b, sizeof(b), "%.15gD", v.av.xDouble); return b;
    case XAV_ERROR: std::snprintf(b, sizeof(b), "%dE", v.av.xError); return b;
    case XAV_TIME: std::snprintf(b, sizeof(b), "%.15gT", v.av.xTime); return b;
    case XAV_REFERENCE: return v.av.xRef == nullptr ? "nullR" : "R";
    case XAV_STRING:
        return v.av.xString == nullptr ? std::string("nullS") : "\"" + Narrow(v.av.xString) + "\"S";
    default: std::snprintf(b, sizeof(b), "type%d", XAviType(v.avi)); return b;
    }
}

// The whole range of a default's type, which a pin table leaves out.
inline bool WholeRange(const _XAV& v, double dMin, double dMax)
{
    switch (XAviType(v.avi)) {
    case XAV_BOOL: return dMin == 0 && dMax == 1;
    case XAV_BYTE: return dMin == 0 && dMax == 255;
    case XAV_WORD: return dMin == 0 && dMax == 65535;
    case XAV_LONG: return dMin == -2147483648.0 && dMax == 2147483647.0;
    case XAV_LARGE: return dMin == -9223372036854775808.0 && dMax == 9223372036854775807.0;
    default: return dMin == -DBL_MAX && dMax == DBL_MAX;
    }
}

inline std::string PinText(const XCHAR* pszName, XWORD wFlags, XWORD wTypes, const _XAV& def,
                    double dMin, double dMax, bool bInput)
{
    char b[16];
    std::snprintf(b, sizeof(b), "%04X", wFlags);
    std::string s = Narrow(pszName) + " " + b + " " + (bInput ? TypesText(wTypes) + " " : "") +
                    ValueText(def);
    if (!WholeRange(def, dMin, dMax)) {
        char r[64];
        std::snprintf(r, sizeof(r), " [%.15g..%.15g]", dMin, dMax);
        s += r;
    }
    return s;
}

// The pin tables of a block in the notation of ClassRow.
inline void Describe(XBlock* b, std::string* pIn, std::string* pOut, std::string* pStat)
{
    pIn->clear();
    pOut->clear();
    pStat->clear();
    for (XSHORT i = 0; i < b->GetInCount(); ++i) {
        const _XII* d = b->GetInitInAddr(i);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->Cfg.xDefault.nSrcBlock, XIV_NOT_CONNECTED);
        EXPECT_EQ(d->Cfg.xDefault.nSrcIndex, -1);
        *pIn += (i ? "; " : "") + PinText(d->pszName, d->Cfg.wFlags, d->Cfg.wTypes,
                                          d->Cfg.xDefault.xav, d->Cfg.dMin, d->Cfg.dMax, true);
    }
    for (XSHORT i = 0; i < b->GetOutCount(); ++i) {
        const _XOI* d = b->GetInitOutAddr(i);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->Cfg.wTypes, 0);
        *pOut += (i ? "; " : "") + PinText(d->pszName, d->Cfg.wFlags, 0, d->Cfg.xDefault,
                                           d->Cfg.dMin, d->Cfg.dMax, false);
    }
    for (XSHORT i = 0; i < b->GetStatCount(); ++i) {
        const _XSI* d = b->GetInitStatAddr(i);
        ASSERT_NE(d, nullptr);
        *pStat += (i ? "; " : "") + PinText(d->pszName, d->Cfg.wFlags, 0, d->Cfg.xDefault,
                                            d->Cfg.dMin, d->Cfg.dMax, false);
    }
}

inline std::vector<XBYTE> Drain(GMemStream& s)
{
    std::vector<XBYTE> v(static_cast<size_t>(s.GetUsedStreamSpace()));
    if (!v.empty())
        s.Read(v.data(), static_cast<XLONG>(v.size()));
    return v;
}

// The block and its pins as a configuration carries them: bytes written, or an error.
inline XLONG SaveAll(Rig& r, GMemStream* s)
{
    XBlock* b = r.Block();
    XLONG n = b->XSave(s);
    for (XSHORT i = 0; i < b->GetInCount() && n >= 0; ++i)
        n = s->WriteXIV(b->GetInAddr(i)) < 0 ? XR_STREAM_OVERFLOW : n;
    for (XSHORT i = 0; i < b->GetOutCount(); ++i)
        s->WriteXOV(b->GetOutAddr(i));
    for (XSHORT i = 0; i < b->GetStatCount(); ++i)
        s->WriteXSV(b->GetStatAddr(i));
    for (XSHORT i = 0; i < b->GetArrCount(); ++i)
        s->WriteXARR(b->GetArrAddr(i));
    return s->Return(n);
}

// Gives every pin without a value (type code 0: a pin that takes the type its configuration
// gives it) the type Double, as a configuration does; a value without a type is not stored.
inline void TypeEmptyPins(Rig& r)
{
    XBlock* b = r.Block();
    for (XSHORT i = 0; i < b->GetInCount(); ++i)
        if (XAVType(&b->GetInAddr(i)->xav) == XAV_EMPTY)
            b->GetInAddr(i)->xav = XAVDefDouble(0.0);
    for (XSHORT i = 0; i < b->GetOutCount(); ++i)
        if (XAVType(b->GetOutAddr(i)) == XAV_EMPTY)
            *b->GetOutAddr(i) = XAVDefDouble(0.0);
}

// Empties every pin of the rig's block (texts freed), as fresh variable memory.
inline void ClearPins(Rig& r)
{
    XBlock* b = r.Block();
    for (XSHORT i = 0; i < b->GetInCount(); ++i)
        ClearAnyVar(&b->GetInAddr(i)->xav);
    for (XSHORT i = 0; i < b->GetOutCount(); ++i)
        ClearAnyVar(b->GetOutAddr(i));
    for (XSHORT i = 0; i < b->GetStatCount(); ++i)
        ClearAnyVar(b->GetStatAddr(i));
}

// Reads what SaveAll wrote: the first error (below -99), else 0.
inline XLONG LoadAll(Rig& r, GMemStream* s)
{
    XBlock* b = r.Block();
    XLONG res = b->XLoad(s);
    for (XSHORT i = 0; i < b->GetInCount() && res >= 0; ++i)
        res = s->ReadXIV(b->GetInAddr(i));
    for (XSHORT i = 0; i < b->GetOutCount() && res >= 0; ++i)
        res = s->ReadXOV(b->GetOutAddr(i));
    for (XSHORT i = 0; i < b->GetStatCount() && res >= 0; ++i)
        res = s->ReadXSV(b->GetStatAddr(i));
    for (XSHORT i = 0; i < b->GetArrCount() && res >= 0; ++i)
        res = s->ReadXARR(b->GetArrAddr(i));
    return res < 0 ? res : 0;
}

class LibConformance : public ::testing::TestWithParam<LibraryUnderTest> {
protected:
    // The indexes of every class of the library, in registration order.
    std::vector<XSHORT> LibraryClasses() const
    {
        std::vector<XSHORT> v;
        const XSHORT m = GetParam().pfnLoad();
        EXPECT_GE(m, 0) << GetParam().name << " not loaded";
        if (m < 0)
            return v;
        for (XSHORT i = g_Registry.GetFirstClass(m); i >= 0; i = g_Registry.GetNextClass(i))
            v.push_back(i);
        return v;
    }
};

TEST_P(LibConformance, ClassesMatchTheirTables)
{
    std::vector<XSHORT> classes = LibraryClasses();
    ASSERT_EQ(classes.size(), GetParam().rows.size());
    std::map<std::string, const ClassRow*> rows;
    for (const ClassRow& c : GetParam().rows)
        rows[c.name] = &c;
    for (XSHORT idx : classes) {
        const std::string name = Narrow(g_Registry.GetClassNameW(idx));
        SCOPED_TRACE(name);
        auto it = rows.find(name);
        ASSERT_NE(it, rows.end());
        const ClassRow& c = *it->second;
        const _XCLSID id = {0x34E2C000u | c.xxx, 0x9D41, 0x4E6B,
                            {static_cast<XBYTE>(c.group4 >> 8), static_cast<XBYTE>(c.group4 & 0xFF), 0x5B,
                             0x13, 0xE8, 0xF0, 0x6D, 0x27}};
        EXPECT_TRUE(IsEqualXClsid(g_Registry.GetClassClsid(idx), &id));
        std::unique_ptr<XBlock> b(NewBlock(g_Registry.GetClassNameW(idx)));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->GetClassFlags(), c.flags);
        EXPECT_EQ(b->GetHelpRes(), c.help);
        EXPECT_EQ(Narrow(b->GetLibraryName()), c.lib);
        std::string in, out, stat;
        Describe(b.get(), &in, &out, &stat);
        EXPECT_EQ(in, c.in);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(stat, c.stat);
        std::string arr;
        for (XSHORT i = 0; i < b->GetArrCount(); ++i) {
            const _XABI* d = b->GetInitArrAddr(i);
            ASSERT_NE(d, nullptr);
            const _XABV& v = d->Cfg.xDefault;
            EXPECT_EQ(d->Cfg.wFlags, 0xFFFF);
            EXPECT_EQ(v.nRows, 1);
            EXPECT_EQ(v.pData, nullptr);
            char t[96];
            std::snprintf(t, sizeof(t), "%s %04X %04X %d %d %d %d", Narrow(d->pszName).c_str(),
                          v.wFlags, v.avi, v.nElemSize, v.lByteSize, v.lHead, v.lTail);
            arr += (i ? "; " : "") + std::string(t) +
                   (d->pszDefault != nullptr ? " " + Narrow(d->pszDefault) : "");
        }
        EXPECT_EQ(arr, c.arr);
        // Beyond the counts there are no descriptors.
        EXPECT_EQ(b->GetInitInAddr(b->GetInCount()), nullptr);
        EXPECT_EQ(b->GetInitOutAddr(b->GetOutCount()), nullptr);
        EXPECT_EQ(b->GetInitStatAddr(b->GetStatCount()), nullptr);
        EXPECT_EQ(b->GetInitArrAddr(b->GetArrCount()), nullptr);
        // Every parameter follows every signal input.
        bool bParam = false;
        for (XSHORT i = 0; i < b->GetInCount(); ++i) {
            bool p = (b->GetInitInAddr(i)->Cfg.wFlags & XIF_PARAM) != 0;
            EXPECT_FALSE(bParam && !p) << i;
            bParam = bParam || p;
        }
    }
}

// Init returns exactly 0 (also when every parameter was written, which makes the base's
// OnParamChange answer -4), Main 0 (-109 for an I/O block, which has no driver here) and
// Exit 0 for every class that runs.
TEST_P(LibConformance, CycleResultsWithDefaultPins)
{
    for (XSHORT idx : LibraryClasses()) {
        SCOPED_TRACE(Narrow(g_Registry.GetClassNameW(idx)));
        Rig r(g_Registry.GetClassNameW(idx));
        ASSERT_NE(r.Block(), nullptr);
        if (r->GetClassFlags() & XCF_PASSIVE)
            continue;
        r.Seq().m_dPeriod = 0.1;  // blocks that work with their period need one
        ArrayData data;           // arrays with data and their default contents
        data.Give(r.Block());
        FillDefaults(r.Block());
        for (XSHORT i = 0; i < r->GetInCount(); ++i)
            r->GetInAddr(i)->xav.avi |= XAVI_WRITTEN;
        XSHORT nMain = 0;
        bool bMainRefuses = false;
        for (const ClassRow& c : GetParam().rows)
            if (Narrow(g_Registry.GetClassNameW(idx)) == c.name) {
                nMain = c.defaultResult;
                bMainRefuses = c.mainRefuses;
            }
        if (XIsError(nMain) && !bMainRefuses) {
            EXPECT_EQ(r->Init(0), nMain);
            EXPECT_EQ(r->Main(), nMain);
            continue;
        }
        // Init takes every input and clears the written marks (an I/O block only binds its
        // driver; its Main takes the inputs one by one and never treats them as parameters).
        const bool bIO = (r->GetClassFlags() & XCF_IO_BLOCK) != 0;
        EXPECT_EQ(r->Init(0), XR_OK);
        for (XSHORT i = 0; i < r->GetInCount() && !bIO; ++i)
            EXPECT_FALSE(r->GetInAddr(i)->xav.avi & XAVI_WRITTEN) << i;
        // An I/O block without a driver at its index answers -109 and writes nothing.
        EXPECT_EQ(r->Main(), bIO ? XSHORT(XR_DRIVER_ERROR) : nMain);
        EXPECT_EQ(r->Init(1), XR_OK);
        EXPECT_EQ(r->Exit(), XR_OK);
    }
}

TEST_P(LibConformance, StreamRoundTripAndTruncatedLoads)
{
    for (XSHORT idx : LibraryClasses()) {
        const XCHAR* cls = g_Registry.GetClassNameW(idx);
        SCOPED_TRACE(Narrow(cls));
        Rig a(cls);
        ASSERT_NE(a.Block(), nullptr);
        a->SetXBlkid(g_Registry.GetClassClsid(idx));
        a->SetRTFlags(0x0401);
        TypeEmptyPins(a);
        GMemStream s1(nullptr, 8192);
        ASSERT_GT(SaveAll(a, &s1), 0);
        const std::vector<XBYTE> bytes = Drain(s1);

        Rig b(cls);
        ClearPins(b);
        GMemStream s2(nullptr, 8192);
        s2.Write(bytes.data(), static_cast<XLONG>(bytes.size()));
        ASSERT_EQ(LoadAll(b, &s2), 0);
        EXPECT_EQ(b->GetRTFlags(), 0x0401);
        EXPECT_EQ(Narrow(b->GetBlockName()), Narrow(cls));
        GMemStream s3(nullptr, 8192);
        ASSERT_GT(SaveAll(b, &s3), 0);
        EXPECT_EQ(Drain(s3), bytes);

        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            Rig c(cls);
            ClearPins(c);
            GMemStream s4(nullptr, 8192);
            if (cut > 0)
                s4.Write(bytes.data(), static_cast<XLONG>(cut));
            EXPECT_LT(LoadAll(c, &s4), -99) << cut;
        }
    }
}

}  // namespace libtest

// The suite for one library: its name (an identifier), its loader and its rows.
#define ORV_LIB_CONFORMANCE(Lib, pfnLoad, rows)                                                \
    namespace libtest {                                                                       \
    INSTANTIATE_TEST_SUITE_P(Lib, LibConformance,                                             \
                             ::testing::Values(LibraryUnderTest{#Lib, pfnLoad, rows}),        \
                             [](const auto&) { return std::string(#Lib); });                  \
    }                                                                                         \
    static_assert(true, "")
