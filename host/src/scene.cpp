// Documents, materials, layer shaders and plug-in shader nodes.
#include "vxhost/scene.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>

#include "vxhost/host.h"

namespace {

// Node uids start at 1 (0 is "links to nothing") and are never reused, so a
// link to a destroyed node can never reach a newer one.
std::atomic<uint64_t> g_nextUid{1};

// These are the kinds a material or a layer shader may hold as children. Documents, materials and
// render settings are refused, so a material can sit only directly under a document.
bool IsTreeChildKind(vxhost::NodeKind kind) {
  return kind == vxhost::NodeKind::kShader || kind == vxhost::NodeKind::kLayerShader ||
         kind == vxhost::NodeKind::kPlain;
}

}  // namespace

// ---- VxNode ----------------------------------------------------------------

VxNode::VxNode(vxhost::Document* home, int32_t type, vxhost::NodeKind kind)
    : type_(type), kind_(kind), uid_(g_nextUid.fetch_add(1)), home_(home) {}

VxNode::~VxNode() = default;

// Answers by position in the tree, not by ownership: a node that has been removed, or not yet
// inserted, gives null here although Home() still names its document. Called on a document, it
// returns that document at once.
vxhost::Document* VxNode::GetDocument() const {
  const VxNode* n = this;
  // Bounded walk: trees are acyclic by construction, the bound is a guard.
  for (int depth = 0; n != nullptr && depth < 100000; ++depth) {
    // The kind tag is what makes the static_cast valid: kDocument is passed to the base
    // constructor by Document alone. A new class that reused the tag would break the cast.
    if (n->kind_ == vxhost::NodeKind::kDocument) {
      return const_cast<vxhost::Document*>(static_cast<const vxhost::Document*>(n));
    }
    n = n->parent_;
  }
  return nullptr;
}

// The walk starts at the parent, so a material is not its own owner, and it climbs through layer
// shaders only. A shader in a layer shader in a material yields that material; render settings,
// whose parent is the document, stop at the kind test and yield null.
vxhost::Material* VxNode::GetOwner() const {
  const VxNode* n = parent_;
  for (int depth = 0; n != nullptr && depth < 100000; ++depth) {
    if (n->kind_ == vxhost::NodeKind::kMaterial) {
      return const_cast<vxhost::Material*>(static_cast<const vxhost::Material*>(n));
    }
    if (n->kind_ != vxhost::NodeKind::kLayerShader) return nullptr;
    n = n->parent_;
  }
  return nullptr;
}

int32_t VxNode::MessageCount(int32_t id) const {
  return static_cast<int32_t>(std::count(messages_.begin(), messages_.end(), id));
}

// Empties the logs of messages, parameter writes and, for a material, updates. The container keeps
// the values that those writes stored.
void VxNode::ClearRecords() {
  messages_.clear();
  writes_.clear();
  if (kind_ == vxhost::NodeKind::kMaterial) {
    static_cast<vxhost::Material*>(this)->updates_.clear();
  }
}

// The As... casts test the kind tag and give null on a mismatch, so callers can chain them in if
// statements without a separate check. They must be called on a non-null node.
vxhost::Material* VxNode::AsMaterial() {
  return kind_ == vxhost::NodeKind::kMaterial ? static_cast<vxhost::Material*>(this) : nullptr;
}
const vxhost::Material* VxNode::AsMaterial() const {
  return kind_ == vxhost::NodeKind::kMaterial ? static_cast<const vxhost::Material*>(this)
                                              : nullptr;
}
vxhost::LayerShader* VxNode::AsLayerShader() {
  return kind_ == vxhost::NodeKind::kLayerShader ? static_cast<vxhost::LayerShader*>(this)
                                                 : nullptr;
}
const vxhost::LayerShader* VxNode::AsLayerShader() const {
  return kind_ == vxhost::NodeKind::kLayerShader ? static_cast<const vxhost::LayerShader*>(this)
                                                 : nullptr;
}
vxhost::ShaderNode* VxNode::AsShader() {
  return kind_ == vxhost::NodeKind::kShader ? static_cast<vxhost::ShaderNode*>(this) : nullptr;
}
const vxhost::ShaderNode* VxNode::AsShader() const {
  return kind_ == vxhost::NodeKind::kShader ? static_cast<const vxhost::ShaderNode*>(this)
                                            : nullptr;
}
vxhost::Document* VxNode::AsDocument() {
  return kind_ == vxhost::NodeKind::kDocument ? static_cast<vxhost::Document*>(this) : nullptr;
}

