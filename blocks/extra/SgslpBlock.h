// SGSLP, the parameter-set block (parameter group): up to 16 lists sc0..sc15 name pins of
// other blocks ("block:pin" items separated by "," or ";", one per set, or one item for every
// set), and the block sets (SET: u_i into the pins of set ips), gets (GET: the pins into y_i),
// saves (SAVE: every set into its parameter-set file) and loads (LOAD: set ips from the file)
// them on rising edges. Each pin is read and written under the lock of the task that owns it
// (1000 ms), one lock held at a time and none between commands.
//
// The file is named by fname, a relative name of plain components under the runtime's data
// directory (".ovs" added when it has no extension), resolved there without following links;
// any other name, and a name of the runtime's own files, is refused (SAVE 3, LOAD 2)
// (common/XDataPath.h). A save first copies the file to its backup (the extension's first letter replaced by
// "~" + the extension: status.~ovs), then replaces the file in one step; a save that stops on
// an error leaves the file as it was. Items are looked up in the block's own executive.
#pragma once

#include <array>

#include "ExtraLib.h"
#include "ParSetFile.h"
#include "blocks/XBlockClass.h"
#include "common/XArrPins.h"
#include "common/XLibPins.h"
#include "items/DBrowser.h"

class OSMutex;

namespace sgslppins {

constexpr const XCHAR* kUNames[16] = {u"u0", u"u1", u"u2",  u"u3",  u"u4",  u"u5",  u"u6",  u"u7",
                                      u"u8", u"u9", u"u10", u"u11", u"u12", u"u13", u"u14", u"u15"};
constexpr const XCHAR* kYNames[16] = {u"y0", u"y1", u"y2",  u"y3",  u"y4",  u"y5",  u"y6",  u"y7",
                                      u"y8", u"y9", u"y10", u"y11", u"y12", u"y13", u"y14", u"y15"};
constexpr const XCHAR* kScNames[16] = {u"sc0", u"sc1", u"sc2",  u"sc3",  u"sc4",  u"sc5",  u"sc6",  u"sc7",
                                       u"sc8", u"sc9", u"sc10", u"sc11", u"sc12", u"sc13", u"sc14", u"sc15"};

constexpr auto Ins()
{
    std::array<_XII, 43> r{};
    for (size_t i = 0; i < 16; ++i)
        r[i] = XInPin(kUNames[i], XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37472);
    r[16] = XInPin(u"ips", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0), 38237);
    r[17] = XInPin(u"SET", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 38238);
    r[18] = XInPin(u"GET", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 38239);
    r[19] = XInPin(u"SAVE", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 38240);
    r[20] = XInPin(u"LOAD", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 38241);
    r[21] = XInPinR(u"nps", XIF_WATCHED_PARAM, XTM_INTEGER, 1, 16, XAVDefLong(1), 38242);
    r[22] = XInPinR(u"ips0", XIF_INIT_ONLY | XIF_PARAM, XTM_INTEGER, -1, 15, XAVDefLong(0), 38243);
    r[23] = XInPinR(u"iprec", XIF_WATCHED_PARAM, XTM_INTEGER, 2, 15, XAVDefLong(12), 38244);
    r[24] = XInPinR(u"icolw", XIF_WATCHED_PARAM, XTM_INTEGER, 0, 22, XAVDefLong(0), 38245);
    r[25] = XInPin(u"fname", XIF_WATCHED_PARAM, XTM_STRING, XAVDefText(u"status"), 37834);
    r[26] = XInPin(u"broot", XIF_WATCHED_PARAM, XTM_STRING, XAVDefText(u"."), 38246);
    for (size_t i = 0; i < 16; ++i)
        r[27 + i] = XInPin(kScNames[i], XIF_WATCHED_PARAM, XTM_STRING, XAVDefText(nullptr),
                           static_cast<XLONG>(38247 + i));
    return r;
}

constexpr auto Outs()
{
    std::array<_XOI, 18> r{};
    for (size_t i = 0; i < 16; ++i)
        r[i] = XOutPin(kYNames[i], XAVDefDouble(0.0), 0, 37481);
    r[16] = XOutPin(u"E", XAVDefBool(0), 0, 37512);
    r[17] = XOutPin(u"iE", XAVDefLong(0), XIF_ENUM, XEnumHelp(38263, 37089));
    return r;
}

}  // namespace sgslppins

