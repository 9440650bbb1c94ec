/*
 * Tells the struct-file reader how four kinds of tuning record are laid out. Each field table is
 * tied to a record size and a field count by a descriptor, which a loader hands to the reader, as
 * LoadTyres does through ReadRecords.
 */
#include "race/vehicle/vehicle_records.h"

#include <cstddef>

#include "common/structfile/struct_file.h"

namespace {

#define FIELD(rec, name, type, count) SF_FIELD(rec, name, type, nullptr, count)
#define FLOAT(rec, name) FIELD(rec, name, SF_FLOAT, 1)

// The entries follow the order of the struct. A vector is one entry, so twelve of them cover the
// 64 bytes.
const stStructField kSuspensionModelFields[] = {
    FLOAT(stSuspensionModel, fMass),        FLOAT(stSuspensionModel, fInertia),
    FIELD(stSuspensionModel, vPivot, SF_VEC3, 1), FIELD(stSuspensionModel, vDirection, SF_VEC3, 1),
    FLOAT(stSuspensionModel, afKMin),       FLOAT(stSuspensionModel, afKMax),
    FLOAT(stSuspensionModel, afCompMin),    FLOAT(stSuspensionModel, afCompMax),
    FLOAT(stSuspensionModel, afReboundMin), FLOAT(stSuspensionModel, afReboundMax),
    FLOAT(stSuspensionModel, afPreloadMin), FLOAT(stSuspensionModel, afPreloadMax),
};

// The torque curve is a single entry of 90 floats; with the 16 single ones that makes 106 floats,
// or 424 bytes.
const stStructField kEngineModelFields[] = {
    FLOAT(stEngineModel, fIEngine),        FLOAT(stEngineModel, fREngine),
    FLOAT(stEngineModel, fIPrim),          FLOAT(stEngineModel, fISec),
    FLOAT(stEngineModel, fIWheel),         FLOAT(stEngineModel, fRpmChangeUp),
    FLOAT(stEngineModel, fRpmChangeDown),  FLOAT(stEngineModel, fRpmLimiter),
    FLOAT(stEngineModel, fMaxDamage),      FLOAT(stEngineModel, fRpmDamageCheck),
    FLOAT(stEngineModel, fRpmDamageSub),   FIELD(stEngineModel, afCouple, SF_FLOAT, kTorqueCurvePoints),
    FLOAT(stEngineModel, fMaxCouple),      FLOAT(stEngineModel, afRGearsMin),
    FLOAT(stEngineModel, afRGearsMax),     FLOAT(stEngineModel, afRFinalMin),
    FLOAT(stEngineModel, afRFinalMax),
};

// A name of 16 bytes and 13 floats make the 68 bytes of the file. The slip table and lean limits
// have no entry because LoadTyres computes them.
const stStructField kTyreFields[] = {
    FIELD(stTyre, szName, SF_STRING, 1),
    FLOAT(stTyre, fB),         FLOAT(stTyre, fC),          FLOAT(stTyre, faD1),
    FLOAT(stTyre, faD2),       FLOAT(stTyre, fSgom),       FLOAT(stTyre, fKgom),
    FLOAT(stTyre, fKcont),     FLOAT(stTyre, fKcons),      FLOAT(stTyre, fPiFact),
    FLOAT(stTyre, fSpess),     FLOAT(stTyre, fSpessLimit), FLOAT(stTyre, fSpessFactor),
    FLOAT(stTyre, fTemperature),
};

const stStructField kTerrainFields[] = {
    FLOAT(stTerrain, fGripFactor),     FLOAT(stTerrain, fFrequency),     FLOAT(stTerrain, fSlowerizerSlow),
    FLOAT(stTerrain, fSlowerizerFast), FLOAT(stTerrain, fSpeedThreshold), FLOAT(stTerrain, fSlipperyFactor),
    FLOAT(stTerrain, fBikeCrashGrip),  FLOAT(stTerrain, fWheelCrashGrip), FLOAT(stTerrain, fSag),
};

// Takes the length from the array type, so a field added to a table is counted without another
// edit, and a plain pointer does not compile.
template <std::size_t N>
constexpr std::int32_t Count(const stStructField (&)[N]) {
  return static_cast<std::int32_t>(N);
}

}  // namespace

const stStructDesc kSuspensionModelDesc = {sizeof(stSuspensionModel), Count(kSuspensionModelFields),
                                           kSuspensionModelFields};
const stStructDesc kEngineModelDesc = {sizeof(stEngineModel), Count(kEngineModelFields), kEngineModelFields};
// The size here is that of the file part, not sizeof(stTyre), which is 108 bytes larger. Callers
// step through their array by the full struct size.
const stStructDesc kTyreDesc = {kTyreFileSize, Count(kTyreFields), kTyreFields};
const stStructDesc kTerrainDesc = {sizeof(stTerrain), Count(kTerrainFields), kTerrainFields};