// ---- Node services --------------------------------------------------------------

VxNode* VxNode::Clone() const {
  // A clone is made in the same home document with a uid of its own and no parent; the caller has
  // to insert it somewhere. Until then the document owns it and it belongs to no tree.
  switch (kind_) {
    case vxhost::NodeKind::kShader:
      return AsShader()->Copy();
    case vxhost::NodeKind::kLayerShader:
      return AsLayerShader()->Copy();
    case vxhost::NodeKind::kPlain: {
      VxNode* copy = home_->NewPlainNode(type_);
      copy->Container() = container_;
      return copy;
    }
    default:
      return nullptr;  // documents, materials and render settings are not cloned
  }
}

int32_t VxNode::ReceiveMessage(int32_t id, void* data) {
  // Logged before the dispatch, so MessageCount also counts messages that an inert shader, or one
  // without a Message callback, answers with 0. Other node kinds have no handler and answer 1.
  messages_.push_back(id);
  if (vxhost::ShaderNode* s = AsShader()) {
    if (!s->HasData() || s->Callbacks().Message == nullptr) return 0;
    return s->Callbacks().Message(s->Data(), s, id, data);
  }
  return 1;
}

// The first path level alone selects the container entry; the remaining levels affect nothing but
// the depth check. Bad input returns 0 before anything is logged or stored.
int32_t VxNode::WriteParameter(const VxDescId* path, const VxData* value, int32_t flags) {
  if (path == nullptr || value == nullptr || path->depth < 1 || path->depth > VX_DESCID_MAX_DEPTH) {
    return 0;
  }
  const int32_t id = path->levels[0].id;
  writes_.push_back(vxhost::ParameterWrite{id, *value, flags});
  container_.SetData(id, *value);
  return 1;
}

// The command lives on this stack frame, so a handler may use the data pointer during the call but
// must not keep it.
int32_t VxNode::PressButton(int32_t buttonId) {
  VxDescriptionCommand command{};
  command.id.depth = 1;
  command.id.levels[0].id = buttonId;
  return ReceiveMessage(VX_MSG_DESCRIPTION_COMMAND, &command);
}

