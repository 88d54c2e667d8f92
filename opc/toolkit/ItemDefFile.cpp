#include "toolkit/ItemDefFile.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/OSFile.h"
#include "platform/XStrings.h"
#include "toolkit/ValueConvert.h"

namespace {

constexpr size_t kMaxToken = 255;
constexpr size_t kMaxValue = 254;
constexpr size_t kMaxFile = 64u << 20;  // a file of more is refused before it is read

// Results of the line readers.
enum : int {
    RD_OK = 0,
    RD_COMMENT = 1,
    RD_END = 2,      // "end" of a property list
    RD_LOWID = 3,    // a property below id 100
    RD_EOF = -1,
    RD_BADADDR = -2,
    RD_BADLINE = -3,
};

bool IsSep(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::u16string FromAnsi(const std::string& s)
{
    std::u16string r;
    for (char c : s) r.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return r;
}

std::string ToAnsi(const std::u16string& s)
{
    std::vector<char> buf(s.size() * 2 + 2);
    tchar2char(s.c_str(), buf.data(), static_cast<XLONG>(buf.size()));
    return std::string(buf.data());
}

// A number as "%i" reads it: optional sign, then decimal, 0x hexadecimal or 0 octal
// digits. False when no digit comes first; text after the digits is ignored.
bool ReadInt(const std::string& s, int64_t* pv)
{
    size_t i = 0;
    bool bNeg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) bNeg = s[i++] == '-';
    int base = 10;
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i < s.size() && s[i] == '0') {
        base = 8;
    }
    uint64_t u = 0;
    auto res = std::from_chars(s.data() + i, s.data() + s.size(), u, base);
    if (res.ptr == s.data() + i) return false;
    if (res.ec == std::errc::result_out_of_range || u > (uint64_t{1} << 63)) u = uint64_t{1} << 63;
    *pv = bNeg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u > INT64_MAX ? INT64_MAX : u);
    return true;
}

// A number as "%i" reads it into a 32-bit long: out-of-range values saturate, so a non-zero
// number never reads as 0.
bool ReadLong(const std::string& s, int32_t* pv)
{
    int64_t v = 0;
    if (!ReadInt(s, &v)) return false;
    *pv = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    return true;
}

bool ReadReal(const std::string& s, double* pd)
{
    const char* b = s.data();
    if (!s.empty() && s[0] == '+') ++b;
    auto res = std::from_chars(b, s.data() + s.size(), *pd);
    return res.ptr != b && res.ec == std::errc();
}

// The lines of a text, each split into tokens on demand.
class Lines {
public:
    Lines(const char* p, size_t n) : m_p(p), m_n(n) {}

    // The next line without its line end (LF, or CR LF); false at the end of the text.
    // *pbLf tells whether the line ended with LF (not at the end of the text).
    bool Next(std::string* pLine, bool* pbLf)
    {
        if (m_pos >= m_n) return false;
        size_t e = m_pos;
        while (e < m_n && m_p[e] != '\n') ++e;
        *pbLf = e < m_n;
        size_t len = e - m_pos;
        if (*pbLf && len > 0 && m_p[e - 1] == '\r') --len;
        pLine->assign(m_p + m_pos, len);
        m_pos = e + 1;
        return true;
    }

private:
    const char* m_p;
    size_t m_n;
    size_t m_pos = 0;
};

// Reads tokens of one line.
class Tokens {
public:
    explicit Tokens(const std::string& s) : m_s(s) {}
    void SkipBlanks()
    {
        while (m_i < m_s.size() && IsSep(m_s[m_i])) ++m_i;
    }
    bool AtEnd()
    {
        SkipBlanks();
        return m_i >= m_s.size();
    }
    // The next token; false when it is longer than the limit.
    bool Token(std::string* pTok)
    {
        SkipBlanks();
        size_t b = m_i;
        while (m_i < m_s.size() && !IsSep(m_s[m_i])) ++m_i;
        pTok->assign(m_s, b, m_i - b);
        return pTok->size() <= kMaxToken;
    }
    // n bytes as they stand; false when fewer remain.
    bool Bytes(size_t n, std::string* pOut)
    {
        if (m_s.size() - m_i < n) return false;
        pOut->assign(m_s, m_i, n);
        m_i += n;
        return true;
    }
    std::string Rest()
    {
        SkipBlanks();
        return m_s.substr(m_i);
    }

private:
    const std::string& m_s;
    size_t m_i = 0;
};

