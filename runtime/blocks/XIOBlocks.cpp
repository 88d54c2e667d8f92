// The eight built-in I/O blocks and the registration of INSTD and OUTSTD.
#include "blocks/XIOBlocks.h"

namespace {

// Defines the tables that describe the eight I/O classes: shared pin descriptors, then a
// registration record and a class info for each class. The classes of 4, 8 and 16 channels share
// the same 16-entry arrays and differ in the pin count given beside them, while the one-channel
// pair has arrays of its own. Input classes list only outputs and output classes only inputs. The
// count has to equal the channel number N of the class template, whose Init and Main loop over N
// pins.
const XCHAR kInOut[] = u"INOUT";

// Only the first field varies, so these classes are told apart by dwData1 alone and a new class
// needs a value not yet used here.
constexpr _XCLSID SystemClsid(XDWORD dwData1)
{
    return _XCLSID{dwData1, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
}

// Output of an input block: flags 0, types 0, unlimited, type word 0.
constexpr _XOI IOOut(const XCHAR* pszName, XLONG lHelp)
{
    return _XOI{pszName, lHelp, {0, 0, -XPIN_MAX, XPIN_MAX, XAVDef(0)}};
}
// Input of an output block: a signal input of every type but String, not connected.
constexpr _XII IOIn(const XCHAR* pszName, XLONG lHelp)
{
    // XIOOutBlock::Main passes this Cfg to UpdateInput in every cycle, so the flags and types set
    // here govern how the input is refreshed.
    return _XII{pszName, lHelp,
                {XIF_SIGNAL, XTM_ALL_BUT_STRING, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDef(0))}};
}

}  // namespace

const _XOI g_aIOStdOutInit[1] = {IOOut(u"value", 37720)};
// The array position is the channel number: Init puts the address of output i into m_apValues[i],
// and the driver call gets the addresses in that order. Reordering entries would attach names to
// other channels.
const _XOI g_aIONumOutInit[16] = {
    IOOut(u"val0", 37708),
    IOOut(u"val1", 37708),
    IOOut(u"val2", 37708),
    IOOut(u"val3", 37708),
    IOOut(u"val4", 37708),
    IOOut(u"val5", 37708),
    IOOut(u"val6", 37708),
    IOOut(u"val7", 37708),
    IOOut(u"val8", 37708),
    IOOut(u"val9", 37708),
    IOOut(u"val10", 37708),
    IOOut(u"val11", 37708),
    IOOut(u"val12", 37708),
    IOOut(u"val13", 37708),
    IOOut(u"val14", 37708),
    IOOut(u"val15", 37708),
};
const _XII g_aIOStdInInit[1] = {IOIn(u"value", 37721)};
const _XII g_aIONumInInit[16] = {
    IOIn(u"val0", 37709),
    IOIn(u"val1", 37709),
    IOIn(u"val2", 37709),
    IOIn(u"val3", 37709),
    IOIn(u"val4", 37709),
    IOIn(u"val5", 37709),
    IOIn(u"val6", 37709),
    IOIn(u"val7", 37709),
    IOIn(u"val8", 37709),
    IOIn(u"val9", 37709),
    IOIn(u"val10", 37709),
    IOIn(u"val11", 37709),
    IOIn(u"val12", 37709),
    IOIn(u"val13", 37709),
    IOIn(u"val14", 37709),
    IOIn(u"val15", 37709),
};

const _XCR BInStd::s_BInStdRgs = {u"INSTD", SystemClsid(0x34E2C3A6), -1, 0, &NewInstance};
// GetBInStdFlags returns the same XCF_IO_BLOCK, so the two have to change together; this holds for
// the other classes too.
const XBlockClassInfo BInStd::s_ClassInfo = {&s_BInStdRgs, 37258, kInOut, XCF_IO_BLOCK, nullptr, 0,
    g_aIOStdOutInit, 1, nullptr, 0, nullptr, 0};

const _XCR BOutStd::s_BOutStdRgs = {u"OUTSTD", SystemClsid(0x34E2C3A7), -1, 0, &NewInstance};
const XBlockClassInfo BOutStd::s_ClassInfo = {&s_BOutStdRgs, 37379, kInOut, XCF_IO_BLOCK, g_aIOStdInInit, 1,
    nullptr, 0, nullptr, 0, nullptr, 0};

const _XCR BInQuad::s_BInQuadRgs = {u"INQUAD", SystemClsid(0x34E2C3C9), -1, 0, &NewInstance};
// The 4 exposes val0 to val3 of the 16 descriptors; a template N above it would make Init ask for
// outputs the class does not have.
const XBlockClassInfo BInQuad::s_ClassInfo = {&s_BInQuadRgs, 37257, kInOut, XCF_IO_BLOCK, nullptr, 0,
    g_aIONumOutInit, 4, nullptr, 0, nullptr, 0};

const _XCR BOutQuad::s_BOutQuadRgs = {u"OUTQUAD", SystemClsid(0x34E2C3CA), -1, 0, &NewInstance};
const XBlockClassInfo BOutQuad::s_ClassInfo = {&s_BOutQuadRgs, 37374, kInOut, XCF_IO_BLOCK, g_aIONumInInit, 4,
    nullptr, 0, nullptr, 0, nullptr, 0};

const _XCR BInOct::s_BInOctRgs = {u"INOCT", SystemClsid(0x34E2C3CC), -1, 0, &NewInstance};
const XBlockClassInfo BInOct::s_ClassInfo = {&s_BInOctRgs, 37255, kInOut, XCF_IO_BLOCK, nullptr, 0,
    g_aIONumOutInit, 8, nullptr, 0, nullptr, 0};

const _XCR BOutOct::s_BOutOctRgs = {u"OUTOCT", SystemClsid(0x34E2C3CD), -1, 0, &NewInstance};
const XBlockClassInfo BOutOct::s_ClassInfo = {&s_BOutOctRgs, 37372, kInOut, XCF_IO_BLOCK, g_aIONumInInit, 8,
    nullptr, 0, nullptr, 0, nullptr, 0};

const _XCR BInHexD::s_BInHexDRgs = {u"INHEXD", SystemClsid(0x34E2C3CF), -1, 0, &NewInstance};
const XBlockClassInfo BInHexD::s_ClassInfo = {&s_BInHexDRgs, 37254, kInOut, XCF_IO_BLOCK, nullptr, 0,
    g_aIONumOutInit, 16, nullptr, 0, nullptr, 0};

const _XCR BOutHexD::s_BOutHexDRgs = {u"OUTHEXD", SystemClsid(0x34E2C3D0), -1, 0, &NewInstance};
const XBlockClassInfo BOutHexD::s_ClassInfo = {&s_BOutHexDRgs, 37371, kInOut, XCF_IO_BLOCK, g_aIONumInInit, 16,
    nullptr, 0, nullptr, 0, nullptr, 0};

XBOOL InitStdInOut(GRegistry* pRegistry)
{
    // Both results are stored before they are tested, since joining the calls with && would skip
    // OUTSTD once INSTD had failed.
    XSHORT rIn = BInStd::RegisterClassW(pRegistry);
    XSHORT rOut = BOutStd::RegisterClassW(pRegistry);
    return (rIn >= 0 && rOut >= 0) ? 1 : 0;
}

XBOOL ExitStdInOut() { return 1; }
