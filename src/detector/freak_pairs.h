#pragma once

// The 512 point pairs Freak compares, in selection order, as pair indices
// p = i (i - 1) / 2 + j with 42 >= i > j >= 0. Made by tools/freak_pairs.
extern const int kFreakPairs[512];
