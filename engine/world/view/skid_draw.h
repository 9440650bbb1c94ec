#pragma once
// Skid marks and the race line: quads lying on the road, bucketed in the track grid's cells,
// each showing one of four tiles of its set's texture.
#include <cstdint>

class CSkidMarks;
class CViewObject;
class CWorld;
struct stEmitContext;

// (u, v) of corners 0-3 of each tile.
extern const float kSkidTileUV[4][4][2];

// Draws one set after the track pass, appending from vertex `first_vertex`. Nothing for a null
// set, a set without texture or an orthographic view; a quad with a tile outside 0-3 ends the
// set's drawing for this frame with nothing of it flushed.
void DrawSkidMarks(CViewObject& view, CWorld* world, std::int32_t first_vertex, CSkidMarks* set);

// Flushes a batch of alpha-blended ground marks: in software mode every triangle goes to the
// affine rasteriser with alpha, otherwise the batch goes to the layer. Duplicates are dropped.
void FlushAlphaBatch(stEmitContext& ctx);
