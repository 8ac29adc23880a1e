#include "serve/api.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cli/presets.h"
#include "cli/values.h"
#include "image/image.h"
#include "image/placement.h"
#include "output/byte_sink.h"
#include "render_pipeline.h"
#include "settings_json.h"
#include "velorix_private.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vxserve {

namespace {

using Json = nlohmann::ordered_json;
using vxcli::ParamType;
using vxcli::ParamValue;

Reply JsonReply(int status, const Json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

// One line, as the command line prints it after "velorix-render: ".
Reply Error(int status, const std::string& message) {
  return JsonReply(status, Json{{"error", message}});
}

// A double as JSON: a number when finite, otherwise the text form --set
// reads ("nan", "inf", "-inf"), as a preset file writes it.
Json Number(double v) {
  if (std::isfinite(v)) return v;
  return vxcli::FormatDouble(v);
}

Json ColourJson(const vxcli::Colour& c) {
  return Json::array({Number(c.r), Number(c.g), Number(c.b)});
}

bool Editable(ParamType t) {
  return t != ParamType::Button && t != ParamType::Other;
}

ParamValue ReadValue(const VxContainer& bc, const vxcli::ParamInfo& p) {
  return vxtool::ReadParamValue(bc, p);
}

bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameColour(const vxcli::Colour& a, const vxcli::Colour& b) {
  return SameBits(a.r, b.r) && SameBits(a.g, b.g) && SameBits(a.b, b.b);
}

bool SameValue(const ParamValue& a, const ParamValue& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case ParamType::Float:
      return SameBits(a.f, b.f);
    case ParamType::Int32:
      return a.i == b.i;
    case ParamType::Bool:
      return a.b == b.b;
    case ParamType::Colour:
      return SameColour(a.c, b.c);
    case ParamType::Gradient:
      if (a.knots.size() != b.knots.size()) return false;
      for (size_t i = 0; i < a.knots.size(); ++i) {
        const vxcli::KnotSpec &x = a.knots[i], &y = b.knots[i];
        if (!SameBits(x.position, y.position) || !SameColour(x.colour, y.colour) ||
            !SameBits(x.bias, y.bias) || !SameBits(x.brightness, y.brightness) ||
            x.interpolation != y.interpolation)
          return false;
      }
      return true;
    case ParamType::Button:
    case ParamType::Other:
      break;
  }
  return true;
}

Json KnotsJson(const std::vector<vxcli::KnotSpec>& knots) {
  Json out = Json::array();
  for (const vxcli::KnotSpec& k : knots) {
    out.push_back({{"pos", Number(k.position)},
                   {"color", ColourJson(k.colour)},
                   {"bias", Number(k.bias)},
                   {"brightness", Number(k.brightness)},
                   {"interpolation", k.interpolation}});
  }
  return out;
}

// The value in a preset file's form.
Json ValueJson(const ParamValue& v) {
  switch (v.type) {
    case ParamType::Float:
      return Number(v.f);
    case ParamType::Int32:
      return v.i;
    case ParamType::Bool:
      return v.b;
    case ParamType::Colour:
      return ColourJson(v.c);
    case ParamType::Gradient:
      return KnotsJson(v.knots);
    case ParamType::Button:
    case ParamType::Other:
      break;
  }
  return nullptr;
}

// The value in --set's text form (a gradient in --gradient's).
std::string ValueText(const ParamValue& v) {
  switch (v.type) {
    case ParamType::Float:
      return vxcli::FormatShortest(v.f);
    case ParamType::Int32:
      return std::to_string(v.i);
    case ParamType::Bool:
      return v.b ? "true" : "false";
    case ParamType::Colour:
      return vxcli::FormatShortest(v.c.r) + "," + vxcli::FormatShortest(v.c.g) + "," +
             vxcli::FormatShortest(v.c.b);
    case ParamType::Gradient:
      return vxcli::FormatGradientSpec(v.knots);
    case ParamType::Button:
    case ParamType::Other:
      break;
  }
  return "";
}

// inner_radius for RINGS_INNER_RADIUS: the short form --set takes.
std::string ShortName(const std::string& name) {
  const std::string prefix = "RINGS_";
  const std::string rest = name.compare(0, prefix.size(), prefix) == 0 ? name.substr(6) : name;
  return vxcli::ToLower(rest);
}

bool CanHoldCopy(vximage::Placement p) {
  return p == vximage::Placement::kColour || p == vximage::Placement::kColourLayer;
}

// A shell word: quoted unless it is plain.
std::string ShellWord(const std::string& s) {
  bool plain = !s.empty();
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::strchr("_./:=,+-", c) != nullptr;
    plain = plain && ok;
  }
  if (plain) return s;
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool ParseJsonBody(const std::string& body, const char* what, Json* out, std::string* error) {
  if (body.size() > kMaxBodyBytes) {
    *error = std::string(what) + ": the request body is larger than " +
             std::to_string(kMaxBodyBytes) + " bytes";
    return false;
  }
  *out = Json::parse(body, nullptr, false);
  if (out->is_discarded() || !out->is_object()) {
    *error = std::string(what) + ": expected a JSON object";
    return false;
  }
  return true;
}

}  // namespace

