#pragma once
// The original C runtime's pseudo-random generator, which the program's formulas assume
// (r / kRandMax, rand() % n, and the same sequence on every cluster node after srand(0)):
// state = state * 214013 + 2531011, result = bits 16..30 of the state. One process-wide state,
// initially 1; calls from several threads are safe (each call is atomic).
#include <cstddef>

namespace os {

inline constexpr int kRandMax = 32767;

int rand();
void srand(unsigned seed);
/// The next n values of rand() into pOut, the sequence n calls would give, taken in one atomic
/// step (no other caller's value falls between them). For bulk draws: one atomic update in
/// place of n.
void RandFill(int* pOut, std::size_t n);

} // namespace os
