// BGain: y = k * u, and a step counter n. The model of a library block class.
//
// What a block class consists of, and nothing more:
//  1. Pin index names for the cycle code (IN_U, ...), matching the table order.
//  2. One descriptor table per pin kind in pin order (inputs then parameters, outputs,
//     states, arrays) and one line of class constants (XBLOCK_CLASS / XBLOCK_DEFINE).
//  3. Main, and Init, Exit and OnParamChange where the class does more than the skeleton.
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

    XBLOCK_CLASS(BGain, In, Out, Stat);

    // Refreshes the inputs, takes the gain; unless warm, clears y and n.
    XSHORT Init(XBYTE bWarm) override;
    // y := k * u with the quality of u; n := n + 1.
    XSHORT Main() override;
    // Takes the gain from parameter k: 0, or -106 when it is not finite.
    XSHORT OnParamChange() override;

    double GetGain() const { return m_dGain; }

private:
    double m_dGain = 1.0;  // derived from k by OnParamChange
};
