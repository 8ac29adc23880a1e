// The host's scene: documents, materials with channels, layer shaders, plug-in
// shader nodes and render settings. These are the host-side definitions of the
// opaque ABI types VxNode, VxChannel and VxLayer.
//
// Ownership: a Document owns every node created through it (and every clone
// of those), whether or not the node sits in a tree; Document::Destroy or
// Bl.Destroy frees one earlier. Destroying a node destroys the nodes it holds
// (a material's shaders, a layer shader's children). Raw pointers handed out
// stay valid until that node is destroyed.
//
// Trees: a document holds materials; a material holds shaders; a layer
// shader holds child shaders. A node's document (GetDocument, Bl.GetDocument)
// is the document only while the node is in a tree that reaches it; a node
// created but not inserted anywhere has none.
//
// Threads: everything here is [main-thread], except the const accessors
// Type(), Container() reads, GetOwner() and GetDocument(), which the module
// may call from render threads while nothing modifies the scene.
#ifndef VXHOST_SCENE_H
#define VXHOST_SCENE_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "c4d_plugin.h"
#include "c4d_types.h"
#include "vxhost/values.h"

namespace vxhost {

class Host;
class Document;
class Material;
class LayerShader;
class ShaderNode;
struct PluginRecord;

enum class NodeKind { kDocument, kRenderSettings, kMaterial, kShader, kLayerShader, kPlain };

// One Bl.SetParameter call as the node received it.
struct ParameterWrite {
  int32_t id;  // level 0 of the description path
  VxData value;
  int32_t flags;
};

// Container ids of the host's own data.
constexpr int32_t kRenderEngineId = 5300;  // render settings: int32 render engine id
constexpr int32_t kMaterialChannelLinkBase =
    8000;  // material: link to channel c's shader at 8000 + c

}  // namespace vxhost

// Base of every scene node.
struct VxNode {
 public:
  VxNode(const VxNode&) = delete;
  VxNode& operator=(const VxNode&) = delete;
  virtual ~VxNode();

  int32_t Type() const { return type_; }
  vxhost::NodeKind Kind() const { return kind_; }
  // Unique in the process, never reused; what links hold.
  uint64_t Uid() const { return uid_; }

  VxContainer& Container() { return container_; }
  const VxContainer& Container() const { return container_; }

  // The document that owns (and will free) this node.
  vxhost::Document& Home() const { return *home_; }
  // The document while the node is in a tree that reaches it, else null.
  vxhost::Document* GetDocument() const;
  // The node that holds this one in a tree (document, material or layer
  // shader), or null.
  VxNode* Parent() const { return parent_; }
  bool InTree() const { return parent_ != nullptr; }
  // The material that holds this node, directly or through layer shaders;
  // null for a node not held by a material (and for materials).
  vxhost::Material* GetOwner() const;

  // What the node received: message ids (Bl.SendMessage and editor calls)
  // and parameter writes (Bl.SetParameter), oldest first.
  const std::vector<int32_t>& Messages() const { return messages_; }
  int32_t MessageCount(int32_t id) const;
  const std::vector<vxhost::ParameterWrite>& ParameterWrites() const { return writes_; }
  void ClearRecords();

  // Node services (Bl.*), which Host forwards here.
  // A copy of this node and what it holds, owned by the same document: a
  // shader node with new plug-in data (Alloc), a layer shader with copies of
  // its children and its layers' links pointed at them, a plain node.
  // Null for documents, materials and render settings, and when Alloc fails.
  VxNode* Clone() const;
  // Records the message id; a shader node passes it to the plug-in's Message
  // callback and answers its result (0 without data or callback), any other
  // node answers 1.
  int32_t ReceiveMessage(int32_t id, void* data);
  // Records the write and stores the value under the path's first level; 0
  // for a null path or value, or a depth outside 1..VX_DESCID_MAX_DEPTH.
  int32_t WriteParameter(const VxDescId* path, const VxData* value, int32_t flags);
  // The description command of a one-level button id, as a message.
  int32_t PressButton(int32_t buttonId);

  vxhost::Material* AsMaterial();
  const vxhost::Material* AsMaterial() const;
  vxhost::LayerShader* AsLayerShader();
  const vxhost::LayerShader* AsLayerShader() const;
  vxhost::ShaderNode* AsShader();
  const vxhost::ShaderNode* AsShader() const;
  vxhost::Document* AsDocument();

