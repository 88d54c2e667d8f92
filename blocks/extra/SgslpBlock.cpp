// SGSLP.
#include "SgslpBlock.h"

#include <cstring>
#include <string>

#include "blocks/XBlockCont.h"
#include "blocks/XBlockDefCycle.h"
#include "common/XDataPath.h"
#include "platform/OSFile.h"
#include "platform/OSSync.h"
#include "platform/XPrint.h"

// Resolves lists of pin names into a table of item pointers and moves values between those pins,
// the block's own u and y pins and the parameter-set file. OnParamChange derives the paths, the
// prefix and the list flags and has ConnectParams fill the table; Start and Step work from these
// states, so it has to run before them. Step turns rising edges into commands, which reach the
// pins through SetParam and GetParam, directly or by way of BlockPins. Those two share m_pLock,
// which may stay held from one pin to the next. Finish gives it back and stores the code that Step
// copies to the outputs.
template class XBlockDef<SGSLP>;

namespace {

constexpr XDWORD kTraceProgress = 0x4000, kTraceFile = 0x1000;
// Longest wait for one pin lock; when it runs out, SetParam and GetParam return PARSET_LOCK and
// hold no lock.
constexpr XLONG kLockMs = 1000;
constexpr XLARGE kMaxFileSize = 1 << 20;  // far above the largest file the block writes

// The do/while makes the macro a single statement, so it can stand under an if without braces, as
// in LoadParams. Its arguments are evaluated only when both the mask and the block's trace flag
// are on, so they must have no side effects. It uses this and works only inside member functions.
#define SGSLP_TRACE(mask, ...)                                                          \
    do {                                                                                \
        if (XPrintEnabled(mask) && (this->GetRTFlags() & XRTF_TRACE) != 0)              \
            dPrint((mask), __VA_ARGS__);                                                \
    } while (0)

bool IsSpace(XCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Copies text into a buffer of SGSLP::kPathSize characters; false (and nothing stored) when
// it does not fit.
bool Store(XCHAR* pBuf, const std::u16string& s)
{
    // The terminator needs one place too: with kPathSize 256 a text of 255 characters fits and one
    // of 256 is refused.
    if (s.size() >= static_cast<size_t>(SGSLP::kPathSize)) {
        pBuf[0] = 0;
        return false;
    }
    std::memcpy(pBuf, s.c_str(), (s.size() + 1) * sizeof(XCHAR));
    return true;
}

// The whole data file sName: true with its bytes; false when it cannot be opened (or is too
// big to be a parameter-set file, *pbTooBig).
bool ReadWhole(const XCHAR* sName, std::string& data, bool* pbTooBig)
{
    *pbTooBig = false;
    OSFile f;
    if (sName[0] == 0 || !XOpenDataFile(f, sName, OS_FILE_READ, OS_OPEN_EXISTING))
        return false;
    // The size is checked before the buffer is allocated, which bounds the memory used and lets
    // the later casts to XLONG hold the value.
    const XLARGE n = f.GetFileSize();
    if (n < 0 || n > kMaxFileSize) {
        *pbTooBig = n > kMaxFileSize;
        return false;
    }
    data.assign(static_cast<size_t>(n), '\0');
    XLONG nRead = 0;
    // A short read counts as a failure, so a caller never gets part of a file with a true result.
    // An empty file skips the read and gives true with no bytes.
    if (n > 0 && (!f.Read(data.data(), static_cast<XLONG>(n), &nRead) || nRead != n))
        return false;
    return true;
}

// The block's pins for the file operations.
class BlockPins : public ParSetPins {
public:
    explicit BlockPins(SGSLP* b) : m_b(b) {}
    int Set(int ips, int i, double v) override { return m_b->SetParam(ips, i, v); }
    int Get(int ips, int i, double* pv) override { return m_b->GetParam(ips, i, pv); }
    void Output(int i, double v) override { XSetOutDouble(m_b, static_cast<XSHORT>(SGSLP::OUT_Y0 + i), v); }

private:
    SGSLP* m_b;
};

}  // namespace

SGSLP::SGSLP() : m_Browser(kPathSize) {}

// A lock still held must not outlive the block, since other tasks would go on waiting for it.
SGSLP::~SGSLP() { ReleaseLock(); }

bool SGSLP::MakePaths(const XCHAR* pszName, XCHAR* pszPath, XCHAR* pszBakPath)
{
    // Both paths are emptied first and again on failure, so they are either both set or both
    // empty. SaveParams and ReadWhole take an empty path as no file.
    pszPath[0] = pszBakPath[0] = 0;
    if (pszName == nullptr || pszName[0] == 0)
        return false;
    const std::u16string name(pszName);
    const size_t nSep = name.find_last_of(u"/\\");
    const size_t nDot = name.find_last_of(u'.');
    // A dot counts as an extension only after the last separator: "v1.2/data" has none and becomes
    // "v1.2/data.ovs" with the backup "v1.2/data.~ovs", while "a/b.txt" keeps its name and gets
    // "a/b.~txt".
    const bool bExt = nDot != std::u16string::npos && (nSep == std::u16string::npos || nDot > nSep);
    const std::u16string file = bExt ? name : name + u".ovs";
    const std::u16string bak = bExt ? name.substr(0, nDot) + u".~" + name.substr(nDot + 1) : name + u".~ovs";
    std::u16string relFile, relBak;
    if (!XDataFileName(file.c_str(), relFile) || !XDataFileName(bak.c_str(), relBak) ||
        !Store(pszPath, relFile) || !Store(pszBakPath, relBak)) {
        pszPath[0] = pszBakPath[0] = 0;
        return false;
    }
    return true;
}

int SGSLP::GetBlockParNames(const XCHAR* pszList, bool bSingle, int j, std::u16string& block, std::u16string& pin)
{
    if (pszList == nullptr)
        return -1;
    std::u16string item(pszList);
    if (item.size() > kParSetCell)
        item.resize(kParSetCell);
    // Skips j separators and cuts at the next one. For "a:x;b:y" and j = 1 the start moves to 4
    // and the item is "b:y"; j = 2 finds no second separator and gives -1. A single list is not
    // split, so j has no effect.
    if (!bSingle) {
        size_t start = 0;
        for (int k = 0; k < j; ++k) {
            const size_t sep = item.find_first_of(u",;", start);
            if (sep == std::u16string::npos)
                return -1;
            start = sep + 1;
        }
        const size_t sep = item.find_first_of(u",;", start);
        item = item.substr(start, sep == std::u16string::npos ? std::u16string::npos : sep - start);
    }
    const size_t a = item.find_first_not_of(u" \t\n");
    if (a == std::u16string::npos)
        return PARSET_BLANK_ITEM;
    // The item ends at the first blank after its start, so " pid:k note" gives "pid:k".
    item = item.substr(a, item.find_first_of(u" \t\n", a) == std::u16string::npos
                              ? std::u16string::npos
                              : item.find_first_of(u" \t\n", a) - a);
    // Only the first colon splits: "a:b:c" gives block "a" and pin "b:c". The outputs are left
    // untouched on each error return.
    const size_t colon = item.find(u':');
    if (colon == std::u16string::npos)
        return PARSET_NO_COLON;
    block = item.substr(0, colon);
    pin = item.substr(colon + 1);
    return 0;
}

// The state is clamped on each use because the result bounds the set index into the tables. A
// result of 0 makes every set number out of range.
int SGSLP::NpsInUse() const
{
    const XLONG n = XStatLong(this, STAT_NPS0);
    return n < 0 ? 0 : (n > kParSetSets ? kParSetSets : static_cast<int>(n));
}

// This is the index of the last connected list, not a count: loops run up to and including it, or
// add one to get a length.
int SGSLP::IconnInUse() const
{
    const XLONG n = XStatLong(this, STAT_ICONN);
    return n < 0 ? 0 : (n >= kParSetLists ? kParSetLists - 1 : static_cast<int>(n));
}

XSHORT SGSLP::OnParamChange()
{
    XBlock::OnParamChange();  // clears the inputs' written-from-outside marks
    XLONG iprec = XInLong(this, IN_IPREC);
    iprec = iprec < 2 ? 2 : (iprec > 15 ? 15 : iprec);
    const XLONG icolw = XInLong(this, IN_ICOLW);
    XSetStatLong(this, STAT_IPREC0, iprec);
    // A column narrower than the precision is turned into 0, and the width stops at 23. With iprec
    // 12, icolw 10 becomes 0, 15 stays 15 and 30 becomes 23.
    XSetStatLong(this, STAT_ICOLW0, icolw > 23 ? 23 : (icolw < iprec ? 0 : icolw));

    MakePaths(XInText(this, IN_FNAME), m_sPath, m_sBakPath);
    SGSLP_TRACE(kTraceProgress, u"sgslp:Init(): Full path m_sPath      = '%s'\nBackup path m_sBakPath = '%s'\n",
                m_sPath, m_sBakPath);

    XCHAR own[kPathSize] = {};
    XBlockCont* pSeq = GetOwnerSeq();
    // Without an owner path m_sOwnerPath becomes just ".".
    if (pSeq == nullptr || !pSeq->GetBlockPath(own, kPathSize - 1, -1))
        own[0] = 0;
    Store(m_sOwnerPath, std::u16string(own) + u".");

    m_sPrefix[0] = 0;
    if (const XCHAR* pszRoot = XInText(this, IN_BROOT); pszRoot != nullptr) {
        std::u16string root(pszRoot);
        while (!root.empty() && root.back() <= u' ')
            root.pop_back();
        size_t a = 0;
        while (a < root.size() && root[a] <= u' ')
            ++a;
        root = root.substr(a);
        if (!root.empty()) {
            // A leading "." stands for the owner's path, which already ends in a dot. With the
            // owner path "task.sub.", a root "." gives "task.sub.", ".pid" gives "task.sub.pid."
            // and "other" gives "other.". A blank root leaves the prefix empty.
            std::u16string prefix = root[0] == u'.' ? m_sOwnerPath + root.substr(1) : root;
            if (!prefix.empty() && prefix.back() != u'.')
                prefix += u'.';
            Store(m_sPrefix, prefix);  // a prefix that does not fit names nothing
        }
    }
    SGSLP_TRACE(kTraceProgress, u"sgslp:Init(): Block prefix = '%s'\n", m_sPrefix);

    const XLONG nps = XInLong(this, IN_NPS);
    // A number of sets outside 0 to kParSetSets falls back to 1.
    XSetStatLong(this, STAT_NPS0, nps < 0 || nps > kParSetSets ? 1 : nps);
    XLONG fconn = 0, fsngl = 0;
    for (int i = 0; i < kParSetLists; ++i) {
        const XCHAR* s = XInText(this, static_cast<XSHORT>(IN_SC0 + i));
        if (s == nullptr)
            continue;
        const std::u16string list(s);
        size_t a = 0;
        while (a < list.size() && IsSpace(list[a]))
            ++a;
        if (a == list.size())
            continue;
        // Bit i marks list i as connected. The loop runs upwards, so the index stored next ends as
        // that of the last connected list.
        fconn |= 1 << i;
        XSetStatLong(this, STAT_ICONN, i);
        // Several items: a first item, a separator and something after it.
        const size_t sep = list.find_first_of(u",;", a);
        // One item serves every set, while several items are taken one per set: "a:x" sets the
        // single bit and "a:x;b:y" does not.
        bool bMany = sep != std::u16string::npos && sep > a;
        if (bMany) {
            size_t b = sep + 1;
            while (b < list.size() && IsSpace(list[b]))
                ++b;
            bMany = b < list.size();
        }
        if (!bMany)
            fsngl |= 1 << i;
    }
    XSetStatLong(this, STAT_FCONN, fconn);
    XSetStatLong(this, STAT_FSNGL, fsngl);
    SGSLP_TRACE(kTraceProgress, u"sgslp:Init(): Connection flags = 0x%02x, Single flags = 0x%02x\n", int(fconn),
                int(fsngl));
    // Has to come last, since it reads the flags, the number of sets, the prefix and the owner
    // path stored above.
    ConnectParams();
    return XR_OK;
}

void SGSLP::ConnectParams()
{
    // The held lock came from an item pointer about to be reset, so it is given back before the
    // table is cleared.
    ReleaseLock();
    for (auto& row : m_aItemPtrs)
        for (DItemPtrs& p : row)
            p.Reset();
    std::memset(m_aItemTaskIDs, 0, sizeof m_aItemTaskIDs);
    std::memset(m_aItemKinds, 0, sizeof m_aItemKinds);
    // Remembered before the lookups, because each found pin is compared with it and Revalidate
    // later uses it to notice a change of executive.
    m_pConnExec = GetOwnerExec();
    const XLONG fconn = XStatLong(this, STAT_FCONN), fsngl = XStatLong(this, STAT_FSNGL);
    const int nps = NpsInUse();
    for (int i = 0; i <= IconnInUse(); ++i) {
        if ((fconn & (1 << i)) == 0)
            continue;
        const XCHAR* pszList = XInText(this, static_cast<XSHORT>(IN_SC0 + i));
        for (int j = 0; j < nps; ++j) {
            std::u16string block, pin;
            // A skipped entry stays reset. SetParam and GetParam recognise it by its null
            // executive and return their unresolved code, so one bad name does not stop the other
            // pins.
            if (GetBlockParNames(pszList, (fsngl & (1 << i)) != 0, j, block, pin) != 0)
                continue;
            const std::u16string name = block + u":" + pin;
            // With an empty prefix a name starting with "." is still taken relative to the owner:
            // "task.sub." and ".pid:k" give "task.sub.pid:k". Otherwise the prefix is simply put
            // in front.
            const std::u16string path = m_sPrefix[0] == 0 && name[0] == u'.' ? m_sOwnerPath + name.substr(1)
                                                                              : m_sPrefix + name;
            if (path.size() >= static_cast<size_t>(kPathSize))
                continue;  // never cut: a cut path could name another pin
            DItemID id;
            void* pObj = nullptr;
            const XSHORT nKind = m_Browser.FindExactSymbol(path.c_str(), &id, &pObj);
            // An array is accepted only when the name picks one of its elements, as a set holds
            // one number per list.
            if (nKind < DIK_INPUT || nKind > DIK_SPECIAL || (nKind == DIK_ARRAY && !id.IsArrElement()))
                continue;
            DItemPtrs ptrs;
            if (m_Browser.FindItemPtrs(&id, &ptrs) < 0)
                continue;
            // Only pins of the block's own executive: those of another one (the alternate
            // executive, or the active one while this configuration is not yet swapped in)
            // do not live as long as the block.
            if (ptrs.IsAlternative() || ptrs.GetExecutive() != m_pConnExec)
                continue;
            m_aItemPtrs[i][j] = ptrs;
            m_aItemTaskIDs[i][j] = id.GetTaskID();
            m_aItemKinds[i][j] = nKind;
        }
    }
}

// Each command calls this after its range check and before it touches a pin, so pointers into a
// former executive are not used.
void SGSLP::Revalidate()
{
    if (GetOwnerExec() != m_pConnExec)
        ConnectParams();
}

void SGSLP::ReleaseLock()
{
    // Clearing the pointer makes a second call harmless; SaveParams relies on this, as it releases
    // early and Finish releases again.
    if (m_pLock != nullptr) {
        m_pLock->Give();
        m_pLock = nullptr;
    }
}

int SGSLP::SetParam(int ips, int i, double v)
{
    // -1 tells the callers that the list takes no part; they pass over it without reporting an
    // error.
    if (i < 0 || i >= kParSetLists || (XStatLong(this, STAT_FCONN) & (1 << i)) == 0)
        return -1;
    if (ips < 0 || ips >= kParSetSets || m_aItemPtrs[i][ips].GetExecutive() == nullptr)
        return PARSET_SET_UNRESOLVED;
    if (!DItemID::IsReadWrite(m_aItemTaskIDs[i][ips]))
        return PARSET_READ_ONLY;
    const XSHORT nKind = m_aItemKinds[i][ips];
    OSMutex* pLock = m_Browser.GetObjSem(&m_aItemPtrs[i][ips], nKind);
    // Neighbouring pins under the same lock are handled without giving it back. For a different
    // lock the old one is released first, so the block never waits for one lock while holding
    // another, which could deadlock two tasks.
    if (pLock != m_pLock) {
        ReleaseLock();
        if (pLock != nullptr) {
            if (!pLock->Take(kLockMs))
                return PARSET_LOCK;
            // Stored only after Take succeeded, so ReleaseLock cannot give back a lock that was
            // not obtained.
            m_pLock = pLock;
        }
    }
    _XAV x = XAVDefDouble(v);
    x.avi = 0x80C0;  // Double, good quality
    const XSHORT r = m_Browser.SetValue(&m_aItemPtrs[i][ips], nKind, &x, nullptr, 0);
    // Only results below -99 are failures; anything from -99 up is reported as 0.
    return r >= -99 ? 0 : r;
}

// Takes the lock the same way as SetParam but needs no write access to the pin. The value at pv is
// written only when 0 is returned.
int SGSLP::GetParam(int ips, int i, double* pv)
{
    if (i < 0 || i >= kParSetLists || (XStatLong(this, STAT_FCONN) & (1 << i)) == 0)
        return -1;
    if (ips < 0 || ips >= kParSetSets || m_aItemPtrs[i][ips].GetExecutive() == nullptr)
        return PARSET_GET_UNRESOLVED;
    const XSHORT nKind = m_aItemKinds[i][ips];
    OSMutex* pLock = m_Browser.GetObjSem(&m_aItemPtrs[i][ips], nKind);
    if (pLock != m_pLock) {
        ReleaseLock();
        if (pLock != nullptr) {
            if (!pLock->Take(kLockMs))
                return PARSET_LOCK;
            m_pLock = pLock;
        }
    }
    _XAV x{};
    const XSHORT r = m_Browser.GetValue(&m_aItemPtrs[i][ips], nKind, &x, nullptr, 0);
    if (r < -99) {
        // The variant is cleared on the failure path as well, so nothing it may hold is left
        // behind.
        ClearAnyVar(&x);
        return r;
    }
    *pv = GetDoubleFromAnyVar(&x);
    ClearAnyVar(&x);
    return 0;
}

int SGSLP::Finish(int code)
{
    ReleaseLock();
    // Only positive codes raise the error flag; a negative code is stored in iE0 with E0 false.
    XSetStatBool(this, STAT_E0, code > 0);
    XSetStatLong(this, STAT_IE0, code);
    return code;
}

int SGSLP::SetParams(int ips)
{
    XSetStatBool(this, STAT_E0, false);
    XSetStatLong(this, STAT_IE0, 0);
    if (ips < 0 || ips >= NpsInUse())
        return Finish(PARSET_BAD_SET);
    Revalidate();
    int code = 0;
    // A failing pin does not end the loop: the other lists are still written and the first
    // positive code is the one reported. The output y_i follows u_i only where the write
    // succeeded, otherwise it keeps its value.
    for (int i = 0; i < kParSetLists; ++i) {
        const double u = XInDouble(this, static_cast<XSHORT>(IN_U0 + i));
        const int r = SetParam(ips, i, u);
        if (r == 0)
            XSetOutDouble(this, static_cast<XSHORT>(OUT_Y0 + i), u);
        else if (r > 0 && code == 0)
            code = r;
    }
    return Finish(code);
}

int SGSLP::GetParams(int ips)
{
    XSetStatBool(this, STAT_E0, false);
    XSetStatLong(this, STAT_IE0, 0);
    if (ips < 0 || ips >= NpsInUse())
        return Finish(PARSET_BAD_SET);
    Revalidate();
    int code = 0;
    // Outputs of lists that could not be read keep their previous value, and the first positive
    // code wins, as in SetParams.
    for (int i = 0; i < kParSetLists; ++i) {
        double v = 0.0;
        const int r = GetParam(ips, i, &v);
        if (r == 0)
            XSetOutDouble(this, static_cast<XSHORT>(OUT_Y0 + i), v);
        else if (r > 0 && code == 0)
            code = r;
    }
    return Finish(code);
}

void SGSLP::BuildLists(ParSetList* pLists, int nLists, int nSetForSingle) const
{
    const XLONG fconn = XStatLong(this, STAT_FCONN), fsngl = XStatLong(this, STAT_FSNGL);
    const int nps = NpsInUse();
    // Lists that are not connected keep their place with bConnected false, so the position in the
    // array stays the list number. A name is filled in only where its lookup code is 0.
    for (int i = 0; i < nLists; ++i) {
        ParSetList& l = pLists[i];
        l.bConnected = (fconn & (1 << i)) != 0;
        l.bSingle = (fsngl & (1 << i)) != 0;
        if (!l.bConnected)
            continue;
        const XCHAR* pszList = XInText(this, static_cast<XSHORT>(IN_SC0 + i));
        for (int k = 0; k < nps; ++k) {
            std::u16string block, pin;
            l.aLookup[k] = GetBlockParNames(pszList, l.bSingle, l.bSingle ? nSetForSingle : k, block, pin);
            if (l.aLookup[k] == 0)
                l.aName[k] = block + u":" + pin;
        }
    }
}

int SGSLP::LoadParams(int ips)
{
    if (ips < 0 || ips >= NpsInUse())
        return Finish(PARSET_BAD_SET);
    Revalidate();
    std::string data;
    bool bTooBig = false;
    if (!ReadWhole(m_sPath, data, &bTooBig))
        return Finish(bTooBig ? PARSET_FORMAT : PARSET_NO_FILE);
    ParSetList lists[kParSetLists];
    // One past the last connected list; gaps below it are included.
    const int nLists = IconnInUse() + 1;
    BuildLists(lists, nLists, ips);
    ParSetReader file(data.data(), data.size());
    BlockPins pins(this);
    const int code = ParSetLoad(file, lists, nLists, ips, pins);
    if (code == PARSET_NO_COLUMN)
        SGSLP_TRACE(kTraceFile, u"sgslp:LoadParams(): ips=%i not found in the file!\n", ips);
    return Finish(code);
}

int SGSLP::SaveParams(int ips)
{
    if (ips < 0 || ips >= NpsInUse())
        return Finish(PARSET_BAD_SET);
    // Checked before anything is read or written, so a refused name leaves the disk untouched.
    if (m_sPath[0] == 0)
        return Finish(PARSET_NO_CREATE);
    Revalidate();
    // The present file becomes the backup (replaced in one step); without a present file the
    // backup stays as it is.
    std::string old;
    bool bTooBig = false, bHaveBackup = false;
    if (ReadWhole(m_sPath, old, &bTooBig)) {
        // The backup has to be written before the new file is built: if this fails, the save ends
        // with the present file unchanged.
        if (!XReplaceDataFile(m_sBakPath, old.data(), static_cast<XLONG>(old.size()))) {
            SGSLP_TRACE(kTraceFile, u"sgslp:SaveParams(): Unexpected Error = %i\n", int(PARSET_NO_BACKUP));
            return Finish(PARSET_NO_BACKUP);
        }
        bHaveBackup = true;
    } else if (bTooBig) {
        return Finish(PARSET_FORMAT);
    } else {
        SGSLP_TRACE(kTraceFile, u"sgslp:SaveParams(): Cannot find the original file!\n");
        // Without a present file the old backup serves as the source handed to ParSetSave.
        bHaveBackup = ReadWhole(m_sBakPath, old, &bTooBig);
    }
    ParSetList lists[kParSetLists];
    const int nLists = IconnInUse() + 1;
    BuildLists(lists, nLists, ips);
    ParSetReader backup(bHaveBackup ? old.data() : nullptr, old.size());
    BlockPins pins(this);
    std::string out;
    const int code = ParSetSave(backup, lists, nLists, NpsInUse(), ips, static_cast<int>(XStatLong(this, STAT_IPREC0)),
                                static_cast<int>(XStatLong(this, STAT_ICOLW0)), pins, out);
    // Given back before the file is written, so the tasks that own the pins do not wait for the
    // disk.
    ReleaseLock();
    // A save that stopped keeps the file as it was (the backup holds the same).
    if ((code == 0 || code == PARSET_NAME_DIFFERS || code == PARSET_EOF) &&
        !XReplaceDataFile(m_sPath, out.data(), static_cast<XLONG>(out.size())))
        return Finish(PARSET_NO_CREATE);
    // Warnings leave E0 false.
    const int r = Finish(code);
    if (code == PARSET_NAME_DIFFERS || code == PARSET_EOF)
        XSetStatBool(this, STAT_E0, false);
    return r;
}

XSHORT SGSLP::Start(XBYTE)
{
    XSetStatLong(this, STAT_IFATAL, 0);
    const XLONG ips0 = XInLong(this, IN_IPS0);
    // An ips0 of -1 skips the initial load. A failed load does not fail the start; its code waits
    // in the states until the first Step shows it.
    if (ips0 >= 0 && ips0 < NpsInUse())
        LoadParams(static_cast<int>(ips0));
    return XR_OK;
}

XSHORT SGSLP::Step()
{
    // While this state is nonzero its value is shown as the error and no command runs; the
    // remembered inputs are not updated either.
    if (const XLONG f = XStatLong(this, STAT_IFATAL); f != 0) {
        XSetOutBool(this, OUT_E, true);
        XSetOutLong(this, OUT_IE, f);
        return XR_OK;
    }
    const int ips = static_cast<int>(XInLong(this, IN_IPS));
    struct Cmd {
        XSHORT nIn, nStat;
        int (SGSLP::*pfn)(int);
    };
    // The table order is the order of execution. If SET and SAVE rise in the same step, the pins
    // are written first and the save then reads the new values; the code shown is that of the last
    // command run.
    static constexpr Cmd kCmds[] = {{IN_SET, STAT_SET0, &SGSLP::SetParams},
                                    {IN_GET, STAT_GET0, &SGSLP::GetParams},
                                    {IN_SAVE, STAT_SAVE0, &SGSLP::SaveParams},
                                    {IN_LOAD, STAT_LOAD0, &SGSLP::LoadParams}};
    for (const Cmd& c : kCmds) {
        const bool b = XInBool(this, c.nIn);
        if (b && !XStatBool(this, c.nStat))
            (this->*c.pfn)(ips);
        // Stored whether or not the command ran, so an input held true acts once and has to go
        // false before it can act again.
        XSetStatBool(this, c.nStat, b);
    }
    // Copied every step, so the result of the last command stays visible until another one
    // replaces it.
    XSetOutBool(this, OUT_E, XStatBool(this, STAT_E0));
    XSetOutLong(this, OUT_IE, XStatLong(this, STAT_IE0));
    return XR_OK;
}
