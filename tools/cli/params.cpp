/*
 * Turns what a user types about parameters into checked values. ParseSetArgument splits NAME=VALUE
 * into an Edit, and ResolveEdits then takes a whole list of edits, finding each target with
 * FindParam and reading its text with ParseParamValue. When no parameter matches, NearestParamName
 * supplies a suggestion by edit distance. Resolved edits point into the caller's parameter list,
 * so that vector must outlive them and stay unmodified. No state is kept between calls.
 */
#include "params.h"

#include <algorithm>

namespace vxcli {

namespace {

constexpr std::string_view kPrefix = "RINGS_";

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToLower(a) == ToLower(b);
}

// Edit distance (insertions, deletions, substitutions) of two short names.
size_t EditDistance(std::string_view a, std::string_view b) {
  // One row of the distance table is enough: after round i, row[j] is the distance between the
  // first i letters of a and the first j of b. It starts as round 0, where j insertions are
  // needed.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // row[j] still holds the previous round here, row[j - 1] already this one, and diagonal the
      // previous round's j - 1, saved before it was overwritten. For "ab" against "b" the last
      // cell is min(1 + 1, 2 + 1, 1 + 0) = 1, one deletion.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string ShortName(std::string_view name) {
  if (name.substr(0, kPrefix.size()) == kPrefix) name.remove_prefix(kPrefix.size());
  return ToLower(name);
}

std::string NearestName(const std::vector<std::string>& candidates, std::string_view key) {
  // Names are short; a longer key is no misspelling of one.
  if (key.empty() || key.size() > 64) return "";
  std::string best;
  size_t bestDistance = 0;
  for (const std::string& candidate : candidates) {
    const size_t d = EditDistance(key, candidate);
    // An empty best means that nothing has been taken yet. The strict comparison lets the earliest
    // candidate win a tie.
    if (best.empty() || d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  // A third of the name may be wrong, at least two letters, before the
  // suggestion stops being a likely one.
  const size_t allowed = std::max<size_t>(2, key.size() / 3);
  // The allowance grows with the key, not the candidate: 5 letters give max(2, 1) = 2, and 12 give
  // 4.
  return !best.empty() && bestDistance <= allowed ? best : "";
}

std::string NearestParamName(const std::vector<ParamInfo>& params, std::string_view key) {
  if (key.empty() || key.size() > 64) return "";
  std::vector<std::string> names;
  for (const ParamInfo& p : params) {
    // Parameters that cannot be set by kind, or have no name, would make useless suggestions.
    if (p.type == ParamType::kOther || p.name.empty()) continue;
    names.push_back(ShortName(p.name));
  }
  // Both sides go through ShortName because NearestName compares letters case-sensitively.
  return NearestName(names, ShortName(key));
}

std::string OutsideChoicesNote(const Edit& edit, const ResolvedEdit& resolved,
                               const std::vector<ParamChoice>& choices) {
  const ParamInfo* p = resolved.param;
  if (edit.kind != Edit::Kind::kSet || !p || p->type != ParamType::kInt32 || choices.empty()) {
    return "";
  }
  // A value that is on offer needs no note.
  for (const ParamChoice& c : choices) {
    if (c.value == resolved.value.i) return "";
  }
  std::string offered;
  for (size_t i = 0; i < choices.size(); ++i) {
    const ParamChoice& c = choices[i];
    // Three choices read "0 (a), 1 (b) and 2 (c)"; two are joined by " and " alone.
    if (i > 0) offered += i + 1 == choices.size() ? " and " : ", ";
    offered += std::to_string(c.value) + " (" + c.label + ")";
  }
  return edit.source + ": set as given, though the editor offers only " + offered + " for " +
         p->name;
}

std::string_view TypeName(ParamType type) {
  switch (type) {
    case ParamType::kFloat:
      return "float";
    case ParamType::kInt32:
      return "int32";
    case ParamType::kBool:
      return "bool";
    case ParamType::kColour:
      return "colour";
    case ParamType::kGradient:
      return "gradient";
    case ParamType::kButton:
      return "button";
    case ParamType::kOther:
      break;
  }
  return "other";
}

// Exact names are tried over the whole list before ids, and ids before looser spellings, so a
// loose match on an early parameter cannot hide an exact one further on. The result points into
// params.
const ParamInfo* FindParam(const std::vector<ParamInfo>& params, std::string_view key) {
  if (key.empty()) return nullptr;
  for (const ParamInfo& p : params) {
    if (p.name == key) return &p;
  }
  int32_t id = 0;
  std::string why;
  if (ParseInt32(key, &id, &why)) {
    for (const ParamInfo& p : params) {
      if (p.id == id) return &p;
    }
    // A key that reads as an int32 is an id and nothing else; without a match it is not tried as a
    // name.
    return nullptr;
  }
  for (const ParamInfo& p : params) {
    std::string_view name = p.name;
    if (EqualsIgnoringCase(name, key)) return &p;
    if (name.substr(0, kPrefix.size()) == kPrefix &&
        EqualsIgnoringCase(name.substr(kPrefix.size()), key)) {
      return &p;
    }
  }
  return nullptr;
}

// The value is built in a local and moved to *out only on success, so a failed parse leaves *out
// as it was. why must not be null.
bool ParseParamValue(const ParamInfo& param, std::string_view text, ParamValue* out,
                     std::string* why) {
  ParamValue v;
  v.type = param.type;
  switch (param.type) {
    case ParamType::kFloat:
      if (ParseFloat(text, &v.f)) break;
      *why = "expected a float (a number, nan, inf or -inf)";
      return false;
    case ParamType::kInt32: {
      std::string inner;
      if (ParseInt32(text, &v.i, &inner)) break;
      *why = "expected an int32: " + inner;
      return false;
    }
    case ParamType::kBool:
      if (ParseBool(text, &v.b)) break;
      *why = "expected a bool: true, false, 1 or 0";
      return false;
    case ParamType::kColour:
      if (ParseColour(text, &v.c)) break;
      *why = "expected a colour R,G,B";
      return false;
    case ParamType::kGradient: {
      std::string inner;
      if (ParseGradientSpec(text, &v.knots, &inner)) break;
      *why = "expected a gradient: " + inner;
      return false;
    }
    case ParamType::kButton:
      *why = "a button holds no value";
      return false;
    case ParamType::kOther:
      *why = "a parameter of this kind cannot be set";
      return false;
  }
  *out = std::move(v);
  return true;
}

bool ParseSetArgument(std::string_view text, Edit* out, std::string* why) {
  // Only the first '=' splits: "A=B=C" gives key "A" and value "B=C". "A=" passes with an empty
  // value, which is judged later against the parameter's type, while "=B" is refused.
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    if (why) *why = "write NAME=VALUE";
    return false;
  }
  Edit e;
  e.kind = Edit::Kind::kSet;
  e.key = std::string(text.substr(0, eq));
  e.value = std::string(text.substr(eq + 1));
  e.source = "--set " + std::string(text);
  e.noteIfIdle = true;
  *out = std::move(e);
  return true;
}

bool ResolveEdits(const std::vector<ParamInfo>& params, const std::vector<Edit>& edits,
                  std::vector<ResolvedEdit>* out, std::string* error) {
  // Looked up once for all gradient edits. Finding none is an error only if such an edit turns up.
  const ParamInfo* gradientParam = nullptr;
  for (const ParamInfo& p : params) {
    if (p.type == ParamType::kGradient) {
      gradientParam = &p;
      break;
    }
  }
  std::vector<ResolvedEdit> resolved;
  resolved.reserve(edits.size());
  for (const Edit& e : edits) {
    ResolvedEdit r;
    if (e.kind == Edit::Kind::kGradient) {
      if (!gradientParam) {
        *error = Printable(e.source) + ": the shader has no gradient parameter";
        return false;
      }
      r.param = gradientParam;
      r.value.type = ParamType::kGradient;
      // These knots were parsed before they reached the edit, so they are copied without another
      // check.
      r.value.knots = e.knots;
    } else {
      r.param = FindParam(params, e.key);
      if (!r.param) {
        const std::string nearest = NearestParamName(params, e.key);
        *error = Printable(e.source) + ": unknown parameter '" + Printable(e.key) + "'" +
                 (nearest.empty() ? "" : " (did you mean " + nearest + "?)");
        return false;
      }
      std::string why;
      if (!ParseParamValue(*r.param, e.value, &r.value, &why)) {
        *error = Printable(e.source) + ": bad value '" + Printable(e.value) + "' for " +
                 r.param->name + " (" + std::string(TypeName(r.param->type)) + "): " + why;
        return false;
      }
    }
    // Exactly one entry is added per edit, which keeps the indexes of both lists aligned.
    resolved.push_back(std::move(r));
  }
  *out = std::move(resolved);
  return true;
}

}  // namespace vxcli
