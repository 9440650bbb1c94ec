/*
 * Exercises CPtrList, an indexed list of integer-sized entries that may carry a second value, and
 * the prime helpers ModPow, NextPrime and IsPrime. Pointers and floats enter the list as raw bits,
 * so lookups compare bit patterns.
 */
#include "engine/models/anim/ptr_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

TEST(PtrList, AddAndLookUpByIndex) {
  CPtrList l;
  EXPECT_EQ(l.GetAt(0), CPtrList::kNone);
  EXPECT_EQ(l.GetCount(), 0);
  EXPECT_EQ(l.AddTail(10), 1);
  // A pair takes one index, and the return value is the new count.
  EXPECT_EQ(l.AddTailPair(20, 21), 2);
  EXPECT_EQ(l.AddTail(30), 3);
  EXPECT_EQ(l.GetAt(0), 10u);
  EXPECT_EQ(l.GetAt(1), 20u);
  EXPECT_EQ(l.GetAt(2), 30u);
  EXPECT_EQ(l.GetSecondAt(1), 21u);
  EXPECT_EQ(l.GetAt(3), CPtrList::kNone);
  EXPECT_EQ(l.GetAt(-1), CPtrList::kNone);
  EXPECT_EQ(l.GetSecondAt(-5), CPtrList::kNone);
  EXPECT_TRUE(l.Contains(30));
  EXPECT_FALSE(l.Contains(31));
  l.RemoveAll();
  EXPECT_EQ(l.GetCount(), 0);
  EXPECT_EQ(l.GetAt(0), CPtrList::kNone);
  EXPECT_EQ(l.AddTail(5), 1);
}

TEST(PtrList, HoldsPointersAndFloatBits) {
  CPtrList l;
  int target = 0;
  l.AddTail(reinterpret_cast<std::uintptr_t>(&target));
  l.AddTail(CPtrList::FromFloat(-0.0f));
  EXPECT_EQ(reinterpret_cast<int*>(l.GetAt(0)), &target);
  EXPECT_FALSE(l.Contains(CPtrList::FromFloat(0.0f)));  // bits, not values
  // -0.0f == 0.0f holds, so the sign bit is tested directly.
  EXPECT_TRUE(std::signbit(CPtrList::ToFloat(l.GetAt(1))));
}

TEST(Primes, ModPow) {
  EXPECT_EQ(ModPow(2, 10, 1000), 24u);
  EXPECT_EQ(ModPow(7, 0, 13), 1u);
  EXPECT_EQ(ModPow(3, 4, 5), 1u);
  // Moduli beyond 16 bits stay exact.
  EXPECT_EQ(ModPow(123456789, 987654321, 4294967291u), 4114726592u);
}

// Gives the smallest odd prime not below n, so 2 yields 3.
TEST(Primes, NextPrime) {
  struct Case {
    std::uint32_t n, prime;
  } cases[] = {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 5}, {5, 5}, {14, 17}, {90, 97},
               {65536, 65537}, {70000, 70001}, {1000000, 1000003}};
  for (const Case& c : cases) EXPECT_EQ(NextPrime(c.n), c.prime) << c.n;
}

TEST(Primes, IsPrimeRejectsCompositesAndAcceptsPrimes) {
  // 561 and 1105 are Carmichael numbers, which pass a plain Fermat test for bases coprime to them.
  for (std::uint32_t c : {1u, 9u, 15u, 91u, 561u, 1105u, 65535u, 4294967295u}) EXPECT_EQ(IsPrime(c), 0) << c;
  for (std::uint32_t p : {3u, 7u, 65537u, 1000003u, 4294967291u}) EXPECT_EQ(IsPrime(p), 1) << p;
}

}  // namespace
