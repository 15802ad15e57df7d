// The global operator new of the test programs that link tests/support/failing_allocator.cpp: it
// can be told to fail (throw std::bad_alloc) at its Nth call from now, on whichever thread that
// call comes, or at every call from a size up, and it keeps the peak of the bytes allocated
// and not yet freed.
#pragma once

#include <cstdint>

namespace failing_allocator {

// The `calls`th allocation from now fails; 0 fails none.
void FailAt(long calls);
// Every allocation of at least `bytes` fails from now on, until Disarm().
void FailFrom(uint64_t bytes);
// Ends an armed failure; true when it happened.
bool Disarm();
// Allocations since the last ResetCalls().
long Calls();
void ResetCalls();
// Bytes allocated and not yet freed, and their highest value since the last ResetPeak().
uint64_t Live();
uint64_t Peak();
void ResetPeak();

}  // namespace failing_allocator