bool RenderForApi(vxtool::ToolSession& session, VxNode* alphaCopy,
                  const std::vector<vxcli::Edit>& alphaEdits, const RenderRequest& request,
                  int threads, const std::atomic<bool>* cancel, const std::function<void()>& onRow,
                  std::string* bytes, std::string* error, bool* cancelled) {
  *cancelled = false;
  // As the render command builds its job from the same options.
  vxtool::RenderJob job;
  job.width = request.width;
  job.height = request.height;
  job.threads = threads;
  job.format = request.format;
  job.depth = request.depth;
  job.look = request.look;
  VxNode* copy = request.alpha ? alphaCopy : nullptr;
  if (request.alpha && !copy) {
    *error = "no alpha copy";
    return false;
  }
  if (request.format != vximage::ImageFormat::Pfm) {
    // The page's OpenEXR files are float, as the render command's default.
    job.metadata = vxtool::SettingsJson(session, copy, alphaEdits, request.look, 2,
                                        request.format == vximage::ImageFormat::Exr ? 32 : 0);
  }
  vxout::MemorySink sink;
  const int status = vxtool::RenderToSink(
      session, copy, job, sink, [&onRow](const vxtool::RenderProgress&) { onRow(); }, cancel,
      error);
  if (status == vxcli::kExitInterrupted || (cancel && cancel->load())) {
    *cancelled = true;
    *error = "cancelled";
    return false;
  }
  if (status != vxcli::kExitOk) return false;
  const std::vector<unsigned char> data = sink.Take();
  bytes->assign(data.begin(), data.end());
  return true;
}

bool Api::Open(const ApiOptions& options, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_ = options;
  session_.reset();
  if (!Build(options.engine, options.placement, error)) return false;
  defaults_ = Take().shader;
  std::vector<vxcli::ResolvedEdit> edits;
  if (!vxcli::ResolveEdits(session_->Params(), options.edits, &edits, error)) return false;
  session_->Apply(edits);
  return true;
}

bool Api::Build(int32_t engine, vximage::Placement placement, std::string* error) {
  Snapshot keep;
  const bool restore = session_ != nullptr;
  if (restore) keep = Take();
  copy_ = nullptr;
  session_.reset();  // one host at a time: the old one goes first
  auto session = std::make_unique<vxtool::ToolSession>();
  if (!session->Open(options_.pluginDir, options_.pluginDirGiven, engine, placement, error)) {
    // Back to the former scene when there was one; otherwise the handlers
    // answer 503 from now on.
    session.reset();
    lastError_ = *error;
    if (restore && (engine != engine_ || placement != placement_)) {
      auto former = std::make_unique<vxtool::ToolSession>();
      std::string ignored;
      if (former->Open(options_.pluginDir, options_.pluginDirGiven, engine_, placement_,
                       &ignored)) {
        session_ = std::move(former);
        Restore(keep);
      }
    }
    return false;
  }
  session_ = std::move(session);
  engine_ = engine;
  placement_ = placement;
  if (restore) {
    if (!CanHoldCopy(placement)) keep.alpha = false;
    Restore(keep);
  }
  return true;
}

