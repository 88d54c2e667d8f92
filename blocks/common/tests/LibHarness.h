// Harness shared by the tests of the block libraries: blocks made by class name through the
// runtime's registry, a sequence that gives one block pin memory next to a source block, pins
// by name, and data for a block's array pins (filled from the class's default contents).
// A library's own harness adds the loading of its plug-in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BlockFixtures.h"
#include "streams/XArrVar.h"
#include "blocks/XBlock.h"
#include "blocks/XPins.h"
#include "common/XArrValue.h"
#include "registry/GRegistry.h"

namespace libtest {

// Narrow copy of an ASCII text for failure messages.
inline std::string N(const XCHAR* s)
{
    std::string r;
    for (; s != nullptr && *s != 0; ++s)
        r += static_cast<char>(*s);
    return s == nullptr && r.empty() ? "(null)" : r;
}

// A new block of the named class made by the registry's factory; null when unknown.
inline XBlock* NewBlock(const XCHAR* pszClass)
{
    g_Registry.Lock();
    GObject* pObj = g_Registry.NewInstance(pszClass);
    g_Registry.Unlock();
    XBlock* pBlock = dynamic_cast<XBlock*>(pObj);
    if (pBlock == nullptr)
        delete pObj;
    return pBlock;
}

// One block under test in a task of its own, after a source block whose 8 outputs
// (Double 0.0 by default, quality good) tests connect inputs to.
class Rig {
public:
    static constexpr XSHORT kSources = 8;

    explicit Rig(const XCHAR* pszClass) : m_Seq(u"Task", XCF_EXECUTABLE | XCF_SEQUENCE)
    {
        m_pSource = new TableBlock(0, kSources, 0, 0, u"SRC");
        m_pBlock = NewBlock(pszClass);
        m_Seq.AllocateBlockArray(2);
        m_Seq.AddBlock(m_pSource);
        m_pSource->SetOwnerSeq(&m_Seq);
        if (m_pBlock == nullptr)
            return;
        m_pBlock->SetBlockName(pszClass);
        m_Seq.AddBlock(m_pBlock);
        m_pBlock->SetOwnerSeq(&m_Seq);
        m_Seq.Allocate(m_pBlock->GetInCount(), kSources + m_pBlock->GetOutCount(),
                       m_pBlock->GetStatCount(), m_pBlock->GetArrCount());
        for (XSHORT i = 0; i < kSources; ++i)
            *m_pSource->GetOutAddr(i) = XAVDef(XAviOfType(XAV_DOUBLE) | XAVQ_GOOD);
    }

    XBlock* operator->() const { return m_pBlock; }
    XBlock* Block() const { return m_pBlock; }
    TestSeq& Seq() { return m_Seq; }

    // Live pins by name (a failed test and null when there is none).
    _XAV* In(const XCHAR* pszName) const { return &InVar(pszName)->xav; }
    _XIV* InVar(const XCHAR* pszName) const
    {
        for (XSHORT i = 0; i < m_pBlock->GetInCount(); ++i)
            if (std::u16string(m_pBlock->GetInName(i)) == pszName)
                return m_pBlock->GetInAddr(i);
        ADD_FAILURE() << "no input " << N(pszName);
        return nullptr;
    }
    _XAV* Out(const XCHAR* pszName) const
    {
        for (XSHORT i = 0; i < m_pBlock->GetOutCount(); ++i)
            if (std::u16string(m_pBlock->GetOutName(i)) == pszName)
                return m_pBlock->GetOutAddr(i);
        ADD_FAILURE() << "no output " << N(pszName);
        return nullptr;
    }
    _XAV* Stat(const XCHAR* pszName) const
    {
        for (XSHORT i = 0; i < m_pBlock->GetStatCount(); ++i)
            if (std::u16string(m_pBlock->GetStatName(i)) == pszName)
                return m_pBlock->GetStatAddr(i);
        ADD_FAILURE() << "no state " << N(pszName);
        return nullptr;
    }

