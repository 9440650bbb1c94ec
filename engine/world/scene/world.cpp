#include "engine/world/scene/world.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "engine/display/d3d/d3d_errors.h"
#include "engine/display/d3d/d3d_interface.h"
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

namespace {

constexpr char kRmlMagic[] = "NOXRML";
constexpr char kTrackMagic[] = "NOXTRK";
constexpr std::size_t kRmlHead = 10;  // magic and id
constexpr std::size_t kMaxPolygonBlocks = 255;
constexpr const char* kRigidCaption = "Rigid Model error";

// The first `n` bytes of a file; false when it does not open.
bool ReadHead(const std::string& path, std::size_t n, std::vector<std::uint8_t>* out) {
  out->assign(n, 0);
  CEnFile* f = CreateEnFileInstance();
  if (!f) return false;
  const bool open = f->Open(path.c_str(), "rb");
  if (open) out->resize(f->Read(out->data(), 1, n));
  f->Release();
  return open;
}

bool SameName(const char* a, const std::string& b) { return strncasecmp(a, b.c_str(), 63) == 0; }

// The distinct polygon blocks of a model's nodes, root first.
std::size_t CountPolygonBlocks(const stRigidModel& m) {
  std::vector<const stRmlPolygon*> seen;
  auto visit = [&](const stRmlNode& n) {
    for (const stRmlLevel& l : n.levels)
      if (l.pPolygons && std::find(seen.begin(), seen.end(), l.pPolygons) == seen.end()) seen.push_back(l.pPolygons);
  };
  visit(m.root);
  for (std::uint32_t i = 0; i + 1 < m.dwNodeCount; ++i) visit(m.nodes[i]);
  return seen.size();
}

}  // namespace

std::string LibraryName(const char* path) {
  std::string s(path);
  const std::size_t dot = s.find('.');
  return dot == std::string::npos ? s : s.substr(0, dot);
}

