#include "SiloBlock.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "blocks/XBlockDefCycle.h"
#include "common/XDataPath.h"
#include "executive/XCore.h"
#include "platform/OSFile.h"

template class XBlockDef<SILO>;

namespace {

constexpr XLONG kTextMax = 39;  // bytes of the number's text, read and written
constexpr XLONG kStatusSave = 1, kStatusLoad = 2, kStatusLoadDue = 4;

// errno of the failed call, or EIO when it left none.
XLONG LastError() { return errno != 0 ? errno : EIO; }

}  // namespace

XLONG SILO::Load(const XCHAR* pszName, double* pValue, bool* pbScanned)
{
    std::u16string name;
    if (!XDataFileName(pszName, name))
        return XR_INVALID_PARAM;
    OSFile f;
    errno = 0;
    if (!XOpenDataFile(f, name.c_str(), OS_FILE_READ, OS_OPEN_EXISTING))
        return LastError();
    char text[kTextMax + 1] = {};
    XLONG n = 0;
    errno = 0;
    const bool bRead = f.Read(text, kTextMax, &n);
    const XLONG lErr = LastError();
    f.Close();
    if (!bRead || n <= 0)
        return bRead ? EIO : lErr;
    // One number as "%lg" scans it: leading white space skipped, trailing text ignored.
    const char* p = text;
    const char* end = text + n;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    if (p < end && *p == '+')
        ++p;
    *pbScanned = std::from_chars(p, end, *pValue).ec == std::errc();
    return 0;
}

XLONG SILO::Save(const XCHAR* pszName, double v)
{
    std::u16string name;
    if (!XDataFileName(pszName, name))
        return XR_INVALID_PARAM;
    // "%lg": six significant digits, in the C locale whatever the process's locale.
    char text[kTextMax + 1];
    const auto r = std::to_chars(text, text + kTextMax, v, std::chars_format::general, 6);
    errno = 0;
    if (!XReplaceDataFile(name.c_str(), text, static_cast<XLONG>(r.ptr - text)))
        return LastError();
    return 0;
}

XSHORT SILO::Start(XBYTE bWarm)
{
    if (bWarm == 0) {
        XSetStatLong(this, STAT_STATUS, kStatusLoadDue);
        XSetOutDouble(this, OUT_Y, XInDouble(this, IN_YERR));
    }
    return XR_OK;
}

XSHORT SILO::Step()
{
    const bool bSave = XInBool(this, IN_SAVE), bLoad = XInBool(this, IN_LOAD);
    const XLONG pair = (bSave ? kStatusSave : 0) | (bLoad ? kStatusLoad : 0);
    const XLONG status = XStatLong(this, STAT_STATUS);
    const XCHAR* pszName = XInText(this, IN_FNAME);
    XSetStatLong(this, STAT_STATUS, pair);
    auto fail = [&](XLONG iE) {
        XSetOutBool(this, OUT_E, true);
        XSetOutLong(this, OUT_IE, iE);
    };
    if (pszName == nullptr) {
        fail(0);
        return XR_FALSE;
    }
    const bool bClf = XInBool(this, IN_CLF), bCsf = XInBool(this, IN_CSF);
    if ((status & kStatusLoadDue) || (bLoad && (!(status & kStatusLoad) || bClf))) {
        if (bClf) {
            XSetOutBool(this, OUT_E, false);
            XSetOutLong(this, OUT_IE, 0);
        }
        double v = XInDouble(this, IN_YERR);
        XSetOutDouble(this, OUT_Y, v);
        bool bScanned = false;
        if (const XLONG iE = Load(pszName, &v, &bScanned); iE != 0) {
            fail(iE);
            return XR_OK;
        }
        if (!bScanned) {
            // Reported like a failed read (iE kept): clearing E below when neither SAVE nor
            // LOAD is set would hide it after the load of a cold start.
            XSetOutBool(this, OUT_E, true);
            return XR_OK;
        }
        XSetOutDouble(this, OUT_Y, v);
        XSetOutBool(this, OUT_E, false);
    }
    if (bSave && (!(status & kStatusSave) || bCsf)) {
        if (bCsf) {
            XSetOutBool(this, OUT_E, false);
            XSetOutLong(this, OUT_IE, 0);
        }
        const double u = XInDouble(this, IN_U);
        if (const XLONG iE = Save(pszName, u); iE != 0) {
            fail(iE);
            return XR_OK;
        }
        XSetOutDouble(this, OUT_Y, u);
    }
    if (!bSave && !bLoad) {
        XSetOutBool(this, OUT_E, false);
        XSetOutLong(this, OUT_IE, 0);
    }
    return XR_OK;
}
