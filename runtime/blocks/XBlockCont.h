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
