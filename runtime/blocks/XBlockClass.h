// XBlockClass: the pattern every block class follows, as a template and one macro pair.
//
// A block class is its pin-index enums, its pin tables (one per pin kind, in pin order), one
// line of class constants (name, identifier, help id, library, flags) and its cycle code.
// Everything else - registry lookup, help, library name, class flags, pin counts, descriptor
// access (slots 24-27), default values (slots 28-31), the factory, the registration and, for
// ordinary blocks, the skeleton Init (refresh the inputs, then OnParamChange) and an Exit that
// returns 0 - comes from the tables through this template; load, save, names, paths and the
// input update come from XBlock. No block switches over pin indexes.
//
// Writing a block class (see runtime/blocks/tests/ExampleBlock.h for a complete one):
//
//   // Header: the kinds of pin tables the class has, in the order In, Out, Stat, Arr.
//   class BGain : public XBlockClass<BGain> {      // Base defaults to XBlock; use
//   public:                                        // XPseudoBlock for blocks never run
//       enum : XSHORT { IN_U, IN_K };
//       enum : XSHORT { OUT_Y };
//       XBLOCK_CLASS(BGain, In, Out);             // s_BGainRgs, s_wBGainFlags, s_lBGainHelp,
//                                                  // s_aBGainInInit, s_nBGainInCount, ...
//       XSHORT Main() override;                    // Init and Exit come from the template
//   };
//
//   // Source: the tables, then the class constants in one line ...
//   const _XII BGain::s_aBGainInInit[] = {
//       XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
//       XInPin(u"k", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
//   };
//   const _XOI BGain::s_aBGainOutInit[] = {XOutPin(u"y", XAVDefDouble(0.0))};
//   XBLOCK_DEFINE(BGain, u"GAIN", XLibClsid(0x408), 37241, u"MATH", 0, In, Out);
//
//   // ... and the cycle, which starts with the input update (the -103 rule):
//   XSHORT BGain::Main()
//   {
//       if (XIsError(UpdateInputs()))
//           return XR_INPUT_ERROR;
//       ... compute outputs: read input values, write output values in their width ...
//       return XR_OK;
//   }
//
//   // Registration, from the library's RegisterModule (explicit, no static initialisers):
//   BGain::RegisterClassW(pRegistry);
//
// Init(warm) of a class that overrides it: InitInputs() (-103 on an input error, else the
// error of OnParamChange), then, unless warm, reset outputs and states; return exactly 0 on
// success. A class that derives values from parameters overrides OnParamChange (slot 10) and
// marks those parameters XIF_WATCHED_PARAM. Exit is overridden only to release what Init took.
//
// All tables and records are constant-initialised, so a class needs no start-up code; the
// pointers in the records must stay valid while the class is registered.
#pragma once

#include <new>

#include "blocks/XBlock.h"
#include "registry/GRegistry.h"

// Number of entries of a constant table, as a pin count.
template <class T, size_t N>
constexpr XSHORT XCountOf(const T (&)[N])
{
    return static_cast<XSHORT>(N);
}

// The class constants of one block class, read by XBlockClass.
struct XBlockClassInfo {
    const _XCR* pRecord;      // registration record (name, identifier, factory)
    XLONG lHelpRes;           // help-resource identifier, -1 none
    const XCHAR* pszLibrary;  // library (group) name
    XWORD wClassFlags;        // XCF_... (0 for ordinary blocks)
    const _XII* pInInit;      // pin tables and counts; null and 0 for kinds without pins
    XSHORT nInCount;
    const _XOI* pOutInit;
    XSHORT nOutCount;
    const _XSI* pStatInit;
    XSHORT nStatCount;
    const _XABI* pArrInit;
    XSHORT nArrCount;

    // The same constants with the table of one pin kind filled in (used by XBLOCK_DEFINE).
    constexpr XBlockClassInfo WithIn(const _XII* p, XSHORT n) const
    {
        XBlockClassInfo c = *this;
        c.pInInit = p;
        c.nInCount = n;
        return c;
    }
    constexpr XBlockClassInfo WithOut(const _XOI* p, XSHORT n) const
    {
        XBlockClassInfo c = *this;
        c.pOutInit = p;
        c.nOutCount = n;
        return c;
    }
    constexpr XBlockClassInfo WithStat(const _XSI* p, XSHORT n) const
    {
        XBlockClassInfo c = *this;
        c.pStatInit = p;
        c.nStatCount = n;
        return c;
    }
    constexpr XBlockClassInfo WithArr(const _XABI* p, XSHORT n) const
    {
        XBlockClassInfo c = *this;
        c.pArrInit = p;
        c.nArrCount = n;
        return c;
    }
};

