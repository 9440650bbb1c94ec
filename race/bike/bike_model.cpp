/*
 * Describes the bike model and rules records to the struct-file code as tables of fields, one row
 * for each value or nested record. The suspension and engine parts point to descriptors of their
 * own, so their layout is not repeated here. Each table is then wrapped with the record's size and
 * row count.
 */
#include "race/bike/bike_model.h"

#include <cstddef>

#include "common/structfile/struct_file.h"

namespace {

#define FIELD SF_FIELD
#define FLOAT(rec, name) FIELD(rec, name, SF_FLOAT, nullptr, 1)

const stStructField kBikeModelFields[] = {
    FIELD(stBikeModel, szName, SF_STRING, nullptr, 1),
    FIELD(stBikeModel, szModel, SF_STRING, nullptr, 1),
    FIELD(stBikeModel, szCockpitModel, SF_STRING, nullptr, 1),
    FIELD(stBikeModel, iNumTextureFrames, SF_INT, nullptr, 1),
    FLOAT(stBikeModel, fMass),
    FIELD(stBikeModel, vInertia, SF_VEC3, nullptr, 1),
    FLOAT(stBikeModel, fAirDrag2),
    FLOAT(stBikeModel, fAirDrag1),
    FIELD(stBikeModel, sFront, SF_STRUCT, &kSuspensionModelDesc, 1),
    FIELD(stBikeModel, sRear, SF_STRUCT, &kSuspensionModelDesc, 1),
    FIELD(stBikeModel, sEngine, SF_STRUCT, &kEngineModelDesc, 1),
    FLOAT(stBikeModel, afRakeMin),
    FLOAT(stBikeModel, afRakeMax),
    FLOAT(stBikeModel, afTrailMin),
    FLOAT(stBikeModel, afTrailMax),
    FLOAT(stBikeModel, afSteerDamperMin),
    FLOAT(stBikeModel, afSteerDamperMax),
};

const stStructField kRulesFields[] = {
    FLOAT(stRules, fBorderDistance),
    FLOAT(stRules, fSpeedCheck),
    FIELD(stRules, iNumShortcuts, SF_INT, nullptr, 1),
    FLOAT(stRules, fMaxDamage),
    FLOAT(stRules, fMaxEngineDamage),
};

template <std::size_t N>
constexpr std::int32_t Count(const stStructField (&)[N]) {
  // The count is taken from the array's type, so a row added to a table is counted without further
  // edits.
  return static_cast<std::int32_t>(N);
}

}  // namespace

const stStructDesc kBikeModelDesc = {sizeof(stBikeModel), Count(kBikeModelFields), kBikeModelFields};
// The size comes from the struct and the rows from the table, so a new member needs a row as well.
const stStructDesc kRulesDesc = {sizeof(stRules), Count(kRulesFields), kRulesFields};
