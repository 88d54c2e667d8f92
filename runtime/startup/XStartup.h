// Start-up and shut-down of the runtime library.
//
// InitCore brings the library up in a fixed order (log archive, log, version, registry with the
// modules "SYSTEM" and "PSEUDO" and every built-in class, timer, archive core, users object, the
// host's users step, communication layer, block libraries); ExitCore takes it down in the reverse
// order and ends only what InitCore started, so it is safe after an InitCore that failed
// part-way. This is the one place that ties the areas together: it sits above all of them, and
// none includes it.
#pragma once

#include "platform/XTypes.h"

extern "C" {

// Starts the library; bFlag != 0 also creates the timer and the communication servers. False
// at the first failing step (the registry is never left locked); what was started stays up
// until ExitCore. False as well, changing nothing, while the library is up.
ORV_API XBOOL InitCore(XBYTE bFlag);

// The host's step between the users object and the communication layer.
typedef void (*XCoreUsersStep)(void* pContext);

// InitCore that, right after it has made the users object (g_pAuth) and before it starts the
// communication layer, calls pfnUsers(pContext) once (when pfnUsers is not null) on the calling
// thread, under the registry lock. The host reads its users file there: no client is ever
// served by the default users object, nor while it is being filled.
ORV_API XBOOL InitCoreWithUsers(XBYTE bFlag, XCoreUsersStep pfnUsers, void* pContext);

// Shuts the library down (pass InitCore's flag): unregisters every module loaded after
// start-up, then ends, in reverse order, each step that InitCore completed. Does not touch
// the executives: the host deletes them first. True when every step succeeded.
ORV_API XBOOL ExitCore(XBYTE bFlag);

}  // extern "C"
