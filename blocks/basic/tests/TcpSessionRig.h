// Rig of the basic library's tests that watch blocks through the protocol client: the library
// loaded from the plug-in directory, an executive made the active one, and a client session
// to the runtime's server on loopback.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ConfigBuilder.h"
#include "ItemTestKit.h"
#include "ProtocolTestKit.h"
#include "executive/XExecutive.h"
#include "registry/GRegistry.h"

namespace tcprig {

// {34E2Cxxx-9D41-4E6B-A7C2-5B13E8F06D27}: a class identifier of the library.
inline _XCLSID Clsid(XDWORD xxx)
{
    return _XCLSID{0x34E2C000u | xxx, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
}

// Index of a block's input by name; a test failure and 0 when there is none.
inline XSHORT In(XBlock* b, const std::u16string& name)
{
    const XSHORT i = orvcfg::InIndex(b, name);
    if (i >= 0)
        return i;
    ADD_FAILURE() << "no input";
    return 0;
}

// Loads BasicLib_T into the registry, with the item test kit's class when bTestItems.
inline void LoadBasicLib(bool bTestItems = false)
{
    g_Registry.Lock();
    SetPluginDirectory(nullptr);
    const XSHORT m = g_Registry.LoadAndRegisterModule(u"BasicLib", u"BasicLib_T", 0);
    if (bTestItems) itemkit::TItem::RegisterClassW(&g_Registry);
    g_Registry.Unlock();
    ASSERT_GE(m, 0);
}

// Makes ex the active executive (the one before it is deleted) and opens a session to it.
inline void Activate(XExecutive* ex, std::unique_ptr<protokit::Client>* pClient)
{
    LockExecs();
    delete g_pActExec;
    g_pActExec = ex;
    UnlockExecs();
    *pClient = std::make_unique<protokit::Client>();
    ASSERT_TRUE((*pClient)->connected);
    XSHORT n;
    ASSERT_EQ((*pClient)->Init(0, &n), 0);
}

// Ends the session, waits until the server has let it go and deletes the active executive.
inline void Deactivate(std::unique_ptr<protokit::Client>* pClient)
{
    XSHORT n;
    (*pClient)->gen.Exit(&n);
    pClient->reset();
    EXPECT_TRUE(protokit::ClientsAtMost(0));
    LockExecs();
    delete g_pActExec;
    g_pActExec = nullptr;
    UnlockExecs();
}

}  // namespace tcprig
