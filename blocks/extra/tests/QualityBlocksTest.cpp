// Signal-quality blocks: quality byte tables, the value field moved as it stands, masking.
#include "ExtraHarness.h"

using namespace extratest;

namespace {

// Builds a value of the given type that carries exactly the quality q. The quality is set again
// after the conversion, so the result does not depend on what XDouble2AnyVar does to those bits.
_XAV Val(XSHORT type, XBYTE q, double v)
{
    _XAV a = XAVDef(static_cast<XWORD>(XAviOfType(type) | q));
    XDouble2AnyVar(&a, v);
    XAVSetQuality(&a, q);
    return a;
}

}  // namespace

TEST(QualityBlocks, VinAcceptsByQualityAndGu)
{
    struct Case {
        XBYTE q;
        int gu;
        bool accepted;
    } cases[] = {
        {0xC0, 0, true},  {0xC0, 1, true},  {0xD6, 0, true},   // good, any substatus and limit
        {0x40, 0, false}, {0x40, 1, true},  {0x5B, 1, true},   // uncertain: only with GU
        {0x80, 0, false}, {0x80, 1, false},                    // bits 7-6 = 2: never
        {0x00, 1, false}, {0x1C, 1, false},                    // bad
    };
    // A new block for each row, so no output or state carries over from the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q);
        ExtraRig r(u"VIN");
        *r.In(u"u") = Val(XAV_DOUBLE, c.q, 1.5);
        *r.In(u"sv") = Val(XAV_DOUBLE, 0xC0, -7.0);
        r.Set(u"GU", c.gu);
        *r.Out(u"yg") = Val(XAV_DOUBLE, 0x1C, 0.0);
        ASSERT_EQ(r->Init(0), XR_OK);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(r.D(u"yg"), c.accepted ? 1.5 : -7.0);
        // yg starts with 0x1C, which in each row differs from the quality of the input that is
        // taken (u when accepted, otherwise sv with 0xC0). A block that copied the whole value
        // instead of its field would fail here.
        EXPECT_EQ(r.Out(u"yg")->avi, XAviOfType(XAV_DOUBLE) | 0x1C);  // type and quality kept
        EXPECT_EQ(XPinBool(r.Out(u"QG")), c.accepted);
        // iqf reports the quality of u even when u is rejected and yg shows sv.
        EXPECT_EQ(r.L(u"iqf"), c.q);
    }
}

TEST(QualityBlocks, VinAndVoutMoveTheValueFieldWithoutConversion)
{
    ExtraRig r(u"VIN");
    *r.In(u"u") = Val(XAV_LONG, 0xC0, 123456);
    *r.Out(u"yg") = XAVDef(XAviOfType(XAV_DOUBLE));
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XAVGetLong(r.Out(u"yg")), 123456);  // the bits of the Long, not a converted Double
    EXPECT_EQ(XAVType(r.Out(u"yg")), XAV_DOUBLE);

    // A String output is never overwritten by a value field (its text belongs to it).
    ExtraRig s(u"VOUT");
    *s.In(u"u") = Val(XAV_DOUBLE, 0xC0, 2.0);
    *s.Out(u"yq") = XAVDef(XAviOfType(XAV_STRING));
    AssignAnyVarString(s.Out(u"yq"), u"text");
    // Guards the check below: it means something only if the output still holds a String when Main
    // runs.
    ASSERT_EQ(XAVType(s.Out(u"yq")), XAV_STRING);
    ASSERT_EQ(s->Main(), XR_OK);
    EXPECT_EQ(std::u16string(XAVGetString(s.Out(u"yq"))), u"text");
    ClearAnyVar(s.Out(u"yq"));
}

