// Conformance of every class ExtraLib_T registers: the rows of its classes, as their pin
// tables list them, for the library conformance suite.
#include <cstdlib>
#include <string>

#include "ExtraHarness.h"
#include "LibConformance.h"
#include "executive/XCore.h"

namespace {

// Blocks that keep files (parameter sets, external programs) make them in a data directory of
// this run, never in the working directory.
class DataDirEnvironment : public ::testing::Environment {
public:
    // GoogleTest calls this once, after main starts the run and before the first test. It creates
    // the directory, remembers its narrow path for TearDown, then publishes the path through
    // g_sDataPath, so the path is in place before a test body can create a block.
    void SetUp() override
    {
        // A writable array, not a pointer to a literal, because mkdtemp overwrites the six
        // trailing X characters in place with a unique suffix. The template must end in those six
        // characters or the call fails.
        char tmpl[] = "/tmp/extralib-data-XXXXXX";
        // On failure the assertion returns from SetUp at once, so m_dir stays empty and
        // g_sDataPath keeps its old content. GoogleTest then skips the tests, since a global
        // set-up ended with a fatal failure.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // Copied because tmpl is a local array that is gone once SetUp returns, while TearDown
        // still needs the name.
        m_dir = tmpl;
        // The bound is <= so that the terminating null is copied too; reading m_dir[m_dir.size()]
        // is defined and yields '\0'. The path has 25 characters, so i runs from 0 to 25 and 26
        // elements of g_sDataPath are written. Each char is widened on its own, which keeps the
        // text intact because the path is plain ASCII.
        for (size_t i = 0; i <= m_dir.size(); ++i)
            g_sDataPath[i] = static_cast<XCHAR>(m_dir[i]);
    }
    // Called once after the last test has finished. The path is withdrawn before the directory
    // goes, so g_sDataPath does not name a directory that has already been deleted.
    void TearDown() override
    {
        // A null in the first element is enough to make the path read as empty; the characters
        // behind it stay in the array.
        g_sDataPath[0] = 0;
        // Removes the whole tree, whatever files the blocks left in it, so their names need not be
        // known here. The path goes to the shell unquoted, which relies on the template holding no
        // spaces or shell characters. The exit status is dropped: a directory that cannot be
        // removed does not fail the run.
        std::system(("rm -rf " + m_dir).c_str());
    }

private:
    // Narrow copy of the directory's path, written by SetUp and read by TearDown. It is kept apart
    // from g_sDataPath because the shell command needs char text and the global is cleared first.
    std::string m_dir;
};
// The variable exists for its initializer: it registers the environment during static
// initialization, ahead of RUN_ALL_TESTS, which is when GoogleTest requires it. GoogleTest takes
// ownership of the object and deletes it, so it must not be deleted through this pointer.
const auto* const s_pDataDir = ::testing::AddGlobalTestEnvironment(new DataDirEnvironment);

using libtest::ClassRow;

// Builds one pin entry from a bare name: D0(y) gives "y 0000 0D". The # operator takes the
// argument as spelled, so the name has to match the pin table letter for letter, case included.
// Entries are joined with "; " by whoever uses them, and their order in a row is the order of the
// pins. This form, like L0 and B0, serves both the output and the state column.
#define D0(n) #n " 0000 0D"
// As D0 but with the L suffix, which the input entries pair with the word int: L0(iq) gives "iq
// 0000 0L".
#define L0(n) #n " 0000 0L"
// The B counterpart: B0(SAT) gives "SAT 0000 0B". Choosing between L0 and B0 must follow the pin
// table and not the name; PIDMA, for one, lists icstrck with B0.
#define B0(n) #n " 0000 0B"
// Input form of D0. Input entries carry a type word before the default, which the output and state
// entries leave out: SIG(u) gives "u 0300 num 0D".
#define SIG(n) #n " 0300 num 0D"
// Input form of B0. The type word is int here as well, so just the suffix of the default tells a
// BIT input from an L one: BIT(RUN) gives "RUN 0300 int 0B".
#define BIT(n) #n " 0300 int 0B"
// Numbered pins: the channels of the raw-value output blocks, the condition words and state
// indicators of EATMT.
#define VAL(n) "val" #n " 0300 2FFE type0"
// Output partner of VAL, with the same number: RAW(3) gives "raw3 0000 type0". OUTRSTD has a
// single, unnumbered channel, so its row spells both pins out by hand.
#define RAW(n) "raw" #n " 0000 type0"
// Through SIXTEEN this gives c0 to c15. These inputs default to 0L, not to the 0B of BIT, so BIT
// cannot stand in for them.
#define CW(n) "c" #n " 0300 int 0L"
// Through SIXTEEN this gives q0 to q15, one for each number that CW covers.
#define QW(n) "q" #n " 0000 0L"
// Applies an entry macro, passed by name, to four numbers. The name m stays unexpanded as an
// argument because no parenthesis follows it; it is called when the result is scanned again.
// FOUR(RAW, 0, 1, 2, 3) gives raw0 to raw3. The numbers must be plain literals, as they end up as
// text: 4+1 would not become 5. The separator stands between entries but not at the end, so groups
// can be chained without an empty entry.
#define FOUR(m, a, b, c, d) m(a) "; " m(b) "; " m(c) "; " m(d)
// Numbers 0 to 7. A block that counts from 1 cannot use it, which is why EPC calls FOUR twice,
// with 1 to 4 and 5 to 8.
#define EIGHT(m) FOUR(m, 0, 1, 2, 3) "; " FOUR(m, 4, 5, 6, 7)
// Numbers 0 to 15, for pins that count from zero; SIXTEEN1 is the variant that counts from one.
// Mixing the two up shifts each name by one: the list would start at u0 where the table has u1.
#define SIXTEEN(m) EIGHT(m) "; " FOUR(m, 8, 9, 10, 11) "; " FOUR(m, 12, 13, 14, 15)
// Numbered form of SIG: UW(3) gives "u3 0300 num 0D". SGSLP and RDC number these inputs from 0,
// the state-space models from 1.
#define UW(n) "u" #n " 0300 num 0D"
// Numbered form of D0, the output side of UW: YW(3) gives "y3 0000 0D".
#define YW(n) "y" #n " 0000 0D"
// The string inputs sc0 to sc15 that close the input column of SGSLP. Their default is a null
// string, not an empty one, and the text keeps the two apart: compare cmd with nullS and fname
// with a quoted value.
#define SC(n) "sc" #n " 0C00 str nullS"
// The reference inputs uVec1 to uVec8 of EPC, with a null reference as default.
#define UVEC(n) "uVec" #n " 0200 ref nullR"
// Output partner of UVEC. The type word ref is left out, as in the other output entries.
#define YVEC(n) "yVec" #n " 0000 nullR"
// The arrays out1 to out8 of EPC, for the last column of its row. No bracketed list follows,
// unlike arrays such as sr of PSMPC, whose initial values are part of the text.
#define OUTARR(n) "out" #n " 0000 8100 8 2048 -1 -1"
// Numbers 1 to 16. It is written out with FOUR because EIGHT has its numbers fixed at 0 to 7.
#define SIXTEEN1(m) FOUR(m, 1, 2, 3, 4) "; " FOUR(m, 5, 6, 7, 8) "; " FOUR(m, 9, 10, 11, 12) "; " FOUR(m, 13, 14, 15, 16)
// Inputs common to CSSM, DSSM, CDELSSM and DDELSSM: R1, HLD, u1 to u16, UD. It ends without a
// separator, so a row that adds pins starts its own text with "; ", as CSSM does before is. UD is
// spelled out because its 1400 differs from the 0300 that BIT writes.
#define SSM_IN BIT(R1) "; " BIT(HLD) "; " SIXTEEN1(UW) "; UD 1400 int 0B"
// Outputs common to the four state-space models: iE, then y1 to y16. Here iE has the E suffix and
// a range, while other rows list an iE as "0004 0L", so the entries are not interchangeable.
#define SSM_OUT "iE 0000 0E [-32768..32767]; " SIXTEEN1(YW)
// States of the two models without del, CSSM and DSSM. The pointers to the vectors come last and
// default to null references.
#define SSM_STAT L0(iErr) "; " L0(inx) "; " L0(imu) "; " L0(ipy) "; " B0(R10) "; px 0000 nullR; pxtmp 0000 nullR; pu 0000 nullR; py 0000 nullR"
// Extra input of CDELSSM and DDELSSM. The upper bound is the largest finite double written to 15
// digits, so in effect the range just rules out negative values. CDELSSM has further inputs behind
// it, whereas DDELSSM ends with it.
#define DEL_IN "del 1400 num 0D [0..1.79769313486232e+308]"
// States of the two models with del. Compared with SSM_STAT it adds idel after ipy and pud after
// pu, and it stops short of py. CDELSSM has pud1 between pud and py, so each of the two rows
// appends py itself; adding it here would put it in the wrong place for CDELSSM.
#define SSM_DEL_STAT L0(iErr) "; " L0(inx) "; " L0(imu) "; " L0(ipy) "; " L0(idel) "; " B0(R10) "; px 0000 nullR; pxtmp 0000 nullR; pu 0000 nullR; pud 0000 nullR"
// Parameters shared by SAI, which ends with them, and S1OF2, which goes on with nd, pdev and mode.
// The pieces are adjacent literals that the compiler joins, so the blank after "num " at the break
// matters: without it the entry would read "num10D".
#define SIGFAULT_LIMITS                                                                       \
    "nb 0400 int 10L; nc 0400 int 10L; nbits 0C00 int 12L; nr 0400 int 10L; prate 0C00 num "   \
    "10D; nv 0400 int 1L; vmin 0C00 num -1D; vmax 0C00 num 1D"
// The D states of one channel of S1OF2. The paste happens first and D0 then sees a finished name:
// with c = 1, cmin##c becomes cmin1 and the entry "cmin1 0000 0D". The argument must be a literal
// digit, since ## does not expand it.
#define CHANNEL_D(c) D0(cmin##c) "; " D0(cmax##c) "; " D0(rmin##c) "; " D0(rmax##c) "; " D0(x##c) "; " D0(gap##c)
// The L and B states of one channel, alternating. They are apart from CHANNEL_D because S1OF2
// lists the D states of both channels, then the shared ones from du to ib, and after those the
// counters and flags. SAI cannot reuse it: its flags are spelled cflag, rflag and vflag.
#define CHANNEL_L(c) L0(ic##c) "; " B0(cflg##c) "; " L0(ir##c) "; " B0(rflg##c) "; " L0(iv##c) "; " B0(vflg##c)
// The PID controllers: their common signal inputs, outputs and the law's states.
#define PID_LOOP SIG(dv) "; " SIG(sp) "; " SIG(pv) "; " SIG(tv) "; " SIG(hv) "; " BIT(MAN)
// Parameters shared by PIDUI and PIDGS. PIDMA has the same four entries written inside its own
// longer text, so a change to these pins has to be made there too.
#define PID_UNIT_LIMITS                                                                        \
    "hilim 0400 num 1D; lolim 0400 num -1D; dz 0400 num 0D; icotype 0404 int 1L [1..4]"
// First outputs of PIDUI, PIDGS and PIDMA. PIDE, PIDAT and SC2FA have no dmv between mv and de, so
// they spell out their three entries.
#define PID_UNIT_OUT D0(mv) "; " D0(dmv) "; " D0(de) "; " B0(SAT)
// States shared by PIDUI and PIDGS. CYCLE0 is left to the rows: PIDUI adds it directly, but PIDGS
// first lists its working parameters k to tt. Line breaks inside a call such as D0( b0) do no
// harm, since stringizing drops blanks around the argument and the entry is still "b0 0000 0D".
#define PID_UNIT_STAT                                                                          \
    D0(fp) "; " D0(fi) "; " D0(fd) "; " D0(asgn) "; " D0(ap) "; " D0(ap0) "; " D0(ai) "; " D0(bi) \
    "; " D0(ci) "; " D0(v0) "; " D0(ui0) "; " D0(ad) "; " D0(bd) "; " D0(cd) "; " D0(u) "; " D0( \
        b0) "; " D0(zw0) "; " D0(zy0) "; " D0(mv0) "; " D0(w0) "; " D0(bim)
// States of PIDAT in table order. The beginning resembles PID_UNIT_STAT but does not match it: the
// second entry is fin, not fi, and ep0 follows ap0. The name fi does occur, much further down,
// ahead of fi1 and fi1e, so the two must not be swapped when lists are compared.
#define PIDAT_STAT                                                                             \
    D0(fp) "; " D0(fin) "; " D0(fd) "; " D0(asgn) "; " D0(ap) "; " D0(ap0) "; " D0(ep0) "; " D0(  \
        ai) "; " D0(bi) "; " D0(ci) "; " D0(v0) "; " D0(ui0) "; " D0(ad) "; " D0(bd) "; " D0(cd)   \
        "; " D0(u) "; " D0(z0) "; " D0(b0) "; " D0(b_) "; " D0(mv0) "; " D0(uR0) "; " D0(uZ)       \
        "; " D0(en0) "; " D0(ef) "; " D0(ef0) "; " D0(x10) "; " D0(x20) "; " D0(tauiw) "; " D0(   \
            aiw) "; " D0(biw) "; " D0(ciw) "; " D0(eniw) "; " D0(ampen) "; " D0(efiw) "; " D0(     \
            efiw0) "; " D0(tiw) "; " D0(tiw0) "; " D0(ampef) "; " D0(ampef0) "; " D0(peref) "; "   \
            D0(peref0) "; " D0(Sampef) "; " D0(Speref) "; " D0(om1) "; " D0(rF1) "; " D0(iF1)      \
        "; " D0(om2) "; " D0(rF2) "; " D0(iF2) "; " D0(om3) "; " D0(rF3) "; " D0(iF3) "; " D0(    \
            omega) "; " D0(realF) "; " D0(imagF) "; " D0(fi) "; " D0(fi1) "; " D0(fi1e) "; " D0(   \
            yR0) "; " D0(tc) "; " D0(amp_R) "; " D0(hys) "; " D0(pvmax) "; " D0(pvmin) "; " D0(   \
            mvmax) "; " D0(mvmin) "; " D0(npp) "; " B0(TUNE0) "; " B0(TBSY0) "; " B0(RELE) "; "    \
            B0(RELE0) "; " L0(ic) "; " L0(iw) "; " L0(ip) "; " L0(ipa) "; " L0(imm) "; " L0(nn)    \
        "; " L0(iphase) "; " B0(OBSERVE) "; " B0(ERESET) "; " B0(ARESET)
// States of SMHCC in table order, which does not group them strictly by kind: MAN0, a B entry,
// stands between the L entries idum and isv_sgn. The names p00 to p23 run row by row, three rows
// of four.
#define SMHCC_STAT \
    D0(tcyc) "; " D0(const_P) "; " D0(const_I) "; " D0(uk_p) "; " D0(uk_m) "; " D0(ukm1_p) "; " \
    D0(ukm1_m) "; " D0(dup) "; " D0(dum) "; " D0(ek) "; " D0(ekm1) "; " D0(ekm2) "; " D0(dek) "; " \
    D0(d2ek) "; " D0(eks) "; " D0(deks) "; " D0(d2eks) "; " D0(sk) "; " D0(skm1) "; " D0(skm2) "; " \
    D0(vk) "; " D0(vkm1) "; " D0(vkm2) "; " D0(vkm3) "; " D0(q0) "; " D0(q1) "; " D0(q2) "; " \
    D0(q3) "; " D0(p00) "; " D0(p01) "; " D0(p02) "; " D0(p03) "; " D0(p10) "; " D0(p11) "; " \
    D0(p12) "; " D0(p13) "; " D0(p20) "; " D0(p21) "; " D0(p22) "; " D0(p23) "; " D0(ap) "; " \
    D0(am) "; " D0(sp0) "; " D0(mve_tmp) "; " D0(af) "; " D0(bf) "; " L0(iper) "; " L0(ism_rgm) "; " \
    L0(idel) "; " L0(idup) "; " L0(idum) "; " B0(MAN0) "; " L0(isv_sgn) "; " B0(CYCLE0)
// States of SMHCCA. The first ten entries, tcyc to ek, are those of SMHCC_STAT; after them the
// lists part, with dek here where SMHCC has ekm1. The list is therefore written in full instead of
// extending the other one.
#define SMHCCA_STAT \
    D0(tcyc) "; " D0(const_P) "; " D0(const_I) "; " D0(uk_p) "; " D0(uk_m) "; " D0(ukm1_p) "; " \
    D0(ukm1_m) "; " D0(dup) "; " D0(dum) "; " D0(ek) "; " D0(dek) "; " D0(d2ek) "; " D0(sks) "; " \
    D0(sk) "; " D0(skm1) "; " D0(skm2) "; " D0(vk) "; " D0(vkm1) "; " D0(wk) "; " D0(wkm1) "; " \
    D0(wkm2) "; " D0(pp11) "; " D0(pp12) "; " D0(p11) "; " D0(pp21) "; " D0(pp22) "; " D0(p21) "; " \
    D0(qq1) "; " D0(qq2) "; " D0(q1) "; " D0(beta0) "; " D0(fsp0) "; " D0(ap) "; " D0(am) "; " \
    D0(sp0) "; " D0(mve_tmp) "; " D0(af) "; " D0(bf) "; " D0(min0) "; " D0(max0) "; " D0(min1) "; " \
    D0(max1) "; " D0(min2) "; " D0(max2) "; " D0(d0) "; " D0(d1) "; " D0(d2) "; " D0(dpv0) "; " \
    D0(dpv1) "; " D0(dpv2) "; " D0(htp2) "; " D0(hpeak2) "; " D0(ctp2) "; " D0(cpeak2) "; " \
    D0(tTc) "; " D0(txi) "; " D0(tom) "; " D0(ttaup) "; " D0(ttaum) "; " D0(ttauf) "; " \
    D0(tgain) "; " L0(iper) "; " L0(ism_rgm) "; " L0(idel) "; " B0(MAN0) "; " L0(isv_sgn) "; " \
    B0(CYCLE0) "; " B0(TUNE0) "; " B0(TBRK0) "; " B0(TAFF0) "; " B0(TUNEF) "; " L0(itpwmc) "; " \
    L0(itime) "; " L0(nn) "; " L0(in) "; " L0(itphase) "; " L0(ipeak) "; " B0(CNTRL) "; " \
    B0(SWON_H) "; " B0(SWON_C) "; " B0(TMODE0) "; " B0(TMODEF) "; " B0(TOK) "; " L0(ips0)
// States of SC2FA: the D entries up to cf5, then flags, then the L entries istate to ips0, then
// flags again. A new flag has to go into the run where the pin table has it. Names such as x10 and
// v10 are plain identifiers, not calls of a numbering macro.
#define SC2FA_STAT \
    D0(x10) "; " D0(x20) "; " D0(z10) "; " D0(z20) "; " D0(z30) "; " D0(om0) "; " D0(som) "; " \
    D0(saw) "; " D0(sxre) "; " D0(sxim) "; " D0(ubias0) "; " D0(uamp0) "; " D0(wb0) "; " \
    D0(wf0) "; " D0(qw0) "; " D0(alfa0) "; " D0(xi0) "; " D0(f0) "; " D0(w1) "; " D0(re1) "; " \
    D0(im1) "; " D0(w2) "; " D0(re2) "; " D0(im2) "; " D0(ma0) "; " D0(ma1) "; " D0(mb0) "; " \
    D0(mb1) "; " D0(mk0) "; " D0(mtau0) "; " D0(mom0) "; " D0(mxi0) "; " D0(mom0hz) "; " \
    D0(momrhz) "; " D0(rd1) "; " D0(rd2) "; " D0(rf11) "; " D0(rf12) "; " D0(rf21) "; " \
    D0(rf22) "; " D0(rg1) "; " D0(rg2) "; " D0(rh1) "; " D0(rh2) "; " D0(rom) "; " \
    D0(omcl1) "; " D0(pcl) "; " D0(omcl2) "; " D0(df11) "; " D0(df12) "; " D0(df21) "; " \
    D0(df22) "; " D0(dg1) "; " D0(dg2) "; " D0(me) "; " D0(uco) "; " D0(tt0) "; " D0(v30) "; " \
    D0(mvtmp) "; " D0(v10) "; " D0(v20) "; " D0(v40) "; " D0(v50) "; " D0(cf1) "; " \
    D0(cf2) "; " D0(cf3) "; " D0(cf4) "; " D0(cf5) "; " B0(ID0) "; " B0(CYCLE0) "; " \
    B0(PHASE0) "; " B0(RUN0) "; " B0(HLD0) "; " B0(BRK0) "; " B0(SETC0) "; " B0(MFR0) "; " \
    L0(istate) "; " L0(inn) "; " L0(iphase) "; " L0(ipoint) "; " L0(istime) "; " L0(istn) "; " \
    L0(ips0) "; " B0(IDRDY) "; " B0(MRDY) "; " B0(CRDY) "; " B0(CRDY0) "; " B0(SCDSGN) "; " \
    B0(CTRL) "; " B0(INTGF0) "; " B0(DISF0)
// States of PIDMA. The first 16 entries, fp to b0, equal those of PID_UNIT_STAT, but b_ and c_
// come before zw0, so the shared macro cannot be used. The trailing underscore is part of the
// name: pk_ is a state, while pk is an output in the same row.
#define PIDMA_STAT \
    D0(fp) "; " D0(fi) "; " D0(fd) "; " D0(asgn) "; " D0(ap) "; " D0(ap0) "; " \
    D0(ai) "; " D0(bi) "; " D0(ci) "; " D0(v0) "; " D0(ui0) "; " D0(ad) "; " \
    D0(bd) "; " D0(cd) "; " D0(u) "; " D0(b0) "; " D0(b_) "; " D0(c_) "; " \
    D0(zw0) "; " D0(zy0) "; " D0(mv0) "; " D0(w0) "; " D0(bim) "; " D0(resv3) "; " \
    D0(resv4) "; " D0(ampny) "; " D0(dgrad) "; " D0(yss) "; " D0(uss) "; " D0(ymax) "; " \
    D0(ymin) "; " D0(q1) "; " D0(q2) "; " D0(p11) "; " D0(p12) "; " D0(p21) "; " \
    D0(p22) "; " D0(ac) "; " D0(bc) "; " D0(m0) "; " D0(m1) "; " D0(m2) "; " \
    D0(h) "; " D0(hm1) "; " D0(t) "; " D0(tm1) "; " D0(hmin) "; " D0(hmax) "; " \
    D0(hmax2) "; " D0(te1) "; " D0(te2) "; " D0(t1) "; " D0(h1) "; " D0(t2) "; " \
    D0(h2) "; " D0(t3) "; " D0(h3) "; " D0(t4) "; " D0(h4) "; " D0(a) "; " \
    D0(tau) "; " D0(k0) "; " D0(mi) "; " D0(si2) "; " D0(si) "; " D0(nsi) "; " \
    D0(pk_) "; " D0(pti_) "; " D0(ptd_) "; " D0(pnd_) "; " D0(pb_) "; " D0(pc_) "; " \
    D0(mvtmp) "; " D0(ks) "; " D0(tis) "; " D0(tds) "; " D0(nds) "; " D0(bs) "; " \
    D0(cs) "; " D0(hfpm1) "; " D0(hfm1) "; " D0(horg) "; " D0(af) "; " D0(tauf) "; " \
    D0(kscale) "; " D0(predv) "; " D0(ampndy) "; " D0(te3) "; " D0(t4p) "; " D0(restt) "; " \
    D0(hdisp) "; " D0(k_hi) "; " D0(k_lo) "; " B0(CYCLE0) "; " B0(PINIT) "; " L0(iphase) "; " \
    L0(ic) "; " L0(ino) "; " L0(terr) "; " L0(imax) "; " L0(imax2) "; " B0(SETT1) "; " \
    B0(SETT2) "; " B0(SETT3) "; " B0(TPCHNG) "; " B0(FREEFL) "; " B0(CFIT) "; " B0(PH2END) "; " \
    B0(TUNE0) "; " B0(TAFF0) "; " B0(TBRK0) "; " B0(NPARS) "; " B0(TMAN) "; " B0(TPARS) "; " \
    B0(PPARS) "; " L0(ittype0) "; " L0(ispeed0) "; " L0(ipid0) "; " L0(idg) "; " L0(ips0) "; " \
    B0(MSETT1) "; " B0(MSETT2) "; " B0(MEXEND) "; " B0(CSTRCK) "; " B0(icstrck) "; " B0(TBSY0)
#define SIX_D(v) "3100 8100 8 48 -1 -1 [" v " " v " " v " " v " " v " " v "]"

// Every class of the library, as its pin tables list it.
const ClassRow kClasses[] = {
    {"OUTRSTD", 0x3C8, 0x0400, 37378, "INOUT", "value 0300 2FFE type0", "raw 0000 type0", ""},
    {"OUTRQUAD", 0x3CB, 0x0400, 37377, "INOUT", FOUR(VAL, 0, 1, 2, 3), FOUR(RAW, 0, 1, 2, 3), ""},
    {"OUTROCT", 0x3CE, 0x0400, 37376, "INOUT", EIGHT(VAL), EIGHT(RAW), ""},
    {"OUTRHEXD", 0x3D1, 0x0400, 37375, "INOUT", SIXTEEN(VAL), SIXTEEN(RAW), ""},
    {"VIN", 0x3D2, 0, 37459, "INOUT", "u 0300 2FFE type0; sv 0300 2FFE type0; GU 0400 int 0B",
     "yg 0000 type0; QG 0000 0B; iqf 0000 0L", ""},
    {"VOUT", 0x3D3, 0, 37460, "INOUT", "u 0300 2FFE type0; iqf 0300 int 0L", "yq 0000 type0", ""},
    {"QFD", 0x3D4, 0, 37397, "INOUT", "iqf 0300 int 0L", L0(iq) "; " L0(is) "; " L0(il), ""},
    {"QFC", 0x3D5, 0, 37396, "INOUT", "iq 0300 int 0L; is 0300 int 0L; il 0300 int 0L", L0(iqf),
     ""},
    {"ASW", 0x447, 0, 37198, "ANALOG",
     SIG(u1) "; " SIG(u2) "; " SIG(u3) "; " SIG(u4) "; iSW 0300 int 0L; delta 0400 num 1e-06D; "
             "p1 0400 num 0D; p2 0400 num 0D; p3 0400 num 0D; p4 0400 num 0D",
     D0(y) "; " L0(oSW),
     D0(xy) "; " D0(xp1) "; " D0(xp2) "; " D0(xp3) "; " D0(xp4) "; " D0(xi1) "; " D0(xi2) "; " D0(
         xi3) "; " D0(xi4)},
    {"AVS", 0x443, 0, 37201, "ANALOG",
     BIT(START) "; " BIT(SET) "; " SIG(am) "; " SIG(dm) "; " SIG(vm) "; " SIG(sm),
     D0(a) "; " D0(v) "; " D0(s) "; " D0(tt) "; " B0(RDY) "; " B0(BSY),
     D0(t1) "; " D0(t2) "; " D0(t3) "; " D0(v1) "; " D0(s1) "; " D0(c2) "; " D0(amx) "; " D0(
         dmx) "; " D0(vmx) "; " D0(smx) "; " L0(is) "; " L0(typtra) "; " B0(RUNLST) "; " B0(SETLST)
         "; " B0(REDY) "; " B0(BUSY)},
    {"KDER", 0x449, 0, 37265, "ANALOG",
     SIG(u) "; norder 0C00 int 3L [2..10]; pbeta 0C00 num 0.1D [0..1.79769313486232e+308]",
     D0(y) "; " D0(dy) "; " D0(d2y) "; " D0(d3y) "; " D0(d4y) "; " D0(d5y),
     D0(xpbeta) "; " L0(xnorder) "; " L0(xparchanged), "A 0000 8100 8 920 -1 -1"},
    {"ZV4IS", 0x44A, 0, 37462, "ANALOG",
     SIG(u) "; omega 0C00 num 1D; xi 0C00 num 0D; ipar 0C04 int 1L [1..2]; istype 0C04 int 2L "
            "[1..10]; p_alpha 0C00 num 0.2D; p_a2 0C00 num 0.5D; p_a3 0C00 num 0.5D",
     D0(y) "; " B0(E),
     D0(aaa1) "; " D0(aaa2) "; " D0(aaa3) "; " D0(aaa4) "; " D0(d2) "; " D0(d3) "; " D0(d4) "; " B0(
         PAR_ERR) "; " L0(n2) "; " L0(n3) "; " L0(n4),
     "B 0600 8100 8 80016 -1 -1"},
    {"S1OF2", 0x43E, 0, 37416, "ANALOG",
     SIG(u1) "; " SIG(u2) "; " SIG(sv) "; " BIT(HF1) "; " BIT(HF2) "; " BIT(R) "; " SIGFAULT_LIMITS
             "; nd 0400 int 5L; pdev 0C00 num 10D; mode 0404 int 1L [1..3]",
     D0(y) "; " B0(E) "; " B0(E1) "; " B0(E2) "; iE1 0004 0L; iE2 0004 0L; " B0(W),
     CHANNEL_D(1) "; " CHANNEL_D(2) "; " D0(du) "; " D0(rate) "; " D0(ngap) "; " D0(q) "; " D0(
         dy) "; " L0(ib) "; " CHANNEL_L(1) "; " CHANNEL_L(2) "; " L0(id) "; " B0(dflg) "; " B0(eflg)},
    {"SAI", 0x43D, 0, 37417, "ANALOG",
     SIG(u) "; " SIG(sv) "; " BIT(HWF) "; " BIT(R) "; " SIGFAULT_LIMITS,
     D0(y) "; " D0(yf) "; " B0(E) "; iE 0004 0L",
     D0(cmin) "; " D0(cmax) "; " D0(rmin) "; " D0(rmax) "; " D0(x) "; " D0(gap) "; " D0(
         du) "; " D0(rate) "; " D0(mingap) "; " D0(qspike) "; " L0(ib) "; " L0(ic) "; " B0(cflag)
         "; " L0(ir) "; " B0(rflag) "; " L0(iv) "; " B0(vflag)},
    {"GRADS", 0x485, 0, 37248, "MATH",
     SIG(f) "; " SIG(x0) "; " BIT(START) "; " BIT(BRK) "; xmin 0400 num 0D; xmax 0400 num 10D; "
            "gamma 0400 num 0.3D; d0 0400 num 0.05D; dmin 0400 num 0.01D; dmax 0400 num 1D; n "
            "0400 int 100L; itermax 0400 int 20L",
     D0(x) "; " D0(xopt) "; " D0(fopt) "; " B0(BSY) "; " L0(iter) "; " B0(E) "; iE 0004 0L",
     D0(xkm1) "; " D0(xk) "; " D0(xkp1) "; " D0(fkm1) "; " D0(fk) "; " D0(dx) "; " D0(
         xoptm) "; " D0(foptm) "; " D0(grad) "; " B0(WAIT) "; " B0(RUN0) "; " B0(BRK0) "; " B0(INIT)
         "; " B0(STEP0) "; " B0(STEP1) "; " B0(STEPk) "; " B0(CYCLE0) "; " L0(k) "; " L0(iterm)},
    {"PIDE", 0x470, 0, 37385, "REG",
     PID_LOOP "; irtype 0C04 int 6L [1..7]; RACT 0C00 int 0B; k 0C02 num 1D; ti 0C03 num 4D; "
              "td 0C00 num 1D; nd 0C00 num 10D; b 0400 num 1D; c 0400 num 0D; tt 0C00 num 1D; "
              "bp 0C00 num 0D; hilim 0400 num 1D; lolim 0400 num -1D",
     D0(mv) "; " D0(de) "; " B0(SAT),
     D0(fp) "; " D0(fi) "; " D0(fd) "; " D0(asgn) "; " D0(ap) "; " D0(ap0) "; " D0(ep0) "; " D0(
         ai) "; " D0(bi) "; " D0(ci) "; " D0(v0) "; " D0(ui0) "; " D0(ad) "; " D0(bd) "; " D0(cd)
         "; " D0(z0) "; " D0(u) "; " D0(b0) "; " B0(EMODE)},
    {"PIDAT", 0x471, 0, 37384, "REG",
     PID_LOOP "; " BIT(TUNE) "; " BIT(TBRK) "; irtype 0C04 int 6L [1..7]; RACT 0C00 int 0B; "
              "k 0C00 num 1D; ti 0C00 num 4D; td 0C00 num 1D; nd 0C00 num 10D; b 0C00 num 1D; "
              "c 0400 num 0D; tt 0C00 num 1D; hilim 0400 num 1D; lolim 0400 num -1D; "
              "iainf 0404 int 1L [1..6]; k0 0400 num 1D; n1 0400 int 20L; mm 0400 int 4L; "
              "amp 0400 num 0.1D; uhys 0400 num 0D; ntime 0400 num 5D; rerrap 0400 num 0.1D; "
              "aerrph 0400 num 10D; maxdev 0400 num 1D",
     D0(mv) "; " D0(de) "; " B0(SAT) "; " B0(TBSY) "; " B0(TE) "; ite 0004 0L; " D0(pk) "; " D0(
         pti) "; " D0(ptd) "; " D0(pnd) "; " D0(pb),
     PIDAT_STAT},
    {"PIDUI", 0x47B, 0, 37389, "REG",
     PID_LOOP "; " BIT(IH) "; " SIG(k) "; " SIG(ti) "; " SIG(td) "; " SIG(nd) "; " SIG(b) "; " SIG(
         c) "; irtype 0404 int 6L [1..7]; RACT 0400 int 0B; tt 0400 num 1D; " PID_UNIT_LIMITS,
     PID_UNIT_OUT, PID_UNIT_STAT "; " B0(CYCLE0)},
    {"PIDGS", 0x47C, 0, 37386, "REG",
     PID_LOOP "; " BIT(IH) "; ip 0300 int 0L [0..5]; " SIG(vp) "; " PID_UNIT_LIMITS
              "; npars 0400 int 6L; GSCF 0400 int 0B; hys 0400 num 0D",
     PID_UNIT_OUT "; " L0(kp),
     PID_UNIT_STAT "; " D0(k) "; " D0(ti) "; " D0(td) "; " D0(nd) "; " D0(b) "; " D0(c) "; " D0(
         tt) "; " B0(CYCLE0) "; " L0(ipar) "; " L0(nopar) "; " L0(irtype) "; " B0(RACT),
     "irtypea 3100 2100 1 6 -1 -1 [6 6 6 6 6 6]; RACTA 3100 1100 1 6 -1 -1 [0 0 0 0 0 0]; "
     "ka " SIX_D("1.0") "; tia " SIX_D("4.0") "; tda " SIX_D("1.0") "; nda " SIX_D("10.0")
     "; ba " SIX_D("1.0") "; ca " SIX_D("0.0") "; tta " SIX_D("1.0")
     "; thrsha 3100 8100 8 48 -1 -1 [0.1 0.2 0.3 0.4 0.5 0]"},
    {"PIDMA", 0x47F, 0, 37387, "REG",
     PID_LOOP "; " BIT(IH) "; " BIT(TUNE) "; " BIT(TBRK) "; " BIT(TAFF)
              "; ips 0304 int 0L; irtype 0C04 int 6L [1..7]; RACT 0C00 int 0B; k 0C00 num 1D; "
              "ti 0C00 num 4D; td 0C00 num 1D; nd 0C00 num 10D; b 0C00 num 1D; c 0C00 num 0D; "
              "tt 0C00 num 1D; hilim 0400 num 1D; lolim 0400 num -1D; dz 0400 num 0D; "
              "icotype 0404 int 1L [1..4]; ittype 0404 int 6L [6..7]; iainf 0404 int 1L [1..2]; "
              "DGC 0400 int 1B; tdg 0400 num 60D; tn 0400 num 5D; amp 0400 num 0.5D; "
              "dy 0400 num 0.1D; ispeed 0404 int 2L [1..3]; ipid 0404 int 1L [1..2]",
     PID_UNIT_OUT "; " B0(TBSY) "; " B0(TE) "; " L0(ite) "; " D0(trem) "; " D0(pk) "; " D0(
         pti) "; " D0(ptd) "; " D0(pnd) "; " D0(pb) "; " D0(pc),
     PIDMA_STAT},
    {"SC2FA", 0x484, 0, 37419, "REG",
     PID_LOOP "; " BIT(ID) "; " BIT(TUNE) "; " BIT(HLD) "; " BIT(BRK) "; " BIT(SETC)
              "; ips 0304 int 0L; " BIT(MFR) "; ubias 0400 num 0D; uamp 0400 num 1D; "
              "wb 0400 num 1D; wf 0400 num 10D; isweep 0404 int 1L [1..2]; "
              "cp 0400 num 0.995D [0.5..1]; iavg 0400 int 10L; alfa 0400 num 2D; "
              "xi 0400 num 0.707D; MANF 0400 int 0B; ph1 0400 num -60D; ph2 0400 num -120D; "
              "stime 0400 num 10D; ralfa 0400 num 4D; rxi 0400 num 0.707D; acl1 0400 num 1D; "
              "xicl1 0400 num 0.707D; INTGF 0400 int 1B; apcl 0400 num 1D; DISF 0400 int 0B; "
              "dom 0400 num 1D; dxi 0400 num 0D; acl2 0400 num 2D; xicl2 0400 num 0.707D; "
              "tt 0400 num 1D; hilim 0400 num 1D; lolim 0400 num -1D; mb1p 0400 num 0D; "
              "mb0p 0400 num 1D; ma1p 0400 num 0.2D; ma0p 0400 num 1D",
     D0(mv) "; " D0(de) "; " B0(SAT) "; " B0(IDBSY) "; " D0(w) "; " D0(xre) "; " D0(xim) "; " D0(
         epv) "; " B0(IDE) "; iIDE 0004 0L; " D0(p1) "; " D0(p2) "; " D0(p3) "; " D0(p4) "; " D0(
         p5) "; " D0(p6),
     SC2FA_STAT},
    {"PSMPC", 0x488, 0x80, 37394, "REG",
     SIG(sp) "; " SIG(pv) "; " SIG(tv) "; " SIG(hv) "; " BIT(MAN)
             "; nc 0C00 int 5L; np1 0C00 int 1L; np2 0C00 int 10L; lambda 0C00 num 0.05D; "
             "umax 0C00 num 1D; umin 0C00 num -1D; imtype 0C04 int 3L [1..3]; "
             "kappa 0C00 num 1D; mu 0C00 num 20D; sigma 0C00 num 10D; nsr 0C00 int 11L",
     D0(mv) "; " D0(dmv) "; " D0(de) "; " B0(SAT) "; " D0(pve) "; iE 0004 0L",
     D0(ukm1) "; " D0(dukm1) "; " D0(mv0) "; " D0(pgain) "; " D0(nlambda) "; " L0(nsr_w) "; " L0(
         nc_w) "; " L0(np1_w) "; " L0(np2_w) "; " L0(iE_tmp),
     "sr 3100 8100 8 8000 -1 -1 [0 0.2642 0.5940 0.8009 0.9084 0.9596 0.9826 0.9927 0.9970 0.9988 "
     "0.9995]; fs 0000 8100 8 8000 -1 -1; Bdu 0600 8100 8 8000 -1 -1; Bu 0600 8100 8 8000 -1 -1"},
    {"SMHCC", 0x489, 0, 37438, "REG",
     SIG(sp) "; " SIG(pv) "; " SIG(hv) "; " BIT(MAN) "; ipwmc 0C00 int 100L; xi 0C00 num 1D; "
             "om 0C00 num 0.01D; taup 0C00 num 700D; taum 0C00 num 400D; beta 0C00 num 0.01D; "
             "hilim_p 0400 num 1D; hilim_m 0400 num 1D; u0_p 0400 num 1D; u0_m 0400 num 1D; "
             "sp_dif 0400 num 10D; tauf 0C00 num 400D",
     D0(mv) "; " D0(mve) "; " D0(de) "; " B0(SAT) "; " L0(isv) "; " D0(t_ukp) "; " D0(t_ukm)
         "; " D0(t_sk) "; " D0(t_pv) "; " D0(t_dpv) "; " D0(t_d2pv),
     SMHCC_STAT},
    {"SMHCCA", 0x48A, 0, 37439, "REG",
     SIG(sp) "; " SIG(pv) "; " SIG(hv) "; " BIT(MAN) "; " BIT(TMODE) "; " BIT(TUNE) "; " BIT(
         TBRK) "; " BIT(TAFF) "; ips 0304 int 0L; ipwmc 0C00 int 100L; "
               "xi 0C00 num 1D [0.5..8]; om 0C00 num 0.01D [0..1.79769313486232e+308]; "
               "taup 0C00 num 700D; taum 0C00 num 400D; beta 0C00 num 0.01D; "
               "hilim_p 0400 num 1D [0..1]; hilim_m 0400 num 1D [0..1]; u0_p 0400 num 1D; "
               "u0_m 0400 num 1D; sp_dif 0400 num 10D; tauf 0C00 num 400D; "
               "itm 0404 int 1L [1..2]; ut_p 0400 num 1D [0..1]; ut_m 0400 num 1D [0..1]",
     D0(mv) "; " D0(mve) "; " D0(de) "; " B0(SAT) "; " L0(isv) "; " D0(t_ukp) "; " D0(t_ukm)
         "; " D0(t_sk) "; " D0(t_pv) "; " D0(t_dpv) "; " D0(t_d2pv) "; " B0(TBSY) "; " B0(TE)
         "; ite 0004 0L; " D0(p1) "; " D0(p2) "; " D0(p3) "; " D0(p4) "; " D0(p5) "; " D0(p6),
     SMHCCA_STAT},
    {"I3PM", 0x48B, 0, 37249, "REG",
     SIG(u) "; " SIG(y) "; " SIG(u0) "; " SIG(y0) "; " BIT(RUN) "; " BIT(CLR)
            "; ips 0304 int 0L; tident 0C00 num 100D; irtype 0404 int 6L [1..7]; "
            "ispeed 0404 int 2L [1..3]",
     D0(p1) "; " D0(p2) "; " D0(p3) "; " D0(p4) "; " D0(p5) "; " D0(p6) "; " D0(p7) "; " D0(
         p8) "; " B0(BSY) "; " B0(RDY) "; " B0(E) "; iE 0004 0L",
     D0(mu0) "; " D0(mu1) "; " D0(mu2) "; " D0(my0) "; " D0(my1) "; " D0(my2) "; " D0(mp0) "; " D0(
         mp1) "; " D0(mp2) "; " D0(fu0) "; " D0(fu1) "; " D0(fu2) "; " D0(fy0) "; " D0(fy1) "; " D0(
         fy2) "; " D0(u0w) "; " D0(y0w) "; " D0(r1) "; " D0(r2) "; " D0(r3) "; " D0(r4) "; " D0(
         t) "; " D0(taua) "; " D0(kapa) "; " D0(mi) "; " D0(si2) "; " D0(si) "; " D0(kp) "; " D0(
         dtime) "; " D0(tau) "; " D0(kc) "; " D0(ti) "; " D0(td) "; " D0(nd) "; " D0(b) "; " D0(
         c) "; " L0(icycle) "; " L0(nident) "; " L0(ips0) "; " B0(ID0) "; " B0(CLR0) "; " B0(
         INIT) "; " B0(IDENT) "; " B0(MBUILD) "; " B0(MRDY) "; " B0(MRDY0)},
    {"EATMT", 0x4A9, 0x0180, 37230, "LOGIC",
     BIT(R1) "; ns0 0300 int 0L; " BIT(SET) "; " BIT(HLD) "; " SIXTEEN(CW) "; morestps 0400 int 0B; ntr 0400 int 4L [0..1024]",
     SIXTEEN(QW) "; " L0(ksa)
     "; " D0(tstep) "; " B0(TOUT),
     D0(tk) "; " L0(kstate) "; " B0(SET0) "; " L0(is),
     "STT 3100 3100 2 6144 -1 -1 [0 0 1; 1 1 2; 2 2 3; 3 3 0]; "
     "touts 3100 8100 8 2048 -1 -1 [1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16]"},
    {"CSSM", 0x66B, 0, 37218, "MODEL",
     SSM_IN "; is 1400 int 2L [0..4]; eps 1400 num 1e-15D [0..1]", SSM_OUT, SSM_STAT,
     "Ac 7000 8100 8 8192 -1 -1 [-0.36 -1.24 -0.18; 1 0 0; 0 1 0]; Bc 7000 8100 8 4096 -1 -1 "
     "[0.5; 0; 0]; Cc 7000 8100 8 4096 -1 -1 [0.12 0.48 0.36]; Dc 7000 8100 8 2048 -1 -1 [0]; "
     "x0 7000 8100 8 256 -1 -1 [0; 0; 0]; Ad 4000 8100 8 8192 -1 -1; Bd 4000 8100 8 4096 -1 -1; "
     "Ptmp 4000 8100 8 8192 -1 -1; Qtmp 4000 8100 8 8192 -1 -1; Rtmp 4000 8100 8 8192 -1 -1; "
     "s 4000 8100 8 544 -1 -1"},
    {"DSSM", 0x66D, 0, 37228, "MODEL", SSM_IN, SSM_OUT, SSM_STAT,
     "Ad 7000 8100 8 8192 -1 -1 [0.235700090 -0.904208075 -0.120785644; 0.671031354 0.477271377 "
     "-0.072129196; 0.400717757 0.815289746 0.974161395]; Bd 7000 8100 8 4096 -1 -1 "
     "[0.335515677; 0.200358878; 0.071773902]; Cd 7000 8100 8 4096 -1 -1 [0.12 0.48 0.36]; "
     "Dd 7000 8100 8 2048 -1 -1 [0]; x0 7000 8100 8 256 -1 -1 [0; 0; 0]; s 4000 8100 8 544 -1 -1"},
    {"CDELSSM", 0x66C, 0, 37210, "MODEL",
     SSM_IN "; " DEL_IN "; is 1400 int 2L [0..4]; eps 1400 num 1e-15D [0..1]", SSM_OUT,
     SSM_DEL_STAT "; pud1 0000 nullR; py 0000 nullR",
     "Ac 7000 8100 8 8192 -1 -1 [-0.36 -1.24 -0.18; 1 0 0; 0 1 0]; Bc 7000 8100 8 4096 -1 -1 "
     "[0.5; 0; 0]; Cc 7000 8100 8 4096 -1 -1 [0.12 0.48 0.36]; Dc 7000 8100 8 2048 -1 -1 [0]; "
     "x0 7000 8100 8 256 -1 -1 [0; 0; 0]; Ad 4000 8100 8 8192 -1 -1; Bd1 4000 8100 8 4096 -1 -1; "
     "Bd2 4000 8100 8 4096 -1 -1; Ptmp 4000 8100 8 8192 -1 -1; Qtmp 4000 8100 8 8192 -1 -1; "
     "Rtmp 4000 8100 8 8192 -1 -1; Stmp 4000 8100 8 8192 -1 -1; s 4000 8100 8 544 -1 -1; "
     "B 0600 8100 8 128000 -1 -1"},
    {"DDELSSM", 0x66E, 0, 37222, "MODEL", SSM_IN "; " DEL_IN, SSM_OUT,
     SSM_DEL_STAT "; py 0000 nullR",
     "Ad 7000 8100 8 8192 -1 -1 [0.235700090 -0.904208075 -0.120785644; 0.671031354 0.477271377 "
     "-0.072129196; 0.400717757 0.815289746 0.974161395]; Bd 7000 8100 8 4096 -1 -1 "
     "[0.335515677; 0.200358878; 0.071773902]; Cd 7000 8100 8 4096 -1 -1 [0.12 0.48 0.36]; "
     "Dd 7000 8100 8 2048 -1 -1 [0]; x0 7000 8100 8 256 -1 -1 [0; 0; 0]; s 4000 8100 8 544 -1 -1; "
     "B 0600 8100 8 128000 -1 -1"},
    {"SGSLP", 0x643, 0, 37433, "PARAM",
     SIXTEEN(UW) "; ips 0300 int 0L; " BIT(SET) "; " BIT(GET) "; " BIT(SAVE) "; " BIT(LOAD)
     "; nps 0C00 int 1L [1..16]; ips0 1400 int 0L [-1..15]; iprec 0C00 int 12L [2..15]; "
     "icolw 0C00 int 0L [0..22]; fname 0C00 str \"status\"S; broot 0C00 str \".\"S; " SIXTEEN(SC),
     SIXTEEN(YW) "; " B0(E) "; iE 0004 0L",
     L0(ifatal) "; " L0(fconn) "; " L0(fsngl) "; " L0(nps0) "; " L0(iprec0) "; " L0(icolw0) "; " L0(
         iconn) "; " B0(SET0) "; " B0(GET0) "; " B0(SAVE0) "; " B0(LOAD0) "; " B0(E0) "; " L0(iE0)},
    {"RDC", 0x541, 0, 37399, "SPEC",
     BIT(HLD) "; " SIXTEEN(UW) "; target 1400 str nullS; rport 1400 int 1288W; lport 1400 int 1288W; "
              "id 1400 int 1L [1..32767]; period 0400 num 0D",
     "iE 0004 0L; " D0(fresh) "; " SIXTEEN(YW),
     D0(ltime) "; " D0(lrun) "; " L0(ip) "; " L0(iblk) "; " L0(invoke)},
    {"EPC", 0x544, 0, 37233, "SPEC",
     FOUR(UVEC, 1, 2, 3, 4) "; " FOUR(UVEC, 5, 6, 7, 8) "; " BIT(EXEC) "; " BIT(RESET) "; " BIT(DSI) "; " BIT(DSO)
     "; cmd 0400 str nullS; ifns 1400 str \"epc_uVec1;epc_uVec2\"S; ofns 1400 str \"epc_yVec1;epc_yVec2\"S; "
     "sl 0408 0010 85L [0..255]; ifm 0400 int 10000L; format 0404 int 1L [1..3]",
     FOUR(YVEC, 1, 2, 3, 4) "; " FOUR(YVEC, 5, 6, 7, 8) "; " B0(DONE) "; " B0(BUSY) "; " B0(ERR)
     "; errID 0000 0E [-32768..32767]; " L0(res) "; " L0(icnt) "; " L0(ocnt),
     L0(state) "; " L0(ifiles) "; " L0(ofiles) "; " L0(samples),
     FOUR(OUTARR, 1, 2, 3, 4) "; " FOUR(OUTARR, 5, 6, 7, 8)},
    {"CVM", 0x542, 0, 37219, "SPEC",
     SIG(u) "; " SIG(v) "; " BIT(RUN) "; lavg 0400 num 10D; lcut 0400 num 0.5D; n 0400 int 5L",
     D0(cv) "; " D0(avg) "; " B0(RDY),
     D0(sumu) "; " D0(sumx) "; " D0(sums2) "; " D0(ravg) "; " L0(im) "; " L0(in) "; " L0(
         ii) "; " L0(m) "; " L0(mi) "; " B0(RUN0) "; " B0(INIT)},
};

}  // namespace

// Hands the library's name, the function that loads it and the table to the conformance suite. It
// can stand outside the unnamed namespace because kClasses is still visible in this source file.
// The table is the suite's source of expected values, so a change to a pin in the library needs
// the same change in its row.
ORV_LIB_CONFORMANCE(ExtraLib, &extratest::LoadExtraLib, kClasses);
