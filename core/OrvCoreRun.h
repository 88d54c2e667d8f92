// The runtime library as OrvCore reaches it (implemented in OrvCoreRun.cpp).
#pragma once

class OrvCoreRuntime;

// The process's runtime services.
OrvCoreRuntime& OrvCoreSystemRuntime();