// A parsed head line and its property lines.
struct Block {
    std::u16string name;
    ItemAddress address;
    VARTYPE vt = VT_EMPTY;
    DWORD dwFlags = 3;
    DWORD dwScanRate = 0;
    std::vector<std::pair<DWORD, VARIANT>> props;  // values owned
    Block() = default;
    Block(Block&& o) noexcept = default;
    ~Block()
    {
        for (auto& p : props) VariantClear(&p.second);
    }
};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

VARTYPE TypeFromToken(const std::string& t)
{
    static const struct {
        const char* name;
        VARTYPE vt;
    } kNames[] = {{"VT_BOOL", VT_BOOL}, {"VT_I2", VT_I2}, {"VT_I4", VT_I4},
                  {"VT_R4", VT_R4},     {"VT_R8", VT_R8}, {"VT_BSTR", VT_BSTR}};
    for (const auto& n : kNames)
        if (t == n.name) return n.vt;
    int64_t v = 0;
    if (!ReadInt(t, &v) || v <= 0 || v > 0xFFFF) return VT_EMPTY;
    return static_cast<VARTYPE>(v);
}

// A head line into b.
int ReadHead(const std::string& line, Block* pb)
{
    Tokens t(line);
    std::string tok;
    if (!t.Token(&tok)) return RD_BADLINE;
    if (tok[0] == ';') return RD_COMMENT;
    if (t.AtEnd()) return RD_EOF;  // a name alone ends the file
    pb->name = FromAnsi(tok);
    std::string hex;
    if (!t.Bytes(ItemAddress::kSize * 2, &hex)) return RD_BADADDR;
    uint8_t bytes[ItemAddress::kSize];
    for (size_t i = 0; i < ItemAddress::kSize; ++i) {
        int h = HexDigit(hex[2 * i]), l = HexDigit(hex[2 * i + 1]);
        if (h < 0 || l < 0) return RD_BADADDR;
        bytes[i] = static_cast<uint8_t>(h * 16 + l);
    }
    pb->address = ItemAddress::FromBytes(bytes);
    if (t.AtEnd()) return RD_BADLINE;
    if (!t.Token(&tok)) return RD_BADLINE;
    pb->vt = TypeFromToken(tok);
    if (pb->vt == VT_EMPTY) return RD_BADLINE;
    if (t.AtEnd()) {
        pb->dwFlags = 3;
        pb->dwScanRate = 0;
        return RD_OK;
    }
    int32_t v = 0;
    if (!t.Token(&tok)) return RD_BADLINE;
    if (!ReadLong(tok, &v) || v == 0) {
        pb->dwFlags = 3;
        pb->dwScanRate = 0;
        return RD_OK;
    }
    pb->dwFlags = static_cast<DWORD>(v);
    pb->dwScanRate = 1000;
    if (t.AtEnd()) return RD_OK;
    if (!t.Token(&tok)) return RD_BADLINE;
    if (ReadLong(tok, &v) && v != 0) pb->dwScanRate = static_cast<DWORD>(v);
    return RD_OK;
}

