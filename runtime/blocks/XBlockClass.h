// XBlockClass: the pattern every block class follows.
//
// Writing a block class (declarative form, XBlockDef): everything about the class lives in its
// header - pin tables, pin indexes, class constants - and the source holds only its cycle.
// Registry lookup, help, library name, flags, pin counts, descriptors (slots 24-27), defaults
// (slots 28-31), the factory and registration come from the declarations; load, save, names,
// paths and the input update from XBlock. Main is final: it refreshes the inputs (-103 on an
// input error) and calls Step; Init refreshes the inputs, runs OnParamChange and calls Start.
//
//   // Header (pin rows from blocks/common/XLibPins.h; a group of small classes may share one)
//   constexpr _XII kU = XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0));  // fragment
//   class GAIN : public XBlockDef<GAIN> {
//   public:
//       static constexpr auto kIn = XIns(kU, XInPin(u"k", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)));
//       static constexpr auto kOut = XOuts(XOutPin(u"y", XAVDefDouble(0.0)));
//       // kStat = XOuts(...), kArr = XArrs(...) when the class has states or arrays
//       static constexpr XClassDef kDef = {u"GAIN", XLibClsid(0x408), 37241, kLibMath, 0};
//       static constexpr XSHORT IN_U = XPin(kIn, u"u"), IN_K = XPin(kIn, u"k");  // by name
//       static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
//       XSHORT Step();                        // the cycle after the input update
//       // XSHORT Start(XBYTE bWarm);         // optional: after Init's input update, e.g.
//   };                                        // "unless warm, reset the states"; 0 on success
//
//   // Source: Main compiled here with Step inlined, then the cycle, pins read and written
//   // through XLibPins.h in their configured type
//   #include "blocks/XBlockDefCycle.h"
//   template class XBlockDef<GAIN>;           // forgetting it fails at link or load time
//   XSHORT GAIN::Step()
//   {
//       XSetOutDouble(this, OUT_Y, XInDouble(this, IN_K) * XInDouble(this, IN_U));
//       return XR_OK;
//   }
//
//   // Registration: the class in its group's list, in registration order
//   using Classes = XClassList<RTOI, GAIN, ADD>;  return Classes::Register(pRegistry);
//
//   // Conformance row (blocks/common/tests/LibConformance.h), in the library's row table:
//   {"GAIN", 0x408, 0, 37241, "MATH", "u 0300 num 0D; k 0400 num 1D", "y 0000 0D", ""},
//
// XPin fails to compile for a name the table lacks or has twice; numbered pins that the
// cycle reaches by index arithmetic (u1..u8) take XPinRun(kIn, u"u", 1, 8), which fails to
// compile unless they stand in order. Pins that several classes repeat are constexpr rows or
// fragments (XIns(...) of several rows) spliced into the tables. A class that must check
// something before its inputs (or overrides OnParamChange, Exit) overrides those slots as
// usual; Step and Start are public and not virtual.
//
// Init(warm) of a class that overrides it instead of declaring Start (it must act before the
// input update): InitInputs() (-103 on an input error, else the error of OnParamChange),
// then, unless warm, reset outputs and states; return exactly 0 on success. A class whose
// cycle must not start with the input update derives from XBlockClass<C> with the same
// declarations and overrides Main; a block that is never run (tools-only, XCF_PASSIVE)
// derives from XBlockClass<C, XPseudoBlock> and declares only its tables and kDef. A class that derives values from parameters overrides OnParamChange (slot 10) and
// marks those parameters XIF_WATCHED_PARAM. Exit is overridden only to release what Init took.
//
// All tables and records are constant-initialised, so a class needs no start-up code; the
// pointers in the records must stay valid while the class is registered.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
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
};

template <class D>
struct XBlockDefInfo;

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
    // The class constants: from the declarations (kDef, kIn, ...) of a declarative class
    // (XBlockDefInfo), else from its hand-written s_ClassInfo (the runtime's own classes).
    static const XBlockClassInfo& Info()
    {
        if constexpr (requires { D::kDef; })
            return XBlockDefInfo<D>::s_Info;
        else
            return D::s_ClassInfo;
    }

    // Refreshes every input with the class's input table (XBlock::UpdateBlockInputs).
    XSHORT UpdateInputs() { return this->UpdateBlockInputs(Info().pInInit); }

private:
    template <class T>
    static const T* At(const T* pTable, XSHORT n, XSHORT i)
    {
        return (pTable != nullptr && i >= 0 && i < n) ? pTable + i : nullptr;
    }
};

