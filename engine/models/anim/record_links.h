#pragma once
// Chains records that lie one after the other in memory through their prev and next members
// (first prev null, last next null); nothing for n below 1.
template <typename T>
void link_in_order(T* records, int n) {
  for (int i = 0; i < n; ++i) {
    records[i].prev = i > 0 ? &records[i - 1] : nullptr;
    records[i].next = i + 1 < n ? &records[i + 1] : nullptr;
  }
}
