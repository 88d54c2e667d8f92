// Holds one side of a stream (reader or writer) for a scope, taken with the interpreters'
// 1 ms time-out; Held() tells whether it was had.
#pragma once

#include "streams/GCycStream.h"

class DSideHold {
public:
    DSideHold(GCycStream* s, bool bWriter) : m_s(s), m_bWriter(bWriter)
    {
        m_bHeld = bWriter ? s->WrLock(kLockMs) : s->RdLock(kLockMs);
    }
    ~DSideHold() { Release(); }
    // Gives the side back before the scope ends.
    void Release()
    {
        if (m_bHeld) (m_bWriter ? m_s->WrUnlock() : m_s->RdUnlock());
        m_bHeld = false;
    }
    bool Held() const { return m_bHeld; }
    DSideHold(const DSideHold&) = delete;
    DSideHold& operator=(const DSideHold&) = delete;

    static constexpr XLONG kLockMs = 1;

private:
    GCycStream* m_s;
    bool m_bWriter;
    bool m_bHeld;
};
