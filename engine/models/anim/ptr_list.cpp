/*
 * Keeps a linked list of word values that owns its nodes, and finds primes by randomised testing.
 * NextPrime passes candidates to IsPrime, which draws bases from PrimeRand and raises them with
 * ModPow. The generator's seed is shared by all calls and has no lock.
 */
#include "engine/models/anim/ptr_list.h"

#include <cstring>

// Forgets the nodes without freeing them, so a filled list needs RemoveAll first.
void CPtrList::Init() {
  count_ = 0;
  position_ = 0;
  first_ = nullptr;
  last_ = nullptr;
  last_found_ = nullptr;
}

void CPtrList::RemoveAll() {
  Node* n = first_;
  while (n) {
    Node* next = n->next;
    delete n;
    n = next;
  }
  count_ = 0;
  first_ = nullptr;
  last_ = nullptr;
  last_found_ = nullptr;
}

int CPtrList::AddTail(value_type value) { return AddTailPair(value, 0); }

int CPtrList::AddTailPair(value_type value, value_type second) {
  Node* n = new Node{value, second, nullptr, last_};
  if (last_)
    last_->next = n;
  else
    first_ = n;
  last_ = n;
  // The new count is returned, so the added value's index is one less.
  return ++count_;
}

const CPtrList::Node* CPtrList::NodeAt(int index) const {
  if (index < 0 || index >= count_) return nullptr;
  const Node* n = first_;
  for (int i = 0; i < index; ++i) n = n->next;
  last_found_ = n;
  return n;
}

// A stored value with all bits set looks the same as a bad index; GetCount tells them apart.
CPtrList::value_type CPtrList::GetAt(int index) const {
  const Node* n = NodeAt(index);
  return n ? n->value : kNone;
}

CPtrList::value_type CPtrList::GetSecondAt(int index) const {
  const Node* n = NodeAt(index);
  return n ? n->second : kNone;
}

bool CPtrList::Contains(value_type value) const {
  for (const Node* n = first_; n; n = n->next)
    if (n->value == value) return true;
  return false;
}

CPtrList::value_type CPtrList::FromFloat(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

float CPtrList::ToFloat(value_type v) {
  std::uint32_t bits = static_cast<std::uint32_t>(v);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

namespace {

// The trial bases need only be spread out, not tied to any other random sequence; a private
// generator keeps prime sizing from disturbing the game's own draws.
std::uint32_t g_prime_seed = 1;

int PrimeRand() {
  g_prime_seed = g_prime_seed * 214013u + 2531011u;
  return static_cast<int>((g_prime_seed >> 16) & 0x7FFF);
}

}  // namespace

std::uint32_t ModPow(std::uint32_t base, std::uint32_t exponent, std::uint32_t modulus) {
  // 64-bit products keep the result exact for every 32-bit modulus.
  int bits = 0;
  for (std::uint32_t e = exponent; e; e >>= 1) ++bits;
  std::uint64_t r = 1;
  // Goes from the highest exponent bit down, squaring each time and multiplying on a 1 bit. For
  // 3^5 mod 7 (bits 101) r goes 3, 2, 5.
  for (int k = bits - 1; k >= 0; --k) {
    r = (r * r) % modulus;
    if ((exponent >> k) & 1u) r = (static_cast<std::uint64_t>(base) * r) % modulus;
  }
  return static_cast<std::uint32_t>(r);
}

int IsPrime(std::uint32_t a) {
  if ((a & 1u) == 0) return 0;
  if (a < 3) return 0;  // 1: a - 1 = 0 has no odd part
  std::uint32_t c = a - 1;
  int s = 0;
  // Splits a - 1 into c * 2^s with c odd: 13 gives c = 3, s = 2.
  while ((c & 1u) == 0) {
    c >>= 1;
    ++s;
  }
  for (int trial = 0; trial < 6; ++trial) {
    // Maps the draw into 1 to a - 1, never 0: for a = 7 a draw of 13 gives base 2.
    std::uint32_t base = static_cast<std::uint32_t>(PrimeRand()) % (a - 1) + 1;
    std::uint32_t x = ModPow(base, c, a);
    if (x == 1 || x == a - 1) continue;
    bool passed = false;
    // A prime must reach a - 1 within these squarings. For 13 and base 2, x starts at 8, and 64
    // mod 13 = 12 passes.
    for (int i = 0; i < s - 1; ++i) {
      x = static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * x) % a);
      if (x == a - 1) {
        passed = true;
        break;
      }
    }
    // One failing base proves a composite, so the remaining trials are not needed.
    if (!passed) return 0;
  }
  return 1;
}

std::uint32_t NextPrime(std::uint32_t n) {
  for (std::uint32_t m = n;; ++m) {
    if (IsPrime(m)) return m;
    // Stops before ++m wraps to 0 and the search starts over from the bottom.
    if (m == 0xFFFFFFFFu) return 0;  // nothing above; cannot happen for table sizes
  }
}

void empty_hooks::hook1(const void*) const {}
void empty_hooks::hook2(const void*, const void*) const {}