 protected:
  VxNode(vxhost::Document* home, int32_t type, vxhost::NodeKind kind);

 private:
  friend class vxhost::Document;
  friend class vxhost::Material;
  friend class vxhost::LayerShader;

  int32_t type_;
  vxhost::NodeKind kind_;
  uint64_t uid_;
  vxhost::Document* home_;
  VxNode* parent_ = nullptr;
  VxContainer container_;
  std::vector<int32_t> messages_;
  std::vector<vxhost::ParameterWrite> writes_;
};

// A channel of a material.
struct VxChannel {
  vxhost::Material* material;
  int32_t id;
};

// One layer of a layer shader: a kind and its own parameters. A shader layer
// (kind 2) holds parameter 2002 as a link value to its shader.
struct VxLayer {
  vxhost::LayerShader* owner;
  int32_t kind;
  VxContainer params;
};

namespace vxhost {

// A plug-in shader node: type = plug-in id. Its data object comes from the
// plug-in's Alloc callback and goes back through its Free callback when the
// node is destroyed (or when its module unloads, see Module).
class ShaderNode : public VxNode {
 public:
  ~ShaderNode() override;
  int32_t PluginId() const { return Type(); }
  VxNodeData* Data() const { return data_; }
  bool HasData() const { return data_ != nullptr; }
  const VxShaderCallbacks& Callbacks() const { return callbacks_; }
  // Answer of the Init callback when the node was created with Init; 0 when
  // created without it.
  int32_t InitResult() const { return initResult_; }
  // Runs the Init callback (again); answers its result, 0 without data.
  int32_t RunInit();
  // Frees the data object through the plug-in's Free callback; the node
  // stays as an inert node (messages answer 0, renders fail). [main-thread]
  void ReleaseData();
  // The module whose registration created this node's plug-in (opaque).
  const void* Origin() const { return origin_; }

  // A new node of the same plug-in in the same document, with a copy of the
  // settings and new plug-in data; null when there is no data to copy from
  // or Alloc fails.
  ShaderNode* Copy() const;
  // The plug-in's GetEnabling answer for a one-level description id; -1
  // without data or callback.
  int32_t Enabling(int32_t paramId);
  // The plug-in's GetRenderInfo answer; -1 without data or callback.
  int32_t RenderInfo();

 private:
  friend class Document;
  ShaderNode(Document* home, int32_t pluginId, const VxShaderCallbacks& callbacks,
             const void* origin);

  VxShaderCallbacks callbacks_;
  const void* origin_;
  VxNodeData* data_ = nullptr;
  int32_t initResult_ = 0;
};

// A material: channels, its shaders, and a record of its updates.
// Channel shaders: channel c's shader is the node linked under container id
// 8000 + c (so 8007 for the alpha channel), as long as that node is one of
// this material's shaders.
class Material : public VxNode {
 public:
  ~Material() override;

  bool HasChannel(int32_t id) const { return channels_.count(id) != 0; }
  VxChannel* Channel(int32_t id);  // or null
  void AddChannel(int32_t id);
  void RemoveChannel(int32_t id);
  std::vector<int32_t> ChannelIds() const;

  // Inserts shader among the material's shaders (if it is not already;
  // unlinking it from a former tree) and links it as channel id's shader.
  // False when the channel is missing, or shader is null, a material, a
  // document, render settings or a node of another document.
  bool SetChannelShader(int32_t channelId, VxNode* shader);
  // The shader of a channel, resolved as Mt.ChannelGetShader does; or null.
  VxNode* ChannelShader(int32_t channelId) const;

  // Inserts shader among the shaders after pred (null: first), unlinking it
  // from a former tree first. False on null, self, or a non-shader node.
  bool InsertShader(VxNode* shader, VxNode* pred);
  const std::vector<VxNode*>& Shaders() const { return shaders_; }
  bool HoldsShader(const VxNode* shader) const;

  // Mt.Update flags received, oldest first.
  const std::vector<int32_t>& Updates() const { return updates_; }
  void RecordUpdate(int32_t flags) { updates_.push_back(flags); }

 private:
  friend class Document;
  friend struct ::VxNode;
  Material(Document* home, int32_t type);
  void Unlink(VxNode* shader);

  std::map<int32_t, std::unique_ptr<VxChannel>> channels_;
  std::vector<VxNode*> shaders_;
  std::vector<int32_t> updates_;
};

// A layer shader (type 1011123): ordered layers and the shaders it holds.
class LayerShader : public VxNode {
 public:
  ~LayerShader() override;

