// XBlockClass: the pattern every block class follows, as a template.
//
// A block class is its class constants and pin tables plus the cycle code Init, Main and
// Exit. Everything else - registry lookup, help, library name, class flags, pin counts,
// descriptor access (slots 24-27), default values (slots 28-31), the factory and the
// registration - comes from the tables through this template; load, save, names, paths and
// the input update come from XBlock. No block switches over pin indexes.
//
// Writing a block class (see runtime/blocks/tests/ExampleBlock.h for a complete one):
//
//   // Header
//   class BGain : public XBlockClass<BGain> {      // Base defaults to XBlock; use
//   public:                                        // XPseudoBlock for blocks never run
//       static const _XCR s_BGainRgs;              // registration record
//       static const XWORD s_wBGainFlags;          // class flags (0 for ordinary blocks)
//       static const _XII s_aBGainInInit[];        // one table per pin kind, in pin order:
//       static const XSHORT s_nBGainInCount;       //   inputs first, then parameters
//       static const _XOI s_aBGainOutInit[];
//       static const XSHORT s_nBGainOutCount;
//       static const XBlockClassInfo s_ClassInfo;  // ties the constants together (fixed name)
//
//       XSHORT Init(XBYTE bWarm) override;
//       XSHORT Main() override;
//       XSHORT Exit() override;
//   };
//
//   // Source: the constants ...
//   const _XII BGain::s_aBGainInInit[] = {
//       {u"u", -1, {XIF_SIGNAL, XTM_NUMERIC, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDefDouble(0))}},
//       {u"k", -1, {XIF_WATCHED_PARAM, XTM_NUMERIC, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDefDouble(1))}},
//   };
//   const XSHORT BGain::s_nBGainInCount = XCountOf(BGain::s_aBGainInInit);
//   const _XCR BGain::s_BGainRgs = {u"GAIN", {...}, -1, 0, &BGain::NewInstance};
//   const XBlockClassInfo BGain::s_ClassInfo = {&s_BGainRgs, 1234, u"MATH", s_wBGainFlags,
//       s_aBGainInInit, s_nBGainInCount, s_aBGainOutInit, s_nBGainOutCount, ...};
//
//   // ... and the cycle, which starts with the input update (the -103 rule):
//   XSHORT BGain::Main()
//   {
//       if (XIsError(UpdateBlockInputs(s_aBGainInInit)))
//           return XR_INPUT_ERROR;
//       ... compute outputs: read input values, write output values in their width ...
//       return XR_OK;
//   }
//
//   // Registration, from the library's RegisterModule (explicit, no static initialisers):
//   BGain::RegisterClassW(pRegistry);
//
// Init(warm): UpdateBlockInputs (-103 on an error), then OnParamChange (its error is
// returned), then, unless warm, reset outputs and states; return exactly 0 on success.
// Exit releases what Init took and returns 0. A class that derives values from parameters
// overrides OnParamChange (slot 10) and marks those parameters XIF_WATCHED_PARAM.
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
};

// D: the block class, with a static `s_ClassInfo` of type XBlockClassInfo. Base: XBlock,
// XPseudoBlock, XIORoot or a block class to extend (which then describes all pins again).
template <class D, class Base = XBlock>
class XBlockClass : public Base {
public:
    // The base's constructor, then the four counts from the tables.
    XBlockClass()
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

private:
    template <class T>
    static const T* At(const T* pTable, XSHORT n, XSHORT i)
    {
        return (pTable != nullptr && i >= 0 && i < n) ? pTable + i : nullptr;
    }
};
