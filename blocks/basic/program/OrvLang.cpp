// ORVLANG: the block frame around the machine (entries, registers in the states, pin names)
// and the class group "SPEC" that the library registers it in.
#include "OrvLang.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "blocks/XBlockDefCycle.h"
#include "blocks/XPins.h"
#include "platform/OSSocket.h"
#include "platform/XPrint.h"
#include "platform/XRand.h"
#include "platform/XTimer.h"
#include "streams/GMemStream.h"

// Runs the user program of ORVLANG and keeps its state between calls. A cold Init clears the
// memory and runs the init entry, Step starts or resumes the periodic run, and OnParamChange and
// Exit run their own entries by writing pc first. They all go through RunSelected to Run, which
// loads the registers from the states, executes and stores them back. A pc of -1 halts the
// periodic run. After a sleep that was too long, m_bSleepOver tells the caller so, and m_lEntrySp
// is the stack level Step returns to.
template class XBlockDef<ORVLANG>;

namespace {

// Entry addresses of the program.
constexpr XLONG kEntryMain = 0;
constexpr XLONG kEntryInit = 1;
constexpr XLONG kEntryExit = 2;
constexpr XLONG kEntryParam = 3;

// Failed runs print under kPrintMachine, parameter runs that did not fail under kPrintParam.
constexpr XDWORD kPrintMachine = 0x1000;
constexpr XDWORD kPrintParam = 0x4000;

}  // namespace

ORVLANG::ORVLANG()
{
    std::memset(m_aInNames, 0, sizeof(m_aInNames));
    std::memset(m_aParNames, 0, sizeof(m_aParNames));
    std::memset(m_aOutNames, 0, sizeof(m_aOutNames));
    // Free slots need -1, not 0: the destructor closes every descriptor from 0 up, so a zeroed
    // table would close descriptor 0.
    std::fill(std::begin(m_aKind), std::end(m_aKind), -1);
    std::fill(std::begin(m_aFd), std::end(m_aFd), -1);
}

// The pins may be gone already: only the sockets are closed here (the files close themselves).
ORVLANG::~ORVLANG()
{
    for (int fd : m_aFd)
        if (fd >= 0)
            OSSockClose(fd);
}

// ---- Runs -----------------------------------------------------------------------------------

template <bool Debug>
XSHORT ORVLANG::Run()
{
    // Cleared before the early returns, so that a caller never acts on the flag of a previous run.
    m_bSleepOver = false;
    if (m_pStatVars == nullptr || m_pArrVars == nullptr || m_pInVars == nullptr)
        return XR_ASSERTION;
    OrvVm vm;
    const _XABV* pProg = GetArrAddr(ARR_PROGRAM);
    const _XABV* pStack = GetArrAddr(ARR_STACK);
    const _XABV* pHeap = GetArrAddr(ARR_HEAP);
    vm.pProg = pProg->pData;
    vm.nProg = OrvArrCount(pProg, 4);
    vm.pStack = pStack->pData;
    vm.nStack = OrvArrCount(pStack, kOrvCellSize);
    vm.pHeap = pHeap->pData;
    vm.nHeap = std::max<XLONG>(OrvArrCount(pHeap, kOrvCellSize), 0);
    // The order must match the states pc, sp, lp0, lp1, ep0, ep1, because both loops address them
    // as STAT_PC + i.
    XLONG* aRegs[] = {&vm.pc, &vm.sp, &vm.lp0, &vm.lp1, &vm.ep0, &vm.ep1};
    for (XSHORT i = 0; i < 6; ++i)
        *aRegs[i] = XStatLong(this, static_cast<XSHORT>(STAT_PC + i));
    vm.nLevel = XInLong(this, IN_DEBUG);
    vm.pHost = this;
    vm.dStart = CurrentTime();
    // The full scan is made once and not on every tick; a warm Init asks for it again. When a
    // String cell is found, the run ends before any instruction and the stored registers stay as
    // they were.
    if (!m_bCellsChecked) {
        if (!CellsFreeOfText())
            return XR_NUM_TYPE;
        m_bCellsChecked = true;
    }
    const XLONG pc0 = vm.pc, sp0 = vm.sp;
    const XSHORT r = OrvRun<Debug>(vm);
    m_bSleepOver = vm.bSleepOver;
    // With bKeepRegs the next run starts again from the same pc and sp; the other four registers
    // are stored as the machine left them.
    if (vm.bKeepRegs) {
        vm.pc = pc0;
        vm.sp = sp0;
    }
    for (XSHORT i = 0; i < 6; ++i)
        XSetStatLong(this, static_cast<XSHORT>(STAT_PC + i), *aRegs[i]);
    return r;
}

XSHORT ORVLANG::RunSelected()
{
    return XInLong(this, IN_DEBUG) >= 2 ? InterpretDebug(this) : Interpret(this);
}