Api::Snapshot Api::Take() const {
  Snapshot s;
  for (const vxcli::ParamInfo& p : session_->Params()) {
    if (!Editable(p.type)) continue;
    s.shader.emplace_back(p.id, ReadValue(session_->Shader()->Container(), p));
    if (copy_) s.copy.emplace_back(p.id, ReadValue(copy_->Container(), p));
  }
  s.alpha = copy_ != nullptr;
  return s;
}

void Api::Restore(const Snapshot& s) {
  auto resolve = [this](const std::vector<std::pair<int32_t, ParamValue>>& values) {
    std::vector<vxcli::ResolvedEdit> edits;
    for (const auto& [id, value] : values) {
      for (const vxcli::ParamInfo& p : session_->Params()) {
        if (p.id == id && p.type == value.type) edits.push_back({&p, value});
      }
    }
    return edits;
  };
  session_->Apply(resolve(s.shader));
  if (s.alpha) {
    std::string ignored;
    copy_ = session_->SetUpAlpha(&ignored);
    if (copy_) session_->ApplyTo(copy_, resolve(s.copy));
  }
}

void Api::ResetToDefaults() {
  // The alpha copy is independent of the shader and stays as it is.
  Snapshot s;
  s.shader = defaults_;
  Restore(s);
}

std::string Api::ParamsJson() {
  vxhost::Host& host = session_->GetHost();
  const vxhost::DescriptionRecord* d = host.FindDescription(vxtool::kVelorixShaderId);
  Json groups = Json::array();
  auto list = [&](VxNode* node) {
    Json out = Json::array();
    for (const VxDescParam& row : d->params) {
      if (row.type == VX_PARAM_GROUP) continue;
      const vxcli::ParamInfo* p = vxcli::FindParam(session_->Params(), std::to_string(row.id));
      if (!p) continue;
      Json item = {{"id", p->id},
                   {"name", p->name},
                   {"key", ShortName(p->name)},
                   {"label", row.label ? row.label : p->name},
                   {"group", row.groupId},
                   {"type", std::string(vxcli::TypeName(p->type))}};
      item["value"] = Editable(p->type) ? ValueJson(ReadValue(node->Container(), *p)) : nullptr;
      if (row.hasRange) {
        item["min"] = Number(row.minValue);
        item["max"] = Number(row.maxValue);
      }
      if (row.step > 0) item["step"] = Number(row.step);
      if (row.choiceCount > 0) {
        Json choices = Json::array();
        for (int32_t i = 0; i < row.choiceCount && i < VX_DESC_MAX_CHOICES; ++i) {
          choices.push_back({{"value", row.choices[i].value},
                             {"label", row.choices[i].label ? row.choices[i].label : ""}});
        }
        item["choices"] = choices;
      }
      const int32_t state = host.GetEnabling(node, p->id);
      item["enabled"] = state != 0;
      out.push_back(item);
    }
    return out;
  };
  for (const VxDescParam& row : d->params) {
    if (row.type == VX_PARAM_GROUP) {
      groups.push_back({{"id", row.id}, {"label", row.label ? row.label : ""}});
    }
  }
  Json body = {{"placement", std::string(vximage::PlacementName(placement_))},
               {"engine", engine_},
               {"revision", revision_.load()},
               {"alpha", copy_ != nullptr},
               {"groups", groups},
               {"params", list(session_->Shader())}};
  body["copy"] = copy_ ? list(copy_) : Json(nullptr);
  body["download"] = {{"size", options_.downloadWidth == options_.downloadHeight
                                   ? std::to_string(options_.downloadWidth)
                                   : std::to_string(options_.downloadWidth) + "x" +
                                         std::to_string(options_.downloadHeight)},
                      {"depth", options_.downloadDepth}};
  return body.dump();
}

Reply Api::NoScene() const {
  return Error(503, "the module is not loaded: " + lastError_);
}

