// BGain: y = k * u, and a step counter n. The model of a library block class.
//
// What a block class consists of, and nothing more:
//  1. Class constants: registration record, class flags, help id, library name, and one
//     descriptor table per pin kind in pin order (inputs then parameters, outputs, states,
//     arrays) with its count; s_ClassInfo ties them together for XBlockClass.
//  2. Pin index names for the cycle code (IN_U, ...), matching the table order.
//  3. Init, Main, Exit, and OnParamChange when values derive from parameters.
// The factory (NewInstance), registration (RegisterClassW), descriptor access, defaults,
// names, paths, load and save all come from XBlockClass and XBlock.
#pragma once

#include "blocks/XBlockClass.h"

class BGain : public XBlockClass<BGain> {
public:
    // Pin indexes, in table order.
    enum : XSHORT { IN_U = 0, IN_K = 1 };
    enum : XSHORT { OUT_Y = 0 };
    enum : XSHORT { STAT_N = 0 };

    static const _XCR s_BGainRgs;
    static const XWORD s_wBGainFlags;
    static const XLONG s_lBGainHelp;
    static const _XII s_aBGainInInit[];
    static const XSHORT s_nBGainInCount;
    static const _XOI s_aBGainOutInit[];
    static const XSHORT s_nBGainOutCount;
    static const _XSI s_aBGainStatInit[];
    static const XSHORT s_nBGainStatCount;
    static const XBlockClassInfo s_ClassInfo;

    // Refreshes the inputs, takes the gain; unless warm, clears y and n.
    XSHORT Init(XBYTE bWarm) override;
    // y := k * u with the quality of u; n := n + 1.
    XSHORT Main() override;
    XSHORT Exit() override;
    // Takes the gain from parameter k: 0, or -106 when it is not finite.
    XSHORT OnParamChange() override;

    double GetGain() const { return m_dGain; }

private:
    double m_dGain = 1.0;  // derived from k by OnParamChange
};
