// Signal-quality blocks of the INOUT group: the quality byte of an any-value (low 8 bits of
// its type word, the layout of the OPC quality flags: bits 7-6 quality, 5-2 substatus, 1-0
// limit).
//
// VIN passes a signal on while its quality is acceptable and substitutes another otherwise;
// VOUT stamps a chosen quality on a signal; QFD splits a quality byte into its fields, QFC
// composes one. VIN and VOUT move the 8-byte value field as it stands, without conversion:
// the configuration gives the pins they move between one type. A String on either side is
// never moved (its text is owned by its pin). None of them keeps state between steps.
#pragma once

#include "ExtraLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

namespace quality {
// A pin that takes the type the configuration gives it (no value by default).
constexpr _XAV kNoValue = XAVDef(0);
constexpr _XII kIqfIn = XInPin(u"iqf", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0), 38278);
}  // namespace quality

// VIN: yg := u while u's quality is good (or uncertain with GU), else sv; QG tells which,
// iqf is u's quality byte. yg keeps its type word and quality.
class VIN : public XBlockDef<VIN> {
public:
    static constexpr auto kIn =
        XIns(XInPin(u"u", XIF_SIGNAL, XTM_ALL_BUT_STRING, quality::kNoValue, 37472),
             XInPin(u"sv", XIF_SIGNAL, XTM_ALL_BUT_STRING, quality::kNoValue, 37680),
             XInPin(u"GU", XIF_PARAM, XTM_INTEGER, XAVDefBool(0), 38273));
    static constexpr auto kOut = XOuts(XOutPin(u"yg", quality::kNoValue, 0, 38274),
                                       XOutPin(u"QG", XAVDefBool(0), 0, 38275),
                                       XOutPin(u"iqf", XAVDefLong(0), 0, 38276));
    static constexpr XClassDef kDef = {u"VIN", XLibClsid(0x3D2), 37459, kLibInOut, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u"), IN_SV = XPin(kIn, u"sv"),
                            IN_GU = XPin(kIn, u"GU");
    static constexpr XSHORT OUT_YG = XPin(kOut, u"yg"), OUT_QG = XPin(kOut, u"QG"),
                            OUT_IQF = XPin(kOut, u"iqf");

    XSHORT Step();
};

// VOUT: yq := u with the quality byte iqf (its low 8 bits); yq keeps its type and flags.
class VOUT : public XBlockDef<VOUT> {
public:
    static constexpr auto kIn =
        XIns(XInPin(u"u", XIF_SIGNAL, XTM_ALL_BUT_STRING, quality::kNoValue, 38277),
             quality::kIqfIn);
    static constexpr auto kOut = XOuts(XOutPin(u"yq", quality::kNoValue, 0, 38279));
    static constexpr XClassDef kDef = {u"VOUT", XLibClsid(0x3D3), 37460, kLibInOut, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u"), IN_IQF = XPin(kIn, u"iqf");
    static constexpr XSHORT OUT_YQ = XPin(kOut, u"yq");

    XSHORT Step();
};

// QFD: the fields of the quality byte in the low 8 bits of iqf.
class QFD : public XBlockDef<QFD> {
public:
    static constexpr auto kIn = XIns(XInPin(u"iqf", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0), 38272));
    static constexpr auto kOut = XOuts(XOutPin(u"iq", XAVDefLong(0), 0, 37711),
                                       XOutPin(u"is", XAVDefLong(0), 0, 37712),
                                       XOutPin(u"il", XAVDefLong(0), 0, 37713));
    static constexpr XClassDef kDef = {u"QFD", XLibClsid(0x3D4), 37397, kLibInOut, 0};
    static constexpr XSHORT IN_IQF = XPin(kIn, u"iqf");
    static constexpr XSHORT OUT_IQ = XPin(kOut, u"iq"), OUT_IS = XPin(kOut, u"is"),
                            OUT_IL = XPin(kOut, u"il");

    XSHORT Step();
};

// QFC: the quality byte of the fields iq, is, il (each masked to its width) in the low 8
// bits of iqf; bits 8-31 of the output keep their value.
class QFC : public XBlockDef<QFC> {
public:
    static constexpr auto kIn = XIns(XInPin(u"iq", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0), 37711),
                                     XInPin(u"is", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0), 37712),
                                     XInPin(u"il", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0), 37713));
    static constexpr auto kOut = XOuts(XOutPin(u"iqf", XAVDefLong(0), 0, 38271));
    static constexpr XClassDef kDef = {u"QFC", XLibClsid(0x3D5), 37396, kLibInOut, 0};
    static constexpr XSHORT IN_IQ = XPin(kIn, u"iq"), IN_IS = XPin(kIn, u"is"),
                            IN_IL = XPin(kIn, u"il");
    static constexpr XSHORT OUT_IQF = XPin(kOut, u"iqf");

    XSHORT Step();
};