TEST(QualityBlocks, VoutStampsTheLowByteOfIqf)
{
    struct Case {
        XLONG iqf;
        XBYTE q;
    } cases[] = {{0xC0, 0xC0}, {0x40, 0x40}, {0x1C0, 0xC0}, {-1, 0xFF}, {0x12345600, 0x00}};
    // Only bits 7-0 count: 0x1C0 gives 0xC0, -1 has all bits set and gives 0xFF, 0x12345600 gives
    // 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iqf);
        ExtraRig r(u"VOUT");
        *r.In(u"u") = Val(XAV_DOUBLE, 0x00, 4.25);
        r.Set(u"iqf", c.iqf);
        *r.Out(u"yq") = XAVDef(static_cast<XWORD>(XAviOfType(XAV_DOUBLE) | XAVI_WRITTEN | 0x1C));
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(r.D(u"yq"), 4.25);
        // The input has quality 0x00 and the output started with 0x1C, so the new quality can only
        // come from iqf; the type and XAVI_WRITTEN must survive the stamp.
        EXPECT_EQ(r.Out(u"yq")->avi, XAviOfType(XAV_DOUBLE) | XAVI_WRITTEN | c.q);
    }
}

// The byte holds iq in bits 7-6, is in bits 5-2 and il in bits 1-0: 0xD6 = 11 0101 10 gives 3, 5,
// 2.
TEST(QualityBlocks, QfdAndQfcAreInverse)
{
    struct Case {
        XLONG iqf;
        XLONG iq, is, il;
    } cases[] = {
        {0xD6, 3, 5, 2}, {0xC0, 3, 0, 0}, {0x40, 1, 0, 0}, {0x1C, 0, 7, 0},
        {0x00, 0, 0, 0}, {0xFF, 3, 15, 3},
        {-1, 3, 15, 3},       // a negative value: its low bits
        {0x1D6, 3, 5, 2},     // bits above the byte are ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iqf);
        ExtraRig d(u"QFD");
        d.Set(u"iqf", c.iqf);
        ASSERT_EQ(d->Main(), XR_OK);
        EXPECT_EQ(d.L(u"iq"), c.iq);
        EXPECT_EQ(d.L(u"is"), c.is);
        EXPECT_EQ(d.L(u"il"), c.il);

        // QFC is fed from the table, not from QFD's outputs, so matching errors in the two blocks
        // cannot cancel out.
        ExtraRig k(u"QFC");
        k.Set(u"iq", c.iq);
        k.Set(u"is", c.is);
        k.Set(u"il", c.il);
        ASSERT_EQ(k->Main(), XR_OK);
        EXPECT_EQ(k.L(u"iqf"), c.iqf & 0xFF);
    }
}

TEST(QualityBlocks, QfcMasksFieldsAndKeepsHighBits)
{
    ExtraRig k(u"QFC");
    k.Set(u"iq", 7);   // uses 3
    k.Set(u"is", 21);  // uses 5
    k.Set(u"il", 6);   // uses 2
    // QFC merges into the old output value, so the upper 24 bits are preset to show that they
    // stay; the low byte becomes 3 * 64 + 5 * 4 + 2 = 0xD6.
    XSetPinLong(k.Out(u"iqf"), 0x12345600);
    ASSERT_EQ(k->Main(), XR_OK);
    EXPECT_EQ(k.L(u"iqf"), 0x123456D6);
}

TEST(QualityBlocks, StringSourceFailsTheInputRefresh)
{
    ExtraRig r(u"VIN");
    *r.Source(0) = XAVDef(XAviOfType(XAV_STRING) | XAVQ_GOOD);
    AssignAnyVarString(r.Source(0), u"x");
    r.Connect(u"u", 0);
    // Preset to true, so that a Main which cleared QG despite the input error would be noticed.
    XSetPinBool(r.Out(u"QG"), true);
    EXPECT_EQ(r->Init(0), XR_INPUT_ERROR);
    EXPECT_EQ(r->Main(), XR_INPUT_ERROR);
    EXPECT_TRUE(XPinBool(r.Out(u"QG")));  // outputs keep their values
    ClearAnyVar(r.Source(0));
}