// Scans the whole allocation, not just the used length. The type code sits in the bits from 12 up
// of the cell's type word, hence the shift.
bool ORVLANG::CellsFreeOfText() const
{
    for (XSHORT a : {ARR_STACK, ARR_HEAP}) {
        const _XABV* p = GetArrAddr(a);
        if (p->pData == nullptr || p->nElemSize != kOrvCellSize)
            continue;
        for (XLONG off = 0; off + kOrvCellSize <= p->lByteSize; off += kOrvCellSize)
            if ((OrvCell{p->pData + off}.Type() >> 12) == XAV_STRING)
                return false;
    }
    return true;
}

void ORVLANG::ResetArray(XSHORT i) const
{
    _XABV* p = GetArrAddr(i);
    if (p->pData == nullptr || p->lByteSize <= 0)
        return;
    // The texts must be freed before the memset below, which wipes the only pointers the cells
    // hold to them.
    if (XAviType(p->avi) == XAV_ANYVAR && p->nElemSize == kOrvCellSize) {
        for (XLONG off = 0; off + kOrvCellSize <= p->lByteSize; off += kOrvCellSize) {
            _XAV v;
            std::memcpy(&v, p->pData + off, sizeof(v));
            ClearAnyVar(&v);
        }
    }
    std::memset(p->pData, 0, static_cast<size_t>(p->lByteSize));
    p->lTail = 0;
    // For ptype, 32 slots of 4 bytes, this gives lTail 0 and lHead 128.
    p->lHead = p->lByteSize;
}

void ORVLANG::TraceResult(const char16_t* pszFormat, XSHORT nResult) const
{
    if (XPrintEnabled(kPrintMachine) && (GetRTFlags() & XRTF_TRACE) != 0)
        dPrint(kPrintMachine, pszFormat, static_cast<int>(nResult), static_cast<int>(Pc()),
               static_cast<int>(Sp()));
}

void ORVLANG::Trace(int nWhat, XLONG pc, XLONG sp)
{
    static const char16_t* const s_aFormats[] = {
        u"ORVLANG: invalid address (PC=%li, SP=%li)\n",
        u"ORVLANG: stack overflow (PC=%i, SP=%i)\n",
        u"ORVLANG: invalid instruction (PC=%i, SP=%i)\n",
    };
    if (nWhat >= 0 && nWhat < 3 && XPrintEnabled(kPrintMachine) && (GetRTFlags() & XRTF_TRACE) != 0)
        dPrint(kPrintMachine, s_aFormats[nWhat], pc, sp);
}

// Returns the live pin value, not a copy; an index outside 0 to 15 or an unknown kind gives null.
_XAV* ORVLANG::Pin(char cKind, XLONG k)
{
    if (k < 0 || k >= kNames)
        return nullptr;
    const XSHORT i = static_cast<XSHORT>(k);
    switch (cKind) {
    case 'u': return &GetInAddr(static_cast<XSHORT>(IN_U0 + i))->xav;
    case 'p': return &GetInAddr(static_cast<XSHORT>(IN_P0 + i))->xav;
    case 'y': return GetOutAddr(static_cast<XSHORT>(OUT_Y0 + i));
    default: return nullptr;
    }
}

// The machine has checked that the sleep fits into its frame's share; the runtime's stop of
// its tasks ends it at once.
bool ORVLANG::Sleep(XDWORD ms)
{
    // The cast comes before the multiplication to nanoseconds: 5000 ms is 5000000000, which does
    // not fit in 32 bits.
    XAddRunSleep(GetOwnerTask(), static_cast<XLARGE>(ms) * 1000000);
    return XTaskSleep(ms);
}

// ---- Entries --------------------------------------------------------------------------------

XSHORT ORVLANG::Init(XBYTE bWarm)
{
    if (bWarm != 0) {
        m_bCellsChecked = false;  // the arrays come from elsewhere: checked before a run
        return XR_OK;
    }
    CloseAllSlots();  // what a program left open before a cold restart
    for (XSHORT a : {ARR_STACK, ARR_HEAP, ARR_PTYPE, ARR_PH})
        ResetArray(a);
    m_bCellsChecked = true;
    // With sp at 0 the OnParamChange call below returns early, so the parameter entry does not run
    // before the init entry has.
    SetSp(0);
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    XSHORT r = OnParamChange();
    if (r <= -100)
        return r;
    // ResetArray left ptype and ph at 0, but a free slot is shown as -1.
    for (XSHORT i = 0; i < kSlots; ++i)
        SetSlot(i, -1, -1);
    XSetOutLong(this, OUT_IE, 0);
    SetSp(1);
    SetPc(kEntryInit);
    XSRand(0);
    // Has to follow ResetArray, which would zero the marks, and precede the init run, which may
    // already use the stack.
    if (XInLong(this, IN_DEBUG) >= 2) {
        const _XABV* p = GetArrAddr(ARR_STACK);
        const XLONG n = OrvArrCount(p, kOrvCellSize);
        for (XLONG i = 0; i < n; ++i)
            OrvCell{p->pData + i * kOrvCellSize}.SetDouble(kOrvNotInit);
    }
    r = RunSelected();
    // Serves as the fallback level if the first Step resumes an unfinished run instead of starting
    // at the main entry.
    m_lEntrySp = Sp();
    if (r >= -99)
        return r;
    TraceResult(u"ORVLANG: init result (error=%i, pc=%i, sp=%i)\n", r);
    SetPc(-1);
    XSetOutLong(this, OUT_IE, r);
    return r;
}

