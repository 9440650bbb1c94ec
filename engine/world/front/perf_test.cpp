// The performance probe.
#include "engine/world/front/perf_test.h"

#include <x86intrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/records/mtr_records.h"
#include "engine/display/soft/soft_raster.h"
#include "engine/world/scene/effect_texture.h"
#include "engine/world/zolvane.h"
#include "platform/win32/system_info.h"
#include "platform/win32/time.h"

namespace {

constexpr int kFillQuads = 500;
constexpr int kSmallQuads = 2500;
constexpr int kPolygonRounds = 32;
constexpr int kClockRounds = 100000;
constexpr const char* kSkidTexture = "gfx\\Bikes\\Effects\\Skid.tga";
constexpr std::int32_t kFillTextureFlags = 0x10;
constexpr std::int32_t kPolygonTextureFlags = 0x20;
constexpr int kBlankEdge = 64;

// The probe's own draws: effects-class numbers 0..32767, apart from the race's generator.
class ProbeRandom {
 public:
  explicit ProbeRandom(std::uint32_t seed) : state_(seed) {}
  int Next() {
    // The state runs on modulo 2^32 and bits 16 to 30 become the number, as the low bits of such a
    // generator repeat soon. Seed 1 gives 1103527590, and divided by 65536 that is 16838.
    state_ = state_ * 1103515245u + 12345u;
    return int((state_ / 65536u) % 32768u);
  }

 private:
  std::uint32_t state_;
};

// Quads of four transformed-and-lit corners and their two triangles each.
struct QuadBatch {
  std::vector<D3DTLVERTEX> vertices;
  std::vector<std::uint16_t> indices;

