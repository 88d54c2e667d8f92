// sampleinproc: the sample server as an in-process server; the same settings as samplesrv.
#include "inproc/InprocServer.h"
#include "sample/SampleDriver.h"

namespace {

constexpr CLSID kClsid = {0x7b92afc1, 0x5c27, 0x4f0e, {0xb8, 0xa1, 0x73, 0xe0, 0xd9, 0x4c, 0x6f, 0x15}};
// A macro rather than a constant, so the literal joins with the subkey suffixes below. The ID must
// match kClsid: GetClassObject compares against kClsid, while registration writes this text.
#define SAMPLE_CLSID u"CLSID\\{7b92afc1-5c27-4f0e-b8a1-73e0d94c6f15}"
constexpr RegRoot CR = RegRoot::ClassesRoot;

// MODULE is the variable InprocServer::Variables fills with the path dladdr finds for the address
// of Module.
const RegEntry kReg[] = {
    {CR, u"OrvControls.sampleinproc.1", RegEntry::String, u"", u"Orv sample inproc OPC Server", 0, false},
    {CR, u"OrvControls.sampleinproc.1\\CLSID", RegEntry::String, u"", u"{7b92afc1-5c27-4f0e-b8a1-73e0d94c6f15}", 0,
     false},
    {CR, SAMPLE_CLSID, RegEntry::String, u"", u"Orv sample inproc OPC Server", 0, false},
    {CR, SAMPLE_CLSID u"\\ProgID", RegEntry::String, u"", u"OrvControls.sampleinproc.1", 0, false},
    {CR, SAMPLE_CLSID u"\\InprocServer32", RegEntry::String, u"", u"%MODULE%", 0, false},
    {CR, SAMPLE_CLSID u"\\InprocServer32", RegEntry::String, u"ThreadingModel", u"Both", 0, false},
};

InprocServer& Module()
{
    // Static, so the captureless lambdas below can reach the server whose constructor takes them.
    static InprocServer* s_pModule = nullptr;
    static InprocServer s_module(
        [] {
            ToolkitApp app;
            app.sKey = kSampleSettingsKey;
            app.createDriver = []() -> IODriver* {
                return new SampleDriver([] { return s_pModule->Space(); },
                                        [](DWORD s) { s_pModule->SetServerState(s); });
            };
            return app;
        }(),
        kClsid, kReg, sizeof kReg / sizeof kReg[0], reinterpret_cast<const void*>(&Module));
    // The driver's callbacks dereference this pointer when called, so it is set before any export
    // can use the module to start the toolkit.
    s_pModule = &s_module;
    return s_module;
}

}  // namespace

// Whichever export is called first constructs the server.
ORV_INPROC_EXPORTS(Module)
