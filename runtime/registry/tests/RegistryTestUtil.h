// Helpers shared by the registry tests: test classes, identifiers and a log capture.
#pragma once

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/XPrint.h"
#include "registry/GRegistry.h"

namespace regtest {

// {xxxxxxxx-9D41-4E6B-A7C2-5B13E8F06D27} with the given first part.
inline _XCLSID Clsid(XDWORD dwFirst, XWORD w2 = 0x9D41, XWORD w3 = 0x4E6B, XBYTE b7 = 0x27)
{
    return _XCLSID{dwFirst, w2, w3, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, b7}};
}

// Object of every test class; counts the factory calls.
class TestObject : public GObject {
public:
    static inline int s_nCreated = 0;
    XSHORT FindClass(GRegistry*) override { return -200; }
    XLONG GetHelpRes() override { return 0; }
    const XCHAR* GetLibraryName() override { return u"TEST"; }
    XLONG XSave(GMemStream*) override { return 0; }
    XLONG XLoad(GMemStream*) override { return 0; }
};

inline GObject* NewTestObject()
{
    ++TestObject::s_nCreated;
    return new (std::nothrow) TestObject;
}

inline GObject* FailingFactory() { return nullptr; }

inline _XCR Record(const XCHAR* pszName, XDWORD dwFirst, PFN_NEWINSTANCE pfn = &NewTestObject)
{
    return _XCR{pszName, Clsid(dwFirst), -1, 0, pfn};
}

// A registry of the test's own (the library's g_Registry stays untouched).
inline std::unique_ptr<GRegistry> MakeRegistry() { return std::make_unique<GRegistry>(); }

// Collects the messages that reach the log archive while it lives.
class LogCapture {
public:
    LogCapture()
    {
        s_pThis = this;
        m_dwOldFlags = GetPrintFlags();
        SetPrintFlags((m_dwOldFlags | 0x10 | 0x80) & ~XPF_NO_LOG_ARCHIVE);
        m_pfnOld = SetLogArchiveWriter(&Writer);
    }
    ~LogCapture()
    {
        SetLogArchiveWriter(m_pfnOld);
        SetPrintFlags(m_dwOldFlags);
        s_pThis = nullptr;
    }
    bool Contains(const std::u16string& s)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        for (const auto& line : m_lines)
            if (line.find(s) != std::u16string::npos)
                return true;
        return false;
    }

private:
    static void Writer(XDWORD, const XCHAR* sText)
    {
        if (s_pThis != nullptr) {
            std::lock_guard<std::mutex> g(s_pThis->m_mutex);
            s_pThis->m_lines.emplace_back(sText);
        }
    }
    static inline LogCapture* s_pThis = nullptr;
    std::mutex m_mutex;
    std::vector<std::u16string> m_lines;
    XDWORD m_dwOldFlags;
    XLogArchiveWriter m_pfnOld;
};

}  // namespace regtest
