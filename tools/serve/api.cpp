/*
 * Answers the preview server's calls on one shared scene: reading and editing parameters, loading
 * and saving presets, pressing the alpha button, and rendering. Handlers that use the scene's
 * nodes or values hold its lock, and a successful edit answers with ParamsJson, the whole state
 * after the change. Bands, Profile and Render copy what they need under the lock, then prepare and
 * shade without it. Above a band count limit they send the copy as a JSON job to a worker program
 * instead, where RunJob takes it up. A render knows that an edit has overtaken it when generation_
 * no longer equals the value it noted.
 */
#include "serve/api.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/presets.h"
#include "cli/values.h"
#include "image/image.h"
#include "image/placement.h"
#include "json/bounded_json.h"
#include "serve/command_echo.h"
#include "serve/value_json.h"
#include "serve/worker.h"
#include "velorix_private.h"

namespace vxserve {

namespace {

using vxcli::ParamType;
using vxcli::ParamValue;

Reply JsonReply(int status, const Json& body) {
  Reply r;
  r.status = status;
  // A message may quote a request's bytes (a query's name): invalid UTF-8
  // becomes U+FFFD instead of an exception out of the handler.
  r.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  return r;
}

// One line, as the command line prints it after "velorix-render: ".
Reply Error(int status, const std::string& message) {
  return JsonReply(status, Json{{"error", message}});
}

bool ParseJsonBody(const std::string& body, const char* what, Json* out, std::string* error) {
  return ParseJsonObject(body, what, kMaxBodyBytes, out, error);
}

// The time since start, as the X-Render-Ms header gives it.
std::string MillisecondsSince(std::chrono::steady_clock::time_point start) {
  // The steady clock does not follow changes of the system time, so the span cannot turn negative.
  // A span of 12.34 ms gives "12.3".
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", ms);
  return text;
}

// Render answers this with 409 from two places, before and after its wait for a slot, as the copy
// can disappear in between.
constexpr const char* kNoCopyYet =
    "alpha: the alpha channel holds no copy yet; press RINGS_SET_UP_ALPHA (10025) first";

// A square size gives one number: 1024 by 1024 is "1024", 2048 by 512 is "2048x512".
std::string SizeText(int width, int height) {
  return width == height ? std::to_string(width)
                         : std::to_string(width) + "x" + std::to_string(height);
}

// Clones of the scene's shader (and alpha copy) for a handler that prepares
// them: taken with the lock held, prepared and shaded without it, released
// under it when the handler ends. Declare the RenderSessions on them after
// this, so that they are freed before the clones.
class SceneClone {
 public:
  // Nothing is cloned yet. A handler declares this object before the block that locks the scene
  // and calls Take inside it: on a return from within that block the lock is released first, and
  // the destructor can then take it itself.
  explicit SceneClone(SceneState& scene) : scene_(scene) {}
  SceneClone(const SceneClone&) = delete;
  SceneClone& operator=(const SceneClone&) = delete;
  ~SceneClone() {
    // Take was not called, as when the job goes to a worker, or it failed: there is nothing to
    // give back.
    if (!taken_) return;
    const auto lock = scene_.Lock();
    scene_.ReleaseRender(nodes_);
  }

  // With the lock held; false with *error when a clone fails.
  bool Take(bool alpha, std::string* error) {
    host_ = &scene_.Session().GetHost();
    taken_ = scene_.CloneForRender(alpha, &nodes_, error);
    return taken_;
  }
  // For use only after Take; host_ is null before it.
  vxhost::Host& Host() const { return *host_; }
  const SceneState::RenderCopy& Nodes() const { return nodes_; }