  // Appends a shader layer (kind 2) whose parameter 2002 links to shader,
  // and makes shader a child of this layer shader (unlinking it from a
  // former tree). shader may be null (a layer that links to nothing) or a
  // node of another document (a link that will not resolve; it is then not
  // made a child). Answers the layer, or null when shader is this node, a
  // material or a document.
  VxLayer* AddShaderLayer(VxNode* shader);
  // Appends a layer of any kind with empty parameters; tests fill them.
  VxLayer* AddLayer(int32_t kind);
  size_t LayerCount() const { return layers_.size(); }
  VxLayer* Layer(size_t index) { return index < layers_.size() ? layers_[index].get() : nullptr; }
  const VxLayer* Layer(size_t index) const {
    return index < layers_.size() ? layers_[index].get() : nullptr;
  }
  VxLayer* FirstLayer() const { return layers_.empty() ? nullptr : layers_.front().get(); }
  VxLayer* NextLayer(const VxLayer* layer) const;

  // Makes shader a child without a layer (unlinking it from a former tree).
  bool AddChild(VxNode* shader);
  const std::vector<VxNode*>& Children() const { return children_; }

  // A new layer shader in the same document with copies of the children and
  // of the layers, whose links to children point at the copies; null when a
  // child cannot be copied (nothing of the copy is left then).
  LayerShader* Copy() const;

 private:
  friend class Document;
  friend struct ::VxNode;
  explicit LayerShader(Document* home);
  void Unlink(VxNode* child);

  std::vector<std::unique_ptr<VxLayer>> layers_;
  std::vector<VxNode*> children_;
};

// A document: owns its nodes, holds materials and the active render
// settings. Create it with Host::NewDocument.
class Document : public VxNode {
 public:
  // Documents are made by Host::NewDocument, which owns them.
  explicit Document(Host* host);
  ~Document() override;

  Host& GetHost() const { return *host_; }

  // A material inserted in this document. A standard material (5703) gets
  // channels 0 (colour) and 7 (alpha); any other type gets the same two
  // unless channels says otherwise.
  Material* NewMaterial(int32_t type = VX_TYPE_STANDARD_MATERIAL);
  Material* NewMaterial(int32_t type, const std::vector<int32_t>& channels, bool insert = true);
  // A node of a registered shader plug-in: Alloc, then Init when init is
  // true. Null when the id is not registered or Alloc gives nothing. The
  // node is in no tree.
  VxNode* NewShader(int32_t pluginId, bool init = true);
  ShaderNode* NewShaderNode(int32_t pluginId, bool init = true);
  LayerShader* NewLayerShader();
  // A node of any type without plug-in data (a foreign shader, say).
  VxNode* NewPlainNode(int32_t type);

  // The active render settings, or null. A new document has render settings
  // with engine id 0 (int32 5300).
  VxNode* ActiveRenderSettings() const { return renderSettings_; }
  // Replaces the active render settings by new ones with this engine id.
  VxNode* SetRenderSettings(int32_t engineId);
  void RemoveRenderSettings();

  const std::vector<Material*>& Materials() const { return materials_; }
  bool InsertMaterial(Material* material);  // unlinks it from a former tree

  // Unlinks node from its tree and frees it with everything it holds. A node
  // of another document is left alone (answers false).
  bool Destroy(VxNode* node);
  // Unlinks node from its tree; it stays owned by this document.
  void Remove(VxNode* node);
  // Registers a node made elsewhere (a clone) as owned by this document.
  VxNode* Adopt(std::unique_ptr<VxNode> node);

  bool Owns(const VxNode* node) const;
  // The node of this document with that uid, or null.
  VxNode* FindByUid(uint64_t uid) const;
  size_t NodeCount() const { return nodes_.size(); }
  // Every shader node of this document (for module unloading).
  std::vector<ShaderNode*> ShaderNodes() const;

 private:
  friend struct ::VxNode;
  void DestroyTree(VxNode* node);

  Host* host_;
  std::map<const VxNode*, std::unique_ptr<VxNode>> nodes_;
  std::map<uint64_t, VxNode*> byUid_;
  std::vector<Material*> materials_;
  VxNode* renderSettings_ = nullptr;
};

}  // namespace vxhost

#endif