// A property line: id and value.
int ReadProperty(const std::string& line, bool bLf, DWORD* pId, VARIANT* pv)
{
    Tokens t(line);
    std::string tok;
    if (!t.Token(&tok)) return RD_EOF;
    if (tok.empty()) return RD_EOF;
    if (tok[0] == ';') return RD_COMMENT;
    if (tok == "end") return RD_END;
    int64_t id = 0;
    if (!ReadInt(tok, &id) || id <= 0 || id > 0xFFFFFFFFLL) return RD_EOF;
    if (t.AtEnd()) return RD_BADADDR;
    std::string type;
    if (!t.Token(&type)) return RD_BADADDR;
    if (!bLf) return RD_BADLINE;
    std::string value = t.Rest();
    if (value.size() > kMaxValue) return RD_BADLINE;
    VARTYPE vt = TypeFromToken(type);
    int64_t n = 0;
    double d = 0;
    VariantInit(pv);
    switch (vt) {
    case VT_BOOL:
        pv->vt = VT_I4;
        pv->lVal = (ReadInt(value, &n) && n != 0) || (ReadReal(value, &d) && d != 0) ? 1 : 0;
        break;
    case VT_I2:
        if (!ReadInt(value, &n)) return RD_BADADDR;
        pv->vt = VT_I2;
        pv->iVal = static_cast<SHORT>(n);
        break;
    case VT_I4:
        if (!ReadInt(value, &n)) return RD_BADADDR;
        pv->vt = VT_I4;
        pv->lVal = static_cast<LONG>(n);
        break;
    case VT_R4:
        if (!ReadReal(value, &d)) return RD_BADADDR;
        pv->vt = VT_R4;
        pv->fltVal = static_cast<float>(d);
        break;
    case VT_R8:
        if (!ReadReal(value, &d)) return RD_BADADDR;
        pv->vt = VT_R8;
        pv->dblVal = d;
        break;
    case VT_BSTR: {
        std::u16string s = FromAnsi(value);
        pv->bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        if (pv->bstrVal == nullptr) return RD_BADLINE;
        pv->vt = VT_BSTR;
        break;
    }
    default:
        return RD_BADADDR;
    }
    *pId = static_cast<DWORD>(id);
    return id >= ITEMPROP_FIRST_FREE ? RD_OK : RD_LOWID;
}

// Parses the whole text into blocks; S_OK or the load's error.
HRESULT Parse(const char* pData, size_t nSize, std::vector<Block>* pBlocks)
{
    Lines lines(pData, nSize);
    std::string line;
    bool bLf = false;
    while (lines.Next(&line, &bLf)) {
        Tokens probe(line);
        if (probe.AtEnd()) continue;  // blank lines between blocks
        Block b;
        int r = ReadHead(line, &b);
        if (r == RD_COMMENT) continue;
        if (r == RD_EOF) return S_OK;
        if (r != RD_OK) return E_FAIL;
        for (;;) {
            if (!lines.Next(&line, &bLf)) return OPC_E_INVALIDCONFIGFILE;  // the list never ended
            if (Tokens(line).AtEnd()) continue;
            DWORD id = 0;
            VARIANT v;
            VariantInit(&v);
            r = ReadProperty(line, bLf, &id, &v);
            if (r == RD_COMMENT) continue;
            if (r == RD_END) break;
            if (r != RD_OK && r != RD_LOWID) {
                VariantClear(&v);
                return OPC_E_INVALIDCONFIGFILE;
            }
            b.props.emplace_back(id, v);
        }
        pBlocks->push_back(std::move(b));
    }
    return S_OK;
}

