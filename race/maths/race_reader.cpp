#include "race/maths/race_reader.h"

#include "common/structfile/struct_file.h"

namespace {
// Its destructor closes every slot when the library goes.
CStructFile g_reader;
}

CStructFile& RaceReader() { return g_reader; }
