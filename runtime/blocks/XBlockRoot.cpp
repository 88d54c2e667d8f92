// Block root: identity, name, owner, stream form and block path.
#include "blocks/XBlockRoot.h"

#include <cstring>

#include "blocks/XBlockCont.h"
#include "streams/GMemStream.h"
#include "platform/XStrings.h"

namespace {

// Owner chains deeper than this are broken (a loop); walks stop there.
constexpr int kMaxOwnerDepth = 256;

// Gives each object its class identifier, its owned name and the link to its owning sequence, and
// answers questions about its surroundings by following those links upward. The path walk collects
// names up to a path root; the task walk stops at the first executable owner, which is then asked
// for period, tick factor or executive. Both walks also end at a null owner, at an object that
// owns itself or after 256 steps. Services of the sequence layer come through a replaceable hook
// table whose entries are never null.
XSHORT NoSeqParFirst(XBlock*) { return -1; }
XExecutive* NoTaskExec(XBlockCont*) { return nullptr; }

constexpr XSeqHooks kDefaultHooks = {&NoSeqParFirst, &NoTaskExec};
XSeqHooks g_SeqHooks = kDefaultHooks;

}  // namespace

void XSetSeqHooks(const XSeqHooks* pHooks)
{
    // Starting from the defaults means that an entry left null in pHooks falls back to its
    // default, not to the hook installed before, and that callers need no null test.
    g_SeqHooks = kDefaultHooks;
    if (pHooks != nullptr) {
        if (pHooks->pfnSeqParFirst != nullptr)
            g_SeqHooks.pfnSeqParFirst = pHooks->pfnSeqParFirst;
        if (pHooks->pfnTaskExec != nullptr)
            g_SeqHooks.pfnTaskExec = pHooks->pfnTaskExec;
    }
}

const XSeqHooks* XGetSeqHooks() { return &g_SeqHooks; }

XBlockRoot::XBlockRoot() : m_Clsid{}, m_pszName(nullptr), m_pOwnerSeq(nullptr) {}

XBlockRoot::~XBlockRoot() { deletestr(m_pszName); }

XLONG XBlockRoot::XSave(GMemStream* pStream)
{
    XLONG n = XRTObject::XSave(pStream);
    if (n < 0)
        return n;
    // XLoad reads these fields back in the same order, so both methods must change together.
    n += pStream->WriteXCLSID(&m_Clsid);
    n += pStream->WriteShortString(m_pszName);
    return pStream->Return(n);
}

XLONG XBlockRoot::XLoad(GMemStream* pStream)
{
    XLONG n = XRTObject::XLoad(pStream);
    if (n < 0)
        return n;
    _XCLSID id{};
    XLONG r = pStream->ReadXCLSID(&id);
    // Only a complete read replaces the identifier; after a short one the old value stays.
    if (r == sizeof(id))
        m_Clsid = id;
    n += r;
    XCHAR* pszName = nullptr;
    n += pStream->ReadShortString(&pszName);
    deletestr(m_pszName);
    m_pszName = pszName;
    return pStream->Return(n);
}

XBOOL XBlockRoot::GetRootPath(XCHAR* buf, XSHORT size)
{
    if (buf == nullptr || size <= 0)
        return 0;
    // Segments are written from the end of the buffer backward; pos is the start of the
    // text written so far.
    XLONG pos = size - 1;
    buf[pos] = 0;
    bool bFirst = true;
    bool bCut = false;
    XBlockRoot* p = this;
    for (int depth = 0; p != nullptr && depth < kMaxOwnerDepth; ++depth) {
        const XCHAR* name = p->m_pszName != nullptr ? p->m_pszName : u"";
        XLONG len = xstrlen(name);
        XLONG need = len + (bFirst ? 0 : 1);  // later segments end with "."
        // Example with size 8 and the path "Task1.GAIN1": GAIN1 takes pos from 7 to 2, then
        // "Task1." needs 6 but has 2, so from is 4 and "1." is kept, giving "1.GAIN1".
        if (need > pos) {
            // Keep the tail of "name" or "name." that fits.
            XLONG keep = pos;
            XLONG from = need - keep;  // characters of the segment dropped at its front
            for (XLONG k = 0; k < keep; ++k) {
                XLONG j = from + k;
                buf[k] = j < len ? name[j] : u'.';
            }
            pos = 0;
            bCut = true;
            break;
        }
        pos -= need;
        std::memcpy(buf + pos, name, static_cast<size_t>(len) * sizeof(XCHAR));
        if (!bFirst)
            buf[pos + len] = u'.';
        bFirst = false;
        // Tested after the name is written, so the path root's own name is part of the path.
        if (p->GetClassFlags() & XCF_PATH_ROOT)
            break;
        XBlockRoot* next = p->m_pOwnerSeq;
        if (next == p)
            break;
        p = next;
    }
    // Moves the text to the front of buf; the size - pos characters include the terminator. A cut
    // path already starts at 0.
    if (pos > 0)
        std::memmove(buf, buf + pos, static_cast<size_t>(size - pos) * sizeof(XCHAR));
    return bCut ? 0 : 1;
}

XBOOL XBlockRoot::GetBlockPath(XCHAR* buf, XSHORT size, XSHORT) { return GetRootPath(buf, size); }

XBlockCont* XBlockRoot::GetOwnerTask() const
{
    XBlockCont* p = m_pOwnerSeq;
    for (int depth = 0; p != nullptr && depth < kMaxOwnerDepth; ++depth) {
        if (p->GetClassFlags() & XCF_EXECUTABLE)
            return p;
        XBlockCont* next = p->GetOwnerSeq();
        if (next == p)
            break;
        p = next;
    }
    return nullptr;
}

XExecutive* XBlockRoot::GetOwnerExec() const
{
    XBlockCont* pTask = GetOwnerTask();
    return pTask != nullptr ? g_SeqHooks.pfnTaskExec(pTask) : nullptr;
}

double XBlockRoot::GetPeriod()
{
    XBlockCont* pTask = GetOwnerTask();
    // A task that owns itself is its own owner task; without this test the call below would come
    // back here without end.
    if (pTask == nullptr || pTask == this)
        return 0.0;
    return pTask->GetPeriod();
}

XDWORD XBlockRoot::GetTickFactor()
{
    XBlockCont* pTask = GetOwnerTask();
    if (pTask == nullptr || pTask == this)
        return 0;
    return pTask->GetTickFactor();
}

void XBlockRoot::GetOrigBlockSize(XSHORT* pnWidth, XSHORT* pnHeight)
{
    if (pnWidth != nullptr)
        *pnWidth = 100;
    if (pnHeight != nullptr)
        *pnHeight = 100;
}

const _BSI* XBlockRoot::GetSymbolItemArr(XSHORT* pnCount)
{
    if (pnCount != nullptr)
        *pnCount = 0;
    return nullptr;
}

XBOOL XBlockRoot::SetBlockName(const XCHAR* pszName)
{
    // Copy before freeing: the new name may be the old one.
    XCHAR* pszCopy = pszName != nullptr ? newstr(pszName) : nullptr;
    deletestr(m_pszName);
    m_pszName = pszCopy;
    return (pszName == nullptr || pszCopy != nullptr) ? 1 : 0;
}
