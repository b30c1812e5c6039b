#pragma once
// Our background threads give way to the window's thread when the machine is busy: all of them
// at full weight would leave the window waiting for a core in the middle of a step.

namespace qm {

// Lowers the calling thread's priority a little (on Linux the nice value, set per thread).
void YieldToTheWindow();

// From the first call on, every worker thread of the shared task scheduler (the parallel loops
// of judging, rendering and measuring) runs at that lower priority. Calling again does nothing.
void LowerTaskWorkers();

}  // namespace qm
