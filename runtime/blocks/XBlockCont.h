// Block container: the base of sequences and tasks, owning an array of child blocks.
#pragma once

#include "blocks/XBlock.h"

class ORV_API XBlockCont : public XBlock {
public:
    // No array: capacity and last position -1.
    XBlockCont();
    // Deletes every stored block, then frees the array.
    ~XBlockCont() override;

    // Allocates n null positions (replacing an array that holds no block); false when
    // memory is exhausted or n is negative.
    XBOOL AllocateBlockArray(XSHORT n);
    // Stores the block in the next position and returns that position; -213 (nothing
    // stored, the block stays the caller's) when the array is full.
    XSHORT AddBlock(XBlock* pBlock);
    // The capacity (-1 before AllocateBlockArray).
    XSHORT GetBlkCount() const { return m_nBlkCapacity; }
    // Block in position i; null for a position never filled or outside the array.
    XBlock* GetBlkAddr(XSHORT i) const
    {
        return (i >= 0 && i < m_nBlkCapacity) ? m_ppBlocks[i] : nullptr;
    }
    // Address of position i; null outside the array.
    XBlock** GetBlkPtrAddr(XSHORT i) const
    {
        return (i >= 0 && i < m_nBlkCapacity) ? m_ppBlocks + i : nullptr;
    }

private:
    XBlock** m_ppBlocks;     // owned array of owned blocks
    XSHORT m_nBlkCapacity;   // -1 before allocation
    XSHORT m_nBlkLast;       // last filled position, -1 when none
};

inline bool XBlock::FastUpdateInput(const XBlockCont* pSeq, _XIV* pIn, XWORD wFlags,
                                    XWORD wTypes)
{
    const XWORD avi = pIn->xav.avi;
    const XSHORT nSrcBlock = pIn->nSrcBlock;
    const bool bWatched = (wFlags & XIF_WATCHED_PARAM) == XIF_WATCHED_PARAM;
    if (bWatched && (avi & XAVI_WRITTEN) != 0)
        return false;
    if (nSrcBlock == XIV_NOT_CONNECTED || (avi & XAVI_HELD) != 0)
        return true;
    if (bWatched || nSrcBlock < 0 || pSeq == nullptr)
        return false;
    const XBlock* pSrcBlk = pSeq->GetBlkAddr(nSrcBlock);
    const XSHORT nIdx = pIn->nSrcIndex;
    if (pSrcBlk == nullptr || nIdx < 0 || nIdx >= pSrcBlk->m_nOutCount ||
        pSrcBlk->m_pOutVars == nullptr)
        return false;
    const _XAV* pSrc = pSrcBlk->m_pOutVars + nIdx;
    const XSHORT nType = XAVType(pSrc);
    if (nType != XAVType(&pIn->xav) || nType < XAV_BYTE || nType > XAV_ERROR ||
        ((wTypes >> nType) & 1) == 0)
        return false;
    pIn->xav.av = pSrc->av;
    XAVSetQuality(&pIn->xav, XAVQuality(pSrc));
    return true;
}
