/*
 * Creates, finds and destroys what a running scene consists of: tracks and model scenes, objects
 * loaded by name, effect textures, quads, a sun and cameras. LoadObject finds or opens a library,
 * decodes a rigid model or instances an animated one, and enters the result in the handle table
 * that FindObject and DestroyObject search. Libraries form a linked list, and DestroyObject
 * releases one once no handle uses it. Handles must go before their library, because destroying
 * their data reaches into it. Effect textures have a list of their own.
 */
#include "engine/world/scene/world.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine/display/d3d/d3d_errors.h"
#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/d3d/d3d_textures.h"
#include "engine/display/d3d/palette.h"
#include "engine/display/lib2d/lib2d_sprite.h"
#include "engine/display/lib2d/picture.h"
#include "engine/display/records/mtr_records.h"
#include "engine/models/anim/anim_lib.h"
#include "engine/models/anim/light.h"
#include "engine/models/model/model_lib.h"
#include "engine/models/model/mtr_lib.h"
#include "engine/models/model/name_code.h"
#include "engine/world/render_context.h"
#include "engine/world/scene/flare_table.h"
#include "engine/world/scene/model_group.h"
#include "engine/world/scene/object_names.h"
#include "engine/world/track/static_scene.h"
#include "engine/world/track/track_bytes.h"
#include "engine/world/view/camera_object.h"
#include "engine/world/view/view_object.h"
#include "platform/mixer/en_file.h"
#include "platform/mixer/whole_file.h"
#include "platform/win32/message_box.h"

// Shared by all worlds. It may be null, and the code then behaves as for the software rasteriser.
CD3DInterface* CWorldScene::display = &g_D3D;

stObjectLibrary::stObjectLibrary() = default;
stObjectLibrary::~stObjectLibrary() = default;

