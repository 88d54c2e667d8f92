// Block container.
#include "blocks/XBlockCont.h"

#include <new>

// Keeps an array of owned child blocks in which AddBlock fills positions front to back, so the
// last filled position alone tells where the next block goes.
XBlockCont::XBlockCont() : m_ppBlocks(nullptr), m_nBlkCapacity(-1), m_nBlkLast(-1) {}

XBlockCont::~XBlockCont()
{
    for (XSHORT i = 0; i < m_nBlkCapacity; ++i)
        delete m_ppBlocks[i];
    delete[] m_ppBlocks;
}

XBOOL XBlockCont::AllocateBlockArray(XSHORT n)
{
    if (n < 0 || m_nBlkLast >= 0)
        return 0;
    XBlock** pp = new (std::nothrow) XBlock*[n > 0 ? n : 1]();
    if (pp == nullptr)
        return 0;
    delete[] m_ppBlocks;
    m_ppBlocks = pp;
    m_nBlkCapacity = n;
    m_nBlkLast = -1;
    return 1;
}

XSHORT XBlockCont::AddBlock(XBlock* pBlock)
{
    XLONG pos = m_nBlkLast + 1;
    // Before allocation the capacity is -1, so even position 0 fails here and the null array is
    // not touched.
    if (pos < 0 || pos >= m_nBlkCapacity)
        return XR_RANGE_CHECK;
    m_ppBlocks[pos] = pBlock;
    m_nBlkLast = static_cast<XSHORT>(pos);
    return static_cast<XSHORT>(pos);
}
