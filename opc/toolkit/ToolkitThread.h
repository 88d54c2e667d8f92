// Marks the threads the toolkit runs itself (refresh timer, update threads, open thread):
// code that may be reached on them (the release of a server object) must not wait there for
// those threads to end.
#pragma once

namespace toolkit_thread {
inline thread_local bool t_bOwn = false;
}

// Set for the whole life of the thread that calls it.
inline void MarkToolkitThread() { toolkit_thread::t_bOwn = true; }
inline bool OnToolkitThread() { return toolkit_thread::t_bOwn; }