// Blocks that run (Base XBlock or a class derived from it, such as the archive blocks' base):
// the skeleton Init and an Exit with nothing to release.
template <class D, class Base>
class XBlockRunCore : public XBlockClassCore<D, Base> {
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

template <class D, class Base = XBlock>
class XBlockClass : public XBlockClassCore<D, Base> {};

// Ordinary blocks.
template <class D>
class XBlockClass<D, XBlock> : public XBlockRunCore<D, XBlock> {};

// ---- Declarative classes --------------------------------------------------------------------
// An XBlockDef class declares everything in its header: the pin tables as constexpr members
// kIn, kOut, kStat, kArr (each one optional; built with XIns, XOuts, XArrs, which also splice
// in shared fragments), the class constants kDef, pin indexes looked up by name, and Step, the
// cycle after the input update. See the guide at the top of this file.

// Class constants of a declarative class: name, identifier, help-resource identifier (-1
// none), library (group) name and class flags (XCF_..., 0 for ordinary blocks).
struct XClassDef {
    const XCHAR* pszName;
    _XCLSID ClassID;
    XLONG lHelpRes;
    const XCHAR* pszLibrary;
    XWORD wClassFlags;
};

namespace xblockdef {

template <class T>
struct RowCount {
    static constexpr size_t n = 1;
};
template <class T, size_t N>
struct RowCount<std::array<T, N>> {
    static constexpr size_t n = N;
};

template <class T, size_t N>
constexpr void Put(std::array<T, N>& r, size_t& k, const T& row)
{
    r[k++] = row;
}
template <class T, size_t N, size_t M>
constexpr void Put(std::array<T, N>& r, size_t& k, const std::array<T, M>& part)
{
    for (const T& row : part)
        r[k++] = row;
}

template <class T, class... A>
constexpr auto Table(const A&... parts)
{
    std::array<T, (RowCount<A>::n + ... + 0)> r{};
    size_t k = 0;
    (Put(r, k, parts), ...);
    return r;
}

// a equals prefix followed by the decimal digits of n (no prefix: a equals prefix).
consteval bool NameIs(const XCHAR* a, const XCHAR* prefix, int n = -1)
{
    while (*prefix != 0)
        if (*a++ != *prefix++)
            return false;
    if (n >= 0) {
        XCHAR digits[12] = {};
        int k = 0;
        do
            digits[k++] = static_cast<XCHAR>(u'0' + n % 10);
        while ((n /= 10) != 0);
        while (k > 0)
            if (*a++ != digits[--k])
                return false;
    }
    return *a == 0;
}

// No two rows of a table share a name.
template <class Table>
consteval bool UniqueNames(const Table& table)
{
    for (size_t i = 0; i < std::size(table); ++i)
        for (size_t j = i + 1; j < std::size(table); ++j)
            if (NameIs(table[i].pszName, table[j].pszName))
                return false;
    return true;
}

}  // namespace xblockdef

// Pin tables of a declarative class: rows and fragments (std::array of rows) in pin order.
template <class... A>
constexpr auto XIns(const A&... parts)
{
    return xblockdef::Table<_XII>(parts...);
}
template <class... A>
constexpr auto XOuts(const A&... parts)
{
    return xblockdef::Table<_XOI>(parts...);
}
template <class... A>
constexpr auto XArrs(const A&... parts)
{
    return xblockdef::Table<_XABI>(parts...);
}

// Index of the pin named pszName in a pin table, at compile time: a name the table lacks or
// has twice does not compile.
template <class Table>
consteval XSHORT XPin(const Table& table, const XCHAR* pszName)
{
    XSHORT nFound = -1;
    for (size_t i = 0; i < std::size(table); ++i) {
        if (xblockdef::NameIs(table[i].pszName, pszName)) {
            if (nFound >= 0)
                throw "two pins of this name";
            nFound = static_cast<XSHORT>(i);
        }
    }
    if (nFound < 0)
        throw "no pin of this name";
    return nFound;
}

// Index of the first of nCount numbered pins <prefix><nFirst> .. <prefix><nFirst+nCount-1>
// that the cycle code reaches by index arithmetic: they must be present, in order, one after
// another, or this does not compile.
template <class Table>
consteval XSHORT XPinRun(const Table& table, const XCHAR* pszPrefix, int nFirst, int nCount)
{
    for (size_t i = 0; i + static_cast<size_t>(nCount) <= std::size(table); ++i) {
        if (!xblockdef::NameIs(table[i].pszName, pszPrefix, nFirst))
            continue;
        for (int k = 1; k < nCount; ++k)
            if (!xblockdef::NameIs(table[i + static_cast<size_t>(k)].pszName, pszPrefix,
                                   nFirst + k))
                throw "numbered pins out of order";
        return static_cast<XSHORT>(i);
    }
    throw "no run of numbered pins";
}

// The registration record and class constants of a declarative class, built from its
// declarations (constant-initialised; they live as long as the library is loaded).
template <class D>
struct XBlockDefInfo {
    template <class T, class Table>
    static constexpr const T* Rows(const Table& t)
    {
        return std::size(t) > 0 ? std::data(t) : nullptr;
    }
    static constexpr const _XII* InRows()
    {
        if constexpr (requires { D::kIn; }) {
            static_assert(xblockdef::UniqueNames(D::kIn), "two pins of one kind share a name");
            return Rows<_XII>(D::kIn);
        } else {
            return nullptr;
        }
    }
    static constexpr const _XOI* OutRows()
    {
        if constexpr (requires { D::kOut; }) {
            static_assert(xblockdef::UniqueNames(D::kOut), "two pins of one kind share a name");
            return Rows<_XOI>(D::kOut);
        } else {
            return nullptr;
        }
    }
    static constexpr const _XSI* StatRows()
    {
        if constexpr (requires { D::kStat; }) {
            static_assert(xblockdef::UniqueNames(D::kStat), "two pins of one kind share a name");
            return Rows<_XSI>(D::kStat);
        } else {
            return nullptr;
        }
    }
    static constexpr const _XABI* ArrRows()
    {
        if constexpr (requires { D::kArr; }) {
            static_assert(xblockdef::UniqueNames(D::kArr), "two pins of one kind share a name");
            return Rows<_XABI>(D::kArr);
        } else {
            return nullptr;
        }
    }
    template <class Table>
    static constexpr XSHORT Count(const Table& t)
    {
        return static_cast<XSHORT>(std::size(t));
    }
    static constexpr XSHORT InCount()
    {
        if constexpr (requires { D::kIn; })
            return Count(D::kIn);
        else
            return 0;
    }
    static constexpr XSHORT OutCount()
    {
        if constexpr (requires { D::kOut; })
            return Count(D::kOut);
        else
            return 0;
    }
    static constexpr XSHORT StatCount()
    {
        if constexpr (requires { D::kStat; })
            return Count(D::kStat);
        else
            return 0;
    }
    static constexpr XSHORT ArrCount()
    {
        if constexpr (requires { D::kArr; })
            return Count(D::kArr);
        else
            return 0;
    }

