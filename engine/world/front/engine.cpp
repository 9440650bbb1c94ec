// The engine front object: options, buffers, texture loading and the name enumeration.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/models/anim/anim_lib.h"
#include "engine/models/model/model_lib.h"
#include "engine/models/model/name_code.h"
#include "engine/world/cpu_features.h"
#include "engine/world/front/front.h"
#include "engine/world/front/sprite_convert.h"
#include "engine/world/render_context.h"
#include "engine/world/scene/world.h"
#include "engine/world/view/view_frame.h"
#include "platform/mixer/en_file.h"
#include "platform/mixer/whole_file.h"

namespace {

constexpr std::size_t kWorkBuffer1 = 6144;
constexpr std::size_t kWorkBuffer2 = 0x1C0000;
constexpr std::size_t kWorkBuffer3 = 0x188000;
constexpr std::size_t kWorkBuffer4 = 0x10000;
constexpr std::size_t kFrameBuffer = 0x54000;

}  // namespace

// Gives null when there is no memory for the object itself. The caller ends its life through
// Release, which deletes it.
extern "C" CEngine* CreateEngine() { return new (std::nothrow) CEngineObject; }

// Splits the feature word into two 0-or-1 flags for the display layer: a word of 3 sets both, a
// word of 1 sets MMX only. The option defaults are copied into the context here because SetOptions
// writes only what changes, so both sides must start out equal.
CEngineObject::CEngineObject() {
  cpu_features_ = CpuFeatures();
  g_D3D.m_dwMMX = cpu_features_ & 1u;
  g_D3D.m_dwSSE = (cpu_features_ >> 1) & 1u;
  context_ = std::make_unique<render_context>();
  context_->set_mode(kModeCollect);
  context_->cell_pass = option_a_;
  context_->flagged_objects = option_b_;
  context_->shadow_threshold = option_c_;
  visible_list_.assign(std::size_t(kVisibleEntries) * kVisibleEntryBytes, 0);
  work_buffer_1_.assign(kWorkBuffer1, 0);
  frame_buffers_[0].assign(kFrameBuffer, 0);
  frame_buffers_[1].assign(kFrameBuffer, 0);
  work_buffer_3_.assign(kWorkBuffer3, 0);
  work_buffer_4_.assign(kWorkBuffer4, 0);
  current_frame_buffer_ = frame_buffers_[0].data();
}

// The world was given a raw pointer to the context, so it has to go before the context does. The
// global current context is cleared only when it is this engine's own, which leaves another
// engine's context in place.
CEngineObject::~CEngineObject() {
  EndEnumeration();
  ReleaseRenderer();
  DestroyWorld();
  if (current_render_context == context_.get()) current_render_context = nullptr;
  context_.reset();
  g_D3D.ReleaseVertexBuffer();
}

void CEngineObject::Release() { delete this; }

// Calling it again deletes the previous renderer, so pointers from an earlier call or from
// GetRenderer go stale. The engine link is set after construction, so the renderer's constructor
// cannot use it yet.
CRenderer* CEngineObject::Init(HWND window, const char* registry_key) {
  ReleaseRenderer();
  renderer_ = new CRendererObject(window, registry_key);
  renderer_->SetEngine(this);
  probe_ = std::make_unique<CPerfTest>(this);
  return renderer_;
}

CRenderer* CEngineObject::GetRenderer() { return renderer_; }

// Also closes a running name enumeration. Afterwards renderer_ is null, which RenderFrame, the
// pick methods and the world's callbacks test for.
void CEngineObject::ReleaseRenderer() {
  EndEnumeration();
  delete renderer_;
  renderer_ = nullptr;
}

// A new world replaces the old one and starts with the default sun.
CWorld* CEngineObject::CreateWorld() {
  DestroyWorld();
  // The callbacks read renderer_ each time they run instead of keeping its value. A world may
  // therefore be created before Init, and it sees the new renderer after a replacement.
  world_ = new CWorldScene(this, context_.get(), [this] { return renderer_ ? renderer_->Views() : nullptr; });
  world_->SetSprites([this] { return renderer_ ? &renderer_->Sprites() : nullptr; });
  const float colour[3] = {0.5f, 0.5f, 0.5f};
  const float direction[4] = {0.0f, 0.5f, 1.0f, 0.0f};
  world_->SetSunLight(0, 1.0f, colour, direction);
  return world_;
}

CWorld* CEngineObject::GetWorld() { return world_; }

void CEngineObject::DestroyWorld() {
  EndEnumeration();
  delete world_;
  world_ = nullptr;
}

