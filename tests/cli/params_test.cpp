/*
 * Checks the way an edit goes from command-line text to a typed parameter value. ParseSetArgument
 * splits the text, ResolveEdits finds the parameter and reads the value by its type, and the
 * result carries a pointer into the parameter list. That list is therefore kept in a local
 * variable while such pointers are read. Failure is a false return plus a message, and the tests
 * match parts of that message, so rewording an error can break them. Name suggestions are tested
 * both directly and as hints in those messages.
 */
#include "cli/params.h"

#include <gtest/gtest.h>

#include <cmath>

#include "documented_params.h"

namespace vxcli {
namespace {

// A parameter answers to its full name, to its name without the RINGS_ prefix in either case, and
// to its id in digits. The whole key has to match: radius alone, a leading space or a hyphen for
// the underscore finds nothing, and neither does the bare prefix, which leaves an empty short
// name.
TEST(FindParam, NameIdAndShortLowerCaseForms) {
  const std::vector<ParamInfo> params = DocumentedParams();
  struct Case {
    const char* key;
    int32_t id;  // 0: no parameter
  };
  const Case cases[] = {
      {"RINGS_INNER_RADIUS", 10001},
      {"10001", 10001},
      {"inner_radius", 10001},
      {"INNER_RADIUS", 10001},
      {"rings_inner_radius", 10001},
      {"band_seed", 10023},
      {"10025", 10025},
      {"color", 10000},
      {"set_up_alpha", 10025},
      {"10018", 0},  // not a parameter
      {"10026", 0},
      {"radius", 0},
      {"RINGS_", 0},
      {"", 0},
      {"inner-radius", 0},
      {" inner_radius", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const ParamInfo* p = FindParam(params, c.key);
    if (c.id == 0) {
      EXPECT_EQ(p, nullptr);
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->id, c.id);
    }
  }
}

TEST(TypeName, TheSixNames) {
  EXPECT_EQ(TypeName(ParamType::kFloat), "float");
  EXPECT_EQ(TypeName(ParamType::kInt32), "int32");
  EXPECT_EQ(TypeName(ParamType::kBool), "bool");
  EXPECT_EQ(TypeName(ParamType::kColour), "colour");
  EXPECT_EQ(TypeName(ParamType::kGradient), "gradient");
  EXPECT_EQ(TypeName(ParamType::kButton), "button");
}

TEST(ParseParamValue, FollowsTheParameterType) {
  const ParamInfo f{1, "F", ParamType::kFloat}, i{2, "I", ParamType::kInt32},
      b{3, "B", ParamType::kBool}, c{4, "C", ParamType::kColour}, g{5, "G", ParamType::kGradient},
      button{6, "X", ParamType::kButton};
  ParamValue v;
  std::string why;
  // Infinity and NaN are accepted as float values. NaN compares unequal to itself, hence isnan
  // below rather than EXPECT_EQ.
  ASSERT_TRUE(ParseParamValue(f, "-inf", &v, &why));
  EXPECT_EQ(v.type, ParamType::kFloat);
  EXPECT_TRUE(std::isinf(v.f) && v.f < 0);
  ASSERT_TRUE(ParseParamValue(f, "nan", &v, &why));
  EXPECT_TRUE(std::isnan(v.f));
  ASSERT_TRUE(ParseParamValue(i, "-2147483648", &v, &why));
  EXPECT_EQ(v.i, -2147483647 - 1);
  ASSERT_TRUE(ParseParamValue(b, "0", &v, &why));
  EXPECT_FALSE(v.b);
  ASSERT_TRUE(ParseParamValue(c, "1,0.5,0", &v, &why));
  EXPECT_EQ(v.c.g, 0.5);
  ASSERT_TRUE(ParseParamValue(g, "0:0,0,0;1:1,1,1", &v, &why));
  EXPECT_EQ(v.knots.size(), 2u);

  struct Bad {
    const ParamInfo* param;
    const char* text;
    const char* mentions;
  };
  // 2147483648 is one past the largest int32 and is reported as out of range, while 1.5 and nan
  // are not whole numbers and get the type named instead. A button takes no value here: even 1 is
  // refused.
  const Bad bad[] = {
      {&f, "abc", "float"},  {&f, "", "float"},       {&i, "2147483648", "range"},
      {&i, "1.5", "int32"},  {&i, "nan", "int32"},    {&b, "yes", "bool"},
      {&c, "1,2", "colour"}, {&g, "0:1", "gradient"}, {&button, "1", "button"},
  };
  for (const Bad& x : bad) {
    SCOPED_TRACE(x.text);
    EXPECT_FALSE(ParseParamValue(*x.param, x.text, &v, &why));
    EXPECT_NE(why.find(x.mentions), std::string::npos) << why;
  }
}

TEST(ParseSetArgument, SplitsAtTheFirstEquals) {
  Edit e;
  std::string why;
  ASSERT_TRUE(ParseSetArgument("gradient=0:0,0,0", &e, &why));
  EXPECT_EQ(e.key, "gradient");
  EXPECT_EQ(e.value, "0:0,0,0");
  // A value may itself contain =, so a=b=c gives key a and value b=c. An empty value is kept (a=),
  // an empty key is not (=1).
  ASSERT_TRUE(ParseSetArgument("a=b=c", &e, &why));
  EXPECT_EQ(e.key, "a");
  EXPECT_EQ(e.value, "b=c");
  EXPECT_EQ(e.source, "--set a=b=c");
  ASSERT_TRUE(ParseSetArgument("a=", &e, &why));
  EXPECT_EQ(e.value, "");
  EXPECT_FALSE(ParseSetArgument("novalue", &e, &why));
  EXPECT_FALSE(ParseSetArgument("=1", &e, &why));
}

TEST(ResolveEdits, KeepsOrderAndNamesTheBadEdit) {
  const std::vector<ParamInfo> params = DocumentedParams();
  std::vector<Edit> edits(3);
  ASSERT_TRUE(ParseSetArgument("inner_radius=0.3", &edits[0], nullptr));
  // A gradient edit has no key; ResolveEdits gives it to the gradient parameter of the list, id
  // 10006 here.
  edits[1].kind = Edit::Kind::kGradient;
  edits[1].knots.resize(2);
  edits[1].source = "--gradient x";
  // Names the same parameter as the first edit, this time by id. Both come out as separate entries
  // in the given order, 0.3 then 0.4; nothing is merged.
  ASSERT_TRUE(ParseSetArgument("10001=0.4", &edits[2], nullptr));
  std::vector<ResolvedEdit> out;
  std::string error;
  ASSERT_TRUE(ResolveEdits(params, edits, &out, &error)) << error;
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].param->id, 10001);
  // Exact comparison: the value is held in double precision, as 0.3 rounded to float would no
  // longer equal the literal.
  EXPECT_EQ(out[0].value.f, 0.3);
  EXPECT_EQ(out[1].param->id, 10006);
  EXPECT_EQ(out[1].value.knots.size(), 2u);
  EXPECT_EQ(out[2].value.f, 0.4);

