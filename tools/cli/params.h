// The tool's view of the registered parameter description: which parameters
// exist, how a user names them on the command line and how their values
// parse. The list itself always comes from the host's registry.
#ifndef VELORIX_TOOLS_CLI_PARAMS_H
#define VELORIX_TOOLS_CLI_PARAMS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gradient_spec.h"
#include "values.h"

namespace vxcli {

enum class ParamType { kFloat, kInt32, kBool, kColour, kGradient, kButton, kOther };

// A value the editor offers for an int32 parameter, with its label.
struct ParamChoice {
  int32_t value = 0;
  std::string label;
};

struct ParamInfo {
  int32_t id = 0;
  std::string name;  // RINGS_INNER_RADIUS
  ParamType type = ParamType::kOther;
};

// float, int32, bool, colour, gradient, button; "other" for a kind the tool
// cannot edit (description groups are never listed).
std::string_view TypeName(ParamType type);

// The parameter that key names: its exact name, its decimal id, or the name in
// any case with or without the RINGS_ prefix (inner_radius). Null when none.
const ParamInfo* FindParam(const std::vector<ParamInfo>& params, std::string_view key);

// Of candidates, the one that key most likely misspells (at most a third of
// its letters wrong, at least two), or "" when none is close.
std::string NearestName(const std::vector<std::string>& candidates, std::string_view key);

// The lower-case name without the RINGS_ prefix, as a user types it
// (inner_radius for RINGS_INNER_RADIUS).
std::string ShortName(std::string_view name);

// For a key that names no parameter: the name, lower case without RINGS_,
// of the parameter it most likely misspells, or "" when none is close.
std::string NearestParamName(const std::vector<ParamInfo>& params, std::string_view key);

struct ParamValue {
  ParamType type = ParamType::kOther;
  double f = 0.0;
  int32_t i = 0;
  bool b = false;
  Colour c;
  std::vector<KnotSpec> knots;
};

// Parses text as a value of param's type: float (any float, NaN and the
// infinities included), int32 (in range), bool, colour R,G,B, or a gradient
// in the --gradient text form. A button holds no value and is refused.
bool ParseParamValue(const ParamInfo& param, std::string_view text, ParamValue* out,
                     std::string* why);

// One change to the shader's settings, in the order the user gave it.
struct Edit {
  enum class Kind { kSet, kGradient };
  Kind kind = Kind::kSet;
  std::string key;              // Set: parameter name or id as written
  std::string value;            // Set: the value as written
  std::vector<KnotSpec> knots;  // Gradient: the replacement knots
  std::string source;           // the argument it came from, for messages
  // Set by --set and --alpha-set: the tool says when the value has no
  // effect in the modes the shader ends up in. Presets set such values
  // silently (a saved file holds every parameter).
  bool noteIfIdle = false;
  // From a preset's "alpha" block: for the alpha channel's copy only.
  bool alphaCopy = false;
};

// NAME=VALUE of --set; the value may itself contain '='.
bool ParseSetArgument(std::string_view text, Edit* out, std::string* why);

struct ResolvedEdit {
  const ParamInfo* param = nullptr;
  ParamValue value;
};

// Checks every edit against the parameter list and parses its value; a
// gradient edit targets the description's (first) gradient parameter. On the
// first bad edit *error names its source and the reason (an unknown name
// with the nearest one), and nothing is returned. out[i] belongs to edits[i].
bool ResolveEdits(const std::vector<ParamInfo>& params, const std::vector<Edit>& edits,
                  std::vector<ResolvedEdit>* out, std::string* error);

// For an edit that sets an int32 parameter to a value that choices (what
// the editor offers for it) leaves out: one line (without the program's
// prefix) naming the choices, the value being set as given. "" for any
// other edit, and when choices is empty.
std::string OutsideChoicesNote(const Edit& edit, const ResolvedEdit& resolved,
                               const std::vector<ParamChoice>& choices);

}  // namespace vxcli

#endif