    static GObject* NewInstance() { return new (std::nothrow) D(); }

    static constexpr _XCR s_Rgs = {D::kDef.pszName, D::kDef.ClassID, -1, 0, &NewInstance};
    static constexpr XBlockClassInfo s_Info = {
        &s_Rgs,       D::kDef.lHelpRes, D::kDef.pszLibrary, D::kDef.wClassFlags,
        InRows(),     InCount(),        OutRows(),          OutCount(),
        StatRows(),   StatCount(),      ArrRows(),          ArrCount()};
};

// Base of a declarative ordinary block. Main refreshes the inputs (an input error gives -103)
// and then runs the class's Step; Init refreshes the inputs, runs OnParamChange (see
// InitInputs) and then Start(bWarm) (a class with states declares its own). Step and Start are
// public, non-virtual members of the class, called directly (no further virtual call). Base is
// XBlock or a class derived from it (XArcBlock for the archive and trend blocks).
template <class D, class Base = XBlock>
class XBlockDef : public XBlockRunCore<D, Base> {
public:
    XSHORT Init(XBYTE bWarm) override
    {
        const XSHORT r = this->InitInputs();
        if (r != XR_OK)
            return r;
        return static_cast<D*>(this)->Start(bWarm);
    }
    // Defined in blocks/XBlockDefCycle.h, which the class's source includes and instantiates
    // (template class XBlockDef<C>;) so that Step is compiled into Main there.
    XSHORT Main() final;
    // What Init does after the inputs: nothing here; a class with states declares its own.
    XSHORT Start(XBYTE) { return XR_OK; }

protected:
    // UpdateInputs with the input table known at compile time (blocks/XBlockDefCycle.h),
    // inlined into Main.
    [[gnu::always_inline]] inline XSHORT UpdateDeclaredInputs();

private:
    // Main's general path: the input update from input nFirst on (the inputs before it took
    // their fast paths), -103 on an input error, else Step.
    [[gnu::noinline]] XSHORT MainFrom(size_t nFirst);
};

// Registration as an explicit list of classes: Register registers each in list order, also
// after an earlier one failed, and is true when every one got a class index.
template <class... C>
struct XClassList {
    static XBOOL Register([[maybe_unused]] GRegistry* pRegistry)
    {
        bool bAll = true;
        ((bAll = (C::RegisterClassW(pRegistry) >= 0) && bAll), ...);
        return bAll ? 1 : 0;
    }
};