 private:
  SceneState& scene_;
  vxhost::Host* host_ = nullptr;
  SceneState::RenderCopy nodes_;
  bool taken_ = false;
};

}  // namespace

bool Api::Open(const ApiOptions& options, std::string* error) {
  options_ = options;
  // One slot is made even for an option of 0 or less, since with none no render could ever start.
  slots_ = std::make_unique<RenderSlots>(std::max(1, options.renderSlots));
  if (!scene_.Open(options.pluginDir, options.pluginDirGiven, options.engine, options.placement,
                   options.edits, error)) {
    return false;
  }
  const auto lock = scene_.Lock();
  scene_.SetPlanet(options.planet, false);
  return true;
}

// Call with the scene's lock held and the module loaded, because the description is used without a
// null test. The same lambda lists the shader and the alpha copy, so both lists have the same
// form.
std::string Api::ParamsJson() {
  vxtool::ToolSession& session = scene_.Session();
  vxhost::Host& host = session.GetHost();
  const vxhost::DescriptionRecord* d = host.FindDescription(vxtool::kVelorixShaderId);
  Json groups = Json::array();
  auto list = [&](VxNode* node) {
    Json out = Json::array();
    for (const VxDescParam& row : d->params) {
      if (row.type == VX_PARAM_GROUP) continue;
      // FindParam takes the id as text, hence to_string. A row the session does not list is left
      // out.
      const vxcli::ParamInfo* p = vxcli::FindParam(session.Params(), std::to_string(row.id));
      if (!p) continue;
      Json item = {{"id", p->id},
                   {"name", p->name},
                   {"key", vxcli::ShortName(p->name)},
                   {"label", row.label ? row.label : p->name},
                   {"group", row.groupId},
                   {"type", std::string(vxcli::TypeName(p->type))}};
      // A kind that cannot be edited gets null, so the key is present in every item.
      item["value"] =
          Editable(p->type) ? ValueJson(vxtool::ReadParamValue(node->Container(), *p)) : nullptr;
      if (row.hasRange) {
        item["min"] = Number(row.minValue);
        item["max"] = Number(row.maxValue);
      }
      // Range, step and choices appear only where the description gives them; a step of 0 counts
      // as none.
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
      // A negative answer means the module does not say, which StateText prints as "-". Here it
      // counts as enabled: -1 and 1 give true, 0 gives false.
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
  VxNode* copy = scene_.Copy();
  Json body = {{"placement", std::string(vxcli::PlacementName(scene_.Placement()))},
               {"engine", scene_.Engine()},
               {"revision", scene_.Revision()},
               {"alpha", copy != nullptr},
               {"groups", groups},
               {"params", list(session.Shader())}};
  const SceneState::Planet& planet = scene_.GetPlanet();
  body["scene"] = {{"planet_radius", planet.radius}, {"planet_colour", planet.colour}};
  body["copy"] = copy ? list(copy) : Json(nullptr);
  body["download"] = {{"size", SizeText(options_.downloadWidth, options_.downloadHeight)},
                      {"depth", options_.downloadDepth}};
  return body.dump();
}

Reply Api::NoScene() const {
  return Error(503, "the module is not loaded: " + scene_.LastError());
}

Reply Api::Params() {
  const auto lock = scene_.Lock();
  if (!scene_.Loaded()) return NoScene();
  Reply r;
  r.body = ParamsJson();
  return r;
}

// Call with the lock held, as for ApplyParsed. source heads the reader's messages, which is why
// Set passes "/api/set" with the parameter's name.
Reply Api::ApplyEdits(const std::string& source, const std::string& presetJson, bool toCopy,
                      bool resetFirst) {
  std::vector<vxcli::Edit> edits;
  std::string error;
  if (!vxcli::ParsePresetJson(presetJson, source, &edits, &error)) return Error(400, error);
  return ApplyParsed(source, std::move(edits), toCopy, resetFirst);
}

// Call with the scene's lock held. A bad edit answers 400, since the request itself is wrong; a
// missing copy answers 409, since the same request can succeed once the button has been pressed.
Reply Api::ApplyParsed(const std::string& source, std::vector<vxcli::Edit> edits, bool toCopy,
                       bool resetFirst) {
  std::string error;
  switch (scene_.ApplyEdits(std::move(edits), toCopy, resetFirst, &error)) {
    case SceneState::EditResult::kBadEdit:
      return Error(400, error);
    case SceneState::EditResult::kNoCopy:
      return Error(409, source + ": the alpha channel holds no copy yet; press " +
                            "RINGS_SET_UP_ALPHA (10025) first");
    case SceneState::EditResult::kApplied:
      break;
  }
  Reply r;
  r.body = ParamsJson();
  return r;
}

Reply Api::Set(const std::string& body) {
  // Comes before the body is parsed and before the wait for the lock, so a request that is then
  // refused with 400 has made this call too.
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
  // Unknown keys are refused so that a misspelt "target" does not quietly send the edit to the
  // shader instead of the copy.
  for (auto it = request.begin(); it != request.end(); ++it) {
    if (it.key() != "name" && it.key() != "value" && it.key() != "target") {
      return Error(400, "/api/set: unknown key '" + it.key() + "'");
    }
  }
  const auto lock = scene_.Lock();
  if (!scene_.Loaded()) return NoScene();
  const std::string key = name->get<std::string>();
  const vxcli::ParamInfo* p = vxcli::FindParam(scene_.Session().Params(), key);
  if (!p) return Error(400, "/api/set: " + key + ": unknown parameter");
  if (p->type == ParamType::kButton) {
    return Error(400, "/api/set: " + key + ": a button has no value; use /api/press");
  }
  // The value goes through the preset reader: the same JSON and text forms,
  // the same checks and messages as a preset file's.
  Json preset;
  // In a preset a gradient has a block of its own beside "set". The entry is written under
  // p->name, because the request's name may also be an id.
  if (p->type == ParamType::kGradient) {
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
  auto lock = scene_.Lock();
  // Both start from the scene's present values, so a request that names only one of them keeps the
  // other.
  int32_t engine = scene_.Engine();
  vxcli::Placement placement = scene_.Placement();
  Json planet = Json::object();
  // This loop only collects. The scene is touched after all keys and the planet have passed, so a
  // request refused with 400 leaves its settings as they were.
  for (auto it = request.begin(); it != request.end(); ++it) {
    if (it.key() == "engine") {
      if (!it->is_number_integer() || it->get<int64_t>() < INT32_MIN ||
          it->get<int64_t>() > INT32_MAX) {
        return Error(400, "/api/scene: engine: expected a whole number in the int32 range");
      }
      engine = static_cast<int32_t>(it->get<int64_t>());
    } else if (it.key() == "placement") {
      if (!it->is_string() || !vxcli::ParsePlacement(it->get<std::string>(), &placement)) {
        return Error(400,
                     std::string("/api/scene: placement: expected ") + vxcli::kPlacementChoices);
      }
    } else if (it.key() == "planet_radius" || it.key() == "planet_colour" ||
               it.key() == "planet_color") {
      planet[it.key()] = *it;
    } else {
      return Error(400, "/api/scene: unknown key '" + it.key() + "'");
    }
  }
  // The planet goes through the preset reader's checks of a "scene" block.
  vxcli::PresetScene planetEdit;
  if (!planet.empty()) {
    std::vector<vxcli::Edit> none;
    if (!vxcli::ParsePresetJson(Json{{"scene", planet}}.dump(), "/api/scene", &none, &error,
                                nullptr, &planetEdit)) {
      return Error(400, error);
    }
  }
  // A request about the planet alone skips the rebuild. The planet is set afterwards, so a failed
  // rebuild answers 500 without changing it.
  if (request.contains("engine") || request.contains("placement")) {
    if (!scene_.Rebuild(lock, engine, placement, &error)) return Error(500, error);
  }
  if (!planet.empty()) scene_.SetPlanet(planetEdit);
  Reply r;
  r.body = ParamsJson();
  return r;
}

Reply Api::LoadPreset(const std::string& body) {
  CancelRenders();
  Json request;
  std::string error;
  // The raw body is measured before it is parsed, so a preset that is too long gets 413 and its
  // own limit in the message instead of a parse error.
  if (body.size() > vxcli::kMaxPresetFileBytes) {
    return Error(413, "/api/preset: a preset holds at most " +
                          std::to_string(vxcli::kMaxPresetFileBytes) + " bytes");
  }
  if (!ParseJsonBody(body, "/api/preset", &request, &error)) return Error(400, error);
  const auto lock = scene_.Lock();
  if (!scene_.Loaded()) return NoScene();
  // Exactly one key, "name", asks for a built-in preset. Any other object, even one with "name"
  // among further keys, is read as a preset itself.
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
    return ApplyPreset(std::move(edits), vxcli::NamedPresetScene(name.get<std::string>()));
  }
  std::vector<vxcli::Edit> edits;
  vxcli::PresetScene planet;
  if (!vxcli::ParsePresetJson(body, "/api/preset", &edits, &error, nullptr, &planet)) {
    return Error(400, error);
  }
  return ApplyPreset(std::move(edits), planet);
}

// A preset replaces the planet too: the default one, with what it names.
Reply Api::ApplyPreset(std::vector<vxcli::Edit> edits, const vxcli::PresetScene& planet) {
  // The edits go to the shader (toCopy false) with resetFirst set. If they are refused, the return
  // below leaves the planet alone. The body is written again at the end, because the one from
  // ApplyParsed predates the new planet.
  Reply r = ApplyParsed("/api/preset", std::move(edits), false, true);
  if (r.status != 200) return r;
  scene_.ResetPlanet();
  scene_.SetPlanet(planet);
  r.body = ParamsJson();
  return r;
}

Reply Api::SavePreset() {
  const auto lock = scene_.Lock();
  if (!scene_.Loaded()) return NoScene();
  vxtool::ToolSession& session = scene_.Session();
  Json set = Json::object();
  // Stays null until a gradient parameter is met, which later decides whether the block is
  // written. alphaGradient works the same way.
  Json gradient;
  for (const vxcli::ParamInfo& p : session.Params()) {
    if (!Editable(p.type)) continue;
    const ParamValue v = vxtool::ReadParamValue(session.Shader()->Container(), p);
    if (p.type == ParamType::kGradient) {
      gradient = KnotsJson(v.knots);
    } else {
      set[p.name] = ValueJson(v);
    }
  }
  Json preset = {{"description", "saved by velorix-render serve"}, {"set", set}};
  if (!gradient.is_null()) preset["gradient"] = gradient;
  // The alpha copy's own values (as the command line's --alpha-set), or,
  // before the button, the loaded presets' alpha blocks waiting for it.
  Json alphaSet = Json::object();
  Json alphaGradient;
  if (scene_.Copy()) {
    for (const auto& [p, v] : scene_.CopyValues()) {
      if (p->type == ParamType::kGradient) {
        alphaGradient = KnotsJson(v.knots);
      } else {
        alphaSet[p->name] = ValueJson(v);
      }
    }
  } else {
    // These edits wait for a copy that does not exist yet, so key and value are written back as
    // the edit holds them, without passing through ValueJson.
    for (const vxcli::Edit& e : scene_.PresetCopyEdits()) {
      if (e.kind == vxcli::Edit::Kind::kGradient) {
        alphaGradient = KnotsJson(e.knots);
      } else {
        alphaSet[e.key] = e.value;
      }
    }
  }
  // The alpha block is written only when it has content, so a scene without alpha settings saves a
  // preset that says nothing about them.
  if (!alphaSet.empty() || !alphaGradient.is_null()) {
    Json alpha = Json::object();
    if (!alphaSet.empty()) alpha["set"] = alphaSet;
    if (!alphaGradient.is_null()) alpha["gradient"] = alphaGradient;
    preset["alpha"] = alpha;
  }
  const SceneState::Planet& planet = scene_.GetPlanet();
  preset["scene"] = {{"planet_radius", planet.radius}, {"planet_colour", planet.colour}};
  Reply r;
  // Indented, ended with a newline and given a filename, because this reply is meant to be kept as
  // a file, unlike the compact JSON of the other calls.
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
                         {"revision", scene_.Revision()}});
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
  const auto lock = scene_.Lock();
  if (!scene_.Loaded()) return NoScene();
  vxtool::ToolSession& session = scene_.Session();
  // The dump of an integer is its decimal text, so an id of 10025 is looked up as "10025".
  const vxcli::ParamInfo* p = vxcli::FindParam(session.Params(), id->dump());
  if (!p || p->type != ParamType::kButton) {
    return Error(400, "/api/press: " + id->dump() + ": no button of that id");
  }
  // Only an answer of 0 refuses the press; a negative one, where the module does not say, lets it
  // go on.
  if (session.GetHost().GetEnabling(session.Shader(), p->id) == 0) {
    return Error(409, "/api/press: " + p->name + " is disabled in this scene");
  }
  if (!scene_.PressAlpha(&error)) return Error(409, "/api/press: " + error);
  Reply r;
  r.body = ParamsJson();
  return r;
}

// Call with the scene's lock held. The limit itself still runs here: with workerBandCount at 1000,
// a count of 1000 stays in this process and 1001 goes to a worker. Without a worker program
// everything stays here; RunJob sets none for its own Api, so a job does not start a further
// worker.
bool Api::NeedsWorker(bool alpha) {
  if (options_.workerProgram.empty()) return false;
  const vxcli::ParamInfo* count = vxcli::FindParam(scene_.Session().Params(), "RINGS_BAND_COUNT");
  if (!count) return false;
  // A null node is never over the limit, so a scene without a copy is judged by its shader alone.
  auto over = [&](VxNode* node) {
    return node && vxtool::ReadParamValue(node->Container(), *count).i > options_.workerBandCount;
  };
  return over(scene_.Session().Shader()) || (alpha && over(scene_.Copy()));
}

// Call with the scene's lock held, so that values, engine and placement belong to one state.
// RunJob reads these same keys and refuses a job where one is missing or has another type, so the
// two must change together. ExactValueJson here pairs with ReadExactValue there.
std::string Api::WorkerJob(const char* call, const Query& query) {
  const SceneState::Snapshot snapshot = scene_.Take();
  Json shader = Json::array(), copy = Json::array(), q = Json::object();
  for (const auto& [id, value] : snapshot.shader) shader.push_back(ExactValueJson(id, value));
  for (const auto& [id, value] : snapshot.copy) copy.push_back(ExactValueJson(id, value));
  for (const auto& [name, value] : query) q[name] = value;
  const Json job = {{"call", call},
                    {"query", q},
                    {"plugin_dir", options_.pluginDir},
                    {"plugin_dir_given", options_.pluginDirGiven},
                    {"engine", scene_.Engine()},
                    {"placement", std::string(vxcli::PlacementName(scene_.Placement()))},
                    {"threads", options_.threads},
                    {"memory", options_.renderMemoryBytes},
                    {"alpha", snapshot.alpha},
                    {"shader", shader},
                    {"copy", copy}};
  return job.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// An empty result means that a slot is now held, and the caller must put it into a RenderSlot at
// once; a Reply means none is held. The wait is limited to renderWaitMs, and wanted lets a request
// that has been overtaken give up earlier. The cancelled callback lets each caller word and count
// its own cancellation.
std::optional<Reply> Api::AwaitSlot(const std::function<bool()>& wanted,
                                    const std::function<Reply()>& cancelled) {
  switch (slots_->Acquire(std::chrono::milliseconds(options_.renderWaitMs), wanted)) {
    case RenderSlots::Wait::kGaveUp:
      return cancelled();
    case RenderSlots::Wait::kTimedOut:
      return Error(503, "the server is busy with other renders; try again");
    case RenderSlots::Wait::kGot:
      break;
  }
  return std::nullopt;
}

// Called by Bands and Profile after they have released the scene's lock, since the worker may run
// for long. generation was noted together with the job, so an edit made since then cancels the
// call, both during the wait for a slot and while the worker runs.
Reply Api::InWorker(const std::string& job, uint64_t generation,
                    const std::function<bool()>& stillWanted) {
  auto wanted = [&]() {
    // An empty stillWanted counts as still wanted.
    return generation_.load() == generation && (!stillWanted || stillWanted());
  };
  const auto cancelled = []() {
    return Error(409, "cancelled by a newer edit or a closed connection");
  };
  if (std::optional<Reply> refused = AwaitSlot(wanted, cancelled)) return *refused;
  const RenderSlot slot(*slots_);
  WorkerResult worked = RunWorker(options_.workerProgram, job, wanted, options_.renderMemoryBytes);
  switch (worked.outcome) {
    case WorkerResult::Outcome::kCancelled:
      return cancelled();
    case WorkerResult::Outcome::kFailed:
      return Error(500, worked.error);
    case WorkerResult::Outcome::kDone:
      break;
  }
  return std::move(worked.reply);
}

// The worker's side of WorkerJob: it builds an Api of its own from the job, restores the snapshot
// into it and answers the one call. Exceptions become a 500 reply, so the server gets an answer it
// can pass on.
Reply Api::RunJob(const std::string& text) {
  try {
    Json job;
    std::string error;
    if (!ParseJsonObject(text, "worker job", kMaxWorkerJobBytes, &job, &error)) {
      return Error(500, error);
    }
    // A missing key gives a shared null value, which fails every type test below and so needs no
    // test of its own. The references taken from here point into job, which has to outlive them.
    auto field = [&job](const char* key) -> const Json& {
      static const Json kNull;
      const auto it = job.find(key);
      return it == job.end() ? kNull : *it;
    };
    const Json &call = field("call"), &query = field("query"), &dir = field("plugin_dir"),
               &given = field("plugin_dir_given"), &engine = field("engine"),
               &placement = field("placement"), &threads = field("threads"),
               &memory = field("memory"), &alpha = field("alpha"), &shader = field("shader"),
               &copy = field("copy");
    ApiOptions options;
    SceneState::Snapshot snapshot;
    // ParsePlacement stands last so that && reaches get<std::string>() only when placement is a
    // string; on another type get would throw.
    bool ok = call.is_string() && query.is_object() && dir.is_string() && given.is_boolean() &&
              engine.is_number_integer() && placement.is_string() && threads.is_number_integer() &&
              memory.is_number_unsigned() && alpha.is_boolean() && shader.is_array() &&
              copy.is_array() &&
              vxcli::ParsePlacement(placement.get<std::string>(), &options.placement);
    // Once an item fails, ok stays false and the remaining items are neither read nor stored.
    auto values = [&ok](const Json& list, SceneState::Values* out) {
      for (const Json& item : list) {
        int32_t id = 0;
        vxcli::ParamValue value;
        ok = ok && ReadExactValue(item, &id, &value);
        if (ok) out->emplace_back(id, std::move(value));
      }
    };
    Query q;
    if (ok) {
      values(shader, &snapshot.shader);
      values(copy, &snapshot.copy);
      for (auto it = query.begin(); it != query.end(); ++it) {
        ok = ok && it->is_string();
        if (ok) q[it.key()] = it->get<std::string>();
      }
    }
    if (!ok) return Error(500, "worker job: not a job the server writes");
    options.pluginDir = dir.get<std::string>();
    options.pluginDirGiven = given.get<bool>();
    options.engine = static_cast<int32_t>(engine.get<int64_t>());
    options.threads = static_cast<int>(threads.get<int64_t>());
    options.renderMemoryBytes = static_cast<size_t>(memory.get<uint64_t>());
    options.renderSlots = 1;
    snapshot.alpha = alpha.get<bool>();

    Api api;
    if (!api.Open(options, &error)) return Error(503, "the module is not loaded: " + error);
    {
      // The lock lives only in this block, because the calls below take it themselves.
      const auto lock = api.scene_.Lock();
      api.scene_.Restore(snapshot);
    }
    const std::string name = call.get<std::string>();
    if (name == "bands") return api.Bands();
    if (name == "profile") return api.Profile(q);
    // There is no connection to ask in the worker, so stillWanted is empty; the server watches its
    // client while it runs the worker.
    if (name == "render") return api.Render(q, nullptr);
    return Error(500, "worker job: no call " + vxjson::QuotableName(name));
  } catch (const std::exception& e) {
    return Error(500, std::string("worker job: ") + e.what());
  }
}

// Only the way through a worker waits for a slot and asks stillWanted; a band count within the
// limit is prepared here directly.
Reply Api::Bands(const std::function<bool()>& stillWanted) {
  SceneClone scene(scene_);
  std::string job;
  uint64_t generation = 0;
  {
    const auto lock = scene_.Lock();
    if (!scene_.Loaded()) return NoScene();
    // Noted under the same lock as the job or clone, so that the number and the copied scene
    // belong together.
    generation = generation_.load();
    std::string error;
    if (NeedsWorker(false)) {
      job = WorkerJob("bands", {});
    } else if (!scene.Take(false, &error)) {
      return Error(500, error);
    }
  }
  if (!job.empty()) return InWorker(job, generation, stillWanted);
  // Prepared and asked on the clone, without the lock: preparing a huge band
  // count takes seconds, and edits and the other handlers go on meanwhile.
  vxhost::Host& host = scene.Host();
  VxNode* shader = scene.Nodes().shader;
  vxhost::RenderSession render(host, shader, 1);
  if (!render.Ok()) {
    return Error(500, "render preparation answered " + std::to_string(render.InitResult()));
  }
  VxBandsQuery query = VxBandsQueryInit();
  host.SendMessage(shader, VELORIX_MSG_GET_BANDS, &query);
  // Counts and pointers come from the module. A negative count, or a positive one without its
  // array, makes the answer unusable; a count of 0 with a null array is valid and gives empty
  // lists.
  if (query.startCount < 0 || query.widthCount < 0 || (query.startCount > 0 && !query.starts) ||
      (query.widthCount > 0 && !query.widths)) {
    return Error(500, "the module does not report its bands");
  }
  // The smaller count keeps the index within both arrays: 5000 starts and 4999 widths give a count
  // of 4999. The reply carries count as well as listed, so a client can see when kMaxListedBands
  // has shortened the lists.
  const int32_t count = std::min(query.startCount, query.widthCount);
  const int32_t listed = std::min(count, kMaxListedBands);
  Json starts = Json::array(), widths = Json::array();
  for (int32_t i = 0; i < listed; ++i) {
    starts.push_back(Number(query.starts[i]));
    widths.push_back(Number(query.widths[i]));
  }
  return JsonReply(200, {{"count", count},
                         {"listed", listed},
                         {"generated", shader->Container().GetBool(10022, false)},
                         {"starts", starts},
                         {"widths", widths}});
}

Reply Api::Profile(const Query& query, const std::function<bool()>& stillWanted) {
  // 512 samples unless n says otherwise. n is checked before the scene is locked or cloned, so a
  // bad number costs nothing.
  int32_t n = 512;
  if (const auto it = query.find("n"); it != query.end()) {
    std::string why;
    if (!vxcli::ParseInt32(it->second, &n, &why) || n < 1 || n > kMaxProfileSamples) {
      return Error(400, "n " + it->second + ": expected a whole number from 1 to " +
                            std::to_string(kMaxProfileSamples));
    }
  }
  SceneClone scene(scene_);
  std::string job;
  uint64_t generation = 0;
  {
    const auto lock = scene_.Lock();
    if (!scene_.Loaded()) return NoScene();
    generation = generation_.load();
    std::string error;
    const bool alpha = scene_.Copy() != nullptr;
    if (NeedsWorker(alpha)) {
      job = WorkerJob("profile", query);
    } else if (!scene.Take(alpha, &error)) {
      return Error(500, error);
    }
  }
  if (!job.empty()) return InWorker(job, generation, stillWanted);
  // As a render: prepared and shaded on the clones, without the lock.
  vxhost::RenderSession shade(scene.Host(), scene.Nodes().shader, 1);
  if (!shade.Ok()) {
    return Error(500, "render preparation answered " + std::to_string(shade.InitResult()));
  }
  std::unique_ptr<vxhost::RenderSession> copy;
  if (scene.Nodes().copy) {
    copy = std::make_unique<vxhost::RenderSession>(scene.Host(), scene.Nodes().copy, 1);
    // A copy that cannot be prepared costs only the alpha curve: "a" becomes null, as it does
    // without a copy. The shader's own failure above ends the call instead.
    if (!copy->Ok()) copy.reset();
  }
  // Along the radius to the right of the centre: texture coordinates
  // (0.5 + 0.5 r, 0.5, 0), r at the centres of n equal steps of [0, 1].
  Json radius = Json::array(), r = Json::array(), g = Json::array(), b = Json::array(),
       a = Json::array();
  for (int32_t i = 0; i < n; ++i) {
    // For n = 4 the radii are 0.125, 0.375, 0.625 and 0.875, sampled at x = 0.5625, 0.6875, 0.8125
    // and 0.9375. Taking the middle of each step keeps the samples off the exact centre and edge.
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

// Call with the scene's lock held, as it looks at the copy. Alpha starts out on when a copy
// exists, and the parser works from that default.
bool Api::ReadRenderQuery(const Query& query, RenderRequest* out, std::string* error) {
  out->alpha = scene_.Copy() != nullptr;
  return ParseRenderQuery(query, out, error);
}

Reply Api::Command(const Query& query) {
  const auto lock = scene_.Lock();
  RenderRequest request;
  std::string error;
  if (!ReadRenderQuery(query, &request, &error)) return Error(400, error);
  if (!scene_.Loaded()) return NoScene();
  // Without a copy, Render refuses an alpha request with 409; here alpha is dropped, so a command
  // is still given.
  if (request.alpha && !scene_.Copy()) request.alpha = false;
  EchoScene echo;
  // A default plug-in directory is left out of the echo, so it stays empty unless the user named
  // one.
  if (options_.pluginDirGiven) echo.pluginDir = options_.pluginDir;
  echo.placement = scene_.Placement();
  echo.engine = scene_.Engine();
  echo.changed = scene_.ChangedValues();
  if (request.alpha) echo.copyEdits = scene_.CopyEdits();
  const CommandEcho command = EchoCommand(echo, request);
  Json argv = Json::array();
  for (const std::string& a : command.argv) argv.push_back(a);
  return JsonReply(200, {{"command", command.line}, {"argv", argv}});
}

// Goes in four steps: read the query and note the generation under the lock, wait for a slot
// without it, lock again to clone the scene or write a worker job, then render unlocked. Waiting
// with the lock held would block the very edits that are meant to cancel the wait.
Reply Api::Render(const Query& fullQuery, const std::function<bool()>& stillWanted) {
  RenderRequest request;
  std::string error;
  // vary=NAME=VALUE: the scene with that one edit, for a variation's
  // thumbnail; the scene itself does not change.
  Query query = fullQuery;
  std::optional<vxcli::Edit> vary;
  if (const auto it = query.find("vary"); it != query.end()) {
    vary.emplace();
    std::string why;
    if (!vxcli::ParseSetArgument(it->second, &*vary, &why)) return Error(400, "vary: " + why);
    vary->source = "vary " + it->second;
    // Taken out so that the rest parses as an ordinary render query. A worker's job does not need
    // it either, as the snapshot is taken with the edit in place.
    query.erase(it);
  }
  uint64_t generation = 0;
  {
    const auto lock = scene_.Lock();
    if (!ReadRenderQuery(query, &request, &error)) return Error(400, error);
    if (!scene_.Loaded()) return NoScene();
    if (request.alpha && !scene_.Copy()) return Error(409, kNoCopyYet);
    generation = generation_.load();
  }
  // A variation's thumbnail is no preview: it neither cancels one nor is
  // cancelled by one.
  const bool preview = query.count("download") == 0 && !vary;
  // Each preview overtakes the one before: if previews_ stands at 6, this request becomes number
  // 7, and the next preview raises it to 8, which turns wanted() false here. 0 marks a request
  // outside that count.
  const uint64_t previewNumber = preview ? previews_.fetch_add(1) + 1 : 0;
  auto wanted = [&]() {
    return generation_.load() == generation && (!preview || previews_.load() == previewNumber) &&
           (!stillWanted || stillWanted());
  };
  auto cancelled = [this]() {
    rendersCancelled_.fetch_add(1);
    return Error(409, "render cancelled by a newer edit or a closed connection");
  };
  if (std::optional<Reply> refused = AwaitSlot(wanted, cancelled)) return *refused;
  const RenderSlot slot(*slots_);

  // The scene as it stands now, copied under the lock; an edit after this
  // cancels the render rather than waiting for it.
  RenderInput input;
  SceneState::RenderCopy copy;
  std::string job;
  {
    const auto lock = scene_.Lock();
    if (!scene_.Loaded()) return NoScene();
    // The lock was free during the wait, so what the first block found may no longer hold; scene,
    // generation and copy are all checked again before cloning.
    if (generation_.load() != generation) return cancelled();
    if (request.alpha && !scene_.Copy()) return Error(409, kNoCopyYet);
    bool cloned = false;
    // Leaves one of three results: job filled, cloned true, or neither with error set, which the
    // test after it turns into a 500. It may run inside WithEdit, so everything that depends on
    // the varied value, the metadata included, has to be computed here and not later.
    const auto take = [&]() {
      // A variation's edit is in place here, so the worker's scene has it.
      if (NeedsWorker(request.alpha)) {
        job = WorkerJob("render", query);
        return;
      }
      cloned = scene_.CloneForRender(request.alpha, &copy, &error);
      if (!cloned) return;
      const std::vector<vxcli::Edit> copyEdits =
          request.alpha ? scene_.CopyEdits() : std::vector<vxcli::Edit>{};
      input.host = &scene_.Session().GetHost();
      input.shader = copy.shader;
      input.copy = copy.copy;
      input.memoryLimit = options_.renderMemoryBytes;
      input.metadata = RenderMetadata(scene_.Session(), scene_.Copy(), copyEdits, request);
    };
    // A variation is taken with its edit in place, so that the copy and the
    // file's kept settings both have it.
    if (!vary) {
      take();
    } else if (!scene_.WithEdit(*vary, take, &error)) {
      return Error(400, error);
    }
    if (!cloned && job.empty()) return Error(500, error);
  }
  if (!job.empty()) {
    // The slot is this request's already.
    const auto start = std::chrono::steady_clock::now();
    // Calls RunWorker directly, since InWorker would wait for a second slot while this one is
    // held; with a single slot that wait could only time out or be cancelled.
    WorkerResult worked =
        RunWorker(options_.workerProgram, job, wanted, options_.renderMemoryBytes);
    if (worked.outcome == WorkerResult::Outcome::kCancelled) return cancelled();
    if (worked.outcome == WorkerResult::Outcome::kFailed) return Error(500, worked.error);
    // Only a finished render is counted and timed; another status from the worker passes through
    // unchanged. The time is measured on this side, so it includes the worker's start.
    if (worked.reply.status == 200) {
      rendersDone_.fetch_add(1);
      worked.reply.renderMs = MillisecondsSince(start);
    }
    return std::move(worked.reply);
  }
  std::atomic<bool> cancel{false};
  // Leaves stillWanted out and compares only two counters, which makes it cheap enough to ask from
  // the render at every row. The watcher asks the full question.
  auto current = [&]() {
    return generation_.load() == generation && (!preview || previews_.load() == previewNumber);
  };
  // stillWanted is asked the whole time on a thread of its own, not only
  // when rows finish: a strip at 16 samples a pixel can take seconds, and
  // the renderer reads the flag on its own. Without that thread, the rows
  // ask.
  std::mutex watchMutex;
  std::condition_variable watchWake;
  bool rendered = false;
  std::thread watcher;
  try {
    watcher = std::thread([&]() {
      std::unique_lock<std::mutex> lock(watchMutex);
      // The wait gives the mutex up while it sleeps, so wanted() is asked about every 20 ms until
      // the render ends or is cancelled.
      while (!rendered && !cancel.load()) {
        if (!wanted()) {
          cancel.store(true);
          break;
        }
        watchWake.wait_for(lock, std::chrono::milliseconds(20));
      }
    });
  } catch (const std::exception&) {
  }
  // Starting a thread throws when the system has none to give. The render then goes on without a
  // watcher, and onRow asks wanted() in full.
  const bool watched = watcher.joinable();
  auto onRow = [&]() {
    if (!(watched ? current() : wanted())) cancel.store(true);
  };
  // Without --threads, small previews take few threads: starting one per
  // core costs more than their few thousand samples on a busy machine. The
  // image does not depend on the count.
  int threads = options_.threads;
  if (threads == 0) {
    // One thread for each 32768 pixels, from 1 up to the usable cores: 100 x 100 gives 0, raised
    // to 1; 256 x 256 gives 2; 1024 x 1024 gives 32 where there are that many cores. The product
    // is formed in 64 bits so that large sizes do not overflow.
    const int64_t pixels = int64_t{request.width} * request.height;
    const int64_t cores = vxhost::UsableCores();
    threads = static_cast<int>(std::clamp<int64_t>(pixels / 32768, 1, cores));
  }
  const auto start = std::chrono::steady_clock::now();
  RenderResult result = RenderForApi(input, request, threads, &cancel, onRow);
  {
    // Set under the mutex so that the change cannot fall between the watcher's test and its wait,
    // where the wake-up would be missed. The join below must come before this function returns, as
    // the watcher refers to its local variables.
    std::lock_guard<std::mutex> lock(watchMutex);
    rendered = true;
  }
  watchWake.notify_all();
  if (watched) watcher.join();
  {
    const auto lock = scene_.Lock();
    // Done before the outcome is looked at, so that a cancelled or failed render gives its clones
    // back too, and under the lock, as with SceneClone.
    scene_.ReleaseRender(copy);
  }
  if (result.outcome == RenderResult::Outcome::kCancelled) return cancelled();
  if (result.outcome == RenderResult::Outcome::kFailed) return Error(500, result.error);
  rendersDone_.fetch_add(1);
  Reply r;
  r.type = std::string(vximage::FormatMimeType(request.format));
  r.body = std::move(result.bytes);
  r.file = std::move(result.file);
  // The presence of "download" decides, not its value; previews and variations get an empty
  // filename.
  r.filename =
      query.count("download") ? "velorix." + std::string(vximage::FormatName(request.format)) : "";
  r.renderMs = MillisecondsSince(start);
  return r;
}

}  // namespace vxserve
