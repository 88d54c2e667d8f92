// RDFT: running discrete Fourier transform of its input at up to 16 frequencies (a base
// frequency with its harmonics, or with the list freq2): amplitude, phase and real and
// imaginary parts per frequency in arrays that four reference outputs point at, and the
// total harmonic distortion in percent.
//
// Each frequency's window is a whole number of its periods that fits in K - 1 samples of the
// ring B of K elements (the sample leaving a window is read after the new one is pushed).
#pragma once

#include "blocks/XBlockClass.h"

class RDFT : public XBlockClass<RDFT> {
public:
    enum : XSHORT { IN_U, IN_HLD, IN_FREQ, IN_NPER, IN_NHARM, IN_IFRUNIT, IN_IPHUNIT };
    enum : XSHORT { OUT_AMP, OUT_THD, OUT_AAMP, OUT_APHI, OUT_ARE, OUT_AIM, OUT_E, OUT_IE };
    enum : XSHORT { STAT_ISTATE, STAT_TICK, STAT_NX, STAT_MX };
    enum : XSHORT { ARR_FREQ2, ARR_AAMP, ARR_APHI, ARR_ARE, ARR_AIM, ARR_PARX, ARR_B };
    XBLOCK_CLASS(RDFT, In, Out, Stat, Arr);

    // Frequencies, windows and rotations into parX, nx and mx; an invalid base frequency
    // sets istate -1, E and iE -106 and gives -1. -114 without a period, -209 or -213 for
    // arrays the analysis cannot use.
    XSHORT OnParamChange() override;
    // Points the reference outputs at their arrays; unless warm, empties the ring, zeroes the
    // result arrays and waits for samples.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;

private:
    // 0 when every array has the element type and size the analysis reads and writes; -209
    // for another element type or size, -213 for no data or too little room.
    XSHORT CheckArrays();
    // Marks an invalid base frequency.
    void Fail();
};
