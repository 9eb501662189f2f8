#pragma once
// How many processors this process may run on: its affinity (as `taskset` sets it), not the
// machine's count. At least 1.
namespace drovale::platform {

unsigned usable_cores();

}  // namespace drovale::platform