// D: the block class, with a static `s_ClassInfo` of type XBlockClassInfo. Base: XBlock,
// XPseudoBlock, XIORoot or a block class to extend (which then describes all pins again).
// XBlockClass below adds the default cycle for blocks derived from XBlock.
template <class D, class Base>
class XBlockClassCore : public Base {
public:
    // The base's constructor, then the four counts from the tables.
    XBlockClassCore()
    {
        const XBlockClassInfo& c = Info();
        this->m_nInCount = c.nInCount;
        this->m_nOutCount = c.nOutCount;
        this->m_nStatCount = c.nStatCount;
        this->m_nArrCount = c.nArrCount;
    }

    XSHORT FindClass(GRegistry* pRegistry) override
    {
        return pRegistry->FindClassByClsid(&Info().pRecord->ClassID);
    }
    XLONG GetHelpRes() override { return Info().lHelpRes; }
    const XCHAR* GetLibraryName() override { return Info().pszLibrary; }
    XWORD GetClassFlags() override { return Info().wClassFlags; }

    // Descriptor i of the tables; null beyond the count.
    const _XII* GetInitInAddr(XSHORT i) override { return At(Info().pInInit, Info().nInCount, i); }
    const _XOI* GetInitOutAddr(XSHORT i) override
    {
        return At(Info().pOutInit, Info().nOutCount, i);
    }
    const _XSI* GetInitStatAddr(XSHORT i) override
    {
        return At(Info().pStatInit, Info().nStatCount, i);
    }
    const _XABI* GetInitArrAddr(XSHORT i) override
    {
        return At(Info().pArrInit, Info().nArrCount, i);
    }

    void InitBlockInputs() override { this->InitInputsFrom(Info().pInInit, Info().nInCount); }
    void InitBlockOutputs() override { this->InitOutputsFrom(Info().pOutInit, Info().nOutCount); }
    void InitBlockStatVars() override { this->InitStatsFrom(Info().pStatInit, Info().nStatCount); }
    void InitBlockArrays() override { this->InitArraysFrom(Info().pArrInit, Info().nArrCount); }

    // Factory: a new block, or null when memory is exhausted.
    static GObject* NewInstance() { return new (std::nothrow) D(); }
    // Registers the class record under the module registered last: the class index, -201
    // or -202.
    static XSHORT RegisterClassW(GRegistry* pRegistry)
    {
        return pRegistry->RegisterClassW(Info().pRecord);
    }

protected:
    static const XBlockClassInfo& Info() { return D::s_ClassInfo; }

    // Refreshes every input with the class's input table (XBlock::UpdateBlockInputs).
    XSHORT UpdateInputs() { return this->UpdateBlockInputs(Info().pInInit); }

private:
    template <class T>
    static const T* At(const T* pTable, XSHORT n, XSHORT i)
    {
        return (pTable != nullptr && i >= 0 && i < n) ? pTable + i : nullptr;
    }
};

template <class D, class Base = XBlock>
class XBlockClass : public XBlockClassCore<D, Base> {};

// Ordinary blocks: the skeleton Init and an Exit with nothing to release.
template <class D>
class XBlockClass<D, XBlock> : public XBlockClassCore<D, XBlock> {
public:
    XSHORT Init(XBYTE) override { return InitInputs(); }
    XSHORT Exit() override { return XR_OK; }

protected:
    // The first two steps of Init: refreshes the inputs (an error gives -103), then calls
    // OnParamChange through the virtual table (an error of it is returned). 0 otherwise: the
    // -4 warning of the base's OnParamChange is never passed on, since a sequence stops its
    // Init at the first block whose Init is not exactly 0.
    XSHORT InitInputs()
    {
        if (XIsError(this->UpdateInputs()))
            return XR_INPUT_ERROR;
        const XSHORT r = this->OnParamChange();
        return XIsError(r) ? r : static_cast<XSHORT>(XR_OK);
    }
};