// The three drawing options go to both the member and the context, and the two must stay equal for
// the comparisons to work. The texture budget is only stored; it takes effect at a later
// LoadTextures call with a budget below 1.
void CEngineObject::SetOptions(const stEngineOptions* o) {
  if (o->bCellObjects != option_a_) {
    context_->cell_pass = o->bCellObjects;
    option_a_ = o->bCellObjects;
  }
  if (o->bFlaggedObjects != option_b_) {
    context_->flagged_objects = o->bFlaggedObjects;
    option_b_ = o->bFlaggedObjects;
  }
  if (o->fShadowThreshold != option_c_) {
    option_c_ = o->fShadowThreshold;
    context_->shadow_threshold = option_c_;
  }
  texture_budget_ = o->iTextureBudget;
}

stEngineOptions* CEngineObject::GetOptions(stEngineOptions* o) {
  o->bCellObjects = option_a_;
  o->bFlaggedObjects = option_b_;
  o->fShadowThreshold = option_c_;
  o->iTextureBudget = texture_budget_;
  return o;
}

void CEngineObject::RenderFrame() {
  // Leaving here keeps the pending flag and any open enumeration as they are.
  if (!world_ || !renderer_ || renderer_->Lent()) return;
  EndEnumeration();
  // The viewport is set again on the first frame drawn and on the first one after each
  // LoadTextures, then not until textures are pending again. The render-to-texture route skips
  // this, yet the flag is still cleared.
  if (textures_pending_ && g_D3D.m_pViewport && !g_D3D.m_bRTTextureRoute)
    g_D3D.m_pViewport->SetViewport2(&g_D3D.m_ViewportData);
  textures_pending_ = false;
  SetDrawnFrame(frame_counter_);
  RenderViews(renderer_->Views(), world_);
}

void CEngineObject::LoadTextures(std::int32_t budget) {
  // Zero or a negative budget means the one stored by SetOptions.
  if (budget < 1) budget = texture_budget_;
  // The memory size (the probe's, 0 until it runs, else kDefaultTextureMemory) is not used by
  // the layer's texture manager, which takes the budget and the mode word only.
  g_D3D.ManageTextures(budget, 65536);
  textures_pending_ = true;
  // Model groups and the world's object handles come with the world.
  if (renderer_) ConvertLoadedSprites(renderer_->Sprites());
}

// Returns to the state where nothing is open, whichever source was in use, and may be called at
// any time. Clearing the kind makes the next name request open its file again; resetting the
// pointers keeps a second call from freeing twice.
void CEngineObject::EndEnumeration() {
  if (list_file_) list_file_->Release();
  list_file_ = nullptr;
  delete models_;
  models_ = nullptr;
  delete anims_;
  anims_ = nullptr;
  enum_kind_ = Enumeration::kNone;
  enum_name_[0] = 0;
  enum_count_ = 0;
  enum_cursor_ = 0;
}

namespace {

// The name cut at its first dot, with an ending.
std::string FileOf(const char* name, const char* ending) {
  // "tank.mdl" with the ending ".lst" gives "tank.lst", and "a.b.c" gives "a.lst". The base is
  // held to 63 characters before the ending is added.
  std::string base(name);
  base = base.substr(0, base.find('.')).substr(0, 63);
  return base + ending;
}

}  // namespace

// list_file_ is set only on success, so on failure there is nothing for the caller to close.
bool CEngineObject::OpenListEnumeration(const char* name) {
  CEnFile* f = CreateEnFileInstance();
  if (!f) return false;
  if (!f->Open(FileOf(name, ".lst").c_str(), "rb")) {
    f->Release();
    return false;
  }
  list_file_ = f;
  return true;
}

// A list file wins over a model library of the same name. A list without a readable count still
// starts, with zero names. The kind and name are recorded last, so a failed start leaves no
// enumeration that a later call could take up.
bool CEngineObject::StartModelEnumeration(const char* name) {
  if (OpenListEnumeration(name)) {
    if (list_file_->Scan("%d", &enum_count_) != 1) enum_count_ = 0;
  } else {
    const std::string path = FileOf(name, ".mdl");
    if (!mixer::FileOpens(path)) return false;
    models_ = new model_lib("Dummy");
    // The library stays open: closing it would drop the directory that names the models.
    if (!models_->open_lib_file(path.c_str())) return EndEnumeration(), false;
    enum_count_ = models_->directory_count;
  }
  enum_kind_ = Enumeration::kModels;
  std::snprintf(enum_name_, sizeof enum_name_, "%s", name);
  return true;
}

