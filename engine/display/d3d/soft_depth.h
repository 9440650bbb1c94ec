#pragma once
// The software rasteriser's depth buffer and frame buffer, which the Direct3D layer sets up when
// it enters the software mode and releases when it leaves it.
#include "engine/display/soft/soft_raster.h"
