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
    // Block in position i; null for a position never filled or outside the array. One
    // compare: a negative i, taken as unsigned, lies above every capacity.
    XBlock* GetBlkAddr(XSHORT i) const
    {
        return XIndexBelow(i, m_nBlkCapacity) ? m_ppBlocks[i] : nullptr;
    }
    // Address of position i; null outside the array.
    XBlock** GetBlkPtrAddr(XSHORT i) const
    {
        return XIndexBelow(i, m_nBlkCapacity) ? m_ppBlocks + i : nullptr;
    }

private:
    XBlock** m_ppBlocks;     // owned array of owned blocks
    XSHORT m_nBlkCapacity;   // -1 before allocation
    XSHORT m_nBlkLast;       // last filled position, -1 when none
};

inline bool XBlock::FastUpdateInput(const XBlockCont* pSeq, _XIV* pIn, XWORD wFlags,
                                    XWORD wTypes)
{
    // Numeric types the fast path copies: those of wTypes from Byte to Error (a String or a
    // Reference needs the general path's copy).
    constexpr XWORD kCopyable = static_cast<XWORD>((2u << XAV_ERROR) - (1u << XAV_BYTE));
    const XWORD avi = pIn->xav.avi;
    const XSHORT nSrcBlock = pIn->nSrcBlock;
    const bool bWatched = (wFlags & XIF_WATCHED_PARAM) == XIF_WATCHED_PARAM;
    if (bWatched && (avi & XAVI_WRITTEN) != 0)
        return false;
    if (nSrcBlock == XIV_NOT_CONNECTED || (avi & XAVI_HELD) != 0)
        return true;
    if (bWatched || pSeq == nullptr)
        return false;
    // A sequence input (-1) and every other negative index give null here.
    const XBlock* pSrcBlk = pSeq->GetBlkAddr(nSrcBlock);
    if (pSrcBlk == nullptr || !XIndexBelow(pIn->nSrcIndex, pSrcBlk->m_nOutCount) ||
        pSrcBlk->m_pOutVars == nullptr)
        return false;
    const _XAV* pSrc = pSrcBlk->m_pOutVars + pIn->nSrcIndex;
    const XWORD srcAvi = pSrc->avi;
    // The source has the input's own type, and the table accepts it for the fast path.
    if (((srcAvi ^ avi) & XAVI_TYPE_MASK) != 0 ||
        ((static_cast<unsigned>(wTypes & kCopyable) >> (static_cast<unsigned>(avi) >> 12)) & 1u) == 0)
        return false;
    pIn->xav.av = pSrc->av;
    pIn->xav.avi = static_cast<XWORD>((avi & ~XAVI_QUALITY_MASK) | (srcAvi & XAVI_QUALITY_MASK));
    return true;
}