namespace {

constexpr char kRmlMagic[] = "NOXRML";
constexpr char kTrackMagic[] = "NOXTRK";
constexpr std::size_t kRmlHead = 10;  // magic and id
constexpr std::size_t kMaxPolygonBlocks = 255;
constexpr const char* kRigidCaption = "Rigid Model error";
constexpr const char* kZolvaneCaption = "Zolvane error";
constexpr std::uint32_t kEffectTextureFlags = 0x1000000;
constexpr std::uint32_t kInstanceTransformed = 8;



// The first `n` bytes of a file; false when it does not open.
bool ReadHead(const std::string& path, std::size_t n, std::vector<std::uint8_t>* out) {
  // The buffer is cut to the bytes actually read, so a short file still counts as opened and the
  // caller has to test the size.
  out->assign(n, 0);
  CEnFile* f = CreateEnFileInstance();
  if (!f) return false;
  const bool open = f->Open(path.c_str(), "rb");
  if (open) out->resize(f->Read(out->data(), 1, n));
  f->Release();
  return open;
}

// Case is ignored and only 63 characters count: names that differ later than that are taken as
// equal.
bool SameName(const char* a, const std::string& b) { return strncasecmp(a, b.c_str(), 63) == 0; }

// The distinct polygon blocks of a model's nodes, root first.
std::vector<const stRmlLevel*> PolygonBlocks(const stRigidModel& m) {
  // Told apart by the address of the polygons, so levels that share one block are listed once.
  std::vector<const stRmlLevel*> seen;
  auto visit = [&](const stRmlNode& n) {
    for (const stRmlLevel& l : n.levels)
      if (l.pPolygons && std::none_of(seen.begin(), seen.end(), [&](const stRmlLevel* x) { return x->pPolygons == l.pPolygons; }))
        seen.push_back(&l);
  };
  visit(m.root);
  // The node count includes the root, which is held apart from `nodes`. Writing i + 1 < count
  // instead of i < count - 1 keeps a count of 0 from wrapping round.
  for (std::uint32_t i = 0; i + 1 < m.dwNodeCount; ++i) visit(m.nodes[i]);
  return seen;
}

// Rounds down: 64 and 100 both give 6, and 0 or 1 gives 0.
int Log2(int n) {
  int k = 0;
  while (n > 1) n >>= 1, ++k;
  return k;
}

// A 32-bit picture as 0xAARRGGBB words, rows top first; false when it does not load.
struct Picture32 {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  bool deep = false;  // 32 bits per pixel
};

bool LoadPicture(const std::string& file, Picture32* out) {
  char* pixels = nullptr;
  PCX_head head{};
  // A copy, because the loader is handed a writable name.
  std::string name = file;
  if (!loadTGA(&pixels, name.data(), &head, nullptr, 1)) return false;
  out->width = head.xMax - head.xMin;
  out->height = head.yMax - head.yMin;
  // A picture of another depth still counts as loaded, but its pixels are not kept. Callers have
  // to look at `deep` before they index them.
  out->deep = head.bitsPerPixel == 32 && pixels && out->width > 0 && out->height > 0;
  if (out->deep) {
    out->pixels.resize(std::size_t(out->width) * std::size_t(out->height));
    std::memcpy(out->pixels.data(), pixels, out->pixels.size() * 4);
  }
  std::free(pixels);
  return true;
}

// Fills a texture's 16-bit texels: its own pixels, or the system surface a drawable texture of
// the hardware device holds them in (locked, row by row).
template <typename F>
void WriteTexels(mtr_texture* t, F texel) {
  std::uint8_t* rows = t->pPixels;
  std::size_t pitch = std::size_t(t->iWidth) * 2;
  IDirectDrawSurface4* surface = !rows && t->pSlot ? t->pSlot->pSysSurface : nullptr;
  DDSURFACEDESC2 d{};
  // DirectDraw wants the size of the description filled in before the call.
  d.dwSize = sizeof d;
  if (surface) {
    // A surface that will not lock leaves the texture unfilled, and nothing is reported.
    if (FAILED(surface->Lock(nullptr, &d, DDLOCK_WAIT, nullptr))) return;
    rows = static_cast<std::uint8_t*>(d.lpSurface);
    // The surface's pitch can be wider than two bytes per texel, so it replaces the computed one.
    pitch = std::size_t(d.lPitch);
  }
  for (int y = 0; rows && y < t->iHeight; ++y) {
    auto* row = reinterpret_cast<std::uint16_t*>(rows + std::size_t(y) * pitch);
    for (int x = 0; x < t->iWidth; ++x) row[x] = texel(x, y);
  }
  if (surface) surface->Unlock(nullptr);
}

// A format-10 texture "picture" of w x h (rounded down to even) registered with the display;
// `texel` fills it from the picture (a shallow picture leaves it blank).
template <typename F>
mtr_texture* MakeTexture(const char* name, const Picture32& p, int w, int h, bool registered, F texel) {
  // The caller owns the result and gives it back through FreeTexture. Null comes only from the
  // registered path, when there is no display or it refuses the texture.
  auto* t = new mtr_texture(0);
  std::strncpy(t->szName, name, sizeof t->szName - 1);
  // A width of 65 becomes 64.
  t->iWidth = w & ~1;
  t->iHeight = h & ~1;
  t->iFormat = 10;
  t->iColorKey = -1;
  if (registered) {
    if (!CWorldScene::display || !CWorldScene::display->AllocTexture(t, kEffectTextureFlags)) {
      delete t;
      return nullptr;
    }
    if (t->pSlot) t->pSlot->dwFlags = (t->pSlot->dwFlags | TEX_MODULATE_ALPHA) & ~TEX_HAS_ALPHA;
  } else {
    // Zeroed, so a picture that is not 32-bit gives a blank texture. The extra element keeps the
    // request above zero bytes when a side rounds down to 0.
    t->pPixels = static_cast<std::uint8_t*>(std::calloc(std::size_t(t->iWidth) * std::size_t(t->iHeight) + 1, 2));
    // Size minus one works as a wrapping mask for powers of two only: 64 gives a mask of 63 and a
    // shift of 6.
    t->dwUMask = std::uint32_t(t->iWidth - 1);
    t->dwVMask = std::uint32_t(t->iHeight - 1);
    t->iRowShift = t->iWidthLog2 = Log2(t->iWidth);
  }
  // Source rows are stepped by the picture's own width. Using the rounded width would slant an odd
  // picture by one pixel a row.
  if (p.deep) WriteTexels(t, [&](int x, int y) { return texel(p.pixels[std::size_t(y) * std::size_t(p.width) + std::size_t(x)]); });
  return t;
}

// Registered textures go back to the display; the software rasteriser's are ours.
void FreeTexture(mtr_texture* t) {
  if (!t) return;
  if (t->pSlot && CWorldScene::display) CWorldScene::display->FreeTexture(t);
  else std::free(t->pPixels);
  delete t;
}

template <typename F>
void ForEachLibraryTexture(const mtr_lib* lib, F f) {
  // A null library visits nothing.
  for (const mtr_material* m = lib ? lib->materials : nullptr; m; m = m->pNext) ForEachMaterialTexture(m, f);
}

// Each table is set back to empty after its entries are deleted, so a second call does no harm.
void FreeBindingTables(anim_lib& lib) {
  for (anim_binding_table& t : lib.tables) {
    delete[] t.entries;
    t = {0, nullptr};
  }
}

struct FlareRow {
  float distance, spread, half_size, intensity;
  std::int32_t frame;
};
// LoadFlare copies these rows column by column into the flare table, and its loop counts the same
// 21.
constexpr FlareRow kFlareRows[21] = {
    {4.0e8f, 0, 20, 755, 0},  {4.0e8f, 0, 120, 600, 1}, {4.0e8f, 0, 6000, 150, 4}, {0.9f, 0, 50, 20, 2},
    {0.8f, 0, 5, 450, 2},     {0.75f, 0, 8, 250, 2},    {0.7f, 0, 5, 350, 0},      {0.65f, 0, 14, 150, 3},
    {0.55f, -0.4f, 50, 40, 2}, {0.55f, 0, 7, 150, 2},   {0.45f, 0, 5, 450, 0},     {0.4f, 0, 14, 150, 3},
    {0.3f, 0, 30, 100, 3},    {0.2f, 0, 10, 200, 3},    {0.15f, 0, 5, 250, 0},     {0.1f, 0, 7, 400, 3},
    {0, 0, 20, 100, 3},       {-0.1f, 0, 15, 100, 2},   {-0.2f, 0, 20, 150, 2},    {-0.3f, 1.0f, 40, 150, 3},
    {-0.4f, 0, 30, 150, 3}};

}  // namespace

// Cuts at the first dot anywhere, not the last: "Gfx\car.mdl" gives "Gfx\car", but a dot in a
// folder name would cut there. The result is both the key in the library list and the stem for the
// library's files.
std::string LibraryName(const char* path) {
  std::string s(path);
  const std::size_t dot = s.find('.');
  return dot == std::string::npos ? s : s.substr(0, dot);
}