// Adds the blocks to a space; the first failure is returned.
HRESULT Apply(AddressSpace& space, const std::vector<Block>& blocks)
{
    for (const Block& b : blocks) {
        HRESULT hr = space.AddItemDef(b.name.c_str(), b.address, b.vt, b.dwFlags, b.dwScanRate, false);
        if (FAILED(hr)) return hr;
        for (const auto& [id, v] : b.props) {
            hr = space.SetItemPropertyByName(b.name.c_str(), id, &v);
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

}  // namespace

HRESULT LoadItemDefText(AddressSpace& space, const char* pData, size_t nSize)
{
    std::vector<Block> blocks;
    HRESULT hr = Parse(pData, nSize, &blocks);
    if (FAILED(hr)) return hr;
    // Trial run on a scratch space: duplicates and refused properties show there, and the
    // real space is changed only when the whole file is good.
    {
        AddressSpace trial;
        hr = Apply(trial, blocks);
        if (FAILED(hr)) return hr;
    }
    std::lock_guard<std::recursive_mutex> g(space.GetLock());
    space.ClearItemDefs();
    return Apply(space, blocks);
}

HRESULT LoadItemDefFile(AddressSpace& space, LPCWSTR sPath)
{
    if (sPath == nullptr) return E_FAIL;
    std::vector<char> path(std::char_traits<char16_t>::length(sPath) * 3 + 1);
    if (XUtf16ToUtf8(sPath, path.data(), path.size()) < 0) return E_FAIL;
    std::ifstream in(path.data(), std::ios::binary);
    if (!in) return E_FAIL;
    in.seekg(0, std::ios::end);
    std::streamoff nSize = in.tellg();
    if (nSize < 0 || static_cast<uint64_t>(nSize) > kMaxFile) return E_FAIL;
    in.seekg(0);
    std::string text(static_cast<size_t>(nSize), '\0');
    if (nSize > 0 && !in.read(text.data(), nSize)) return E_FAIL;
    return LoadItemDefText(space, text.data(), text.size());
}

namespace {

std::string Fmt(const char* fmt, long long v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string Fixed6(double d)
{
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 6);
    return std::string(buf, res.ptr);
}

// One property line; false for a type the file cannot hold.
bool FormatProperty(DWORD id, const VARIANT& v, std::string* pOut)
{
    std::string s = " " + Fmt("%lld", id);
    switch (v.vt) {
    case VT_I2: s += " VT_I2 " + Fmt("%lld", v.iVal); break;
    case VT_I4: s += " VT_I4 " + Fmt("%lld", v.lVal); break;
    case VT_R4: s += " VT_R4 " + Fixed6(v.fltVal); break;
    case VT_R8: s += " VT_R8 " + Fixed6(v.dblVal); break;
    case VT_BOOL: s += " VT_BOOL " + Fmt("%lld", v.boolVal); break;
    case VT_BSTR: {
        std::string t = ToAnsi(std::u16string(v.bstrVal != nullptr ? v.bstrVal : u"", SysStringLen(v.bstrVal)));
        // A line end inside the text would end the line early.
        for (char& c : t)
            if (c == '\r' || c == '\n') c = '_';
        s += " VT_BSTR " + t;
        break;
    }
    default: return false;
    }
    *pOut += s + "\r\n";
    return true;
}

}  // namespace

HRESULT FormatItemDefText(AddressSpace& space, bool bUsedOnly, std::string* pText)
{
    pText->clear();
    bool bOk = true;
    space.ForEach([&](const ItemDef& d) {
        if (!bOk || (bUsedOnly && (d.dwFlags & ITEMDEF_USED) == 0)) return;
        std::string& s = *pText;
        s += ToAnsi(d.sName) + " ";
        uint8_t bytes[ItemAddress::kSize];
        d.address.ToBytes(bytes);
        char hex[3];
        for (uint8_t b : bytes) {
            std::snprintf(hex, sizeof hex, "%02X", b);
            s += hex;
        }
        switch (d.value.vt) {
        case VT_I2: s += " VT_I2   "; break;
        case VT_I4: s += " VT_I4   "; break;
        case VT_R4: s += " VT_R4   "; break;
        case VT_R8: s += " VT_R8   "; break;
        case VT_BSTR: s += " VT_BSTR "; break;
        case VT_BOOL: s += " VT_BOOL "; break;
        default: s += Fmt(" %lld", d.value.vt); break;
        }
        s += Fmt(" %lld", static_cast<int32_t>(d.dwFlags)) + Fmt(" %lld", static_cast<int32_t>(d.dwScanRate)) + " ;\r\n";
        // A flags word of 0 in the head reads as 3 (readable and writable) with scan rate 0: the
        // flags word (property 5) and the scan rate (property 6) follow as property lines, so
        // that an item without access rights loads without them again.
        if (d.dwFlags == 0) {
            s += " 5 VT_I4 0\r\n";
            if (d.dwScanRate != 0) s += Fmt(" 6 VT_I4 %lld\r\n", static_cast<int32_t>(d.dwScanRate));
        }
        for (const auto& [id, v] : d.properties)
            if (!FormatProperty(id, v, &s)) bOk = false;
        s += "end\r\n";
    });
    return bOk ? S_OK : E_FAIL;
}

HRESULT SaveItemDefFile(AddressSpace& space, LPCWSTR sPath, bool bUsedOnly)
{
    if (sPath == nullptr) return OPC_E_INVALIDCONFIGFILE;
    std::string text;
    HRESULT hr = FormatItemDefText(space, bUsedOnly, &text);
    if (FAILED(hr)) return hr;
    return OSAtomicReplace(sPath, text.data(), static_cast<XLARGE>(text.size())) ? S_OK : OPC_E_INVALIDCONFIGFILE;
}
