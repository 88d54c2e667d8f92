// Vector blocks: vectors of doubles passed by reference between the blocks of a task.
//
// A reference pin (type code 13) holds a pointer to another block's array; connected blocks
// share that array. A vector is such an array used as a plain array: lTail 0 and lHead its
// length in bytes (an array whose lTail is not 0 has no length). Every referenced array is
// checked to be a vector of doubles before it is touched (-209 or -213 otherwise).
#pragma once

#include "blocks/XBlockClass.h"

// RTOV: writes u1..un (n at most 8) from element offset on into the vector that uVec
// references, or into its own xVec when uVec holds none, lengthens the vector up to its
// capacity to hold them, and outputs a reference to it on yVec. Elements before 0 or beyond
// the capacity are skipped.
class RTOV : public XBlockClass<RTOV> {
public:
    enum : XSHORT { IN_UVEC = 0, IN_U1, IN_CAPACITY = 9, IN_OFFSET, IN_N };
    enum : XSHORT { OUT_YVEC = 0 };
    enum : XSHORT { ARR_XVEC = 0 };
    XBLOCK_CLASS(RTOV, In, Out, Arr);

    // xVec must be a vector of doubles with room for one; unless warm it is zeroed and given
    // the length one.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// VTOR: y1..yn (n at most 8) := the elements from offset on of the vector that uVec
// references; 0.0 for elements outside its length, or all of them without a vector. The
// outputs after yn keep their values.
class VTOR : public XBlockClass<VTOR> {
public:
    enum : XSHORT { IN_UVEC = 0, IN_N, IN_OFFSET };
    enum : XSHORT { OUT_Y1 = 0 };
    XBLOCK_CLASS(VTOR, In, Out);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// SWVMR: yRef := uRef(iSW) for iSW 0..7, else a null reference.
class SWVMR : public XBlockClass<SWVMR> {
public:
    enum : XSHORT { IN_UREF0 = 0, IN_ISW = 8 };
    enum : XSHORT { OUT_YREF = 0 };
    XBLOCK_CLASS(SWVMR, In, Out);

    XSHORT Main() override;
};