Reply Api::Params() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_) return NoScene();
  Reply r;
  r.body = ParamsJson();
  return r;
}

Reply Api::ApplyEdits(const std::string& source, const std::string& presetJson, bool toCopy,
                      bool resetFirst) {
  std::vector<vxcli::Edit> edits;
  std::string error;
  if (!vxcli::ParsePresetJson(presetJson, source, &edits, &error)) return Error(400, error);
  return ApplyParsed(source, std::move(edits), toCopy, resetFirst);
}

Reply Api::ApplyParsed(const std::string& source, std::vector<vxcli::Edit> edits, bool toCopy,
                       bool resetFirst) {
  std::string error;
  // A preset's "alpha" block belongs to the alpha channel's copy, after the
  // button, as the command line applies it with --alpha: to the copy now
  // when there is one, and kept for the next press.
  std::vector<vxcli::Edit> own, forCopy;
  for (vxcli::Edit& e : edits) (e.alphaCopy && !toCopy ? forCopy : own).push_back(std::move(e));
  std::vector<vxcli::ResolvedEdit> resolved, resolvedForCopy;
  if (!vxcli::ResolveEdits(session_->Params(), own, &resolved, &error) ||
      !vxcli::ResolveEdits(session_->Params(), forCopy, &resolvedForCopy, &error)) {
    return Error(400, error);
  }
  if (toCopy && !copy_) {
    return Error(409, source + ": the alpha channel holds no copy yet; press " +
                          "RINGS_SET_UP_ALPHA (10025) first");
  }
  if (resetFirst) {
    ResetToDefaults();
    presetCopyEdits_.clear();
  }
  session_->ApplyTo(toCopy ? copy_ : session_->Shader(), resolved);
  if (!toCopy) {
    if (copy_) session_->ApplyTo(copy_, resolvedForCopy);
    presetCopyEdits_.insert(presetCopyEdits_.end(), forCopy.begin(), forCopy.end());
  }
  ++revision_;
  Reply r;
  r.body = ParamsJson();
  return r;
}

Reply Api::Set(const std::string& body) {
  CancelRenders();
  Json request;
  std::string error;
  if (!ParseJsonBody(body, "/api/set", &request, &error)) return Error(400, error);
  const auto name = request.find("name");
  const auto value = request.find("value");
  if (name == request.end() || !name->is_string() || value == request.end()) {
    return Error(400, "/api/set: expected {\"name\": NAME, \"value\": VALUE}");
  }
  bool toCopy = false;
  if (const auto target = request.find("target"); target != request.end()) {
    if (!target->is_string() || (*target != "shader" && *target != "alpha")) {
      return Error(400, "/api/set: target: expected \"shader\" or \"alpha\"");
    }
    toCopy = *target == "alpha";
  }
  for (auto it = request.begin(); it != request.end(); ++it) {
    if (it.key() != "name" && it.key() != "value" && it.key() != "target") {
      return Error(400, "/api/set: unknown key '" + it.key() + "'");
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_) return NoScene();
  const std::string key = name->get<std::string>();
  const vxcli::ParamInfo* p = vxcli::FindParam(session_->Params(), key);
  if (!p) return Error(400, "/api/set: " + key + ": unknown parameter");
  if (p->type == ParamType::Button) {
    return Error(400, "/api/set: " + key + ": a button has no value; use /api/press");
  }
  // The value goes through the preset reader: the same JSON and text forms,
  // the same checks and messages as a preset file's.
  Json preset;
  if (p->type == ParamType::Gradient) {
    preset["gradient"] = *value;
  } else {
    preset["set"] = Json::object();
    preset["set"][p->name] = *value;
  }
  return ApplyEdits("/api/set " + key, preset.dump(), toCopy, false);
}

Reply Api::Scene(const std::string& body) {
  CancelRenders();
  Json request;
  std::string error;
  if (!ParseJsonBody(body, "/api/scene", &request, &error)) return Error(400, error);
  std::lock_guard<std::mutex> lock(mutex_);
  int32_t engine = engine_;
  vximage::Placement placement = placement_;
  for (auto it = request.begin(); it != request.end(); ++it) {
    if (it.key() == "engine") {
      if (!it->is_number_integer() || it->get<int64_t>() < INT32_MIN ||
          it->get<int64_t>() > INT32_MAX) {
        return Error(400, "/api/scene: engine: expected a whole number in the int32 range");
      }
      engine = static_cast<int32_t>(it->get<int64_t>());
    } else if (it.key() == "placement") {
      if (!it->is_string() || !vximage::ParsePlacement(it->get<std::string>(), false, &placement)) {
        return Error(400, "/api/scene: placement: expected none, colour, alpha or colour-layer");
      }
    } else {
      return Error(400, "/api/scene: unknown key '" + it.key() + "'");
    }
  }
  ++revision_;
  if (!Build(engine, placement, &error)) return Error(500, error);
  Reply r;
  r.body = ParamsJson();
  return r;
}

Reply Api::LoadPreset(const std::string& body) {
  CancelRenders();
  Json request;
  std::string error;
  if (body.size() > vxcli::kMaxPresetFileBytes) {
    return Error(413, "/api/preset: a preset holds at most " +
                          std::to_string(vxcli::kMaxPresetFileBytes) + " bytes");
  }
  if (!ParseJsonBody(body, "/api/preset", &request, &error)) return Error(400, error);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_) return NoScene();
  if (request.size() == 1 && request.contains("name")) {
    const Json& name = request["name"];
    std::vector<vxcli::Edit> edits;
    if (!name.is_string() || !vxcli::NamedPresetEdits(name.get<std::string>(), &edits)) {
      std::string names;
      for (const vxcli::PresetInfo& p : vxcli::NamedPresets()) {
        names += (names.empty() ? "" : ", ") + p.name;
      }
      return Error(400, "/api/preset: unknown preset (expected one of " + names + ")");
    }
    return ApplyParsed("/api/preset", std::move(edits), false, true);
  }
  return ApplyEdits("/api/preset", body, false, true);
}

