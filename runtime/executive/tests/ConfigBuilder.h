// Test-configuration builder: builds executives in code from registered classes and saves them
// with the runtime's own writer.
//
// The demo configuration uses the built-in classes (tasks, levels, sequences, INSTD, OUTSTD)
// and the classes of the demo plug-in DemoLib_T (the example block GAIN and the driver
// DemoDrv), which the configuration names as its external module "DemoLib": the runtime loads
// that plug-in while it reads the configuration. Call InitCore and LoadDemoLib before
// building. Tests, the fuzzer's corpus, the benchmarks and the orvmkcfg tool use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blocks/XBlock.h"
#include "executive/XExecutive.h"
#include "executive/XSequence.h"

namespace orvcfg {

// Module name of the demo plug-in.
inline constexpr const XCHAR* kDemoModule = u"DemoLib";

// Class identifiers of the demo plug-in's classes.
extern const _XCLSID kGainClsid;     // GAIN: inputs u, k; output y = k * u; state n (runs)
extern const _XCLSID kDemoDrvClsid;  // DemoDrv: input channel a reads offset + a

// Shape of a demo configuration.
struct DemoShape {
    XLARGE llBaseTick = 1000000;  // ns
    XSHORT nLevels = 1;           // levels; level l lists the bound tasks with l == task % nLevels
    XSHORT nBoundTasks = 1;       // level tasks listed by a level
    XSHORT nGainsPerTask = 3;     // GAIN blocks of each bound task, chained, after INSTD
    bool bNested = true;          // task 0 also holds a nested sequence of two GAIN blocks
    bool bUnboundTask = true;     // one more task that no level lists
    bool bQuickTask = true;       // a quick task with one GAIN block
    bool bDriver = true;          // DemoDrv with a driver task INSTD -> GAIN -> OUTSTD
    double dGain = 2.0;           // parameter k of every GAIN block
    _GTS tsCompilation = 0x0123456789ABCDEFLL;  // fixed, so that files are reproducible
};

// Loads the demo plug-in (the module "DemoLib" from DemoLib_T.so in the build's test plug-in
// directory; the plug-in directory is the default again afterwards) under the registry lock:
// its module index, or the loader's error.
XSHORT LoadDemoLib();

// Builds an executive of the given shape; null when a class is not registered or a step
// fails. The caller owns it.
XExecutive* BuildDemoExec(const DemoShape& shape = DemoShape());

// ---- Building blocks for other shapes ---------------------------------------------------

// A new block of a registered class with a name; null when the class is not registered or
// is not a block.
XBlock* NewBlock(const _XCLSID& clsid, const XCHAR* sName);
// A GAIN block.
XBlock* NewGain(const XCHAR* sName);
// INSTD / OUTSTD bound to driver nDriver, channel lAddress.
XBlock* NewInStd(const XCHAR* sName, XSHORT nDriver, XLONG lAddress);
XBlock* NewOutStd(const XCHAR* sName, XSHORT nDriver, XLONG lAddress);
// Puts the blocks into a sequence (no own pins) and allocates its names; false on failure.
bool FillSequence(XSequence* pSeq, const std::vector<XBlock*>& blocks);
// A task of the blocks, run every tick, with its memory, added to the executive (whose task
// table must have room); null on failure (the task and its blocks deleted).
XTask* AddTask(XExecutive* pExec, const XCHAR* sName, const std::vector<XBlock*>& blocks);
// Index of a block's input by name, -1 when it has none of that name.
XSHORT InIndex(XBlock* pBlock, const std::u16string& sName);
// Connects input i of a block to output nSrcIndex of block nSrcBlock of the same sequence.
void Connect(XBlock* pBlock, XSHORT i, XSHORT nSrcBlock, XSHORT nSrcIndex);
// Sets input i of a block (a task's memory must be allocated) to a double.
void SetInput(XBlock* pBlock, XSHORT i, double v);

// Saves through a memory stream of the whole size: the bytes of the configuration file, or
// an empty vector when the save failed (*pnResult gets the save's result when given).
std::vector<uint8_t> SaveToBytes(XExecutive* pExec, XLONG* pnResult = nullptr);
// Reads a configuration from bytes as ReadConfigFromFile reads a file (registry locked,
// used-class table cleared, one top-level object) through a ring of lRing bytes: the byte
// count or the reader's error code (-119, -311, ...); *ppExec gets the executive or null.
XLONG LoadFromBytes(const std::vector<uint8_t>& bytes, XExecutive** ppExec, XLONG lRing = 10240);
// Writes a whole file; false on failure.
bool WriteBytes(const std::string& sPath, const std::vector<uint8_t>& bytes);
bool ReadBytes(const std::string& sPath, std::vector<uint8_t>* pBytes);

}  // namespace orvcfg
