#pragma once
// Records and descriptors shared by the struct-file tests: the bike setup family and a record
// that uses every type code, with nested and pointed records.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/structfile/struct_file.h"

namespace sftest {

struct stGearing {
  float afRGears[7];
  float fRFinal;
  std::int32_t iUndescribed;  // the record's last 4 bytes belong to no field
};
static_assert(sizeof(stGearing) == 36, "gearing record");

struct stSuspensionSetup {
  float fK, fDampComp, fDampRebound, fPreload;
  std::int32_t iTyre;
  float fHelp;
};
static_assert(sizeof(stSuspensionSetup) == 24, "suspension record");

struct stBikeSetup {
  float fRake, fTrail, fSteerDamper;
  stSuspensionSetup sFront, sRear;
  stGearing sEngine;
};
static_assert(sizeof(stBikeSetup) == 96, "setup record");

extern const stStructDesc kGearingDesc;
extern const stStructDesc kSuspensionDesc;
extern const stStructDesc kBikeSetupDesc;

stGearing SampleGearing();
stBikeSetup SampleSetup();

// A chain of pointed records.
struct stNode {
  std::int32_t iValue;
  stNode* psNext;
};
extern const stStructDesc kNodeDesc;

struct stEverything {
  std::int32_t aiInts[2];    // 0
  float fFloat;              // 1
  char cBlank;               // 2
  char cChar;                // 3
  std::uint8_t abBytes[2];   // 4
  char szName[16];           // 5
  float vPos[3];             // 6
  float vQuat[4];            // 7
  stGearing asGears[2];      // 8
  stNode* psNode;            // 9, present, with a nested pointer
  stGearing* psNone;         // 9, null
  std::int32_t iLast;        // after the pointers
};
extern const stStructDesc kEverythingDesc;

stEverything SampleEverything(stNode* first, stNode* second);

// Field-by-field comparison (the undescribed bytes aside); empty when equal.
std::string Differences(const stEverything& a, const stEverything& b);

}  // namespace sftest
