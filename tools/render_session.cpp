/*
 * Builds and drives the one-shader scene the tools render from: it loads the plug-in module into
 * the host, checks the description the module registered, creates the shader node and places it in
 * a material. Open comes first, since it fills the shader_, material_, params_ and choices_ that
 * the other ToolSession methods work on. Edits go through ApplyTo into a node's container, and
 * ReadParamValue and ValueText read them back by the same parameter types. SetUpAlpha needs a
 * placement other than kNone, because it finds the copy through the material. The path helpers
 * locate the module relative to the running executable.
 */
#include "render_session.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

#include "parameters.h"

#ifdef _WIN32
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#else
#include <unistd.h>
#endif

namespace vxtool {

namespace {

// Kinds without a case here, groups among them, become kOther, which ReadParamValue, ApplyTo and
// ValueText treat as holding no value. DescriptionMismatch passes both the registered and the
// expected type through it, so its message names the two in the same words.
vxcli::ParamType TypeOf(int32_t descType) {
  switch (descType) {
    case VX_PARAM_FLOAT:
      return vxcli::ParamType::kFloat;
    case VX_PARAM_INT32:
      return vxcli::ParamType::kInt32;
    case VX_PARAM_BOOL:
      return vxcli::ParamType::kBool;
    case VX_PARAM_COLOR:
      return vxcli::ParamType::kColour;
    case VX_PARAM_GRADIENT:
      return vxcli::ParamType::kGradient;
    case VX_PARAM_BUTTON:
      return vxcli::ParamType::kButton;
    default:
      return vxcli::ParamType::kOther;
  }
}

// The registered description holds exactly the shader's parameters (ids,
// names, value types; groups aside). Every command reads and writes them by
// that table: a module that registered something else (another
// description, a type changed, a parameter missing) would otherwise look
// like a shader without parameters, or turn a user's edit into a refusal
// that blames the user. Empty when it matches, else what differs.
std::string DescriptionMismatch(const vxhost::DescriptionRecord& description) {
  std::string differences;
  // Differences are gathered instead of returned at the first one, so a single message lists them
  // all: two missing rows read "no A (1); no B (2)".
  auto add = [&differences](const std::string& text) {
    differences += (differences.empty() ? "" : "; ") + text;
  };
  // Counts the table's rows whose id is registered. Zero means a wholly different description,
  // which gets one sentence instead of a list as long as the table.
  size_t found = 0;
  for (const velorix::ParamRow& row : velorix::kParameterTable)
    found += description.Find(row.id) != nullptr;
  if (found == 0) {
    return "description '" + description.name + "' holds none of the shader's " +
           std::to_string(velorix::kParameterTable.size()) + " parameters";
  }
  for (const velorix::ParamRow& row : velorix::kParameterTable) {
    const std::string expected = std::string(row.name) + " (" + std::to_string(row.id) + ")";
    const VxDescParam* p = description.Find(row.id);
    if (p == nullptr) {
      add("no " + expected);
      continue;
    }
    // A null name is compared as an empty string, since a std::string must not be built from a
    // null pointer. Name and type are tested separately, so one parameter can add two differences.
    const std::string name = p->name ? p->name : "";
    if (name != row.name) add(std::to_string(row.id) + " is named '" + name + "', not " + row.name);
    const int32_t type = static_cast<int32_t>(row.type);
    if (p->type != type) {
      add(expected + " is " + std::string(vxcli::TypeName(TypeOf(p->type))) + ", not " +
          std::string(vxcli::TypeName(TypeOf(type))));
    }
  }
  // The reverse pass: the loop above looks only at ids the table knows, so an extra registered
  // parameter shows up only here.
  for (const VxDescParam& p : description.params) {
    if (p.type == VX_PARAM_GROUP) continue;
    bool known = false;
    for (const velorix::ParamRow& row : velorix::kParameterTable) known = known || row.id == p.id;
    if (!known) add("an unknown parameter " + std::to_string(p.id));
  }
  return differences;
}

}  // namespace

// Each system call reports a buffer that is too short in its own way, so each branch has its own
// test. A path that does not fit gives "" instead of a cut path, which DefaultPluginDir would turn
// into a wrong directory.
std::string ExecutablePath() {
#ifdef _WIN32
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // GetModuleFileNameW answers 0 on failure and the buffer's size when it had to cut the path, so
  // both count as no answer.
  if (n == 0 || n >= buffer.size()) return "";
  // The first call only measures. Passing n instead of -1 keeps the terminating zero out of the
  // count, so out holds exactly the path's UTF-8 bytes.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(n), nullptr, 0,
                                        nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(n), out.data(), bytes, nullptr,
                      nullptr);
  return out;
#elif defined(__APPLE__)
  uint32_t size = 0;
  // With a size of 0 the call only stores the size it needs, terminator included. The second call
  // fills the string, and the resize then cuts it at the first zero byte.
  _NSGetExecutablePath(nullptr, &size);
  std::string out(size, '\0');
  if (_NSGetExecutablePath(out.data(), &size) != 0) return "";
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
#else
  std::string out(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", out.data(), out.size());
  // readlink neither terminates its result nor reports a cut one, so a result that fills all 4096
  // bytes is taken as cut; 4095 bytes is the longest path accepted.
  if (n <= 0 || static_cast<size_t>(n) >= out.size()) return "";
  out.resize(static_cast<size_t>(n));
  return out;
#endif
}

// A build can fix the name through VELORIX_MODULE_FILE, which wins over the platform's default.
std::string ModuleFileName() {
#ifdef VELORIX_MODULE_FILE
  return VELORIX_MODULE_FILE;
#elif defined(_WIN32)
  return "velorix.xdl64";
#elif defined(__APPLE__)
  return "VelorixR2025.xlib";
#else
  return "velorix.so";
#endif
}

// The type comes from the description's entry, not from the container, and 0, false or black is
// passed as the getter's fallback. A missing gradient and one without knots both give an empty
// knot list, so a caller cannot tell them apart by the value.
vxcli::ParamValue ReadParamValue(const VxContainer& bc, const vxcli::ParamInfo& p) {
  vxcli::ParamValue v;
  v.type = p.type;
  switch (p.type) {
    case vxcli::ParamType::kFloat:
      v.f = bc.GetFloat(p.id, 0.0);
      break;
    case vxcli::ParamType::kInt32:
      v.i = bc.GetInt32(p.id, 0);
      break;
    case vxcli::ParamType::kBool:
      v.b = bc.GetBool(p.id, false);
      break;
    case vxcli::ParamType::kColour: {
      const VxVector c = bc.GetVector(p.id, VxVector{0, 0, 0});
      v.c = {c.x, c.y, c.z};
      break;
    }
    case vxcli::ParamType::kGradient:
      if (const VxGradient* g = bc.GetGradient(p.id)) {
        for (const VxGradientKnot& k : g->Knots()) {
          vxcli::KnotSpec knot;
          knot.position = k.position;
          knot.colour = {k.color.x, k.color.y, k.color.z};
          knot.bias = k.bias;
          knot.brightness = k.brightness;
          knot.interpolation = k.interpolation;
          v.knots.push_back(knot);
        }
      }
      break;
    case vxcli::ParamType::kButton:
    case vxcli::ParamType::kOther:
      break;
  }
  return v;
}

// For "/opt/tool/bin/render" this gives "/opt/tool/bin/../plugins/velorix". When the path is
// unknown or holds no separator, it falls back to "./../plugins/velorix", relative to the working
// directory.
std::string DefaultPluginDir() {
  const std::string exe = ExecutablePath();
  const size_t slash = exe.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "." : exe.substr(0, slash);
  return dir + "/../plugins/velorix";
}

// Works in the order load, check, list, create, place, and stops at the first failure. The
// description is checked before a node is made, so a module whose parameters differ from the table
// is refused before any edit can reach its shader.
bool ToolSession::Open(const std::string& pluginDir, bool pluginDirGiven, int32_t engine,
                       vximage::Placement placement, std::string* error) {
  const std::string path = pluginDir + "/" + ModuleFileName();
  // Heads the error messages with what the user can change: the option as given or, for the
  // default directory, the full module path and the option that overrides it.
  const std::string argument =
      pluginDirGiven ? "--plugin " + pluginDir : "module " + path + " (default --plugin)";
  std::string why;
  module_ = vxhost::Module::Open(host_, path, &why);
  if (!module_) {
    // One line: the host's text may hold several console lines.
    for (char& c : why) {
      // Line breaks become spaces and trailing spaces are then dropped, so "a\nb\n" reads "a b".
      if (c == '\n' || c == '\r') c = ' ';
    }
    while (!why.empty() && why.back() == ' ') why.pop_back();
    *error = argument + ": cannot load the module: " + why;
    return false;
  }
  const vxhost::DescriptionRecord* description = host_.FindDescription(kVelorixShaderId);
  if (!description || !host_.FindPlugin(kVelorixShaderId)) {
    *error = argument + ": the module registered no Velorix shader (plug-in id " +
             std::to_string(kVelorixShaderId) + ")";
    return false;
  }
  const std::string mismatch = DescriptionMismatch(*description);
  if (!mismatch.empty()) {
    *error =
        argument +
        ": the module registered an unexpected description for the Velorix shader: " + mismatch;
    return false;
  }
  // params_ keeps the description's order. choices_ is keyed by id and gets an entry only for a
  // parameter with at least one choice, so Choices needs its empty fallback for the others.
  params_.clear();
  choices_.clear();
  for (const VxDescParam& p : description->params) {
    if (p.type == VX_PARAM_GROUP) continue;
    params_.push_back({p.id, p.name ? p.name : "", TypeOf(p.type)});
    // The count comes from the module and is clamped before it indexes the choices array: -1 gives
    // no choices, and a count above VX_DESC_MAX_CHOICES gives just that many.
    const int32_t choices =
        std::min<int32_t>(std::max<int32_t>(p.choiceCount, 0), VX_DESC_MAX_CHOICES);
    for (int32_t c = 0; c < choices; ++c) {
      choices_[p.id].push_back({p.choices[c].value, p.choices[c].label ? p.choices[c].label : ""});
    }
  }

  vxhost::Document& doc = host_.NewDocument();
  doc.SetRenderSettings(engine);
  shader_ = doc.NewShader(kVelorixShaderId, true);
  if (!shader_) {
    *error = argument + ": the module gave no shader object";
    return false;
  }
  bool placed = true;
  // For kNone material_ stays null, which SetUpAlpha tests for. For the other placements a null
  // material ends the && chains below before it is dereferenced.
  material_ = placement == vximage::Placement::kNone ? nullptr : doc.NewMaterial();
  switch (placement) {
    case vximage::Placement::kNone:
      break;
    case vximage::Placement::kColour:
      placed = material_ && material_->SetChannelShader(VX_CHANNEL_COLOR, shader_);
      break;
    case vximage::Placement::kAlpha:
      placed = material_ && material_->SetChannelShader(VX_CHANNEL_ALPHA, shader_);
      break;
    // Here the shader sits one level down: the colour channel holds the layer shader, and the
    // layer holds the shader.
    case vximage::Placement::kColourLayer: {
      vxhost::LayerShader* layer = doc.NewLayerShader();
      placed = material_ && layer && layer->AddShaderLayer(shader_) &&
               material_->SetChannelShader(VX_CHANNEL_COLOR, layer);
      break;
    }
  }
  if (!placed) {
    *error = "--placement: the host could not place the shader";
    return false;
  }
  return true;
}

VxNode* ToolSession::SetUpAlpha(std::string* error) {
  const std::string button =
      "the alpha button (RINGS_SET_UP_ALPHA, " + std::to_string(kSetUpAlphaButton) + ")";
  if (!shader_ || !material_) {
    *error = "pressing " + button + ": the shader is in no material";
    return nullptr;
  }
  // Uids, not addresses: the press may free the former alpha shader and the
  // copy may reuse its storage.
  const VxNode* formerNode = material_->ChannelShader(VX_CHANNEL_ALPHA);
  const uint64_t former = formerNode ? formerNode->Uid() : 0;
  host_.PressButton(shader_, kSetUpAlphaButton);
  VxNode* copy = material_->ChannelShader(VX_CHANNEL_ALPHA);
  // A copy is a new Velorix shader with its own data: not the shader
  // itself, not what the channel held before.
  const vxhost::ShaderNode* node = copy ? copy->AsShader() : nullptr;
  // node is null for an empty channel and for a node that is no shader, so it is tested before
  // copy is dereferenced. With placement kAlpha the channel starts out holding shader_ itself, so
  // finding shader_ there still means the press made no copy.
  if (!node || copy == shader_ || copy->Uid() == former || node->PluginId() != kVelorixShaderId ||
      !node->HasData()) {
    *error = "pressing " + button + " left no copy of the shader in the material's alpha channel";
    return nullptr;
  }
  return copy;
}

// Edits are written in list order, so when two name the same parameter the later one stands. The
// setter is chosen by the value's type; e.param supplies only the id.
void ToolSession::ApplyTo(VxNode* node, const std::vector<vxcli::ResolvedEdit>& edits) {
  VxContainer& bc = node->Container();
  for (const vxcli::ResolvedEdit& e : edits) {
    const int32_t id = e.param->id;
    const vxcli::ParamValue& v = e.value;
    switch (v.type) {
      case vxcli::ParamType::kFloat:
        bc.SetFloat(id, v.f);
        break;
      case vxcli::ParamType::kInt32:
        bc.SetInt32(id, v.i);
        break;
      case vxcli::ParamType::kBool:
        bc.SetBool(id, v.b);
        break;
      case vxcli::ParamType::kColour:
        bc.SetVector(id, VxVector{v.c.r, v.c.g, v.c.b});
        break;
      case vxcli::ParamType::kGradient: {
        // Keep the gradient's own settings; replace only its knots.
        VxGradient gradient;
        if (const VxGradient* old = bc.GetGradient(id)) {
          gradient = *old;
          gradient.ClearKnots();
        }
        for (size_t i = 0; i < v.knots.size(); ++i) {
          const vxcli::KnotSpec& k = v.knots[i];
          VxGradientKnot knot{};
          knot.color = VxVector{k.colour.r, k.colour.g, k.colour.b};
          knot.brightness = k.brightness;
          knot.position = k.position;
          knot.bias = k.bias;
          // Numbers the knots in the edit's order from 0, whatever their positions are.
          knot.index = static_cast<int32_t>(i);
          knot.interpolation = k.interpolation;
          gradient.InsertKnot(knot);
        }
        bc.SetGradient(id, gradient);
        break;
      }
      case vxcli::ParamType::kButton:
      case vxcli::ParamType::kOther:
        break;  // ResolveEdits lets none of these through
    }
  }
}

// Answers a reference, so the empty list must outlive the call and is static. Using find instead
// of operator[] keeps the method const and adds no entry for an unknown id.
const std::vector<vxcli::ParamChoice>& ToolSession::Choices(int32_t id) const {
  static const std::vector<vxcli::ParamChoice> kNone;
  const auto it = choices_.find(id);
  return it == choices_.end() ? kNone : it->second;
}

// Reads shader_ only, not the alpha copy. Kinds without a printable value, and a gradient the
// container does not hold, give "-".
std::string ToolSession::ValueText(const vxcli::ParamInfo& param) const {
  const VxContainer& bc = shader_->Container();
  switch (param.type) {
    case vxcli::ParamType::kFloat:
      return vxcli::FormatShortest(bc.GetFloat(param.id, 0.0));
    case vxcli::ParamType::kInt32:
      return std::to_string(bc.GetInt32(param.id, 0));
    case vxcli::ParamType::kBool:
      return bc.GetBool(param.id, false) ? "true" : "false";
    case vxcli::ParamType::kColour: {
      const VxVector c = bc.GetVector(param.id, VxVector{0, 0, 0});
      return vxcli::FormatShortest(c.x) + "," + vxcli::FormatShortest(c.y) + "," +
             vxcli::FormatShortest(c.z);
    }
    case vxcli::ParamType::kGradient: {
      const VxGradient* g = bc.GetGradient(param.id);
      return g ? std::to_string(g->KnotCount()) + "knots" : "-";
    }
    case vxcli::ParamType::kButton:
    case vxcli::ParamType::kOther:
      break;
  }
  return "-";
}

// The negative answer is tested first, because as a nonzero value it would otherwise read as
// "enabled".
std::string ToolSession::StateText(const vxcli::ParamInfo& param) {
  const int32_t answer = host_.GetEnabling(shader_, param.id);
  if (answer < 0) return "-";
  return answer != 0 ? "enabled" : "disabled";
}

}  // namespace vxtool