  void Add(const float (&x)[4], const float (&y)[4], const float (&z)[4], const int (&triangles)[6]) {
    const float u[4] = {0.0f, 1.0f, 1.0f, 0.0f}, v[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    // Taken before the corners go in, so the six indices, which count from the quad's own first
    // corner, land on them. Indices are 16-bit: 2500 quads need 10000 vertices, and a batch must
    // stay within 65536.
    const auto base = std::uint16_t(vertices.size());
    for (int k = 0; k < 4; ++k) vertices.push_back(D3DTLVERTEX{x[k], y[k], z[k], 0.01f, 0xFFFFFF00u, 0xFF000000u, u[k], v[k]});
    for (int i : triangles) indices.push_back(std::uint16_t(base + i));
  }
  // The result points into both vectors, so it holds only while this object lives and no further
  // Add makes them grow.
  stBatch Batch(stTextureSlot* slot) {
    return stBatch{slot, std::int32_t(vertices.size()), std::int32_t(indices.size()), std::int32_t(vertices.size()),
                   indices.data(), vertices.data()};
  }
};

// 500 screen-sized quads, nearest first; the first one's corners lie at differing depths.
QuadBatch FillQuads() {
  QuadBatch b;
  const float x[4] = {0.0f, 639.0f, 639.0f, 0.0f}, y[4] = {0.0f, 0.0f, 479.0f, 479.0f};
  const int triangles[6] = {0, 2, 1, 0, 3, 2};
  const float first[4] = {0.001f, 0.0001f, 0.0001f, 0.9999f};
  b.Add(x, y, first, triangles);
  for (int c = 1; c < kFillQuads; ++c) {
    // c runs from 1 to 499, so the depth steps down from 0.999 to 0.501 and each of these quads
    // has a smaller z than the one before it in the loop.
    const float d = 1.0f - float(c) * 0.001f;
    const float z[4] = {d, d, d, d};
    b.Add(x, y, z, triangles);
  }
  return b;
}

// 2500 quads of 8 x 8 pixels at random places.
QuadBatch SmallQuads(ProbeRandom& random) {
  QuadBatch b;
  const int triangles[6] = {0, 1, 2, 0, 2, 3};
  const float z[4] = {0.001f, 0.001f, 0.0001f, 0.0001f};
  for (int q = 0; q < kSmallQuads; ++q) {
    // The two factors spread 0..32767 over 0..630 and 0..470, so with 8 added the right edge
    // reaches 638 and the bottom 478, inside the 640 x 480 screen.
    const float left = float(random.Next()) * 0.019226661f;
    const float top = float(random.Next()) * 0.014343699f;
    const float x[4] = {left, left + 8.0f, left + 8.0f, left}, y[4] = {top, top, top + 8.0f, top + 8.0f};
    b.Add(x, y, z, triangles);
  }
  return b;
}

bool Software() { return g_D3D.m_iRenderMode == D3DMODE_SOFTWARE; }

// Milliseconds from `start` to now, less the cost of one clock reading, never below 0.
std::int32_t ElapsedSince(DWORD start, DWORD overhead) {
  // The DWORD subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 it gives 32
  // ms. Widening to 64 bits lets the overhead take the result below zero, where it becomes 0.
  const std::int64_t ms = std::int64_t(DWORD(timeGetTime() - start)) - std::int64_t(overhead);
  return ms > 0 ? std::int32_t(ms < 0x7FFFFFFF ? ms : 0x7FFFFFFF) : 0;
}

DWORD ClockOverhead() {
  const DWORD a = timeGetTime();
  return timeGetTime() - a;
}

using SoftTriangle = void (*)(D3DTLVERTEX**, const mtr_texture*, std::uint32_t);

// The batch's triangles one by one through the software rasteriser.
void SoftDraw(QuadBatch& b, const mtr_texture* texture, SoftTriangle draw) {
  for (std::size_t i = 0; i + 2 < b.indices.size(); i += 3) {
    D3DTLVERTEX* t[3] = {&b.vertices[b.indices[i]], &b.vertices[b.indices[i + 1]], &b.vertices[b.indices[i + 2]]};
    draw(t, texture, 0);
  }
}

// One scene of `rounds` flushes of the batch, presented.
void HardwareDraw(QuadBatch& b, const mtr_texture* texture, int rounds) {
  if (!texture || !texture->pSlot) return;
  g_D3D.BeginFrame(0);
  for (int r = 0; r < rounds; ++r) {
    stBatch batch = b.Batch(texture->pSlot);
    g_D3D.FlushBucket(&batch);
  }
  g_D3D.EndFrame();
  g_D3D.UnlockBackBuffer();
}

}  // namespace

std::uint32_t ClockMHz(std::uint64_t cycles, std::uint32_t elapsed_ms, std::uint32_t processor_level) {
  // 450,600,000 cycles in 1000 ms give 450 MHz, and 300 for level 5, both cut down and not
  // rounded.
  const double per_second = std::trunc(double(cycles) * 1000.0 / double(elapsed_ms ? elapsed_ms : 1u) /
                                       (processor_level == 5 ? 1.5 : 1.0));
  const double mhz = std::trunc(per_second * 0.000001);
  return mhz < 4294967295.0 ? std::uint32_t(mhz) : 0xFFFFFFFFu;
}

mtr_texture* CPerfTest::Texture::Get() const { return own ? own : effect ? effect->pTexture : nullptr; }

void CPerfTest::Run(std::int32_t mode_list) {
  renderer_ = pEngine ? pEngine->GetRenderer() : nullptr;
  if (!renderer_ || pEngine->GetWorld() || mode_list < 0) return;
  stModeList** lists = renderer_->GetModeLists();
  // The array ends at a null entry, so walking up to the index finds a short array before anything
  // past its end is read: with two lists, index 5 stops at entry 2.
  for (std::int32_t i = 0; i <= mode_list; ++i)
    if (!lists || !lists[i]) return;
  stModeList* list = lists[mode_list];
  CWorld* world = pEngine->CreateWorld();
  SetMode(list, false);
  MeasureMemory();
  MeasureClock();
  FillTest(world);
  PolygonTest(world);
  SetMode(list, true);
  pEngine->DestroyWorld();
}

// The 3D options (2D mode off), or the front end's (2D mode on, 3D off); then 640 x 480 x 16.
bool CPerfTest::SetMode(stModeList* list, bool front_end) {
  stRenderOptions o{};
  // Starting from the current options keeps the full-screen choice, and they go in before
  // SetDisplayMode because that call reads them.
  renderer_->GetOptions(&o);
  o.b2DMode = front_end ? 1 : 0;
  if (front_end) o.bKeep3D = 0;
  renderer_->SetOptions(&o);
  const stDisplayMode mode{640, 480, 16};
  return renderer_->SetDisplayMode(list, &mode);
}

void CPerfTest::MeasureMemory() {
  MEMORYSTATUS status{};
  GlobalMemoryStatus(&status);
  dwPhysicalMemory = std::uint32_t(status.dwTotalPhys / 1048576u);
  iVideoMemory = std::int32_t(g_D3D.m_dwTotalLocal / 1048576u);
}

void CPerfTest::MeasureClock() {
  DWORD kept = 0;
  for (int i = 0; i < 3; ++i) kept = timeGetTime();
  const std::uint64_t start = __rdtsc();
  // volatile makes every store and load happen, so the loop cannot be dropped as unused work.
  volatile double x = 0.0;
  for (int i = 0; i < kClockRounds; ++i) x = std::sqrt((x + double(i)) * 2.0);
  const std::uint64_t cycles = __rdtsc() - start;
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  dwClock = ClockMHz(cycles, timeGetTime() - kept, info.wProcessorLevel);
}

CPerfTest::Texture CPerfTest::PrepareTexture(CWorld* world, std::int32_t flags) {
  Texture t;
  if (!Software()) {
    t.effect = world->LoadEffectTexture(kSkidTexture, flags);
    return t;
  }
  t.own = new mtr_texture(0);
  std::strncpy(t.own->szName, "picture", sizeof t.own->szName - 1);
  t.own->iWidth = t.own->iHeight = kBlankEdge;
  t.own->iFormat = 4;
  t.own->iColorKey = -1;
  // 64 x 64 pixels of 2 bytes, 8192 zero bytes in all. They come from calloc, so DestroyTexture
  // gives them back with free before deleting the record.
  t.own->pPixels = static_cast<std::uint8_t*>(std::calloc(std::size_t(kBlankEdge) * kBlankEdge, 2));
  // These depend on kBlankEdge being a power of two: mask 63 wraps coordinate 64 to 0, and a shift
  // of 6 stands for 64, so all must change together.
  t.own->dwUMask = t.own->dwVMask = kBlankEdge - 1;
  t.own->iRowShift = t.own->iWidthLog2 = 6;
  return t;
}

void CPerfTest::DestroyTexture(CWorld* world, Texture& t) {
  if (t.effect) world->DestroyEffectTexture(t.effect);
  if (t.own) {
    std::free(t.own->pPixels);
    delete t.own;
  }
  t = Texture{};
}

void CPerfTest::FillTest(CWorld* world) {
  Texture texture = PrepareTexture(world, kFillTextureFlags);
  // Texture and quads are ready before the clock starts, so the time covers only drawing, and on
  // hardware also the presenting.
  QuadBatch quads = FillQuads();
  const DWORD overhead = ClockOverhead();
  const DWORD start = timeGetTime();
  if (Software()) SoftDraw(quads, texture.Get(), SoftTriAffine);
  else HardwareDraw(quads, texture.Get(), 1);
  iFillTime = ElapsedSince(start, overhead);
  DestroyTexture(world, texture);
}

void CPerfTest::PolygonTest(CWorld* world) {
  Texture texture = PrepareTexture(world, kPolygonTextureFlags);
  const DWORD first = timeGetTime();
  // The seed is the gap between two neighbouring clock readings, usually 0 or 1, so runs tend to
  // repeat the same layout.
  ProbeRandom random(timeGetTime() - first);
  QuadBatch quads = SmallQuads(random);
  const DWORD overhead = ClockOverhead();
  const DWORD start = timeGetTime();
  // 32 rounds of 2500 quads make 160,000 triangles on either path; the software path loops here,
  // the hardware path inside one scene.
  if (Software())
    for (int r = 0; r < kPolygonRounds; ++r) SoftDraw(quads, texture.Get(), SoftTriTexel);
  else HardwareDraw(quads, texture.Get(), kPolygonRounds);
  iPolygonTime = ElapsedSince(start, overhead);
  DestroyTexture(world, texture);
}