  Edit unknown;
  ASSERT_TRUE(ParseSetArgument("warp=1", &unknown, nullptr));
  Edit badValue;
  ASSERT_TRUE(ParseSetArgument("band_count=20.5", &badValue, nullptr));
  for (const Edit& e : {unknown, badValue}) {
    // The good edit comes first, so the check for an empty out below shows that a failure leaves
    // no partial result behind.
    std::vector<Edit> list = {edits[0], e};
    out.clear();
    EXPECT_FALSE(ResolveEdits(params, list, &out, &error));
    EXPECT_NE(error.find(e.source), std::string::npos) << error;
    EXPECT_TRUE(out.empty());
  }
  // error still holds the message of the last pass, the one for badValue, so the order of the
  // loop's list matters. The message gives the full parameter name though the edit said
  // band_count.
  EXPECT_NE(error.find("RINGS_BAND_COUNT"), std::string::npos) << error;

  const std::vector<ParamInfo> noGradient = {{1, "RINGS_X", ParamType::kFloat}};
  EXPECT_FALSE(ResolveEdits(noGradient, {edits[1]}, &out, &error));
  EXPECT_NE(error.find("no gradient"), std::string::npos) << error;
}

// An unknown name suggests the parameter it most likely misspells; a name
// far from every parameter suggests nothing.
TEST(ResolveEdits, UnknownNameSuggestsTheNearest) {
  const std::vector<ParamInfo> params = DocumentedParams();
  struct Case {
    const char* key;
    const char* nearest;  // "" for none
  };
  const Case cases[] = {
      {"inner_radus", "inner_radius"},
      {"INNER_RADIUS_", "inner_radius"},
      {"RINGS_INER_RADIUS", "inner_radius"},
      {"band_cont", "band_count"},
      {"gama", "gamma"},
      {"warp", "wrap"},
      {"colour", "color"},
      {"colour_mode", "color_mode"},
      {"noise_octave", "noise_octaves"},
      {"xyzzy", ""},
      {"temperature", ""},
      {"set_up_alpha", "set_up_alpha"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // A name that is already right comes back as its own nearest, as set_up_alpha does; warp
    // becomes wrap by swapping two neighbouring letters.
    EXPECT_EQ(NearestParamName(params, c.key), c.nearest);
    Edit e;
    ASSERT_TRUE(ParseSetArgument(std::string(c.key) + "=1", &e, nullptr));
    std::vector<ResolvedEdit> out;
    std::string error;
    if (FindParam(params, c.key)) continue;
    EXPECT_FALSE(ResolveEdits(params, {e}, &out, &error));
    const std::string hint = std::string("(did you mean ") + c.nearest + "?)";
    // Compares two truth values, so one line covers both directions: the hint has to be there when
    // nearest is set and absent when it is empty.
    EXPECT_EQ(error.find(hint) != std::string::npos, c.nearest[0] != '\0') << error;
    EXPECT_NE(error.find("unknown parameter"), std::string::npos) << error;
  }
  // Only --set and --alpha-set ask to be told about a value without effect.
  Edit e;
  ASSERT_TRUE(ParseSetArgument("gamma=2", &e, nullptr));
  EXPECT_TRUE(e.noteIfIdle);
}

// A key or value with terminal escapes is quoted escaped.
TEST(ResolveEdits, MessagesEscapeControlCharacters) {
  const std::vector<ParamInfo> params = DocumentedParams();
  Edit name;
  ASSERT_TRUE(ParseSetArgument("\x1b]0;title\x07=1", &name, nullptr));
  Edit value;
  ASSERT_TRUE(ParseSetArgument("gamma=\x1b[2J", &value, nullptr));
  // The escape sits once in the key, which fails as an unknown name, and once in the value, which
  // fails as a float, so both kinds of message are covered.
  for (const Edit& e : {name, value}) {
    std::vector<ResolvedEdit> out;
    std::string error;
    EXPECT_FALSE(ResolveEdits(params, {e}, &out, &error));
    EXPECT_EQ(error.find('\x1b'), std::string::npos) << Printable(error);
    EXPECT_EQ(error.find('\x07'), std::string::npos) << Printable(error);
    EXPECT_NE(error.find("\\u001b"), std::string::npos) << error;
  }
}

TEST(NearestName, SuggestsOnlyLikelyMisspellings) {
  const std::vector<std::string> names = {"size", "samples", "preset", "port"};
  EXPECT_EQ(NearestName(names, "szie"), "size");
  EXPECT_EQ(NearestName(names, "presett"), "preset");
  EXPECT_EQ(NearestName(names, "prot"), "port");
  EXPECT_EQ(NearestName(names, "zzzzzz"), "");
  EXPECT_EQ(NearestName(names, ""), "");
  EXPECT_EQ(NearestName({}, "size"), "");
}

// A mode value the editor does not offer is named with the choices; any
// other edit says nothing.
TEST(OutsideChoicesNote, NamesTheEditorsChoices) {
  const std::vector<ParamInfo> params = DocumentedParams();
  const std::vector<ParamChoice> modes = {{0, "Single colour"}, {1, "Gradient"}};
  struct Case {
    const char* set;
    std::vector<ParamChoice> choices;
    const char* note;  // "" for none
  };
  // Choices are listed in the order given, 1, 0, 2 for gradient_mode, not sorted. An empty list
  // leaves nothing to compare with and gives no note.
  const Case cases[] = {
      {"color_mode=2", modes,
       "--set color_mode=2: set as given, though the editor offers only 0 (Single colour) and 1 "
       "(Gradient) for RINGS_COLOR_MODE"},
      {"color_mode=-1", modes, "--set color_mode=-1: set as given"},
      {"color_mode=0", modes, ""},
      {"color_mode=1", modes, ""},
      {"color_mode=2", {}, ""},
      {"gamma=2", modes, ""},
      {"gradient_mode=7",
       {{1, "By density"}, {0, "By radius"}, {2, "By noise"}},
       "offers only 1 (By density), 0 (By radius) and 2 (By noise) for RINGS_GRADIENT_MODE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    Edit e;
    ASSERT_TRUE(ParseSetArgument(c.set, &e, nullptr));
    std::vector<ResolvedEdit> resolved;
    std::string error;
    // A value outside the choices still resolves; the note informs and does not refuse the edit.
    ASSERT_TRUE(ResolveEdits(params, {e}, &resolved, &error)) << error;
    const std::string note = OutsideChoicesNote(e, resolved[0], c.choices);
    if (*c.note == '\0') {
      EXPECT_EQ(note, "");
    } else {
      EXPECT_NE(note.find(c.note), std::string::npos) << note;
    }
  }
}

}  // namespace
}  // namespace vxcli
