// BGain: y = k * u, and a step counter n. The model of a library block class.
//
// What a block class consists of, and nothing more (see blocks/XBlockClass.h):
//  1. One constexpr descriptor table per pin kind in pin order (inputs then parameters,
//     outputs, states, arrays) and the class constants (kDef).
//  2. Pin indexes for the cycle code, looked up by name in the tables (XPin).
//  3. Step, and Start, OnParamChange and Exit where the class does more than the skeleton.
// The factory (NewInstance), registration (RegisterClassW), descriptor access, defaults,
// names, paths, load, save, the input update before Step and the Init skeleton all come from
// XBlockDef and XBlock.
#pragma once

#include "blocks/XBlockClass.h"

class BGain : public XBlockDef<BGain> {
public:
    static constexpr auto kIn = XIns(
        _XII{u"u", -1, {XIF_SIGNAL, XTM_NUMERIC, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDefDouble(0.0))}},
        _XII{u"k", -1,
             {XIF_WATCHED_PARAM, XTM_NUMERIC, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDefDouble(1.0))}});
    static constexpr auto kOut =
        XOuts(_XOI{u"y", -1, {0, 0, -XPIN_MAX, XPIN_MAX, XAVDefDouble(0.0)}});
    static constexpr auto kStat =
        XOuts(_XSI{u"n", -1, {0, 0, -XPIN_MAX, XPIN_MAX, XAVDefLong(0)}});
    // {34E2CF01-9D41-4E6B-A7C2-5B13E8F06D27}
    static constexpr XClassDef kDef = {
        u"GAIN",
        _XCLSID{0x34E2CF01, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}},
        41001, u"MATH", 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u"), IN_K = XPin(kIn, u"k");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_N = XPin(kStat, u"n");

    // After the input update and the gain: unless warm, clears y and n.
    XSHORT Start(XBYTE bWarm);
    // y := k * u with the quality of u; n := n + 1.
    XSHORT Step();
    // Takes the gain from parameter k: 0, or -106 when it is not finite.
    XSHORT OnParamChange() override;

    double GetGain() const { return m_dGain; }

private:
    double m_dGain = 1.0;  // derived from k by OnParamChange
};
