#include "gateway/TargetList.h"

namespace {

constexpr size_t kMaxCredential = 31;
constexpr size_t kMaxHost = 127;

// The host part of an element: what follows the first '@', or the whole element.
std::u16string HostPart(const std::u16string& s, bool* pbAt)
{
    size_t nAt = s.find(u'@');
    *pbAt = nAt != std::u16string::npos;
    return *pbAt ? s.substr(nAt + 1) : s;
}

}  // namespace

TargetSpec ParseTargetElement(const std::u16string& sElement)
{
    TargetSpec t;
    bool bAt = false;
    std::u16string sHostPart = HostPart(sElement, &bAt);
    if (bAt) {
        std::u16string sCred = sElement.substr(0, sElement.find(u'@'));
        size_t nColon = sCred.find(u':');
        t.sUser = sCred.substr(0, nColon).substr(0, kMaxCredential);
        if (nColon != std::u16string::npos) t.sPassword = sCred.substr(nColon + 1).substr(0, kMaxCredential);
        // Only an '@' at the very end means shared memory; "u@:5000" still has a host part and
        // becomes TCP to the local host.
        t.bSharedMemory = sHostPart.empty();
    }
    size_t nColon = sHostPart.find(u':');
    t.sHost = sHostPart.substr(0, nColon).substr(0, kMaxHost);
    if (nColon != std::u16string::npos) {
        // A 16-bit number as "%hi" reads it; the port stays the default when there is none.
        std::u16string sPort = sHostPart.substr(nColon + 1);
        size_t i = 0;
        int64_t v = 0;
        const size_t nDigits = ScanCInt(sPort, &i, &v);
        // The cast wraps to 16 bits: 70000 becomes 4464.
        if (nDigits > 0) t.nPort = static_cast<uint16_t>(v);
    }
    if (t.sHost.empty() && !t.bSharedMemory) t.sHost = u"127.0.0.1";
    return t;
}

std::u16string TargetPrefix(const std::u16string& sElement)
{
    if (sElement.empty()) return std::u16string();
    bool bAt = false;
    std::u16string sHost = HostPart(sElement, &bAt);
    if (sHost.empty() && bAt) sHost = u"@";
    // A dot separates the levels of an item name, so none may stay in the host.
    for (char16_t& c : sHost)
        if (c == u'.') c = u'_';
    return u"opc://" + sHost + u"/";
}

size_t ScanCInt(const std::u16string& s, size_t* pPos, int64_t* pValue)
{
    size_t i = *pPos;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
    bool bNeg = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) bNeg = s[i++] == u'-';
    int base = 10;
    size_t nDigits = 0;
    if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        base = 16;
        i += 2;
    } else if (i < s.size() && s[i] == u'0') {
        base = 8;
        ++i;
        // This makes "0" a valid number; "09" reads as 0 and stops at the 9. A bare "0x" has no
        // digit and is refused.
        ++nDigits;  // the leading 0 is a digit of its own
    }
    uint64_t v = 0;
    for (; i < s.size(); ++i, ++nDigits) {
        const char16_t c = s[i];
        const int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                  : c >= u'A' && c <= u'F' ? c - u'A' + 10 : 99;
        if (d >= base) break;
        // Further digits are still consumed, so the position ends after the whole number, while v
        // cannot overflow: one step from below 2^40 stays below 2^45.
        if (v < (uint64_t{1} << 40)) v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    if (nDigits == 0) return 0;
    *pPos = i;
    *pValue = bNeg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return nDigits;
}