Reply Api::SavePreset() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_) return NoScene();
  Json set = Json::object();
  Json gradient;
  for (const vxcli::ParamInfo& p : session_->Params()) {
    if (!Editable(p.type)) continue;
    const ParamValue v = ReadValue(session_->Shader()->Container(), p);
    if (p.type == ParamType::Gradient) {
      gradient = KnotsJson(v.knots);
    } else {
      set[p.name] = ValueJson(v);
    }
  }
  Json preset = {{"description", "saved by velorix-render serve"}, {"set", set}};
  if (!gradient.is_null()) preset["gradient"] = gradient;
  Reply r;
  r.body = preset.dump(2) + "\n";
  r.filename = "velorix-preset.json";
  return r;
}

Reply Api::Presets() {
  Json out = Json::array();
  for (const vxcli::PresetInfo& p : vxcli::NamedPresets()) {
    out.push_back({{"name", p.name}, {"summary", p.summary}});
  }
  return JsonReply(200, out);
}

Reply Api::Status() {
  // Without the scene's lock: it answers while a render runs.
  return JsonReply(200, {{"renders", rendersDone_.load()},
                         {"cancelled", rendersCancelled_.load()},
                         {"revision", revision_.load()}});
}

Reply Api::Press(const std::string& body) {
  CancelRenders();
  Json request;
  std::string error;
  if (!ParseJsonBody(body, "/api/press", &request, &error)) return Error(400, error);
  const auto id = request.find("id");
  if (id == request.end() || !id->is_number_integer() || request.size() != 1) {
    return Error(400, "/api/press: expected {\"id\": BUTTON_ID}");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_) return NoScene();
  const vxcli::ParamInfo* p = vxcli::FindParam(session_->Params(), id->dump());
  if (!p || p->type != ParamType::Button) {
    return Error(400, "/api/press: " + id->dump() + ": no button of that id");
  }
  if (session_->GetHost().GetEnabling(session_->Shader(), p->id) == 0) {
    return Error(409, "/api/press: " + p->name + " is disabled in this scene");
  }
  VxNode* copy = session_->SetUpAlpha(&error);
  if (!copy) return Error(409, "/api/press: " + error);
  copy_ = copy;
  std::vector<vxcli::ResolvedEdit> resolved;
  if (vxcli::ResolveEdits(session_->Params(), presetCopyEdits_, &resolved, &error)) {
    session_->ApplyTo(copy_, resolved);
  }
  ++revision_;
  Reply r;
  r.body = ParamsJson();
  return r;
}