namespace vxhost {

// ---- ShaderNode ------------------------------------------------------------

ShaderNode::ShaderNode(Document* home, int32_t pluginId, const VxShaderCallbacks& callbacks,
                       const void* origin)
    : VxNode(home, pluginId, NodeKind::kShader), callbacks_(callbacks), origin_(origin) {}

// Covers nodes destroyed one at a time. When the whole document goes, its destructor has already
// released the data and this second call finds nothing to free.
ShaderNode::~ShaderNode() {
  ReleaseData();
}

// Without data or an Init callback this returns 0 and leaves initResult_ at its former value.
int32_t ShaderNode::RunInit() {
  if (data_ == nullptr || callbacks_.Init == nullptr) return 0;
  initResult_ = callbacks_.Init(data_, this);
  return initResult_;
}

// data_ is cleared before Free runs, so a callback that leads back to this node finds no data, and
// calling this again cannot free the same object twice. Free must also run before callbacks_ is
// reset, or its pointer would be lost.
void ShaderNode::ReleaseData() {
  VxNodeData* data = data_;
  data_ = nullptr;
  if (data != nullptr && callbacks_.Free != nullptr) callbacks_.Free(data);
  // An inert node must never call into a module again (it may be unmapped).
  callbacks_ = VxShaderCallbacks{};
  origin_ = nullptr;
}

// ---- Material ----------------------------------------------------------------

Material::Material(Document* home, int32_t type) : VxNode(home, type, NodeKind::kMaterial) {}

Material::~Material() = default;

VxChannel* Material::Channel(int32_t id) {
  const auto it = channels_.find(id);
  return it == channels_.end() ? nullptr : it->second.get();
}

// An existing channel is left alone, so pointers already handed out for it stay valid. Channels
// are allocated one by one, which keeps their addresses fixed while the map changes.
void Material::AddChannel(int32_t id) {
  if (channels_.count(id) == 0) {
    channels_[id] = std::unique_ptr<VxChannel>(new VxChannel{this, id});
  }
}

// Pointers obtained from Channel for this id dangle afterwards. The shader link stored in the
// container for the channel is left in place.
void Material::RemoveChannel(int32_t id) {
  channels_.erase(id);
}

std::vector<int32_t> Material::ChannelIds() const {
  std::vector<int32_t> ids;
  for (const auto& kv : channels_) ids.push_back(kv.first);
  return ids;
}

// A channel refers to its shader by a container link, while the shader itself sits in shaders_. A
// shader that is already a child is just linked, so one shader can serve several channels. Null is
// refused, hence this cannot clear a channel.
bool Material::SetChannelShader(int32_t channelId, VxNode* shader) {
  if (!HasChannel(channelId) || shader == nullptr) return false;
  // The last shader is passed as predecessor to append the new one, since InsertShader puts a node
  // at the front when the predecessor is null.
  if (shader->Parent() != this &&
      !InsertShader(shader, shaders_.empty() ? nullptr : shaders_.back())) {
    return false;
  }
  Container().SetLink(kMaterialChannelLinkBase + channelId, shader);
  return true;
}

VxNode* Material::ChannelShader(int32_t channelId) const {
  if (!HasChannel(channelId)) return nullptr;
  const uint64_t uid = Container().GetLinkUid(kMaterialChannelLinkBase + channelId);
  if (uid == 0) return nullptr;
  // The uid is looked up among this material's own shaders, so a link left behind by a shader that
  // was removed or destroyed resolves to null.
  for (VxNode* s : shaders_) {
    if (s->Uid() == uid) return s;
  }
  return nullptr;
}

// Places the shader right after pred, at the front when pred is null, and at the end when pred is
// not in the list. No cycle test is needed as in AddChild: a material is no tree child kind, so
// the inserted node cannot hold this one.
bool Material::InsertShader(VxNode* shader, VxNode* pred) {
  if (shader == nullptr || shader == this || !IsTreeChildKind(shader->Kind())) return false;
  // A node stays owned by its home document, so it only joins that
  // document's trees.
  if (&shader->Home() != &Home()) return false;
  // Must come before the position is computed, because the shader may leave this very vector and
  // shift its elements. Moving a behind b in a, b, c first leaves b, c and then gives b, a, c.
  if (shader->Parent() != nullptr) Home().Remove(shader);
  auto pos = shaders_.begin();
  if (pred != nullptr) {
    const auto it = std::find(shaders_.begin(), shaders_.end(), pred);
    pos = it == shaders_.end() ? shaders_.end() : it + 1;
  }
  shaders_.insert(pos, shader);
  shader->parent_ = this;
  return true;
}

bool Material::HoldsShader(const VxNode* shader) const {
  return std::find(shaders_.begin(), shaders_.end(), shader) != shaders_.end();
}

// Edits the list only. Document::Remove calls this and then clears the node's parent_; calling it
// alone would leave the node pointing at a parent that no longer lists it.
void Material::Unlink(VxNode* shader) {
  shaders_.erase(std::remove(shaders_.begin(), shaders_.end(), shader), shaders_.end());
}

// ---- LayerShader ---------------------------------------------------------------

LayerShader::LayerShader(Document* home)
    : VxNode(home, VX_TYPE_LAYER_SHADER, NodeKind::kLayerShader) {}

LayerShader::~LayerShader() = default;

VxLayer* LayerShader::AddShaderLayer(VxNode* shader) {
  // Null is accepted and makes a layer whose link has no target. A shader from another document is
  // linked without becoming a child, which is why its kind is tested here and not left to
  // AddChild.
  if (shader != nullptr) {
    if (shader == this || !IsTreeChildKind(shader->Kind())) return nullptr;
    if (&shader->Home() == &Home() && !AddChild(shader)) return nullptr;
  }
  VxLayer* layer = AddLayer(VX_LAYER_KIND_SHADER);
  layer->params.SetLink(VX_LAYER_PARAM_LINK, shader);
  return layer;
}

VxLayer* LayerShader::AddLayer(int32_t kind) {
  // Layers are allocated separately because VxLayer pointers are handed out: growth of the vector
  // moves the unique_ptrs, not the layers.
  layers_.push_back(std::unique_ptr<VxLayer>(new VxLayer{this, kind, VxContainer()}));
  return layers_.back().get();
}

VxLayer* LayerShader::NextLayer(const VxLayer* layer) const {
  // Writing i + 1 < size keeps an empty list out of the loop, where size - 1 would wrap around.
  // The last layer and an unknown one both give null.
  for (size_t i = 0; i + 1 < layers_.size(); ++i) {
    if (layers_[i].get() == layer) return layers_[i + 1].get();
  }
  return nullptr;
}

bool LayerShader::AddChild(VxNode* shader) {
  if (shader == nullptr || shader == this || !IsTreeChildKind(shader->Kind())) return false;
  if (&shader->Home() != &Home()) return false;
  // Refuse a cycle: shader must not hold this layer shader.
  for (const VxNode* n = Parent(); n != nullptr; n = n->Parent()) {
    // With A holding B, adding A to B walks from B to its parent A, finds the node being added and
    // refuses.
    if (n == shader) return false;
  }
  // A node that is already a child keeps its place; going on would move it to the end.
  if (shader->Parent() == this) return true;
  if (shader->Parent() != nullptr) Home().Remove(shader);
  children_.push_back(shader);
  shader->parent_ = this;
  return true;
}

void LayerShader::Unlink(VxNode* child) {
  children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
}

// ---- Document ------------------------------------------------------------------

Document::Document(Host* host) : VxNode(this, VX_TYPE_DOCUMENT, NodeKind::kDocument), host_(host) {
  // Runs in the constructor body because it registers a node, which needs the maps to exist. A new
  // document thus starts with render settings for engine 0.
  SetRenderSettings(0);
}

Document::~Document() {
  // Plug-in data objects go back through their Free callbacks here; the
  // host unloads modules (which makes their nodes inert) before this runs.
  // Data objects first, while every node still exists: a Free callback may
  // still look at the scene.
  for (auto& kv : nodes_) {
    if (ShaderNode* s = kv.second->AsShader()) s->ReleaseData();
  }
  // The plain pointers are dropped first; nodes_ holds the owning ones, and clearing it deletes
  // the nodes.
  renderSettings_ = nullptr;
  materials_.clear();
  byUid_.clear();
  nodes_.clear();
}

Material* Document::NewMaterial(int32_t type) {
  return NewMaterial(type, {VX_CHANNEL_COLOR, VX_CHANNEL_ALPHA}, true);
}

// With insert false the document owns the material but does not list it, so its GetDocument gives
// null until InsertMaterial is called.
Material* Document::NewMaterial(int32_t type, const std::vector<int32_t>& channels, bool insert) {
  auto owned = std::unique_ptr<Material>(new Material(this, type));
  Material* m = owned.get();
  for (int32_t c : channels) m->AddChannel(c);
  Adopt(std::move(owned));
  if (insert) InsertMaterial(m);
  return m;
}

ShaderNode* Document::NewShaderNode(int32_t pluginId, bool init) {
  const PluginRecord* plugin = host_->FindPlugin(pluginId);
  if (plugin == nullptr || plugin->kind != VX_PLUGIN_SHADER) {
    host_->Diagnose("NewShader: plug-in " + std::to_string(pluginId) + " is not registered");
    return nullptr;
  }
  auto owned = std::unique_ptr<ShaderNode>(
      new ShaderNode(this, pluginId, plugin->callbacks, plugin->origin));
  ShaderNode* node = owned.get();
  Adopt(std::move(owned));
  // The node is registered before Alloc so that the plug-in may already use
  // host services on it.
  node->data_ = node->callbacks_.Alloc != nullptr ? node->callbacks_.Alloc(node) : nullptr;
  // A plug-in without an Alloc callback ends here too. Since data_ is null, destroying the node
  // does not call Free.
  if (node->data_ == nullptr) {
    Destroy(node);
    return nullptr;
  }
  // A failing Init does not undo the node; the result is kept in initResult_ and the node is
  // returned.
  if (init) node->RunInit();
  return node;
}

VxNode* Document::NewShader(int32_t pluginId, bool init) {
  return NewShaderNode(pluginId, init);
}

LayerShader* Document::NewLayerShader() {
  auto owned = std::unique_ptr<LayerShader>(new LayerShader(this));
  LayerShader* ls = owned.get();
  Adopt(std::move(owned));
  return ls;
}

namespace {
// Concrete class for nodes that add no behaviour. Plain nodes and render settings both use it and
// differ in their kind tag.
class PlainNode : public VxNode {
 public:
  PlainNode(Document* home, int32_t type, NodeKind kind) : VxNode(home, type, kind) {}
};
}  // namespace

VxNode* Document::NewPlainNode(int32_t type) {
  return Adopt(std::unique_ptr<VxNode>(new PlainNode(this, type, NodeKind::kPlain)));
}

VxNode* Document::SetRenderSettings(int32_t engineId) {
  // The former settings node is destroyed, not just unlinked, so pointers to it are invalid after
  // this call.
  RemoveRenderSettings();
  VxNode* rs = Adopt(std::unique_ptr<VxNode>(
      new PlainNode(this, VX_TYPE_RENDER_SETTINGS, NodeKind::kRenderSettings)));
  rs->Container().SetInt32(kRenderEngineId, engineId);
  // Adopt leaves the parent null; without this line GetDocument would fail for the settings node
  // and Remove would not unlink it.
  rs->parent_ = this;
  renderSettings_ = rs;
  return rs;
}

void Document::RemoveRenderSettings() {
  if (renderSettings_ != nullptr) Destroy(renderSettings_);
  renderSettings_ = nullptr;
}

bool Document::InsertMaterial(Material* material) {
  if (material == nullptr || &material->Home() != this) return false;
  // Inserting a listed material again moves it to the end: a, b becomes b, a.
  if (material->Parent() != nullptr) Remove(material);
  materials_.push_back(material);
  material->parent_ = this;
  return true;
}

// Unlinks without destroying. The node and its children stay in nodes_ and byUid_, so FindByUid
// still reaches them until Destroy or the end of the document.
void Document::Remove(VxNode* node) {
  if (node == nullptr || node == this) return;
  VxNode* parent = node->parent_;
  if (parent == nullptr) return;
  if (Material* m = parent->AsMaterial()) {
    m->Unlink(node);
  } else if (LayerShader* ls = parent->AsLayerShader()) {
    ls->Unlink(node);
  } else if (Document* d = parent->AsDocument()) {
    d->materials_.erase(std::remove(d->materials_.begin(), d->materials_.end(), node),
                        d->materials_.end());
    // Keeps the document from reporting a settings node that has left it.
    if (d->renderSettings_ == node) d->renderSettings_ = nullptr;
  }
  node->parent_ = nullptr;
}

bool Document::Destroy(VxNode* node) {
  // Owns compares the address alone, so nothing is read through the pointer before the node is
  // known to be held here.
  if (node == nullptr || node == this || !Owns(node)) return false;
  Remove(node);
  DestroyTree(node);
  return true;
}

void Document::DestroyTree(VxNode* node) {
  std::vector<VxNode*> held;
  if (Material* m = node->AsMaterial()) {
    // The children are taken into a local copy and the member list is emptied first, so a Free
    // callback run further down cannot change the list being walked.
    held = m->shaders_;
    m->shaders_.clear();
  } else if (LayerShader* ls = node->AsLayerShader()) {
    held = ls->children_;
    ls->children_.clear();
  }
  for (VxNode* child : held) {
    child->parent_ = nullptr;
    DestroyTree(child);
  }
  // The uid has to be read before the next line, which deletes the node and, for a shader, runs
  // its Free callback.
  byUid_.erase(node->Uid());
  nodes_.erase(node);
}

// Takes ownership and makes the node findable by address and by uid. It joins no tree here:
// callers set the parent or insert the node afterwards.
VxNode* Document::Adopt(std::unique_ptr<VxNode> node) {
  VxNode* raw = node.get();
  if (raw == nullptr) return nullptr;
  raw->home_ = this;
  raw->parent_ = nullptr;
  byUid_[raw->Uid()] = raw;
  nodes_[raw] = std::move(node);
  return raw;
}

bool Document::Owns(const VxNode* node) const {
  return nodes_.count(node) != 0;
}

VxNode* Document::FindByUid(uint64_t uid) const {
  const auto it = byUid_.find(uid);
  return it == byUid_.end() ? nullptr : it->second;
}

// Includes shaders that are in no tree. The map is keyed by address, so the order of the result
// carries no meaning.
std::vector<ShaderNode*> Document::ShaderNodes() const {
  std::vector<ShaderNode*> out;
  for (const auto& kv : nodes_) {
    if (ShaderNode* s = kv.second->AsShader()) out.push_back(s);
  }
  return out;
}

// ---- Node services of the node kinds ----------------------------------------------

ShaderNode* ShaderNode::Copy() const {
  if (!HasData() || callbacks_.Alloc == nullptr) return nullptr;
  Document& home = Home();
  auto owned = std::unique_ptr<ShaderNode>(new ShaderNode(&home, PluginId(), callbacks_, origin_));
  ShaderNode* copy = owned.get();
  // The parameters are in place before Alloc, so the plug-in can read them while it builds its
  // data. The data object is new, not a copy of the original's, and Init is not run.
  copy->Container() = Container();
  home.Adopt(std::move(owned));
  copy->data_ = copy->callbacks_.Alloc(copy);
  if (copy->data_ == nullptr) {
    home.Destroy(copy);
    return nullptr;
  }
  return copy;
}

int32_t ShaderNode::Enabling(int32_t paramId) {
  // The answer -1 means that no callback was asked, which keeps it apart from a callback's 0.
  if (!HasData() || callbacks_.GetEnabling == nullptr) return -1;
  VxDescId id{};
  id.depth = 1;
  id.levels[0].id = paramId;
  return callbacks_.GetEnabling(data_, this, &id);
}

int32_t ShaderNode::RenderInfo() {
  if (!HasData() || callbacks_.GetRenderInfo == nullptr) return -1;
  return callbacks_.GetRenderInfo(data_, this);
}

LayerShader* LayerShader::Copy() const {
  Document& home = Home();
  LayerShader* copy = home.NewLayerShader();
  copy->Container() = Container();
  // Children first, so that layer links can be pointed at the copies.
  std::map<uint64_t, uint64_t> remap;
  for (VxNode* child : children_) {
    VxNode* c = child->Clone();
    // One child that cannot be cloned, such as an inert shader, fails the whole copy. Destroying
    // the partial copy also destroys the clones already added to it.
    if (c == nullptr) {
      home.Destroy(copy);
      return nullptr;
    }
    copy->AddChild(c);
    remap[child->Uid()] = c->Uid();
  }
  for (const auto& layer : layers_) {
    VxLayer* l = copy->AddLayer(layer->kind);
    // The copied parameters still carry the original uids. If child 7 was cloned as 12, a link to
    // 7 becomes 12, while a link to node 5, which is not a child, keeps pointing at 5.
    l->params = layer->params;
    for (int32_t id : l->params.Ids()) {
      const uint64_t uid = l->params.GetLinkUid(id);
      const auto it = remap.find(uid);
      if (uid != 0 && it != remap.end()) {
        VxData link;
        link.SetLinkUid(it->second);
        l->params.SetData(id, link);
      }
    }
  }
  return copy;
}

}  // namespace vxhost