// ---- Class constants in one line ------------------------------------------------------------
// XBLOCK_CLASS(C, kinds...) inside the class declares its constants under the names the block
// model uses: s_<C>Rgs, s_w<C>Flags, s_l<C>Help, per pin kind (In, Out, Stat, Arr, in this
// order) s_a<C><Kind>Init and s_n<C><Kind>Count, and s_ClassInfo. XBLOCK_DEFINE(C, name,
// clsid, help, library, flags, kinds...) defines them in the source, after the pin tables;
// the counts are the tables' sizes.

#define XBC_CAT_(a, b) a##b
#define XBC_CAT(a, b) XBC_CAT_(a, b)
#define XBC_NARGS_(z, a, b, c, d, n, ...) n
#define XBC_NARGS(...) XBC_NARGS_(0 __VA_OPT__(, ) __VA_ARGS__, 4, 3, 2, 1, 0)
#define XBC_EACH_0(M, C)
#define XBC_EACH_1(M, C, a) M##a(C)
#define XBC_EACH_2(M, C, a, b) M##a(C) M##b(C)
#define XBC_EACH_3(M, C, a, b, c) M##a(C) M##b(C) M##c(C)
#define XBC_EACH_4(M, C, a, b, c, d) M##a(C) M##b(C) M##c(C) M##d(C)
#define XBC_EACH(M, C, ...) XBC_CAT(XBC_EACH_, XBC_NARGS(__VA_ARGS__))(M, C __VA_OPT__(, ) __VA_ARGS__)

#define XBC_DECL_(C, Kind, T) \
    static const T s_a##C##Kind##Init[]; \
    static const XSHORT s_n##C##Kind##Count;
#define XBC_DECL_In(C) XBC_DECL_(C, In, _XII)
#define XBC_DECL_Out(C) XBC_DECL_(C, Out, _XOI)
#define XBC_DECL_Stat(C) XBC_DECL_(C, Stat, _XSI)
#define XBC_DECL_Arr(C) XBC_DECL_(C, Arr, _XABI)

#define XBC_COUNT_(C, Kind) \
    constinit const XSHORT C::s_n##C##Kind##Count = XCountOf(C::s_a##C##Kind##Init);
#define XBC_COUNT_In(C) XBC_COUNT_(C, In)
#define XBC_COUNT_Out(C) XBC_COUNT_(C, Out)
#define XBC_COUNT_Stat(C) XBC_COUNT_(C, Stat)
#define XBC_COUNT_Arr(C) XBC_COUNT_(C, Arr)

#define XBC_INFO_(C, Kind) .With##Kind(C::s_a##C##Kind##Init, XCountOf(C::s_a##C##Kind##Init))
#define XBC_INFO_In(C) XBC_INFO_(C, In)
#define XBC_INFO_Out(C) XBC_INFO_(C, Out)
#define XBC_INFO_Stat(C) XBC_INFO_(C, Stat)
#define XBC_INFO_Arr(C) XBC_INFO_(C, Arr)

#define XBLOCK_CLASS(C, ...)                          \
    static const _XCR s_##C##Rgs;                     \
    static const XWORD s_w##C##Flags;                 \
    static const XLONG s_l##C##Help;                  \
    XBC_EACH(XBC_DECL_, C __VA_OPT__(, ) __VA_ARGS__) \
    static const XBlockClassInfo s_ClassInfo

#define XBLOCK_DEFINE(C, name, clsid, help, library, flags, ...)                          \
    XBC_EACH(XBC_COUNT_, C __VA_OPT__(, ) __VA_ARGS__)                                    \
    constinit const XWORD C::s_w##C##Flags = (flags);                                     \
    constinit const XLONG C::s_l##C##Help = (help);                                       \
    constinit const _XCR C::s_##C##Rgs = {name, clsid, -1, 0, &C::NewInstance};           \
    constinit const XBlockClassInfo C::s_ClassInfo =                                      \
        XBlockClassInfo{&C::s_##C##Rgs, (help), (library), (flags), nullptr, 0,           \
                        nullptr, 0, nullptr, 0, nullptr, 0}                               \
            XBC_EACH(XBC_INFO_, C __VA_OPT__(, ) __VA_ARGS__)
