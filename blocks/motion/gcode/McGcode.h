// OM_Gcode: runs an NC program on an axes group.
//
// A rising start (Execute with the block armed) opens the main program MainFile below the data
// directory and from then on, cycle by cycle:
//   read      up to a budget of lines and bytes, while the queue of parsed records (gbuf) is less than
//             half full; every line goes through the interpreter (McNcParse.h), which pushes at
//             most one NcRecord into gbuf and the line's M codes into mbuf;
//   transfer  moves each record whose look-ahead is known (or the last one, once the file has
//             ended) through the transfer step (NcTransferStep) into the queue for the group
//             (ggbuf), with the work offset and the tool length applied and its M-code group
//             moved along into mgbuf;
//   hand-over keeps the group's slots Act, Next and Nn filled with the first three records of
//             ggbuf (command word kind | BufferMode | TransitionMode | PCS | sequence number)
//             and follows the group through the sequence number in cmdAct: every record the
//             group has finished is dropped from ggbuf, and the record that becomes active
//             applies its M codes (spindle, coolant) and shows its line and kind.
// A dwell goes to the group as a hold (kind 7) that the block ends itself once its period has
// passed. The program is done once its files are read, ggbuf is empty and the group no longer
// runs a command of this block. An error of a line (syntax, a subprogram that cannot be opened)
// ends the reading: every line before it still runs, and then the error shows in Error and
// ErrorID. Any other error ends the program at the next cycle and shows at once. Main returns
// 0 for every error of the program's content.
#pragma once

#include <memory>

#include "group/McGroupPins.h"

class NcBlockHost;

class OM_Gcode : public XBlockDef<OM_Gcode> {
public:
    // Elements of the record queues; the tables of offsets hold 50 values each.
    static constexpr XLONG kQueue = 365, kTable = 50;
    // Lines and bytes read at most in one cycle (the line under way is finished, at most two
    // pieces of 255 bytes more); reading goes on in the next cycle.
    static constexpr int kLineBudget = 64;
    static constexpr uint64_t kByteBudget = 8192;

    static constexpr auto kIn = XIns(
        mcpins::kGroupRefIn, mcpins::BoolIn(u"Execute", XIF_SIGNAL), mcpins::BoolIn(u"BlockSkip", XIF_SIGNAL),
        XInPin(u"BaseDir", XIF_PARAM, XTM_STRING, XAVDefText(nullptr)),
        XInPin(u"MainFile", XIF_PARAM, XTM_INTEGER, XAVDefLong(0)),
        XInPinR(u"BufferMode", XIF_PARAM, XTM_INTEGER, 1, 6, XAVDefLong(1)),
        XInPinR(u"TransitionMode", XIF_PARAM, XTM_INTEGER, 0, 15, XAVDefLong(1)),
        mcpins::NumIn(u"TransitionParameter", XIF_PARAM));
    static constexpr auto kOut = XOuts(
        mcpins::kGroupRefOut, mcpins::BoolOut(u"Done"), mcpins::BoolOut(u"CommandAborted"),
        mcpins::BoolOut(u"Busy"), mcpins::BoolOut(u"Active"), mcpins::BoolOut(u"Error"),
        mcpins::ErrorOut(u"ErrorID"), mcpins::BoolOut(u"Cooling"), XOutPin(u"MoveType", XAVDefLong(0)),
        XOutPin(u"ExecutingLine", XAVDefLong(0)), XOutPin(u"SpindleSpeed", XAVDefLong(0)));
    static constexpr auto kStat = XOuts(
        mcpins::DoubleOut(u"x_coord"), mcpins::DoubleOut(u"y_coord"), mcpins::DoubleOut(u"z_coord"),
        mcpins::DoubleOut(u"phi1_coord"), mcpins::DoubleOut(u"phi2_coord"), mcpins::DoubleOut(u"phi3_coord"),
        mcpins::DoubleOut(u"i_coord"), mcpins::DoubleOut(u"j_coord"), mcpins::DoubleOut(u"k_coord"),
        mcpins::DoubleOut(u"spindle_speed"), mcpins::DoubleOut(u"feed_rate"), mcpins::DoubleOut(u"x_coord_l"),
        mcpins::DoubleOut(u"y_coord_l"), mcpins::DoubleOut(u"z_coord_l"), XOutPin(u"move_type", XAVDefLong(0)),
        XOutPin(u"units", XAVDefLong(0)), XOutPin(u"prog_type", XAVDefLong(0)), XOutPin(u"code_row", XAVDefLong(0)),
        XOutPin(u"workOffset", XAVDefLong(0)), mcpins::ErrorOut(u"errCode"), XOutPin(u"prg", XAVDefLong(0)),
        XOutPin(u"init", XAVDefLong(0)), XOutPin(u"move_count", XAVDefLong(0)),
        XOutPin(u"old_free", XAVDefLong(0)), XOutPin(u"done", XAVDefLong(0)), XOutPin(u"dwell", XAVDefLong(0)),
        XOutPin(u"toolOffset", XAVDefLong(0)), XOutPin(u"H_toolOffset", XAVDefLong(0)),
        XOutPin(u"cutterOffset", XAVDefLong(0)), XOutPin(u"D_cutterOffset", XAVDefLong(0)),
        XOutPin(u"T_cutter", XAVDefLong(0)), XOutPin(u"hFile", mcpins::kRefDef));
    static constexpr auto kArr = XArrs(
        XArrPin(u"work_offset", XAF_STORED | XAF_CLIENT_WRITE, XAV_DOUBLE, kTable,
                u"[0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0]", 18),
        XArrPin(u"tool_length_offset", XAF_STORED | XAF_CLIENT_WRITE, XAV_DOUBLE, kTable),
        XArrPin(u"cutter_radius_offset", XAF_STORED | XAF_CLIENT_WRITE, XAV_DOUBLE, kTable),
        XArrPin(u"gbuf", XAF_RING, XAV_DOUBLE, kQueue), XArrPin(u"mbuf", XAF_RING, XAV_DOUBLE, kQueue),
        XArrPin(u"pbuf", XAF_RING, XAV_DOUBLE, kQueue), XArrPin(u"ggbuf", XAF_RING, XAV_DOUBLE, kQueue),
        XArrPin(u"mgbuf", XAF_RING, XAV_DOUBLE, kQueue));
    static constexpr XClassDef kDef = {u"OM_Gcode", XLibClsid(0x5F9), 37413, kLibMcCoord, 0};

