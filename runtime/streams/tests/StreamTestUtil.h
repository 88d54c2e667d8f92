// Helpers of the stream tests: byte vectors, streams filled with given bytes, test classes
// for whole-object streaming, and a probe of the largest heap request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "streams/XArrVar.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"

namespace strmtest {

using Bytes = std::vector<uint8_t>;

// Everything readable in the stream, consumed.
inline Bytes Drain(GMemStream& s)
{
    Bytes b(static_cast<size_t>(s.GetUsedStreamSpace()));
    if (!b.empty())
        s.Read(b.data(), static_cast<XLONG>(b.size()));
    return b;
}

// A stream that holds exactly the given bytes (and room for nothing much more).
inline std::unique_ptr<GMemStream> StreamOf(const Bytes& b, XLONG lExtra = 1)
{
    auto s = std::make_unique<GMemStream>(nullptr, static_cast<XLONG>(b.size()) + lExtra);
    if (!b.empty())
        s->Write(b.data(), static_cast<XLONG>(b.size()));
    return s;
}

inline std::string Hex(const Bytes& b)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

// {xxxxxxxx-9D41-4E6B-A7C2-5B13E8F06D27} with the given first part.
inline _XCLSID Clsid(XDWORD dwFirst)
{
    return _XCLSID{dwFirst, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
}

// Test classes: a Node holds a value and child objects (streamed with WriteXObj/ReadXObj),
// a Leaf holds one long. The executive stand-in is a Node created outside the registry.
constexpr XDWORD kNodeId = 0x34E2CF01;
constexpr XDWORD kLeafId = 0x34E2CF02;
constexpr XDWORD kExecId = 0x34E2CF03;

class TestObj : public GObject {
public:
    static inline int s_nLive = 0;
    TestObj() { ++s_nLive; }
    ~TestObj() override { --s_nLive; }
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"TEST"; }
};

class Leaf : public TestObj {
public:
    XLONG m_lValue = 0;
    XSHORT FindClass(GRegistry* r) override
    {
        _XCLSID id = Clsid(kLeafId);
        return r->FindClassByClsid(&id);
    }
    XLONG XSave(GMemStream* s) override { return s->Return(s->WriteXL(&m_lValue)); }
    XLONG XLoad(GMemStream* s) override { return s->Return(s->ReadXL(&m_lValue)); }
};

class Node : public TestObj {
public:
    XSHORT m_nValue = 0;
    std::vector<GObject*> m_Children;
    bool m_bTopChildren = false;  // children are read as top-level objects (a misuse)
    ~Node() override
    {
        for (GObject* p : m_Children)
            delete p;
    }
    XSHORT FindClass(GRegistry* r) override
    {
        _XCLSID id = Clsid(kNodeId);
        return r->FindClassByClsid(&id);
    }
    XLONG XSave(GMemStream* s) override
    {
        XSHORT n = static_cast<XSHORT>(m_Children.size());
        XLONG b = s->WriteXS(&m_nValue) + s->WriteXS(&n);
        for (GObject* p : m_Children) {
            XLONG r = s->WriteXObj(s_pRegistry, p);
            if (r < -99)
                return r;
            b += r;
        }
        return s->Return(b);
    }
    XLONG XLoad(GMemStream* s) override
    {
        XSHORT n = 0;
        XLONG b = s->ReadXS(&m_nValue) + s->ReadXS(&n);
        if (n < 0 || n > 16) {
            s->SetErrorCode(XR_INVALID_FORMAT);
            return XR_INVALID_FORMAT;
        }
        for (XSHORT i = 0; i < n; ++i) {
            GObject* p = nullptr;
            XLONG r = s->ReadXObj(s_pRegistry, &p);
            if (r < -99)
                return r;
            m_Children.push_back(p);
            b += r;
        }
        return s->Return(b);
    }
    static inline GRegistry* s_pRegistry = nullptr;
};

class Exec : public Node {
public:
    XSHORT FindClass(GRegistry* r) override
    {
        _XCLSID id = Clsid(kExecId);
        return r->FindClassByClsid(&id);
    }
};

inline GObject* NewNode() { return new (std::nothrow) Node; }
inline GObject* NewLeaf() { return new (std::nothrow) Leaf; }
inline GObject* NewExec() { return new (std::nothrow) Exec; }

// A registry of the test's own with Node, Leaf and (not used by objects) Executive.
inline std::unique_ptr<GRegistry> MakeRegistry()
{
    auto r = std::make_unique<GRegistry>();
    _XCR node{u"Node", Clsid(kNodeId), -1, 0, &NewNode};
    _XCR leaf{u"Leaf", Clsid(kLeafId), -1, 0, &NewLeaf};
    _XCR exec{u"Executive", Clsid(kExecId), -1, 0, &NewExec};
    r->RegisterClassW(&node);
    r->RegisterClassW(&leaf);
    r->RegisterClassW(&exec);
    Node::s_pRegistry = r.get();
    return r;
}

// Largest single heap request made while a probe is armed; 0 when the build cannot tell
// (sanitizers own the allocator there).
size_t ProbeLargestAllocation(bool bArm);
bool ProbeAvailable();

}  // namespace strmtest