class SGSLP : public XBlockDef<SGSLP> {
public:
    static constexpr auto kIn = sgslppins::Ins();
    static constexpr auto kOut = sgslppins::Outs();
    static constexpr auto kStat = XOuts(
        XOutPin(u"ifatal", XAVDefLong(0)), XOutPin(u"fconn", XAVDefLong(0)), XOutPin(u"fsngl", XAVDefLong(0)),
        XOutPin(u"nps0", XAVDefLong(0)), XOutPin(u"iprec0", XAVDefLong(0)), XOutPin(u"icolw0", XAVDefLong(0)),
        XOutPin(u"iconn", XAVDefLong(0)), XOutPin(u"SET0", XAVDefBool(0)), XOutPin(u"GET0", XAVDefBool(0)),
        XOutPin(u"SAVE0", XAVDefBool(0)), XOutPin(u"LOAD0", XAVDefBool(0)), XOutPin(u"E0", XAVDefBool(0)),
        XOutPin(u"iE0", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"SGSLP", XLibClsid(0x643), 37433, kLibParam, 0};
    static constexpr XSHORT IN_U0 = XPinRun(kIn, u"u", 0, 16), IN_IPS = XPin(kIn, u"ips"),
                            IN_SET = XPin(kIn, u"SET"), IN_GET = XPin(kIn, u"GET"), IN_SAVE = XPin(kIn, u"SAVE"),
                            IN_LOAD = XPin(kIn, u"LOAD"), IN_NPS = XPin(kIn, u"nps"), IN_IPS0 = XPin(kIn, u"ips0"),
                            IN_IPREC = XPin(kIn, u"iprec"), IN_ICOLW = XPin(kIn, u"icolw"),
                            IN_FNAME = XPin(kIn, u"fname"), IN_BROOT = XPin(kIn, u"broot"),
                            IN_SC0 = XPinRun(kIn, u"sc", 0, 16);
    static constexpr XSHORT OUT_Y0 = XPinRun(kOut, u"y", 0, 16), OUT_E = XPin(kOut, u"E"), OUT_IE = XPin(kOut, u"iE");
    static constexpr XSHORT STAT_IFATAL = XPin(kStat, u"ifatal"), STAT_FCONN = XPin(kStat, u"fconn"),
                            STAT_FSNGL = XPin(kStat, u"fsngl"), STAT_NPS0 = XPin(kStat, u"nps0"),
                            STAT_IPREC0 = XPin(kStat, u"iprec0"), STAT_ICOLW0 = XPin(kStat, u"icolw0"),
                            STAT_ICONN = XPin(kStat, u"iconn"), STAT_SET0 = XPin(kStat, u"SET0"),
                            STAT_GET0 = XPin(kStat, u"GET0"), STAT_SAVE0 = XPin(kStat, u"SAVE0"),
                            STAT_LOAD0 = XPin(kStat, u"LOAD0"), STAT_E0 = XPin(kStat, u"E0"),
                            STAT_IE0 = XPin(kStat, u"iE0");

    static constexpr int kPathSize = 256;

    SGSLP();
    ~SGSLP() override;

    // Derives the states, the file paths and the prefix from the parameters and resolves the
    // lists. Always 0.
    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();

    // Item j of a list (every item for a single list) split at its first ":" into block and
    // pin: 0, -1 (no such item), 9 (no ":") or 10 (blanks only).
    static int GetBlockParNames(const XCHAR* pszList, bool bSingle, int j, std::u16string& block,
                                std::u16string& pin);
    // The data file of fname and its backup (".ovs" added without an extension), as names
    // relative to the data directory (XDataFileName): false for a refused name or one that
    // does not fit.
    static bool MakePaths(const XCHAR* pszName, XCHAR* pszPath, XCHAR* pszBakPath);

    // One pin of list i for set ips: 0, -1 (list not connected), a code below -99, or 12, 13,
    // 14, 15 (see ParSetFile.h). The lock taken stays held until the command gives it back.
    int SetParam(int ips, int i, double v);
    int GetParam(int ips, int i, double* pv);
    // The four commands: each returns iE0 and sets E0.
    int SetParams(int ips);
    int GetParams(int ips);
    int SaveParams(int ips);
    int LoadParams(int ips);

    const XCHAR* GetFilePath() const { return m_sPath; }
    const XCHAR* GetBackupPath() const { return m_sBakPath; }
    const XCHAR* GetPrefix() const { return m_sPrefix; }

private:
    void ConnectParams();
    // Looks the lists up again when the block's executive is no longer the one they were
    // resolved in (a configuration resolved before it became the active one).
    void Revalidate();
    void ReleaseLock();
    int Finish(int code);
    int NpsInUse() const;
    int IconnInUse() const;
    void BuildLists(ParSetList* pLists, int nLists, int nSetForSingle) const;

    DBrowser m_Browser;
    OSMutex* m_pLock = nullptr;
    XCHAR m_sPath[kPathSize] = {};
    XCHAR m_sBakPath[kPathSize] = {};
    XCHAR m_sPrefix[kPathSize] = {};
    XCHAR m_sOwnerPath[kPathSize] = {};
    DItemPtrs m_aItemPtrs[kParSetLists][kParSetSets];
    XWORD m_aItemTaskIDs[kParSetLists][kParSetSets] = {};
    XSHORT m_aItemKinds[kParSetLists][kParSetSets] = {};
    XExecutive* m_pConnExec = nullptr;  // the executive the lists were resolved in
};