    static constexpr XSHORT IN_GROUP = XPin(kIn, u"uAxesGroup"), IN_EXEC = XPin(kIn, u"Execute"),
                            IN_SKIP = XPin(kIn, u"BlockSkip"), IN_BASE_DIR = XPin(kIn, u"BaseDir"),
                            IN_MAIN = XPin(kIn, u"MainFile"), IN_BUF = XPin(kIn, u"BufferMode"),
                            IN_TM = XPin(kIn, u"TransitionMode"), IN_TP = XPin(kIn, u"TransitionParameter");
    static constexpr XSHORT OUT_GROUP = XPin(kOut, u"yAxesGroup"), OUT_DONE = XPin(kOut, u"Done"),
                            OUT_ABORTED = XPin(kOut, u"CommandAborted"), OUT_BUSY = XPin(kOut, u"Busy"),
                            OUT_ACTIVE = XPin(kOut, u"Active"), OUT_ERROR = XPin(kOut, u"Error"),
                            OUT_ERROR_ID = XPin(kOut, u"ErrorID"), OUT_COOLING = XPin(kOut, u"Cooling"),
                            OUT_MOVE_TYPE = XPin(kOut, u"MoveType"), OUT_LINE = XPin(kOut, u"ExecutingLine"),
                            OUT_SPINDLE = XPin(kOut, u"SpindleSpeed");
    static constexpr XSHORT ST_X = XPin(kStat, u"x_coord"), ST_I = XPin(kStat, u"i_coord"),
                            ST_SPINDLE = XPin(kStat, u"spindle_speed"), ST_FEED = XPin(kStat, u"feed_rate"),
                            ST_X_L = XPin(kStat, u"x_coord_l"), ST_MOVE_TYPE = XPin(kStat, u"move_type"),
                            ST_UNITS = XPin(kStat, u"units"), ST_PROG_TYPE = XPin(kStat, u"prog_type"),
                            ST_ROW = XPin(kStat, u"code_row"), ST_WORK = XPin(kStat, u"workOffset"),
                            ST_ERR = XPin(kStat, u"errCode"), ST_PRG = XPin(kStat, u"prg"),
                            ST_INIT = XPin(kStat, u"init"), ST_MOVE_COUNT = XPin(kStat, u"move_count"),
                            ST_OLD_FREE = XPin(kStat, u"old_free"), ST_DONE = XPin(kStat, u"done"),
                            ST_DWELL = XPin(kStat, u"dwell"), ST_TOOL_MODE = XPin(kStat, u"toolOffset"),
                            ST_H = XPin(kStat, u"H_toolOffset"), ST_CUTTER_MODE = XPin(kStat, u"cutterOffset"),
                            ST_D = XPin(kStat, u"D_cutterOffset"), ST_T = XPin(kStat, u"T_cutter"),
                            ST_FILE = XPin(kStat, u"hFile");
    enum : XSHORT { ARR_WORK, ARR_TOOL, ARR_CUTTER, ARR_GBUF, ARR_MBUF, ARR_PBUF, ARR_GGBUF, ARR_MGBUF, ARR_COUNT };
    static_assert(ARR_COUNT == static_cast<XSHORT>(kArr.size()));

    OM_Gcode();
    ~OM_Gcode() override;

    // Init after the input update: unless warm, the queues emptied and the block armed. -213
    // when a configuration gave an array another type or less room.
    XSHORT Start(XBYTE bWarm);
    // One cycle after the input update: 0 whatever happens to the program.
    XSHORT Step();
    // Closes the program file.
    XSHORT Exit() override;

private:
    std::unique_ptr<NcBlockHost> m_pHost;
    McLiveMemo m_GroupMemo;  // the group's lookup
};