Reply Api::Bands() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_) return NoScene();
  vxhost::RenderSession render(session_->GetHost(), session_->Shader(), 1);
  if (!render.Ok()) {
    return Error(500, "render preparation answered " + std::to_string(render.InitResult()));
  }
  VxBandsQuery query = VxBandsQueryInit();
  session_->GetHost().SendMessage(session_->Shader(), VELORIX_MSG_GET_BANDS, &query);
  if (query.startCount < 0 || query.widthCount < 0 || (query.startCount > 0 && !query.starts) ||
      (query.widthCount > 0 && !query.widths)) {
    return Error(500, "the module does not report its bands");
  }
  const int32_t count = std::min(query.startCount, query.widthCount);
  const int32_t listed = std::min(count, kMaxListedBands);
  Json starts = Json::array(), widths = Json::array();
  for (int32_t i = 0; i < listed; ++i) {
    starts.push_back(Number(query.starts[i]));
    widths.push_back(Number(query.widths[i]));
  }
  return JsonReply(200, {{"count", count},
                         {"listed", listed},
                         {"generated", session_->Shader()->Container().GetBool(10022, false)},
                         {"starts", starts},
                         {"widths", widths}});
}

Reply Api::Profile(const Query& query) {
  int32_t n = 512;
  if (const auto it = query.find("n"); it != query.end()) {
    std::string why;
    if (!vxcli::ParseInt32(it->second, &n, &why) || n < 1 || n > kMaxProfileSamples) {
      return Error(400, "n " + it->second + ": expected a whole number from 1 to " +
                            std::to_string(kMaxProfileSamples));
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_) return NoScene();
  vxhost::RenderSession shade(session_->GetHost(), session_->Shader(), 1);
  if (!shade.Ok()) {
    return Error(500, "render preparation answered " + std::to_string(shade.InitResult()));
  }
  std::unique_ptr<vxhost::RenderSession> copy;
  if (copy_) {
    copy = std::make_unique<vxhost::RenderSession>(session_->GetHost(), copy_, 1);
    if (!copy->Ok()) copy.reset();
  }
  // Along the radius to the right of the centre: texture coordinates
  // (0.5 + 0.5 r, 0.5, 0), r at the centres of n equal steps of [0, 1].
  Json radius = Json::array(), r = Json::array(), g = Json::array(), b = Json::array(),
       a = Json::array();
  for (int32_t i = 0; i < n; ++i) {
    const double rad = (static_cast<double>(i) + 0.5) / static_cast<double>(n);
    const VxVector c = shade.ShadeOne(0.5 + 0.5 * rad, 0.5, 0.0);
    radius.push_back(rad);
    r.push_back(Number(c.x));
    g.push_back(Number(c.y));
    b.push_back(Number(c.z));
    if (copy) {
      const VxVector k = copy->ShadeOne(0.5 + 0.5 * rad, 0.5, 0.0);
      a.push_back(vximage::LuminanceAlpha(k.x, k.y, k.z));
    }
  }
  Json body = {{"radius", radius}, {"r", r}, {"g", g}, {"b", b}};
  body["a"] = copy ? a : Json(nullptr);
  return JsonReply(200, body);
}

bool Api::ParseRenderQuery(const Query& query, RenderRequest* out, std::string* error) const {
  for (const auto& [key, value] : query) {
    std::string why;
    if (key == "size") {
      if (!vxcli::ParseSize(value, &out->width, &out->height, &why)) {
        *error = "size " + value + ": " + why;
        return false;
      }
      if (out->width > kMaxRenderSide || out->height > kMaxRenderSide) {
        *error = "size " + value + ": at most " + std::to_string(kMaxRenderSide) +
                 " a side here; use velorix-render render for larger textures";
        return false;
      }
    } else if (key == "format") {
      if (!vximage::ParseFormatName(value, &out->format)) {
        *error = "format " + value + ": expected png, exr or pfm";
        return false;
      }
      const bool supported =
          out->format == vximage::ImageFormat::Pfm ||
          (out->format == vximage::ImageFormat::Png && vximage::PngSupported()) ||
          (out->format == vximage::ImageFormat::Exr && vximage::ExrSupported());
      if (!supported) {
        *error = "format " + value + ": this build writes no " + value;
        return false;
      }
    } else if (key == "depth") {
      if (value != "8" && value != "16") {
        *error = "depth " + value + ": expected 8 or 16";
        return false;
      }
      out->depth = value == "8" ? 8 : 16;
    } else if (key == "alpha") {
      if (!vxcli::ParseBool(value, &out->alpha)) {
        *error = "alpha " + value + ": expected true, false, 1 or 0";
        return false;
      }
    } else if (key == "layout") {
      if (!vximage::ParseLayout(value, &out->look.layout)) {
        *error = "layout " + value + ": expected disc or strip";
        return false;
      }
    } else if (key == "strip_orientation") {
      if (!vximage::ParseOrientation(value, &out->look.orientation)) {
        *error = "strip_orientation " + value + ": expected outward, inward or vertical";
        return false;
      }
    } else if (key == "samples") {
      int32_t n = 0;
      if (!vxcli::ParseInt32(value, &n, &why) || n < vximage::kMinSamples ||
          n > vximage::kMaxSamples) {
        *error = "samples " + value + ": expected a whole number from 1 to 16";
        return false;
      }
      out->look.samples = n;
    } else if (key == "colour_space") {
      if (!vximage::ParseColourSpace(value, &out->look.colourSpace)) {
        *error = "colour_space " + value + ": expected srgb or raw";
        return false;
      }
    } else if (key != "download") {
      *error = "unknown query parameter '" + key + "'";
      return false;
    }
  }
  if (out->alpha && !vximage::FormatHasAlpha(out->format)) {
    *error = "format pfm: PFM has no alpha channel; use .png or .exr";
    return false;
  }
  return true;
}

std::vector<vxcli::Edit> Api::CopyEdits() const {
  // The copy's own values, as --alpha-set would give them: those that differ
  // from the shader's.
  std::vector<vxcli::Edit> edits;
  if (!copy_) return edits;
  for (const vxcli::ParamInfo& p : session_->Params()) {
    if (!Editable(p.type)) continue;
    const ParamValue v = ReadValue(copy_->Container(), p);
    if (SameValue(v, ReadValue(session_->Shader()->Container(), p))) continue;
    vxcli::Edit e;
    e.key = ShortName(p.name);
    e.value = ValueText(v);
    e.source = "--alpha-set " + e.key + "=" + e.value;
    edits.push_back(std::move(e));
  }
  return edits;
}

Reply Api::Command(const Query& query) {
  RenderRequest request;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    request.alpha = copy_ != nullptr;
  }
  std::string error;
  if (!ParseRenderQuery(query, &request, &error)) return Error(400, error);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_) return NoScene();
  if (request.alpha && !copy_) request.alpha = false;
  std::vector<std::string> args = {"velorix-render", "render"};
  if (options_.pluginDirGiven) args.insert(args.end(), {"--plugin", options_.pluginDir});
  if (placement_ != vximage::Placement::kColour) {
    args.insert(args.end(), {"--placement", std::string(vximage::PlacementName(placement_))});
  }
  if (engine_ != 0) args.insert(args.end(), {"--engine", std::to_string(engine_)});
  std::vector<ParamValue> shaderValues;
  for (const vxcli::ParamInfo& p : session_->Params()) {
    if (!Editable(p.type)) continue;
    const ParamValue v = ReadValue(session_->Shader()->Container(), p);
    bool same = false;
    for (const auto& [id, d] : defaults_) same = same || (id == p.id && SameValue(d, v));
    if (same) continue;
    if (p.type == ParamType::Gradient) {
      args.insert(args.end(), {"--gradient", ValueText(v)});
    } else {
      args.insert(args.end(), {"--set", ShortName(p.name) + "=" + ValueText(v)});
    }
  }
  if (request.alpha) {
    args.push_back("--alpha");
    for (const vxcli::Edit& e : CopyEdits()) {
      args.insert(args.end(), {"--alpha-set", e.key + "=" + e.value});
    }
  }
  const vximage::RenderLook plain;
  if (request.look.layout != plain.layout) {
    args.insert(args.end(), {"--layout", std::string(vximage::LayoutName(request.look.layout))});
  }
  if (request.look.layout == vximage::Layout::kStrip &&
      request.look.orientation != plain.orientation) {
    args.insert(args.end(), {"--strip-orientation",
                             std::string(vximage::OrientationName(request.look.orientation))});
  }
  if (request.look.samples != plain.samples) {
    args.insert(args.end(), {"--samples", std::to_string(request.look.samples)});
  }
  if (request.format == vximage::ImageFormat::Png &&
      request.look.colourSpace != plain.colourSpace) {
    args.insert(args.end(), {"--colour-space",
                             std::string(vximage::ColourSpaceName(request.look.colourSpace))});
  }
  args.insert(args.end(),
              {"--size", request.width == request.height ? std::to_string(request.width)
                                                         : std::to_string(request.width) + "x" +
                                                               std::to_string(request.height)});
  if (request.format == vximage::ImageFormat::Png && request.depth == 16) {
    args.insert(args.end(), {"--depth", "16"});
  }
  args.insert(args.end(),
              {"-o", "velorix" + std::string(vximage::FormatExtension(request.format))});
  std::string line;
  Json argv = Json::array();
  for (const std::string& a : args) {
    line += (line.empty() ? "" : " ") + ShellWord(a);
    argv.push_back(a);
  }
  return JsonReply(200, {{"command", line}, {"argv", argv}});
}

