#pragma once
// Reference rasteriser of the Direct3D stand-in: draws pre-transformed
// vertices into 16-bit colour and depth buffers in memory.
//
// Conventions:
// - Pixel (x, y) is sampled at its integer coordinates; a pixel is covered when
//   that point is inside the triangle, or on a left or top edge (top-left fill
//   rule), so triangles sharing an edge draw each of its pixels once.
//   Vertex positions are snapped to 1/16 pixel first.
// - Texel (i, j) of a W x H texture covers u in [i/W, (i+1)/W); a texture maps
//   1:1 onto pixels when the quad's corners sit half a pixel up and left of the
//   pixel grid.
// - Colours are 0xAARRGGBB. The specular alpha is the vertex fog factor
//   (255 = no fog). Depth z runs 0 (near) to 1 (far) and is stored as 16 bits.
// - Texture coordinates, colours and fog are interpolated across the triangle;
//   texture coordinates perspective-correct through rhw when perspective is on.
// Nothing outside the target's clip rectangle is ever written.
#include <cstdint>

namespace platform::raster {

struct RasterVertex {
  float x, y;             // screen position in pixels
  float z;                // depth 0..1
  float rhw;              // 1 / w
  std::uint32_t diffuse;  // 0xAARRGGBB
  std::uint32_t specular; // 0xFFRRGGBB: alpha is the vertex fog factor
  float u, v;
};
static_assert(sizeof(RasterVertex) == 32, "one vertex is eight 32-bit words");

enum class CompareFunc : std::uint8_t { kNever, kLess, kEqual, kLessEqual, kGreater, kNotEqual, kGreaterEqual, kAlways };

enum class BlendFactor : std::uint8_t {
  kZero,
  kOne,
  kSrcColor,
  kInvSrcColor,
  kSrcAlpha,
  kInvSrcAlpha,
  kDestAlpha,     // the target has no alpha: 1
  kInvDestAlpha,  // 0
  kDestColor,
  kInvDestColor,
  kSrcAlphaSat,
};

// Table fog per pixel from z; kNone uses the vertex fog factors.
enum class FogMode : std::uint8_t { kNone, kExp, kExp2, kLinear };
enum class ShadeMode : std::uint8_t { kFlat, kGouraud };
enum class FillMode : std::uint8_t { kPoint, kWireframe, kSolid };
// Which screen winding is dropped: clockwise = positive area with y down.
enum class CullMode : std::uint8_t { kNone, kClockwise, kCounterClockwise };
enum class TextureAddress : std::uint8_t { kWrap, kClamp };
enum class TextureFilter : std::uint8_t { kPoint, kLinear };

// Texture stage 0 operations and arguments, for colour and alpha separately.
// Without a texture, the texture argument reads as the diffuse colour.
enum class TextureOp : std::uint8_t {
  kDisable,            // diffuse passes through
  kSelectArg1,
  kSelectArg2,
  kModulate,
  kModulate2x,
  kAdd,
  kBlendTextureAlpha,  // arg1 x texture alpha + arg2 x (1 - texture alpha)
  kBlendDiffuseAlpha,  // the same with the diffuse alpha
};
enum class TextureArg : std::uint8_t { kDiffuse, kCurrent, kTexture, kSpecular };

enum class TexelFormat : std::uint8_t {
  kRgb565,
  kXrgb1555,  // top bit ignored
  kArgb1555,
  kArgb4444,
  kArgb8888,
  kXrgb8888,
  kPal8,      // indices into `palette`
};

// Screen layouts of the colour buffer.
enum class PixelFormat : std::uint8_t { kRgb565, kRgb555 };

enum class PrimitiveType : std::uint8_t { kPointList, kLineList, kLineStrip, kTriangleList, kTriangleStrip, kTriangleFan };

struct RasterTexture {
  const void* texels = nullptr;  // top row first
  int width = 0;                 // texels; any size of 1 or more (powers of two are fastest)
  int height = 0;
  int pitch = 0;                 // bytes from one row to the next
  TexelFormat format = TexelFormat::kRgb565;
  const std::uint32_t* palette = nullptr;  // kPal8: 256 colours 0xAARRGGBB
  bool hasColorKey = false;
  std::uint32_t colorKey = 0;    // raw texel value (the index for kPal8) that is transparent
};

struct RasterState {
  bool zEnable = false;          // test and write only with a depth buffer
  bool zWriteEnable = true;
  CompareFunc zFunc = CompareFunc::kLessEqual;  // passes when new FUNC stored

  bool alphaBlendEnable = false;
  BlendFactor srcBlend = BlendFactor::kOne;
  BlendFactor dstBlend = BlendFactor::kZero;

  bool alphaTestEnable = false;
  CompareFunc alphaFunc = CompareFunc::kAlways;  // passes when alpha FUNC ref
  std::uint8_t alphaRef = 0;

  bool fogEnable = false;
  FogMode fogTableMode = FogMode::kNone;
  float fogStart = 0.0f;         // linear table fog, in z units
  float fogEnd = 1.0f;
  float fogDensity = 1.0f;       // exp and exp2 table fog
  std::uint32_t fogColor = 0;    // 0x00RRGGBB

  bool specularEnable = false;   // adds the specular colour
  ShadeMode shadeMode = ShadeMode::kGouraud;  // flat: the first vertex of each triangle
  FillMode fillMode = FillMode::kSolid;
  CullMode cullMode = CullMode::kNone;

  const RasterTexture* texture = nullptr;  // null: untextured
  bool perspective = true;
  bool colorKeyEnable = false;   // drops pixels whose texel is the texture's key
  TextureAddress addressU = TextureAddress::kWrap;
  TextureAddress addressV = TextureAddress::kWrap;
  TextureFilter filter = TextureFilter::kPoint;
  TextureOp colorOp = TextureOp::kModulate;
  TextureArg colorArg1 = TextureArg::kTexture;
  TextureArg colorArg2 = TextureArg::kDiffuse;
  TextureOp alphaOp = TextureOp::kSelectArg1;
  TextureArg alphaArg1 = TextureArg::kTexture;
  TextureArg alphaArg2 = TextureArg::kDiffuse;
};

struct RasterTarget {
  std::uint16_t* color = nullptr;
  int colorPitch = 0;            // bytes
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::kRgb565;
  std::uint16_t* depth = nullptr;  // null: no depth buffer
  int depthPitch = 0;            // bytes
  // Drawing is limited to [clipLeft, clipRight) x [clipTop, clipBottom),
  // intersected with the target.
  int clipLeft = 0;
  int clipTop = 0;
  int clipRight = 1 << 30;
  int clipBottom = 1 << 30;
};

// Triangle lists take vertices (0,1,2), (3,4,5)...; strips (i, i+1, i+2) with
// every odd triangle as (i, i+2, i+1); fans (i+1, i+2, 0). Flat shading takes
// the colours of the first vertex so listed. Lines do not draw
// their last pixel. Returns false (drawing what is valid) when the target,
// texture or vertex pointers are unusable or an index is out of range.
bool DrawPrimitive(const RasterState& state, const RasterTarget& target, PrimitiveType type,
                   const RasterVertex* vertices, std::uint32_t vertexCount);
bool DrawIndexedPrimitive(const RasterState& state, const RasterTarget& target, PrimitiveType type,
                          const RasterVertex* vertices, std::uint32_t vertexCount, const std::uint16_t* indices,
                          std::uint32_t indexCount);

// Packs 8-bit channels into the target layout, rounding to nearest.
std::uint16_t PackColor(PixelFormat format, std::uint32_t argb);

}  // namespace platform::raster
