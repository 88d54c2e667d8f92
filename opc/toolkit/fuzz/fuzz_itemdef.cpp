// Fuzzing of the item-definition file reader: any bytes load or are refused with an error,
// never a crash, a leak or a half-loaded address space.
#include <cstddef>
#include <cstdint>

#include "toolkit/ItemDefFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    AddressSpace space;
    space.AddItemDef(u"before", ItemAddress{}, VT_I4, 3, 1000, false);
    HRESULT hr = LoadItemDefText(space, reinterpret_cast<const char*>(pData), nSize);
    if (FAILED(hr) && space.Count() != 1) __builtin_trap();  // a refused file changes nothing
    if (SUCCEEDED(hr)) {
        // What loaded saves and loads again; from then on the text stays the same (the first
        // save may differ: a missing scan rate reads as 0 and a written 0 reads as 1000).
        std::string text, again, third;
        if (SUCCEEDED(FormatItemDefText(space, false, &text))) {
            AddressSpace second, last;
            if (FAILED(LoadItemDefText(second, text.data(), text.size()))) __builtin_trap();
            if (FAILED(FormatItemDefText(second, false, &again))) __builtin_trap();
            if (FAILED(LoadItemDefText(last, again.data(), again.size()))) __builtin_trap();
            if (FAILED(FormatItemDefText(last, false, &third)) || third != again) __builtin_trap();
        }
    }
    return 0;
}
