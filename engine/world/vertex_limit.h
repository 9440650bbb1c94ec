#pragma once
#include <cstdint>

// Capacity of the render context's vertex arrays; in the collecting mode an object that would
// bring the running count of a view to this many vertices or more is not drawn.
extern std::int32_t vertex_limit;

constexpr std::int32_t kDefaultVertexLimit = 16000;
