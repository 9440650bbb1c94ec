/*
 * Describes the sample records to the struct-file code and builds values for them. A field table
 * gives name, type code, byte offset, nested descriptor and element count; the descriptors at the
 * end join a table to a record size and field count, and tables reach nested records through those
 * descriptors. The Sample functions supply fixed values for tests to write, and Differences names
 * the fields that changed on the way back. A layout change in records.h has to be carried into the
 * numeric offsets and counts here.
 */
#include "tests/common/structfile/records.h"

#include <cstring>
#include <sstream>

namespace sftest {

namespace {

// The gears fill bytes 0 to 27 and fRFinal bytes 28 to 31, which leaves bytes 32 to 35 of the
// record without a field.
const stStructField kGearingFields[] = {
    {"afRGears", SF_FLOAT, 0, nullptr, 7},
    {"fRFinal", SF_FLOAT, 28, nullptr, 1},
};

// fHelp is listed before iTyre, against their order in memory.
const stStructField kSuspensionFields[] = {
    {"fK", SF_FLOAT, 0, nullptr, 1},     {"fDampComp", SF_FLOAT, 4, nullptr, 1},
    {"fDampRebound", SF_FLOAT, 8, nullptr, 1}, {"fPreload", SF_FLOAT, 12, nullptr, 1},
    {"fHelp", SF_FLOAT, 20, nullptr, 1}, {"iTyre", SF_INT, 16, nullptr, 1},
};

// Offsets of the nested records add up from their sizes: 12 for three floats, 12 + 24 = 36, 36 +
// 24 = 60, and 60 + 36 = 96, the whole record.
const stStructField kBikeSetupFields[] = {
    {"fRake", SF_FLOAT, 0, nullptr, 1},
    {"fTrail", SF_FLOAT, 4, nullptr, 1},
    {"fSteerDamper", SF_FLOAT, 8, nullptr, 1},
    {"sFront", SF_STRUCT, 12, &kSuspensionDesc, 1},
    {"sRear", SF_STRUCT, 36, &kSuspensionDesc, 1},
    {"sEngine", SF_STRUCT, 60, &kGearingDesc, 1},
};

// psNext refers back to the node's own descriptor, so a chain can be followed until its null.
// offsetof is used because pointer size and padding depend on the platform.
const stStructField kNodeFields[] = {
    {"iValue", SF_INT, offsetof(stNode, iValue), nullptr, 1},
    {"psNext", SF_POINTER, offsetof(stNode, psNext), &kNodeDesc, 1},
};

#define FIELD(name, type, count, sub) {#name, type, static_cast<std::int32_t>(offsetof(stEverything, name)), sub, count}
const stStructField kEverythingFields[] = {
    FIELD(aiInts, SF_INT, 2, nullptr),      FIELD(fFloat, SF_FLOAT, 1, nullptr),
    FIELD(cBlank, SF_CHAR_BLANK, 1, nullptr), FIELD(cChar, SF_CHAR, 1, nullptr),
    FIELD(abBytes, SF_BYTE, 2, nullptr),    FIELD(szName, SF_STRING, 1, nullptr),
    FIELD(vPos, SF_VEC3, 1, nullptr),       FIELD(vQuat, SF_VEC4, 1, nullptr),
    FIELD(asGears, SF_STRUCT, 2, &kGearingDesc), FIELD(psNode, SF_POINTER, 1, &kNodeDesc),
    FIELD(psNone, SF_POINTER, 1, &kGearingDesc), FIELD(iLast, SF_INT, 1, nullptr),
};
#undef FIELD

}  // namespace

// The second number is the table's entry count, kept by hand: a field added to a table needs it
// raised too.
const stStructDesc kGearingDesc = {36, 2, kGearingFields};
const stStructDesc kSuspensionDesc = {24, 6, kSuspensionFields};
const stStructDesc kBikeSetupDesc = {96, 6, kBikeSetupFields};
const stStructDesc kNodeDesc = {sizeof(stNode), 2, kNodeFields};
const stStructDesc kEverythingDesc = {sizeof(stEverything), 12, kEverythingFields};

stGearing SampleGearing() {
  return {{2.5f, 1.9f, 1.55f, 1.3f, 1.15f, 1.05f, 0.95f}, 2.75f, 0};
}

stBikeSetup SampleSetup() {
  stBikeSetup s{};
  s.fRake = 24.0f;
  s.fTrail = 0.09f;
  s.fSteerDamper = 1.0f;
  s.sFront = {1.0f, 1.0f, 1.0f, 0.0f, -1, 0.0f};
  s.sRear = s.sFront;
  s.sEngine = SampleGearing();
  return s;
}

// The nodes stay the caller's and must outlive the record, which holds their addresses.
stEverything SampleEverything(stNode* first, stNode* second) {
  stEverything e{};
  e.aiInts[0] = -123456;
  e.aiInts[1] = 2147483647;
  e.fFloat = -0.5f;
  e.cBlank = 0;  // written as a blank-means-zero character
  e.cChar = 'Q';
  e.abBytes[0] = 200;  // reads back from "-56"
  e.abBytes[1] = 7;
  std::strcpy(e.szName, "Rider One");
  e.vPos[0] = 1.25f;
  e.vPos[1] = -2.5f;
  e.vPos[2] = 1000.0f;
  e.vQuat[0] = 0.0f;
  e.vQuat[1] = 0.25f;
  e.vQuat[2] = 0.5f;
  e.vQuat[3] = 0.75f;
  e.asGears[0] = SampleGearing();
  e.asGears[1] = SampleGearing();
  e.asGears[1].fRFinal = 3.0f;
  *first = {11, second};
  *second = {22, nullptr};
  e.psNode = first;
  e.psNone = nullptr;
  e.iLast = 99;
  return e;
}

std::string Differences(const stEverything& a, const stEverything& b) {
  std::ostringstream d;
  auto check = [&](bool same, const char* what) {
    if (!same) d << what << ' ';
  };
  check(std::memcmp(a.aiInts, b.aiInts, sizeof a.aiInts) == 0, "aiInts");
  check(a.fFloat == b.fFloat, "fFloat");
  check(a.cBlank == b.cBlank, "cBlank");
  check(a.cChar == b.cChar, "cChar");
  check(std::memcmp(a.abBytes, b.abBytes, 2) == 0, "abBytes");
  check(std::strcmp(a.szName, b.szName) == 0, "szName");
  check(std::memcmp(a.vPos, b.vPos, sizeof a.vPos) == 0, "vPos");
  check(std::memcmp(a.vQuat, b.vQuat, sizeof a.vQuat) == 0, "vQuat");
  // The 32 bytes are seven gears and fRFinal; iUndescribed is never stored, so it may differ.
  for (int g = 0; g < 2; ++g)
    check(std::memcmp(a.asGears[g].afRGears, b.asGears[g].afRGears, 32) == 0, "asGears");
  // Addresses change when a record is read back, so presence is compared first and then the
  // pointed values.
  check((a.psNode == nullptr) == (b.psNode == nullptr), "psNode");
  if (a.psNode && b.psNode) {
    check(a.psNode->iValue == b.psNode->iValue, "psNode->iValue");
    check((a.psNode->psNext == nullptr) == (b.psNode->psNext == nullptr), "psNode->psNext");
    if (a.psNode->psNext && b.psNode->psNext) {
      check(a.psNode->psNext->iValue == b.psNode->psNext->iValue, "psNext->iValue");
      check(a.psNode->psNext->psNext == nullptr && b.psNode->psNext->psNext == nullptr, "psNext->psNext");
    }
  }
  // Two equal non-null pointers would fail as well: the sample's null has to stay null.
  check(a.psNone == nullptr && b.psNone == nullptr, "psNone");
  check(a.iLast == b.iLast, "iLast");
  return d.str();
}

}  // namespace sftest
