// libFuzzer target over what clients send the item model: symbol paths, identifiers and the
// stream forms of lists, groups and block workspaces, against a demo configuration.
//
// Input: one byte that picks the target, then its data.
//   0: a UTF-16 symbol path (big-endian pairs). A path that resolves must name its item again
//      through the path FindItemName makes for it.
//   1: identifiers in their wire form, resolved, named and read.
//   2: a names-and-identifiers list (flags from the next byte), converted both ways.
//   3: a block workspace, a search result list and group values read from the same bytes.
// Any crash, leak, sanitizer report or disagreement is a finding.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ConfigBuilder.h"
#include "blocks/XPins.h"
#include "executive/XCore.h"
#include "platform/XPrint.h"
#include "items/DBlockWS.h"
#include "items/DBrowser.h"
#include "items/DFoundSymbols.h"
#include "items/DGroup.h"
#include "items/DNamesAndIDs.h"
#include "startup/XStartup.h"
#include "streams/GMemStream.h"
#include "platform/XStrings.h"

namespace {

void Check(bool b)
{
    if (!b)
        std::abort();
}

bool StartCore()
{
    Check(InitCore(0) != 0);
    Check(orvcfg::LoadDemoLib() >= 0);
    SetPrintFlags(0);  // refusals are expected here: no message per rejected input
    XExecutive* ex = orvcfg::BuildDemoExec();
    Check(ex != nullptr);
    LockExecs();
    g_pActExec = ex;
    UnlockExecs();
    return true;
}

void Fill(GMemStream* s, const uint8_t* p, size_t n)
{
    if (n > 4000)
        n = 4000;
    if (n > 0)
        s->Write(p, static_cast<XLONG>(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bUp = StartCore();
    (void)s_bUp;
    if (size == 0)
        return 0;
    DBrowser b(256);
    const uint8_t sel = data[0] % 4;
    ++data;
    --size;
    if (sel == 0) {
        std::u16string path;
        for (size_t i = 0; i + 1 < size && path.size() < 600; i += 2)
            path.push_back(static_cast<char16_t>((data[i] << 8) | data[i + 1]));
        DItemID id;
        void* obj = nullptr;
        const XSHORT r = b.FindExactSymbol(path.c_str(), &id, &obj);
        if (r < 0)
            return 0;
        XCHAR* name = nullptr;
        if (b.FindItemName(&id, &name) >= 0 && name != nullptr) {
            DItemID again;
            Check(b.FindExactSymbol(name, &again, &obj) == r);
            Check(again.IsEqual(id));
        }
        deletestr(name);
        _XAV v{};
        b.GetValue(&id, &v, nullptr, 1);
        ClearAnyVar(&v);
        return 0;
    }
    GMemStream s(nullptr, 4096);
    Fill(&s, data, size);
    if (sel == 1) {
        for (int i = 0; i < 8 && s.GetUsedStreamSpace() > 0; ++i) {
            DItemID id;
            if (id.DLoad(&s) < 0)
                break;
            DItemPtrs ptrs;
            b.FindItemPtrs(&id, &ptrs);
            XCHAR* name = nullptr;
            b.FindItemName(&id, &name);
            deletestr(name);
            _XAV v{};
            b.GetValue(&id, &v, nullptr, 1);
            ClearAnyVar(&v);
            DNamesAndIDs l(&b);
            XSHORT pos = 0;
            l.BrowseItem(&id, &pos, 8);
        }
        return 0;
    }
    if (sel == 2) {
        DNamesAndIDs l(&b);
        XBYTE flags = 3;
        s.Read(&flags, 1);
        if (l.DLoad(&s, static_cast<XWORD>(flags & 3), 1) >= 0) {
            l.ConvertNamesToIDs();
            l.ConvertIDsToNames();
            DGroup g(&b, 1, l.GetSymbolCount());
            g.AddAllItems(&l);
            g.ReadOrWriteValues(0);
            g.RemoveBadItems();
        }
        return 0;
    }
    DBlockWS ws(0);
    ws.DLoad(&s);
    s.Reset();
    Fill(&s, data, size);
    DFoundSymbols f;
    f.XLoad(&s);
    s.Reset();
    Fill(&s, data, size);
    DGroup g(&b, 1, 4);
    g.DLoadValues(&s);
    return 0;
}
