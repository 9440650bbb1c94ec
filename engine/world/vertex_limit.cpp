/*
 * Defines the program's shared vertex limit, which starts at its default.
 */
#include "engine/world/vertex_limit.h"

std::int32_t vertex_limit = kDefaultVertexLimit;