// Keeps the separator so that a file name can be appended directly; a bare name gives an empty
// folder.
std::string PathFolder(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {

// Rounds to the nearest multiple of 16: 0x37 becomes 0x30 and 0x38 becomes 0x40. The cap stops
// 0xFF from running over to 0x100, so it ends as 0xF0.
std::uint32_t RoundNibble(std::uint32_t c) { return std::min((c & 0xF8u) + 8u, 0xF8u) & 0xF0u; }

}  // namespace

// Packs four bits each of alpha, red, green and blue from the top down: 0x80FF4010 becomes 0x8F41,
// or 0x4F41 with half alpha. A pixel with zero alpha loses its colour as well.
std::uint16_t EffectTexel(std::uint32_t argb, bool half_alpha) {
  if ((argb >> 24) == 0) return 0;
  const std::uint32_t alpha = half_alpha ? (argb >> 25) & 0x7Fu : argb >> 24;
  const std::uint32_t a = RoundNibble(alpha), r = RoundNibble((argb >> 16) & 255u), g = RoundNibble((argb >> 8) & 255u),
                      b = RoundNibble(argb & 255u);
  return std::uint16_t((a << 8) | (r << 4) | g | (b >> 4));
}

// Puts the alpha in bits 8 to 11 and leaves the rest zero. Alpha 0x8F gives 0x900 when rounded and
// 0x800 when cut.
std::uint16_t AlphaTexel(std::uint32_t argb, bool rounded) {
  const std::uint32_t alpha = argb >> 24;
  return std::uint16_t((rounded ? RoundNibble(alpha) : alpha & 0xF0u) << 4);
}

bool CWorldScene::Hardware() { return display && display->m_Device.bHardware; }

CWorldScene::CWorldScene(CEngine* engine, render_context* context, ViewList views)
    : engine_(engine), context_(context), views_(std::move(views)) {}

// Skid sets, cameras, groups, the libraries with their handles, then the effect textures.
CWorldScene::~CWorldScene() {
  DestroySkidSets();
  while (cameras_) delete cameras_;
  while (groups_) delete groups_;
  while (libraries_) {
    stObjectLibrary* lib = libraries_;
    // Counted down because DestroyHandle erases from the table, which shifts only the entries
    // already passed.
    for (std::size_t i = handles_.size(); i-- > 0;)
      if (handles_[i]->pLibrary == lib) DestroyHandle(handles_[i]);
    ReleaseLibrary(lib);
  }
  while (!handles_.empty()) DestroyHandle(handles_.back());
  while (effects_) DestroyEffectTexture(effects_);
}

std::int32_t CWorldScene::GetObjectCount() { return std::int32_t(handles_.size()); }

// The camera gets the address of the list head. The world's destructor deletes the head until the
// list is empty, so it relies on a deleted camera unhooking itself.
CCamera* CWorldScene::CreateCamera() { return new CCameraObject(&cameras_); }

void CWorldScene::DestroyCamera(CCamera* camera) { delete static_cast<CCameraObject*>(camera); }

void CWorldScene::DestroySkidSets() {
  delete skid_marks_;
  delete race_line_;
  skid_marks_ = race_line_ = nullptr;
}

CModelGroup* CWorldScene::LoadTrack(const char* path, void*, std::int32_t load_flags) {
  if (!path) return nullptr;
  const std::int32_t material_type = Hardware() ? kSceneHardware : kSceneSoftware;
  std::vector<std::uint8_t> head;
  // The first six bytes of the ".trk" file decide between a track and a model scene. The size is
  // tested first because a shorter file gives a shorter buffer.
  const bool track = ReadHead(std::string(path) + ".trk", 6, &head) && head.size() == 6 &&
                     std::memcmp(head.data(), kTrackMagic, 6) == 0;
  // Done for both kinds of scene: a model scene gets no new skid sets, and a track gets its own
  // below.
  DestroySkidSets();
  if (!track) return LoadModelScene(path, material_type, load_flags);
  auto* group = new CModelGroupObject(&groups_);
  if (!group->LoadTrack(path, 3, material_type, load_flags)) {
    delete group;
    return nullptr;
  }
  // The grid stays the property of the group's static scene. The skid sets only point at it, so
  // they must not outlive the group.
  const CVisMap* grid = group->GetStaticScene()->pVisMap.get();
  skid_marks_ = CSkidMarks::Create(kSkidCapacity, grid);
  race_line_ = CSkidMarks::Create(kSkidCapacity, grid);
  return group;
}

// The scene container ends the process when the scene cannot be loaded.
CModelGroup* CWorldScene::LoadModelScene(const char* path, std::int32_t material_type, std::int32_t load_flags) {
  auto* group = new CModelGroupObject(&groups_);
  if (material_type == kSceneSoftware) load_palette(path);
  if (!group->LoadScene(path, material_type, load_flags)) {
    delete group;
    return nullptr;
  }
  return group;
}

// The skid sets lie on the track's grid, so they go with the track.
void CWorldScene::DestroyGroup(CModelGroup* group) {
  auto* g = static_cast<CModelGroupObject*>(group);
  if (!g) return;
  // Destroying some other group leaves the skid sets alone. Both sets are made on the same grid,
  // so testing one is enough.
  if (skid_marks_ && g->GetStaticScene() && skid_marks_->pGrid == g->GetStaticScene()->pVisMap.get()) DestroySkidSets();
  delete g;
}

stObjectLibrary* CWorldScene::FindLibrary(const std::string& name) const {
  for (stObjectLibrary* l = libraries_; l; l = l->pNext)
    if (SameName(l->szName, name)) return l;
  return nullptr;
}

// The library is in the list before anything has been loaded into it, so a caller whose load fails
// has to release it again.
stObjectLibrary* CWorldScene::NewLibrary(const std::string& name) {
  auto* l = new stObjectLibrary;
  std::strncpy(l->szName, name.c_str(), sizeof l->szName - 1);
  l->pNext = libraries_;
  if (libraries_) libraries_->pPrevious = l;
  libraries_ = l;
  return l;
}

// Sprites only borrow their textures. Clearing the pointer here keeps a sprite from drawing with a
// texture that is about to be freed.
void CWorldScene::ForgetSpriteTextures(const stObjectLibrary& l) {
  const std::vector<CLib2dSprite*>* sprites = sprites_ ? sprites_() : nullptr;
  if (!sprites || !l.materialLibrary) return;
  for (CLib2dSprite* sprite : *sprites) {
    bool ours = false;
    ForEachLibraryTexture(l.materialLibrary.get(), [&](const mtr_texture* t) { ours = ours || sprite->texture == t; });
    if (ours) sprite->texture = nullptr;
  }
}

// Models and rigid models, a quad's texture, else the sprites' hold on its textures and the
// material and animation libraries; then out of the list.
void CWorldScene::ReleaseLibrary(stObjectLibrary* l) {
  // No check is made for handles that still use the library; the callers make sure of that. The
  // rigid models left in the list are deleted with it.
  for (stRigidModel* m : l->rigidModels) delete m;
  l->rigidModels.clear();
  l->models.reset();
  if (l->pQuadTexture) {
    FreeTexture(l->pQuadTexture);
    l->pQuadTexture = nullptr;
  } else {
    // Has to come before the reset, as it walks the library's materials to recognise their
    // textures.
    ForgetSpriteTextures(*l);
    l->materialLibrary.reset();
    l->animations.reset();
  }
  if (l->pPrevious) l->pPrevious->pNext = l->pNext;
  else libraries_ = l->pNext;
  if (l->pNext) l->pNext->pPrevious = l->pPrevious;
  delete l;
}

bool CWorldScene::LibraryInUse(const stObjectLibrary* l) const {
  return std::any_of(handles_.begin(), handles_.end(), [l](const CWorldObjectHandle* h) { return h->pLibrary == l; });
}

// Shares the geometry of a model of the same id in the library (only the head is read then),
// else decodes the whole file. `listed` is false when the list file lacks the name.
std::unique_ptr<stRigidModel> CWorldScene::LoadRigidModel(stObjectLibrary* lib, const char* name,
                                                          const std::string& path, bool* listed) {
  std::vector<std::uint8_t> bytes;
  *listed = mixer::ReadWholeFile(path + ".lst", &bytes);
  if (!*listed) return nullptr;
  std::vector<std::string> names;
  DecodeListFile(bytes.data(), bytes.size(), &names);
  lib->iListCount = std::int32_t(names.size());
  // Being on the list is a condition for loading: a file that exists but is not listed is refused.
  if (std::none_of(names.begin(), names.end(), [name](const std::string& n) { return SameName(name, n); }))
    return nullptr;
  const std::string file = PathFolder(path) + name + ".rml";
  if (!ReadHead(file, kRmlHead, &bytes)) return nullptr;
  std::uint32_t id = 0;
  if (!PeekRigidModelId(bytes.data(), bytes.size(), &id)) {
    ErrorBox(kRigidCaption, "Missmatch magic number!");
    return nullptr;
  }
  // The copy shares its geometry pointer with the original, and LoadRigidObject later recognises a
  // shared model by that pointer.
  for (const stRigidModel* m : lib->rigidModels)
    if (m->dwId == id) return CopyRigidModel(*m);
  std::string why;
  std::unique_ptr<stRigidModel> model;
  if (mixer::ReadWholeFile(file, &bytes)) model = DecodeRigidModel(bytes.data(), bytes.size(), &why);
  if (!model) ErrorBox(kRigidCaption, "Corrupt file %s: %s", file.c_str(), why.c_str());
  return model;
}

// The material table of a new library: the codes of the ".mtn" names, each resolved against
// the material library. A library without a names file has no table.
bool CWorldScene::ReadMaterialNames(stObjectLibrary* lib, const std::string& path, const stRigidModel& model) {
  if (PolygonBlocks(model).size() > kMaxPolygonBlocks) {
    MessageBoxA(nullptr, "Out of material buffer", kZolvaneCaption, MB_OK | MB_ICONERROR);
    return false;
  }
  std::vector<std::uint8_t> bytes;
  // The second name is tried only when the first cannot be read. With neither file the result is
  // still true, and an empty table turns off the index check later.
  if (!mixer::ReadWholeFile(path + ".mtn", &bytes) && !mixer::ReadWholeFile(path + ".mat.name", &bytes))
    return true;
  std::vector<std::string> names;
  std::string why;
  const std::int32_t count = lib->materialLibrary ? lib->materialLibrary->material_count : 0;
  // The counts must agree exactly. With no material library the count is 0, so only an empty list
  // gets past this test and the loop never reaches the missing library.
  if (!DecodeMaterialNames(bytes.data(), bytes.size(), &names, &why) || std::int64_t(names.size()) != count) {
    ErrorBox(kRigidCaption, "Missmatch material number!");
    return false;
  }
  lib->materialCodes.clear();
  lib->materials.clear();
  for (const std::string& n : names) {
    const std::uint32_t code = std::uint32_t(NameToCode(n.c_str()));
    mtr_material* m = FindMaterialByCode(*lib->materialLibrary, code);
    if (!m) {
      MessageBoxA(nullptr, "Material not found", kZolvaneCaption, MB_OK | MB_ICONERROR);
      return false;
    }
    // The two vectors are filled in step, so one index serves both.
    lib->materialCodes.push_back(code);
    lib->materials.push_back(m);
  }
  return true;
}

// Every polygon of a newly read model must name an entry of the library's table.
bool CWorldScene::CheckMaterialIndices(const stObjectLibrary& lib, const stRigidModel& model) {
  if (lib.materialCodes.empty()) return true;
  // The second word of a polygon is its index into the table; a table of 5 accepts 0 to 4.
  for (const stRmlLevel* l : PolygonBlocks(model))
    for (std::uint32_t i = 0; i < l->dwPolygonCount; ++i)
      if (l->pPolygons[i].w[1] >= lib.materials.size()) {
        MessageBoxA(nullptr, "Material not found", kZolvaneCaption, MB_OK | MB_ICONERROR);
        return false;
      }
  return true;
}

// A new library's material and animation libraries, and for animated objects its models.
void CWorldScene::OpenLibraries(stObjectLibrary* lib, const std::string& path, bool animated) {
  lib->materialLibrary = LoadMaterialLibrary(MaterialLibraryPath(path, Hardware() ? kSceneHardware : kSceneSoftware), 0);
  lib->animations = LoadAnimationLibrary(path + ".anm");
  // A rigid library leaves `models` null, and LoadObject tells the two kinds apart by that.
  if (!animated) return;
  lib->models = std::make_unique<model_lib>("Model");
  lib->models->open_lib_file((path + ".mdl").c_str());
}

CWorldObjectHandle* CWorldScene::LoadRigidObject(stObjectLibrary* lib, const char* name, const std::string& path,
                                                 bool new_library) {
  bool listed = false;
  // The model is read before the libraries are opened, so a missing name fails without loading
  // materials for it.
  std::unique_ptr<stRigidModel> model = LoadRigidModel(lib, name, path, &listed);
  if (!model) return nullptr;
  // Tested before the model joins the list, where it would match itself.
  const bool shared = !lib->rigidModels.empty() &&
                      std::any_of(lib->rigidModels.begin(), lib->rigidModels.end(),
                                  [&](const stRigidModel* m) { return m->geometry == model->geometry; });
  if (new_library) {
    OpenLibraries(lib, path, false);
    // On a failure the unique_ptr deletes the model, and LoadObject releases the new library.
    if (!ReadMaterialNames(lib, path, *model)) return nullptr;
  }
  // A shared model has the same polygons as one already accepted, so it is not checked twice.
  if (!shared && !CheckMaterialIndices(*lib, *model)) return nullptr;
  // Before the model it was copied from, else at the head.
  auto at = lib->rigidModels.begin();
  if (shared)
    at = std::find_if(lib->rigidModels.begin(), lib->rigidModels.end(),
                      [&](const stRigidModel* m) { return m->geometry == model->geometry; });
  // From here the library's list and the handle hold the same raw pointer. DestroyData takes it
  // off the list before deleting it.
  lib->rigidModels.insert(at, model.get());
  return Append(kKindRigid, model.release(), lib);
}

// An instance of the library's model; a model not loaded yet is loaded and tried again.
CWorldObjectHandle* CWorldScene::LoadAnimatedObject(stObjectLibrary* lib, const char* name, bool new_library, bool keep) {
  model_lib* models = lib->models.get();
  if (!models) return nullptr;
  // A new library has no models in memory yet, so loading comes first. In an existing one an
  // instance is tried first, and the file is read only if that fails.
  if (new_library) models->load_model(name, 0);
  ml_modelinfo* inst = models->create_instance(name, lib->materialLibrary.get(), 0);
  if (!inst) {
    models->load_model(name, 0);
    inst = models->create_instance(name, lib->materialLibrary.get(), 0);
  }
  if (!inst) return nullptr;
  inst->flags &= ~kInstanceTransformed;
  inst->level = -1;
  CWorldObjectHandle* h = Append(kKindInstance, inst, lib);
  if (lib->animations) {
    // Must precede the binding below: it throws away the tables the library has built up so far.
    if (keep) FreeBindingTables(*lib->animations);
    inst->bind_anim_lib(lib->animations.get(), models);
  }
  return h;
}

CWorldObject* CWorldScene::LoadObject(const char* name, const char* library, std::int32_t keep, std::uint8_t report) {
  if (!name || !library || handles_.size() >= kMaxHandles) return nullptr;
  const std::string path = LibraryName(library);
  stObjectLibrary* lib = FindLibrary(path);
  const bool new_library = !lib;
  if (new_library) lib = NewLibrary(path);
  // An existing library settles the kind by what it already holds: animated models win, then rigid
  // ones. For a library with neither, the presence of a ".lst" file decides.
  const bool rigid = lib->models ? false : !lib->rigidModels.empty() || mixer::FileOpens(path + ".lst");
  if (!rigid && new_library) OpenLibraries(lib, path, true);
  CWorldObjectHandle* h = rigid ? LoadRigidObject(lib, name, path, new_library)
                                : LoadAnimatedObject(lib, name, new_library, keep != 0);
  if (!h) {
    // Only a library this call created is released; one found in the list belongs to earlier
    // objects as well.
    if (new_library) ReleaseLibrary(lib);
    if (report) CD3DInterface::ReportError(display ? display : &g_D3D, "Cannot load object %s from %s", name, library);
    return nullptr;
  }
  return h;
}

// The table keeps the order of creation, which is the order FindObject searches in. The handle
// takes charge of `data`, and DestroyData frees it by its kind.
CWorldObjectHandle* CWorldScene::Append(std::int32_t kind, void* data, stObjectLibrary* library) {
  auto* h = new CWorldObjectHandle(kind, data, nullptr, library);
  handles_.push_back(h);
  return h;
}

// A frame sequence: "<name>00.TGA", "<name>01.TGA" ... up to the first that does not load.
CEffectTexture* CWorldScene::LoadFlare(CEffectTexture* e) {
  std::string base = e->szName;
  // Matches capitals only, which works because the caller has put the upper-case name in place:
  // "SUN.TGA" leads to "SUN00.TGA", then "SUN01.TGA".
  const std::size_t dot = base.rfind(".TGA");
  if (dot != std::string::npos) base.resize(dot);
  const bool half = display && display->m_iRenderMode == D3DMODE_RAMP;
  std::vector<mtr_texture*> frames;
  for (;;) {
    char file[300];
    std::snprintf(file, sizeof file, "%s%02d.TGA", base.c_str(), int(frames.size()));
    Picture32 p;
    if (!LoadPicture(file, &p)) break;
    mtr_texture* t = MakeTexture("picture", p, p.width, p.height, true, [&](std::uint32_t c) { return EffectTexel(c, half); });
    // A texture that cannot be made ends the sequence like a missing file, and the frames so far
    // are used.
    if (!t) break;
    frames.push_back(t);
  }
  if (frames.empty()) return nullptr;
  auto* table = new stFlareTable;
  table->iFrames = std::int32_t(frames.size());
  table->ppFrames = new mtr_texture*[frames.size()];
  std::copy(frames.begin(), frames.end(), table->ppFrames);
  // With three frames, a row asking for frame 4 gets frame 2.
  for (int i = 0; i < 21; ++i) {
    const FlareRow& r = kFlareRows[i];
    table->afDistance[i] = r.distance, table->afSpread[i] = r.spread;
    table->afHalfSize[i] = r.half_size, table->afIntensity[i] = r.intensity;
    table->adwColour[i] = 0xFFFFFF;
    // A sequence shorter than the table's frames shows its last frame in their place.
    table->aiFrame[i] = std::min(r.frame, table->iFrames - 1);
  }
  e->pFlare = table;
  // The last frame is also in the table, so pTexture does not own it here. DestroyEffectTexture
  // frees a flare through its table alone.
  e->pTexture = frames.back();
  return e;
}

CEffectTexture* CWorldScene::LoadEffectTexture(const char* file, std::int32_t flags) {
  if (!file) return nullptr;
  // A texture already loaded is returned whatever flags are asked for now; it keeps those of its
  // first load.
  for (CEffectTexture* e = effects_; e; e = e->pNext)
    if (strcasecmp(e->szName, file) == 0) return e;
  std::string name = file;
  for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  const bool software = !Hardware();
  const bool skid = name.find("SKID") != std::string::npos, race_line = name.find("RACELINE") != std::string::npos;
  // The software rasteriser gets skid and race line textures and nothing else.
  if (software && !skid && !race_line) return nullptr;
  auto e = std::make_unique<CEffectTexture>();
  std::strncpy(e->szName, file, sizeof e->szName - 1);
  e->iFlags = flags;
  if (flags & CEffectTexture::kFlare) {
    // LoadFlare builds its file names from szName, so it needs the upper-case form for a moment.
    // The caller's spelling goes back afterwards.
    std::strncpy(e->szName, name.c_str(), sizeof e->szName - 1);
    if (!LoadFlare(e.get())) return nullptr;
    std::strncpy(e->szName, file, sizeof e->szName - 1);
  } else {
    Picture32 p;
    if (!LoadPicture(name, &p)) return nullptr;
    if (software)
      e->pTexture = MakeTexture(skid ? "picture" : "raceline", p, p.width, p.height, false,
                                [](std::uint32_t c) { return AlphaTexel(c, true); });
    else
      e->pTexture = MakeTexture("picture", p, p.width, p.height, true, [](std::uint32_t c) { return EffectTexel(c, false); });
    if (!e->pTexture) return nullptr;
  }
  // Flag 0x20 turns off depth writes, for a flare on each of its frames. A texture without a slot
  // has nothing to change.
  if (flags & 0x20) {
    mtr_texture* const* frames = e->pFlare ? e->pFlare->ppFrames : &e->pTexture;
    for (int i = 0; i < (e->pFlare ? e->pFlare->iFrames : 1); ++i)
      if (frames[i]->pSlot) frames[i]->pSlot->dwFlags &= ~TEX_DEPTH_WRITES;
  }
  // Linked only when complete. Before this point an early return frees the entry without touching
  // the list.
  e->pNext = effects_;
  if (effects_) effects_->pPrevious = e.get();
  effects_ = e.get();
  return e.release();
}

CEffectTexture* CWorldScene::GetEnvironmentTexture(std::int32_t flags) {
  // Found by its exact flags, not by name, so the same flags give the same texture again. A new
  // one is made only when bit 2 is set.
  for (CEffectTexture* e = effects_; e; e = e->pNext)
    if (e->iFlags == flags) return e;
  if (!(flags & 4)) return nullptr;
  // An empty picture counts as shallow, so MakeTexture never calls the texel function. The 8 x 8
  // texels are then filled with 0xFFFF below.
  Picture32 none;
  mtr_texture* t = MakeTexture("picture", none, 8, 8, true, [](std::uint32_t) { return std::uint16_t(0); });
  if (!t) return nullptr;
  WriteTexels(t, [](int, int) { return std::uint16_t(0xFFFF); });
  auto* e = new CEffectTexture;
  std::strncpy(e->szName, "SpecularEnviroment", sizeof e->szName - 1);
  e->iFlags = flags;
  e->pTexture = t;
  e->pNext = effects_;
  if (effects_) effects_->pPrevious = e;
  effects_ = e;
  return e;
}

// A quad library's texture: 4-4-4-4 on a hardware device (32-bit pictures only), alpha-only
// for the software rasteriser.
CWorldObject* CWorldScene::CreateQuadObject(void*, const char* picture) {
  if (!picture || handles_.size() >= kMaxHandles) return nullptr;
  const std::string name = LibraryName(picture);
  stObjectLibrary* lib = FindLibrary(name);
  if (!lib) {
    lib = NewLibrary(name);
    Picture32 p;
    // A picture that cannot be used leaves the library without a texture, and the quad is created
    // all the same. In software a shallow picture is accepted but gives a blank texture.
    if (LoadPicture(picture, &p) && (p.deep || !Hardware())) {
      if (Hardware())
        lib->pQuadTexture = MakeTexture("picture", p, p.width, p.height, true, [](std::uint32_t c) { return EffectTexel(c, false); });
      else
        lib->pQuadTexture = MakeTexture("picture", p, p.width, p.height, false, [](std::uint32_t c) { return AlphaTexel(c, false); });
    }
  }
  auto* quad = new stQuadRecord;
  quad->pLibrary = lib;
  // The library remembers its newest quad only; DestroyData clears the pointer if that is the one
  // going.
  lib->pQuad = quad;
  return Append(kKindQuad, quad, lib);
}

void CWorldScene::DestroyEffectTexture(CEffectTexture* e) {
  if (!e) return;
  if (e->pFlare) {
    // For a flare this covers pTexture too, which is one of these frames. Freeing it separately
    // would free it twice.
    for (int i = 0; i < e->pFlare->iFrames; ++i) FreeTexture(e->pFlare->ppFrames[i]);
    delete[] e->pFlare->ppFrames;
    delete e->pFlare;
  } else {
    FreeTexture(e->pTexture);
  }
  if (e->pPrevious) e->pPrevious->pNext = e->pNext;
  else if (effects_ == e) effects_ = e->pNext;
  if (e->pNext) e->pNext->pPrevious = e->pPrevious;
  delete e;
}

// Views hold the sky object by pointer, so each one that shows this object has to drop it before
// the handle is deleted.
void CWorldScene::ForgetSky(const CWorldObject* object) {
  for (CViewObject* v = views_ ? views_() : nullptr; v; v = v->Next())
    if (v->Desc().pSky == object) v->MutableDesc().pSky = nullptr;
}

void CWorldScene::DestroyData(CWorldObjectHandle* h) {
  if (stRigidModel* m = h->Rigid()) {
    if (h->pLibrary) {
      auto& list = h->pLibrary->rigidModels;
      // Off the library's list first, or ReleaseLibrary would delete the same model again.
      list.erase(std::remove(list.begin(), list.end(), m), list.end());
    }
    delete m;
  } else if (stSunRecord* s = h->Sun()) {
    auto* sun = static_cast<stWorldSun*>(s);
    if (sun->pInstance) {
      // The sun's instance did not come from a library's create_instance, so it is taken apart by
      // hand. Its lamp is a member of the record and goes with it.
      delete sun->pInstance->anims;  // the light's carrier; the light is the record's
      sun->pInstance->anims = sun->pInstance->current_anim = nullptr;
      delete sun->pInstance;
    }
    delete sun;
  } else if (h->iKind == kKindInstance && h->pData) {
    // The animation cursor points into this instance's animations, so it is dropped before they
    // are.
    if (h == animation_handle_) animation_handle_ = nullptr, animation_cursor_ = nullptr;
    auto* inst = static_cast<ml_modelinfo*>(h->pData);
    // The model library that made the instance also destroys it, which is why handles go before
    // their library.
    if (h->pLibrary && h->pLibrary->models) h->pLibrary->models->destroy_instance(inst);
  } else if (stQuadRecord* q = h->Quad()) {
    if (h->pLibrary && h->pLibrary->pQuad == q) h->pLibrary->pQuad = nullptr;
    delete q;
  }
}

// Out of the table (order kept), its data and the handle itself.
void CWorldScene::DestroyHandle(CWorldObjectHandle* h) {
  ForgetSky(h);
  handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
  // FindObject resumes from an index; after an erase that index may not lie past the end.
  find_cursor_ = std::min(find_cursor_, handles_.size());
  DestroyData(h);
  delete h;
}

void CWorldScene::DestroyObject(CWorldObject* object, std::int32_t mode) {
  auto* h = static_cast<CWorldObjectHandle*>(object);
  // Compares addresses only, so an unknown pointer is not read before it has been found in the
  // table.
  if (!h || std::find(handles_.begin(), handles_.end(), h) == handles_.end()) return;  // group handles are the group's
  stObjectLibrary* lib = h->pLibrary;
  DestroyHandle(h);
  if (!lib) return;
  // Mode 0 takes every other object of the same library along, which always empties it. In other
  // modes the library goes only if this was its last object.
  if (mode == 0)
    for (std::size_t i = handles_.size(); i-- > 0;)
      if (handles_[i]->pLibrary == lib) DestroyHandle(handles_[i]);
  if (!LibraryInUse(lib)) ReleaseLibrary(lib);
}

CWorldObject* CWorldScene::SetSunLight(std::int32_t skip, float intensity, const float* colour, const float* direction) {
  if (skip) return nullptr;
  // A new sun replaces the old one, whose own library goes with it. With `skip` set the call has
  // already returned and the current sun stays.
  for (std::size_t i = handles_.size(); i-- > 0;)
    if (i < handles_.size() && handles_[i]->iKind == kKindSun) DestroyObject(handles_[i], 1);
  if (handles_.size() >= kMaxHandles) return nullptr;
  auto* sun = new stWorldSun;
  std::copy(colour, colour + 3, sun->afColour);
  const float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
  // The 0.001 keeps a zero direction from dividing by zero. A direction of (0, -2, 0) comes out as
  // about -0.9995 in y.
  const float k = 1.0f / (length + 0.001f);
  sun->direction = vec4{direction[0] * k, direction[1] * k, direction[2] * k, 0.0f};
  sun->fIntensity = intensity;
  if (context_) context_->sun_intensity[0] = context_->sun_intensity[1] = intensity;
  sun->lamp.setup(kLightDirectional, colour[0], colour[1], colour[2], 1.0e8f, 0.0f, 0.0f);
  stObjectLibrary* lib = NewLibrary("");
  lib->models = std::make_unique<model_lib>("Model");
  // The instance refers to the lamp inside the record, so the record must outlive it.
  sun->pInstance = model_lib::make_anim_model(&sun->lamp);
  sun->pInstance->set_position(sun->direction);
  return Append(kKindSun, sun, lib);
}

anim_path* CWorldScene::FindPath(const char* name, std::int32_t type) const {
  if (!name || type != 1) return nullptr;
  // Names are compared by their code. The search runs from the newest library on and takes the
  // first match; packed animations are passed over.
  const std::int32_t code = NameToCode(name);
  for (const stObjectLibrary* l = libraries_; l; l = l->pNext)
    for (anim_object* a = l->animations ? l->animations->loaded : nullptr; a; a = a->next)
      for (anim_node* n = a->packed() ? nullptr : a->nodes; n; n = n->next)
        if (n->path && n->path->name.code == code) return n->path;
  return nullptr;
}

// `out` is left untouched when the path is not found.
bool CWorldScene::GetPathPoint(const char* name, float distance, float* out, std::int32_t type) {
  const anim_path* p = FindPath(name, type);
  if (!p) return false;
  vec4 v;
  p->point_at(v, distance);
  out[0] = v.x, out[1] = v.y, out[2] = v.z, out[3] = v.w;
  return true;
}

float CWorldScene::GetPathLength(const char* name, std::int32_t type) {
  const anim_path* p = FindPath(name, type);
  return p ? p->length() : 0.0f;
}

bool CWorldScene::NextPathKey(const char* name, std::int32_t type, std::int32_t continue_, float* out) {
  // A start looks the path up; a continued call ignores the name and type and goes on from the
  // stored key. There is one cursor for the whole world, so two walks cannot be interleaved.
  if (!continue_) {
    const anim_path* p = FindPath(name, type);
    path_cursor_ = p ? p->first : nullptr;
  }
  if (!path_cursor_) return false;
  const vec4& v = path_cursor_->position;
  out[0] = v.x, out[1] = v.y, out[2] = v.z, out[3] = v.w;
  path_cursor_ = path_cursor_->next;
  return true;
}

// A missing path gives 0, the same as a point nearest to the start. The last argument is ignored.
float CWorldScene::GetPathDistance(const char* name, std::int32_t type, float x, float y, float z, float) {
  const anim_path* p = FindPath(name, type);
  return p ? p->nearest_distance(x, y, z) : 0.0f;
}

CColObjectGrid* CWorldScene::CreateTracksideObjects() {
  // The grid is built over the group at the head of the list. Without a group, or with one that
  // has no static scene, it comes out empty.
  return new CColObjectGrid(&trackside_host_, groups_ ? groups_->GetStaticScene() : nullptr);
}

void CWorldScene::DestroyTracksideObjects(CColObjectGrid* grid) { delete grid; }

CWorldObject* CWorldScene::TracksideHost::LoadObject(const char* name, const char* folder, bool keep, bool report) {
  return world_->LoadObject(name, folder, keep ? 1 : 0, report ? 1 : 0);
}

// Mode 1 removes just this model, so others from the same library stay.
void CWorldScene::TracksideHost::DestroyObject(CWorldObject* object) { world_->DestroyObject(object, 1); }

CModelGroup* CWorldScene::GetFirstGroup() { return groups_; }

float CWorldScene::GetTextureTime() { return texture_time_; }

// Stored twice, because rendering reads the context while GetTextureTime answers from here.
void CWorldScene::SetTextureTime(float time) {
  texture_time_ = time;
  if (context_) context_->texture_time = time;
}

std::int32_t CWorldScene::StepAnimationCursor(CWorldObject* object, std::int32_t step) {
  auto* h = static_cast<CWorldObjectHandle*>(object);
  if (!h || h->iKind != kKindInstance || !h->pData) return 0;
  auto* inst = static_cast<ml_modelinfo*>(h->pData);
  // Step 0, or an object other than the last one, goes back to the first animation. Step 1 on a
  // new object therefore lands on its second animation.
  if (step == 0 || animation_handle_ != h) {
    animation_handle_ = h;
    animation_cursor_ = inst->anims;
  }
  // Past the last animation the cursor is null and stays so until a restart.
  if (step == 1 && animation_cursor_) animation_cursor_ = animation_cursor_->next;
  return 0;
}

bool CWorldScene::SetMaterialProps(const void* info) {
  // Groups are asked in list order, and the first that accepts ends the search.
  for (CModelGroupObject* g = groups_; g; g = g->Next())
    if (g->SetMaterialProps(info)) return true;
  return false;
}

bool CWorldScene::GetMaterialProps(void* info) {
  for (CModelGroupObject* g = groups_; g; g = g->Next())
    if (g->GetMaterialProps(info)) return true;
  return false;
}

CWorldObject* CWorldScene::FindObject(std::int32_t mode, std::int32_t key, std::int32_t continue_, void*) {
  // A continued search resumes behind the last hit, with whatever mode and key are given now.
  std::size_t i = continue_ ? find_cursor_ : 0;
  const std::uint32_t k = std::uint32_t(key);
  for (; i < handles_.size(); ++i) {
    const CWorldObjectHandle* h = handles_[i];
    const stRigidModel* m = h->Rigid();
    const auto* inst = h->iKind == kKindInstance ? static_cast<const ml_modelinfo*>(h->pData) : nullptr;
    // Mode 0 accepts any handle, so repeated calls walk the whole table.
    if (mode == 0) break;
    if (mode == 1 && ((m && m->dwId == k) || (inst && std::uint32_t(inst->key.iCode) == k))) break;
    // All bits of the key must be set: key 6 matches flags 7 but not 4.
    if (mode == 2 && inst && (inst->flags & k) == k) break;
  }
  if (mode < 0 || mode > 2 || i >= handles_.size()) {
    // After a miss or an unknown mode the cursor sits at the end, so continuing finds nothing
    // until objects are added or a new search starts.
    find_cursor_ = handles_.size();
    return nullptr;
  }
  find_cursor_ = i + 1;
  return handles_[i];
}

CSkidMarks* CWorldScene::GetSkidMarks() { return skid_marks_; }
CSkidMarks* CWorldScene::GetRaceLine() { return race_line_; }