Reply Api::Render(const Query& query, const std::function<bool()>& stillWanted) {
  RenderRequest request;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    request.alpha = copy_ != nullptr;
  }
  std::string error;
  if (!ParseRenderQuery(query, &request, &error)) return Error(400, error);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_) return NoScene();
  if (request.alpha && !copy_) {
    return Error(409,
                 "alpha: the alpha channel holds no copy yet; press RINGS_SET_UP_ALPHA "
                 "(10025) first");
  }
  const uint64_t generation = generation_.load();
  std::atomic<bool> cancel{false};
  auto onRow = [&]() {
    if (generation_.load() != generation || (stillWanted && !stillWanted())) cancel.store(true);
  };
  // Without --threads, small previews take few threads: starting one per
  // core costs more than their few thousand samples on a busy machine. The
  // image does not depend on the count.
  int threads = options_.threads;
  if (threads == 0) {
    const int64_t pixels = int64_t{request.width} * request.height;
    const int64_t cores = vxhost::UsableCores();
    threads = static_cast<int>(std::clamp<int64_t>(pixels / 32768, 1, cores));
  }
  const auto start = std::chrono::steady_clock::now();
  std::string bytes;
  bool cancelled = false;
  const std::vector<vxcli::Edit> copyEdits =
      request.alpha ? CopyEdits() : std::vector<vxcli::Edit>{};
  if (!RenderForApi(*session_, copy_, copyEdits, request, threads, &cancel, onRow, &bytes, &error,
                    &cancelled)) {
    if (cancelled) {
      rendersCancelled_.fetch_add(1);
      return Error(409, "render cancelled by a newer edit or a closed connection");
    }
    return Error(500, error);
  }
  rendersDone_.fetch_add(1);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  Reply r;
  r.type = std::string(vximage::FormatMime(request.format));
  r.body = std::move(bytes);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", ms);
  r.filename = query.count("download")
                   ? "velorix" + std::string(vximage::FormatExtension(request.format))
                   : "";
  r.renderMs = text;
  return r;
}

}  // namespace vxserve