// A list file of this name makes the start fail even when an ".anm" file exists too.
bool CEngineObject::StartAnimEnumeration(const char* name) {
  if (OpenListEnumeration(name)) return EndEnumeration(), false;  // list files name no animations
  const std::string path = FileOf(name, ".anm");
  if (!mixer::FileOpens(path)) return false;
  anims_ = new anim_lib("Dummy");
  if (!anims_->open_lib_file(path.c_str())) return EndEnumeration(), false;
  enum_count_ = anims_->directory_count;
  enum_kind_ = Enumeration::kAnims;
  std::snprintf(enum_name_, sizeof enum_name_, "%s", name);
  return true;
}

// Model names come from a ".lst" file (a count, then the names) or from the directory of the
// model library of the name, in file order.
const char* CEngineObject::NextModelName(const char* name, std::int32_t continue_) {
  // Another name, or an animation enumeration in progress, closes what is open and starts over.
  // Comparing 63 characters matches what enum_name_ can hold, so longer names that agree that far
  // count as the same one.
  if (!name || std::strncmp(name, enum_name_, 63) != 0 || enum_kind_ != Enumeration::kModels) EndEnumeration();
  if (!name) return nullptr;
  if (enum_kind_ == Enumeration::kNone && !StartModelEnumeration(name)) return nullptr;
  // Zero goes back to the first name. For a list file the count must be read again after the seek,
  // so that the next scan lands on the first name and not on the number.
  if (!continue_) {
    enum_cursor_ = 0;
    if (list_file_) {
      list_file_->Seek(0, 0);
      if (list_file_->Scan("%d", &enum_count_) != 1) enum_count_ = 0;
    }
  }
  if (enum_cursor_ >= enum_count_) return nullptr;
  if (list_file_) {
    // The width leaves room for the closing zero in the 64-byte buffer. Scanning stops at white
    // space, so a listed name cannot contain blanks. A file with fewer names than its count ends
    // the walk here.
    if (list_file_->Scan("%63s", name_buffer_) != 1) return nullptr;
  } else {
    std::snprintf(name_buffer_, sizeof name_buffer_, "%.31s", models_->directory[enum_cursor_].name);
  }
  ++enum_cursor_;
  // Each call overwrites this buffer, so a caller that wants to keep a name must copy it.
  return name_buffer_;
}

// The directory entries of the animation library of the name.
const void* CEngineObject::NextAnimName(const char* name, std::int32_t continue_) {
  // A library with an empty directory is closed and opened afresh on each call, so entries added
  // to the file since then can be found.
  if (!name || std::strncmp(name, enum_name_, 63) != 0 || enum_kind_ != Enumeration::kAnims ||
      (anims_ && anims_->directory_count == 0))
    EndEnumeration();
  if (!name) return nullptr;
  if (enum_kind_ == Enumeration::kNone && !StartAnimEnumeration(name)) return nullptr;
  if (!continue_) enum_cursor_ = 0;
  if (enum_cursor_ >= enum_count_) return nullptr;
  // The entry belongs to the open library and dies with it. Drawing a frame, creating or
  // destroying a world, replacing the renderer or asking for model names all close that library.
  return &anims_->directory[enum_cursor_++];
}

CPerfTest* CEngineObject::GetPerfTest() { return probe_.get(); }

// Picking runs the view's passes in pick mode; the track answers.
bool CEngineObject::PickObject(CView* view, std::int32_t x, std::int32_t y, CWorldObject** object, void** part,
                               std::int32_t* polygon, std::int32_t* fourth) {
  // While the renderer is lent out, picking fails at once, and the output arguments are left
  // untouched.
  if (!view || !world_ || !renderer_ || renderer_->Lent()) return false;
  return PickObjectInView(*static_cast<CViewObject*>(view), world_, x, y, object, part, polygon, fourth);
}

bool CEngineObject::PickPolygon(CView* view, std::int32_t x, std::int32_t y, void** model, void** polygon,
                                std::int32_t* index, std::int32_t* corner) {
  if (!view || !world_ || !renderer_ || renderer_->Lent()) return false;
  return PickPolygonInView(*static_cast<CViewObject*>(view), world_, x, y, model, polygon, index, corner);
}

// The leading colons reach the free function; without them the method would call itself.
std::uint32_t CEngineObject::NameToCode(const char* name) { return std::uint32_t(::NameToCode(name)); }

void CEngineObject::DisplayModeSet() {
  // Made at the first display mode and kept through later ones, so HasWorkBuffer2 stays true from
  // then on.
  if (work_buffer_2_.empty()) work_buffer_2_.assign(kWorkBuffer2, 0);
  frame_counter_ = 0;
  current_frame_buffer_ = frame_buffers_[0].data();
}

void CEngineObject::FrameFlipped() {
  ++frame_counter_;
  // The counter's low bit picks the buffer: after a mode is set buffer 0 is current, the first
  // flip gives buffer 1, the second buffer 0 again.
  current_frame_buffer_ = frame_buffers_[frame_counter_ & 1].data();
}
