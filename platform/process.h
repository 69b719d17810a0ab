// The process a library lives in: it may fork, and it may unload the library while threads of the
// library still run.
#pragma once

namespace platform {

// Registers handler to run in the child of every later fork(), before fork returns there; the
// child then has this one thread only. Nothing on Windows, which has no fork.
void RunInForkedChildren(void (*handler)());

// Keeps the module holding this code mapped until the process ends, whatever its users unload: a
// thread of it (a poll thread, a simulated device) may outlive the last FreeLibrary or dlclose.
// Windows pins the module here; the shared library on Linux is linked with -z nodelete, so here it
// does nothing.
void KeepModuleLoaded();

}  // namespace platform