    _XABV* Arr(const XCHAR* pszName) const
    {
        for (XSHORT i = 0; i < m_pBlock->GetArrCount(); ++i)
            if (std::u16string(m_pBlock->GetArrName(i)) == pszName)
                return m_pBlock->GetArrAddr(i);
        ADD_FAILURE() << "no array " << N(pszName);
        return nullptr;
    }
    // Gives every array zeroed data of exactly its size, as the sequence's pools do.
    void AllocateArrays()
    {
        for (XSHORT i = 0; i < m_pBlock->GetArrCount(); ++i)
            ResizeArray(i, m_pBlock->GetArrAddr(i)->lByteSize);
    }
    // Gives array i fresh zeroed data of nBytes bytes (a configuration's own size).
    void ResizeArray(XSHORT i, XLONG nBytes)
    {
        if (m_ArrData.size() < static_cast<size_t>(m_pBlock->GetArrCount()))
            m_ArrData.resize(static_cast<size_t>(m_pBlock->GetArrCount()));
        std::unique_ptr<XBYTE[]>& d = m_ArrData[static_cast<size_t>(i)];
        d.reset(new XBYTE[static_cast<size_t>(nBytes > 0 ? nBytes : 0)]());
        _XABV* a = m_pBlock->GetArrAddr(i);
        a->lByteSize = nBytes;
        a->pData = d.get();
    }
    // Task period in seconds that the block's GetPeriod answers.
    void SetPeriod(double dSeconds) { m_Seq.m_dPeriod = dSeconds; }

    // Source output j, and a connection of the named input to it.
    _XAV* Source(XSHORT j) const { return m_pSource->GetOutAddr(j); }
    void Connect(const XCHAR* pszInput, XSHORT j) const
    {
        _XIV* p = InVar(pszInput);
        p->nSrcBlock = 0;
        p->nSrcIndex = j;
    }

    // Writes a value into an input the way a client does: the value in the input's type and,
    // when it changed, the written-from-outside bit.
    void Write(const XCHAR* pszInput, double v) const
    {
        _XAV* p = In(pszInput);
        XDouble2AnyVar(p, v);
        p->avi |= XAVI_WRITTEN;
    }
    void WriteText(const XCHAR* pszInput, const XCHAR* s) const
    {
        _XAV* p = In(pszInput);
        AssignAnyVarString(p, s);
        p->avi |= XAVI_WRITTEN;
    }

private:
    TestSeq m_Seq;
    TableBlock* m_pSource = nullptr;
    XBlock* m_pBlock = nullptr;
    std::vector<std::unique_ptr<XBYTE[]>> m_ArrData;
};

// Data of a block's arrays: one 8-byte aligned buffer per array of its header's size.
class ArrayData {
public:
    void Give(XBlock* b)
    {
        for (XSHORT i = 0; i < b->GetArrCount(); ++i) {
            _XABV* a = b->GetArrAddr(i);
            m_Bufs.emplace_back((std::max<XLONG>(a->lByteSize, 0) + 7) / 8 + 1, 0.0);
            a->pData = reinterpret_cast<XBYTE*>(m_Bufs.back().data());
        }
    }

private:
    std::vector<std::vector<double>> m_Bufs;
};

// Fills an array from a matrix text "[a b c; d e f]", column by column: element (r, k) of a
// table of R rows goes to element r + k * R; a plain array then holds R rows and its elements
// from the start.
inline void FillMatrix(_XABV* a, const char* text)
{
    std::vector<std::vector<double>> rows(1);
    std::string num;
    auto flush = [&] {
        if (!num.empty())
            rows.back().push_back(std::strtod(num.c_str(), nullptr));
        num.clear();
    };
    for (const char* p = text; *p != 0; ++p) {
        if (*p == ';') {
            flush();
            rows.emplace_back();
        } else if (*p == ' ' || *p == '[' || *p == ']') {
            flush();
        } else {
            num += *p;
        }
    }
    flush();
    const XLONG R = static_cast<XLONG>(rows.size());
    XLONG nCols = 0;
    for (XLONG r = 0; r < R; ++r) {
        for (XLONG k = 0; k < static_cast<XLONG>(rows[r].size()); ++k) {
            _XAV v = XAVDefDouble(rows[r][k]);
            ASSERT_EQ(XArrSetItem(&v, a, r + k * R), XR_OK);
        }
        nCols = std::max<XLONG>(nCols, static_cast<XLONG>(rows[r].size()));
    }
    // The matrix's rows and the elements present, as a configuration gives them (plain
    // arrays only: a ring keeps its own positions).
    if ((a->wFlags & XAF_RING) == 0) {
        a->nRows = static_cast<XSHORT>(R);
        a->lTail = 0;
        a->lHead = R * nCols * a->nElemSize;
    }
}

// Fills every array of a block that has default contents with them.
inline void FillDefaults(XBlock* b)
{
    for (XSHORT i = 0; i < b->GetArrCount(); ++i) {
        const _XABI* d = b->GetInitArrAddr(i);
        if (d != nullptr && d->pszDefault != nullptr)
            FillMatrix(b->GetArrAddr(i), N(d->pszDefault).c_str());
    }
}

}  // namespace libtest
