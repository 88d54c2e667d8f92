// Table-driven blocks: the piecewise-linear conditioner CNDR (ANALOG), the fuzzy logic
// controller FLCU and the setpoint programmer PRGM (REG).
//
// Their tables are array pins whose contents and geometry come with the configuration,
// which a client can download. Each block checks the element type and the data in Init and
// in every Main, clamps the table dimensions to what the arrays hold, and never reads an
// element outside them: CNDR then holds its output, FLCU skips the rule, PRGM refuses the
// node.
#pragma once

#include "blocks/XBlockClass.h"

// CNDR: y from u through the nodes (up, yp); outside them the end value (SATF) or the
// extended end segment. The segment search starts from the previous step's segment.
class CNDR : public XBlockClass<CNDR> {
public:
    enum : XSHORT { IN_U, IN_N, IN_SATF };
    enum : XSHORT { OUT_Y, OUT_IS };
    enum : XSHORT { STAT_CYCLE0, STAT_ISEC };
    enum : XSHORT { ARR_UP, ARR_YP };
    XBLOCK_CLASS(CNDR, In, Out, Stat, Arr);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// FLCU: a two-input Takagi-Sugeno fuzzy controller: trapezoidal membership functions, rules
// combined with the minimum and a weight, affine rule outputs, weighted average.
class FLCU : public XBlockClass<FLCU> {
public:
    enum : XSHORT { IN_U, IN_V, IN_UMAX, IN_UMIN, IN_NU, IN_VMAX, IN_VMIN, IN_NV, IN_NY, IN_NR };
    enum : XSHORT { OUT_Y, OUT_IR, OUT_WR };
    enum : XSHORT { STAT_YVAL };
    enum : XSHORT { ARR_MFU, ARR_MFV, ARR_STY, ARR_RLS };
    XBLOCK_CLASS(FLCU, In, Out, Stat, Arr);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// PRGM: a setpoint following a piecewise-linear curve in time (node times tm, values y),
// with run, hold, override by a constant and ramp back, continue at a node, and repeat.
class PRGM : public XBlockClass<PRGM> {
public:
    enum : XSHORT { IN_RUN, IN_DEF, IN_SPV, IN_HLD, IN_CON, IN_IND, IN_TRT, IN_RPT, IN_N, IN_TMUNITS };
    enum : XSHORT { OUT_SP, OUT_ISC, OUT_TSC, OUT_TT, OUT_RT, OUT_CNF, OUT_E };
    enum : XSHORT {
        STAT_TSEC, STAT_DSEC, STAT_TSEC0, STAT_YT, STAT_SPVDEF, STAT_TSECDEF, STAT_DSECDEF,
        STAT_SPHLD, STAT_TSECHLD, STAT_TB, STAT_TE, STAT_TMFAC, STAT_TC, STAT_CYCLE0,
        STAT_ISTATE, STAT_ISEC, STAT_ITSEC, STAT_ISECDEF, STAT_TMERR
    };
    enum : XSHORT { ARR_TM, ARR_Y };
    XBLOCK_CLASS(PRGM, In, Out, Stat, Arr);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;

private:
    // Sectors in use: n limited to what both arrays hold (nodes 0 .. n); -1 without data.
    XLONG Sectors();
    double Tm(XLONG k) { return Node(ARR_TM, k); }
    double Yn(XLONG k) { return Node(ARR_Y, k); }
    double Node(XSHORT nArr, XLONG k);
    void Reset();
    // Moves to the sector that holds program time t: false when the curve ended.
    bool SectorChange(double t);
    void Outputs(double sp, bool bCnf);
    XLONG m_lSectors = 0;  // Sectors() of the running step
};