std::string PathFolder(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

CWorldScene::CWorldScene(CEngine* engine, render_context* context, ViewList views)
    : engine_(engine), context_(context), views_(std::move(views)) {}

// Skid sets, cameras, groups, the libraries with their handles, then the effect textures.
CWorldScene::~CWorldScene() {
  DestroySkidSets();
  while (cameras_) delete cameras_;
  while (groups_) delete groups_;
  while (libraries_) {
    stObjectLibrary* lib = libraries_;
    for (std::size_t i = handles_.size(); i-- > 0;)
      if (handles_[i]->pLibrary == lib) DestroyHandle(handles_[i]);
    ReleaseLibrary(lib);
  }
  while (!handles_.empty()) DestroyHandle(handles_.back());
  while (effects_) DestroyEffectTexture(effects_);
}

std::int32_t CWorldScene::GetObjectCount() { return std::int32_t(handles_.size()); }

CCamera* CWorldScene::CreateCamera() { return new CCameraObject(&cameras_); }

void CWorldScene::DestroyCamera(CCamera* camera) { delete static_cast<CCameraObject*>(camera); }

void CWorldScene::DestroySkidSets() {
  delete skid_marks_;
  delete race_line_;
  skid_marks_ = race_line_ = nullptr;
}

CModelGroup* CWorldScene::LoadTrack(const char* path, void*, std::int32_t load_flags) {
  const std::int32_t material_type = g_D3D.m_Device.bHardware ? 1 : 2;
  std::vector<std::uint8_t> head;
  const bool track = ReadHead(std::string(path) + ".trk", 6, &head) && head.size() == 6 &&
                     std::memcmp(head.data(), kTrackMagic, 6) == 0;
  DestroySkidSets();
  if (!track) return nullptr;  // model scenes are not loaded yet
  auto* group = new CModelGroupObject(&groups_);
  if (!group->LoadTrack(path, 3, material_type, load_flags)) {
    delete group;
    return nullptr;
  }
  const CVisMap* grid = group->GetStaticScene()->pVisMap.get();
  skid_marks_ = CSkidMarks::Create(kSkidCapacity, grid);
  race_line_ = CSkidMarks::Create(kSkidCapacity, grid);
  return group;
}

// The skid sets lie on the track's grid, so they go with the track.
void CWorldScene::DestroyGroup(CModelGroup* group) {
  auto* g = static_cast<CModelGroupObject*>(group);
  if (!g) return;
  if (skid_marks_ && g->GetStaticScene() && skid_marks_->pGrid == g->GetStaticScene()->pVisMap.get()) DestroySkidSets();
  delete g;
}

stObjectLibrary* CWorldScene::FindLibrary(const std::string& name) const {
  for (stObjectLibrary* l = libraries_; l; l = l->pNext)
    if (SameName(l->szName, name)) return l;
  return nullptr;
}

stObjectLibrary* CWorldScene::NewLibrary(const std::string& name) {
  auto* l = new stObjectLibrary;
  std::strncpy(l->szName, name.c_str(), sizeof l->szName - 1);
  l->pNext = libraries_;
  if (libraries_) libraries_->pPrevious = l;
  libraries_ = l;
  return l;
}

void CWorldScene::ReleaseLibrary(stObjectLibrary* l) {
  for (stRigidModel* m : l->rigidModels) delete m;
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
  if (std::none_of(names.begin(), names.end(), [name](const std::string& n) { return SameName(name, n); }))
    return nullptr;
  const std::string file = PathFolder(path) + name + ".rml";
  if (!ReadHead(file, kRmlHead, &bytes)) return nullptr;
  std::uint32_t id = 0;
  if (!PeekRigidModelId(bytes.data(), bytes.size(), &id)) {
    ErrorBox(kRigidCaption, "Missmatch magic number!");
    return nullptr;
  }
  for (const stRigidModel* m : lib->rigidModels)
    if (m->dwId == id) return CopyRigidModel(*m);
  std::string why;
  std::unique_ptr<stRigidModel> model;
  if (mixer::ReadWholeFile(file, &bytes)) model = DecodeRigidModel(bytes.data(), bytes.size(), &why);
  if (!model) ErrorBox(kRigidCaption, "Corrupt file %s: %s", file.c_str(), why.c_str());
  return model;
}

// The material-name codes of a new library; the model's polygon blocks refer to them.
bool CWorldScene::ReadMaterialNames(stObjectLibrary* lib, const std::string& path, const stRigidModel& model) {
  if (CountPolygonBlocks(model) > kMaxPolygonBlocks) {
    ErrorBox("Zolvane error", "Out of material buffer");
    return false;
  }
  std::vector<std::uint8_t> bytes;
  if (!mixer::ReadWholeFile(path + ".mtn", &bytes) && !mixer::ReadWholeFile(path + ".mat.name", &bytes))
    return true;
  std::vector<std::string> names;
  std::string why;
  if (!DecodeMaterialNames(bytes.data(), bytes.size(), &names, &why)) {
    ErrorBox(kRigidCaption, "Missmatch material number!");
    return false;
  }
  lib->materialCodes.clear();
  for (const std::string& n : names) lib->materialCodes.push_back(std::uint32_t(NameToCode(n.c_str())));
  return true;
}

CWorldObject* CWorldScene::LoadObject(const char* name, const char* library, std::int32_t, std::uint8_t report) {
  if (!name || !library || handles_.size() >= kMaxHandles) return nullptr;
  const std::string path = LibraryName(library);
  stObjectLibrary* lib = FindLibrary(path);
  const bool new_library = !lib;
  if (new_library) lib = NewLibrary(path);
  bool listed = false;
  std::unique_ptr<stRigidModel> model = LoadRigidModel(lib, name, path, &listed);
  const bool shared = model && !lib->rigidModels.empty() && model->geometry == lib->rigidModels.front()->geometry;
  if (model && new_library && !ReadMaterialNames(lib, path, *model)) model.reset();
  if (!model) {
    if (new_library) ReleaseLibrary(lib);
    if (report) CD3DInterface::ReportError(&g_D3D, "Cannot load object %s from %s", name, library);
    return nullptr;
  }
  // Before the model it was copied from, else at the head.
  auto at = lib->rigidModels.begin();
  if (shared)
    at = std::find_if(lib->rigidModels.begin(), lib->rigidModels.end(),
                      [&](const stRigidModel* m) { return m->geometry == model->geometry; });
  lib->rigidModels.insert(at, model.get());
  return Append(kKindRigid, model.release(), lib);
}

CWorldObjectHandle* CWorldScene::Append(std::int32_t kind, void* data, stObjectLibrary* library) {
  auto* h = new CWorldObjectHandle(kind, data, nullptr, library);
  handles_.push_back(h);
  return h;
}

CEffectTexture* CWorldScene::LoadEffectTexture(const char* file, std::int32_t) {
  for (CEffectTexture* e = effects_; e && file; e = e->pNext)
    if (strcasecmp(e->szName, file) == 0) return e;
  return nullptr;  // pictures are not converted into effect textures yet
}

CEffectTexture* CWorldScene::GetEnvironmentTexture(std::int32_t flags) {
  for (CEffectTexture* e = effects_; e; e = e->pNext)
    if (e->iFlags == flags) return e;
  return nullptr;
}

CWorldObject* CWorldScene::CreateQuadObject(void*, const char* picture) {
  if (!picture || handles_.size() >= kMaxHandles) return nullptr;
  const std::string name = LibraryName(picture);
  stObjectLibrary* lib = FindLibrary(name);
  if (!lib) lib = NewLibrary(name);
  auto* quad = new stQuadRecord;
  quad->pLibrary = lib;
  lib->pQuad = quad;
  return Append(kKindQuad, quad, lib);
}

void CWorldScene::DestroyEffectTexture(CEffectTexture* e) {
  if (!e) return;
  delete e->pFlare;
  if (e->pPrevious) e->pPrevious->pNext = e->pNext;
  else if (effects_ == e) effects_ = e->pNext;
  if (e->pNext) e->pNext->pPrevious = e->pPrevious;
  delete e;
}

void CWorldScene::ForgetSky(const CWorldObject* object) {
  for (CViewObject* v = views_ ? views_() : nullptr; v; v = v->Next())
    if (v->Desc().pSky == object) v->MutableDesc().pSky = nullptr;
}

void CWorldScene::DestroyData(CWorldObjectHandle* h) {
  if (stRigidModel* m = h->Rigid()) {
    if (h->pLibrary) {
      auto& list = h->pLibrary->rigidModels;
      list.erase(std::remove(list.begin(), list.end(), m), list.end());
    }
    delete m;
  } else if (stSunRecord* s = h->Sun()) {
    delete s;
  } else if (stQuadRecord* q = h->Quad()) {
    if (h->pLibrary && h->pLibrary->pQuad == q) h->pLibrary->pQuad = nullptr;
    delete q;
  }
}

// Out of the table (order kept), its data and the handle itself.
void CWorldScene::DestroyHandle(CWorldObjectHandle* h) {
  ForgetSky(h);
  handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
  find_cursor_ = std::min(find_cursor_, handles_.size());
  DestroyData(h);
  delete h;
}

void CWorldScene::DestroyObject(CWorldObject* object, std::int32_t mode) {
  auto* h = static_cast<CWorldObjectHandle*>(object);
  if (!h || std::find(handles_.begin(), handles_.end(), h) == handles_.end()) return;  // group handles are the group's
  stObjectLibrary* lib = h->pLibrary;
  DestroyHandle(h);
  if (!lib) return;
  if (mode == 0)
    for (std::size_t i = handles_.size(); i-- > 0;)
      if (handles_[i]->pLibrary == lib) DestroyHandle(handles_[i]);
  if (!LibraryInUse(lib)) ReleaseLibrary(lib);
}

CWorldObject* CWorldScene::SetSunLight(std::int32_t skip, float intensity, const float* colour, const float* direction) {
  if (skip) return nullptr;
  for (std::size_t i = handles_.size(); i-- > 0;)
    if (i < handles_.size() && handles_[i]->iKind == kKindSun) DestroyObject(handles_[i], 1);
  if (handles_.size() >= kMaxHandles) return nullptr;
  auto* sun = new stSunRecord;
  std::copy(colour, colour + 3, sun->afColour);
  const float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
  const float k = 1.0f / (length + 0.001f);
  sun->direction = vec4{direction[0] * k, direction[1] * k, direction[2] * k, 0.0f};
  sun->fIntensity = intensity;
  if (context_) context_->sun_intensity[0] = context_->sun_intensity[1] = intensity;
  return Append(kKindSun, sun, NewLibrary(""));
}

// Paths come from animation libraries, which no object of this world has yet.
bool CWorldScene::GetPathPoint(const char*, float, float*, std::int32_t) { return false; }
float CWorldScene::GetPathLength(const char*, std::int32_t) { return 0.0f; }
bool CWorldScene::NextPathKey(const char*, std::int32_t, std::int32_t, float*) { return false; }
float CWorldScene::GetPathDistance(const char*, std::int32_t, float, float, float, float) { return 0.0f; }

CColObjectGrid* CWorldScene::CreateTracksideObjects() {
  return new CColObjectGrid(&trackside_host_, groups_ ? groups_->GetStaticScene() : nullptr);
}

void CWorldScene::DestroyTracksideObjects(CColObjectGrid* grid) { delete grid; }

CWorldObject* CWorldScene::TracksideHost::LoadObject(const char* name, const char* folder, bool keep, bool report) {
  return world_->LoadObject(name, folder, keep ? 1 : 0, report ? 1 : 0);
}

void CWorldScene::TracksideHost::DestroyObject(CWorldObject* object) { world_->DestroyObject(object, 1); }

CModelGroup* CWorldScene::GetFirstGroup() { return groups_; }

float CWorldScene::GetTextureTime() { return texture_time_; }

void CWorldScene::SetTextureTime(float time) {
  texture_time_ = time;
  if (context_) context_->texture_time = time;
}

// Only animated-model handles have a cursor, and this world makes none yet.
std::int32_t CWorldScene::StepAnimationCursor(CWorldObject*, std::int32_t) { return 0; }

bool CWorldScene::SetMaterialProps(const void* info) {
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
  std::size_t i = continue_ ? find_cursor_ : 0;
  for (; i < handles_.size(); ++i) {
    const stRigidModel* m = handles_[i]->Rigid();
    if (mode == 0 || (mode == 1 && m && m->dwId == std::uint32_t(key))) break;
  }
  if (mode < 0 || mode > 1 || i >= handles_.size()) {
    find_cursor_ = handles_.size();
    return nullptr;
  }
  find_cursor_ = i + 1;
  return handles_[i];
}

CSkidMarks* CWorldScene::GetSkidMarks() { return skid_marks_; }
CSkidMarks* CWorldScene::GetRaceLine() { return race_line_; }
