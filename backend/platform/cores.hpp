#pragma once
// How many processors this process may run on: its affinity (as `taskset` sets it), not the
// machine's count. At least 1.
namespace drovale::platform {

unsigned usable_cores();

// Gives the calling thread the lowest priority, so that others on a busy machine go first while
// it still gets a small share. Linux only (it takes a thread's id there); elsewhere nothing.
void lower_thread_priority();

}  // namespace drovale::platform
