// Fuzzes the preview server's handlers without HTTP: the first byte picks
// the handler, the rest is its body, or for the GET handlers its query as
// NUL-separated name and value pairs. One scene serves every input, as one
// server serves every client. Renders are left out (their cost is bounded
// by the query checks that the other handlers share).
//
// Oracles besides "no crash, no sanitizer report, nothing thrown": every
// answer is a status the API documents; a JSON answer is one JSON value the
// bounded reader takes; a refusal carries an "error" text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json/bounded_json.h"
#include "serve/api.h"

namespace {

vxserve::Api* OpenApi() {
  static vxserve::Api* api = [] {
    auto* a = new vxserve::Api;
    vxserve::ApiOptions options;
    options.pluginDir = VELORIX_PLUGIN_DIR;
    options.pluginDirGiven = true;
    options.threads = 1;
    std::string error;
    if (!a->Open(options, &error)) std::abort();
    return a;
  }();
  return api;
}

vxserve::Query QueryOf(const std::string& text) {
  vxserve::Query query;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nameEnd = std::min(text.find('\0', at), text.size());
    const size_t valueEnd = std::min(text.find('\0', nameEnd + 1), text.size());
    const std::string name = text.substr(at, nameEnd - at);
    const std::string value =
        nameEnd < text.size() ? text.substr(nameEnd + 1, valueEnd - nameEnd - 1) : "";
    query[name] = value;
    at = valueEnd + 1;
  }
  return query;
}

void Check(const vxserve::Reply& r) {
  switch (r.status) {
    case 200:
    case 400:
    case 404:
    case 409:
    case 413:
    case 500:
    case 503:
      break;
    default:
      std::abort();
  }
  if (r.type != "application/json") return;
  nlohmann::json body;
  std::string error;
  if (!vxjson::Read(r.body, &body, &error)) std::abort();
  if (r.status != 200 && !(body.is_object() && body.contains("error") && body["error"].is_string()))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  vxserve::Api& api = *OpenApi();
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 10) {
    case 0:
      Check(api.Set(rest));
      break;
    case 1:
      Check(api.Scene(rest));
      break;
    case 2:
      Check(api.LoadPreset(rest));
      break;
    case 3:
      Check(api.Press(rest));
      break;
    case 4:
      Check(api.Profile(QueryOf(rest)));
      break;
    case 5:
      Check(api.Command(QueryOf(rest)));
      break;
    case 6:
      Check(api.Params());
      break;
    case 7:
      Check(api.SavePreset());
      break;
    case 8:
      Check(api.Bands());
      break;
    default:
      Check(api.Status());
      break;
  }
  return 0;
}