XSHORT ORVLANG::Step()
{
    // HLD leaves pc and sp alone, so a held program goes on from the same place once released.
    if (Pc() < 0 || XInBool(this, IN_HLD))
        return XR_OK;
    // Any other pc means a run is being resumed, and its starting sp was recorded earlier.
    if (Pc() == kEntryMain)
        m_lEntrySp = Sp();
    const XSHORT r = RunSelected();
    if (m_bSleepOver) {
        // A sleep beyond its frame's share was not slept: the run ends (-102 in iE), the next
        // one starts at the main entry as any run does, and the task's other blocks run on.
        SetPc(kEntryMain);
        SetSp(m_lEntrySp);
        XSetOutLong(this, OUT_IE, r);
        return XR_OK;
    }
    // Only codes of -100 and below halt the block: -99 is shown in iE and the next tick runs on,
    // -100 also sets pc to -1.
    if (r < -99) {
        TraceResult(u"ORVLANG: main failed (error=%i, pc=%i, sp=%i)\n", r);
        SetPc(-1);
    }
    XSetOutLong(this, OUT_IE, r);
    return r;
}

// Runs the parameter entry on top of the stack of a possibly unfinished periodic run, then puts pc
// back so that run can continue. A block already halted at -1 stays halted.
XSHORT ORVLANG::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written marks of the inputs
    if (m_pStatVars == nullptr || Sp() <= 0)
        return XR_FALSE;
    const XLONG pc = Pc(), sp = Sp();
    SetPc(kEntryParam);
    const XSHORT r = RunSelected();
    const XDWORD dwMask = r <= -100 ? kPrintMachine : kPrintParam;
    if (XPrintEnabled(dwMask))
        dPrint(dwMask, u"Parameters recalculation result: %i\n", static_cast<int>(r));
    SetPc(pc);
    if (m_bSleepOver) {
        SetSp(sp);  // a sleep beyond its frame's share: shown, the block and its task go on
        XSetOutLong(this, OUT_IE, r);
        return XR_OK;
    }
    // Stricter than Step: any negative result halts the block, even -1.
    if (r < 0) {
        XSetOutLong(this, OUT_IE, r);
        SetPc(-1);
    }
    return r;
}

XSHORT ORVLANG::Exit()
{
    if (m_pStatVars == nullptr)
        return XR_OK;
    SetPc(kEntryExit);
    const XSHORT r = RunSelected();
    // Closed after the exit entry, which may still use the open handles.
    CloseAllSlots();
    for (XSHORT i = 0; i < kSlots; ++i)
        SetSlot(i, -1, -1);
    return r;
}

// ---- Pin names and the stream form ----------------------------------------------------------

const XCHAR* ORVLANG::GetInName(XSHORT i)
{
    // An empty user name falls through to the built-in one. The row is counted from the first pin
    // of its kind, so pin IN_U0 + 4 reads m_aInNames[4].
    if (i >= IN_U0 && i < IN_U0 + kNames && m_aInNames[i - IN_U0][0] != 0)
        return m_aInNames[i - IN_U0];
    if (i >= IN_P0 && i < IN_P0 + kNames && m_aParNames[i - IN_P0][0] != 0)
        return m_aParNames[i - IN_P0];
    return XBlock::GetInName(i);
}

const XCHAR* ORVLANG::GetOutName(XSHORT i)
{
    if (i >= OUT_Y0 && i < OUT_Y0 + kNames && m_aOutNames[i - OUT_Y0][0] != 0)
        return m_aOutNames[i - OUT_Y0];
    return XBlock::GetOutName(i);
}

XLONG ORVLANG::XSave(GMemStream* pStream)
{
    XLONG n = XBlock::XSave(pStream);
    if (n < 0)
        return n;
    // XLoad reads the 48 names back in this same order, inputs, parameters, outputs, so the two
    // loops must change together.
    for (auto* pTable : {m_aInNames, m_aParNames, m_aOutNames})
        for (XSHORT i = 0; i < kNames; ++i)
            n += pStream->WriteShortStaticString(pTable[i]);
    return pStream->Return(n);
}

XLONG ORVLANG::XLoad(GMemStream* pStream)
{
    XLONG n = XBlock::XLoad(pStream);
    if (n < 0)
        return n;
    // The limit is kNameLoad, not the buffer size, so a longer saved name comes back shortened.
    for (auto* pTable : {m_aInNames, m_aParNames, m_aOutNames})
        for (XSHORT i = 0; i < kNames; ++i)
            n += pStream->ReadShortStaticString(pTable[i], kNameLoad);
    return pStream->Return(n);
}

// ---- Registration ---------------------------------------------------------------------------

XBOOL RegisterSpecClasses(GRegistry* pRegistry) { return XClassList<ORVLANG>::Register(pRegistry); }
