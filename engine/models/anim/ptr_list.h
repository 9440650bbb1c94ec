#pragma once
// Small engine utilities: a counted doubly linked list of word values, prime sizing for hash
// tables, and two do-nothing hooks.
#include <cstdint>

// A list of word values (pointers, or floats stored by their bits), each with an optional
// second value. Lookups walk from the first node every time; lists in use are short.
class CPtrList {
 public:
  // Wide enough for a pointer; float bits sit in the low 32 bits.
  using value_type = std::uintptr_t;
  // What a lookup gives for an index outside the list: all bits set.
  static constexpr value_type kNone = ~value_type(0);

  CPtrList() { Init(); }
  ~CPtrList() { RemoveAll(); }
  CPtrList(const CPtrList&) = delete;
  CPtrList& operator=(const CPtrList&) = delete;

  void Init();
  void RemoveAll();
  int AddTail(value_type value);
  int AddTailPair(value_type value, value_type second);
  value_type GetAt(int index) const;
  value_type GetSecondAt(int index) const;
  int GetCount() const { return count_; }
  bool Contains(value_type value) const;

  // Floats travel through the list by their 32-bit pattern.
  static value_type FromFloat(float f);
  static float ToFloat(value_type v);

 private:
  struct Node {
    value_type value;
    value_type second;
    Node* next;
    Node* prev;
  };
  const Node* NodeAt(int index) const;

  int count_;
  int position_;  // stays 0
  Node* first_;
  Node* last_;
  mutable const Node* last_found_;  // written by lookups, read by nothing
};

// Smallest m >= n that IsPrime accepts; even numbers are never taken, so NextPrime(2) is 3.
std::uint32_t NextPrime(std::uint32_t n);
// Miller-Rabin with six random bases: 1 for a (probable) prime, 0 otherwise.
int IsPrime(std::uint32_t a);
// base^exponent mod modulus.
std::uint32_t ModPow(std::uint32_t base, std::uint32_t exponent, std::uint32_t modulus);

// Two hooks that model drawing and the world object handle call and that do nothing.
struct empty_hooks {
  void hook1(const void* a) const;
  void hook2(const void* a, const void* b) const;
};
