// The resource parser on the shipped res/module.res and on broken inputs,
// and the shipped description against the parameter set.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "../support/documented_rows.h"
#include "c4d/resource.h"
#include "parameters.h"

namespace {

using c4d::ParseResourceSet;
using c4d::ResourceSet;
using vxdoc::DocumentedRow;
using vxdoc::kDocumentedRows;

// Binary mode keeps the bytes as they are on disk, so the byte offsets of the truncation test and
// the line ends of the CR LF test are the real ones. A file that cannot be opened gives an empty
// string, which the parser refuses as empty.
std::string ReadShippedFile() {
  std::ifstream in(std::string(VELORIX_SOURCE_ROOT) + "/res/module.res", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Both out parameters are optional. Without a set the result goes into a local one and is dropped;
// without an error string the parser gets a null error pointer, so the calls in this file exercise
// both forms.
bool Parse(const std::string& text, ResourceSet* set = nullptr, std::string* error = nullptr) {
  ResourceSet local;
  // An exactly sized copy: the parser must not read past the length.
  const std::vector<char> bytes(text.begin(), text.end());
  c4d::ResourceError message;
  const bool ok = ParseResourceSet(bytes.data(), bytes.size(), set != nullptr ? set : &local,
                                   error != nullptr ? &message : nullptr);
  // The text is copied whether or not the parse succeeded, so a caller must look at the answer
  // before reading the error.
  if (error != nullptr) *error = message.text;
  return ok;
}

// ---- The shipped file ---------------------------------------------------------------

TEST(ShippedResources, ParseAndHoldTheDisplayName) {
  const std::string text = ReadShippedFile();
  ASSERT_FALSE(text.empty());
  ResourceSet set;
  std::string error;
  ASSERT_TRUE(Parse(text, &set, &error)) << error;
  // The fatal check comes first because the next line dereferences the pointer.
  ASSERT_NE(set.FindString(20000), nullptr);
  EXPECT_EQ(*set.FindString(20000), "Velorix Rings");
  ASSERT_NE(set.FindDescription("XVelorix"), nullptr);
}

TEST(ShippedResources, DescriptionDeclaresExactlyTheParameterSet) {
  ResourceSet set;
  ASSERT_TRUE(Parse(ReadShippedFile(), &set));
  const c4d::ResourceDescription& d = *set.FindDescription("XVelorix");
  // Groups are left out because only parameters are counted against the documented rows. The set
  // would merge repeated ids, but the parser already refuses those as duplicates.
  std::set<int32_t> declared;
  for (const c4d::ResourceParam& p : d.params)
    if (p.type != VX_PARAM_GROUP) declared.insert(p.id);
  // This catches an extra parameter, and the loop below catches a missing or altered one. Neither
  // check is enough alone.
  EXPECT_EQ(declared.size(), std::size(kDocumentedRows));
  for (const DocumentedRow& row : kDocumentedRows) {
    SCOPED_TRACE(row.name);
    const c4d::ResourceParam* p = d.Find(row.id);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, row.name);
    EXPECT_EQ(p->type, row.type);
    // The comparison is exact, without a tolerance, so a default in the resource text must convert
    // to the very same double as the documented value. All three components are compared for each
    // row, whatever its type.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(p->defaultValue[k], row.value[k]);
    EXPECT_FALSE(p->label.empty());
    // Looking at component 0 is enough, because the parser accepts min and max on float and int32
    // parameters only, and these have a single value.
    if (p->hasRange) {
      EXPECT_LE(p->minValue, p->defaultValue[0]);
      EXPECT_GE(p->maxValue, p->defaultValue[0]);
    }
  }
  // This id must stay undeclared. The count above would notice an extra parameter but not say
  // which one.
  EXPECT_EQ(d.Find(10018), nullptr);
  // The two choices offer exactly the values 0 and 1.
  for (int32_t id : {10009, 10010}) {
    // Collecting into a set makes the check independent of the order in which the choices are
    // listed.
    std::set<int32_t> values;
    for (const c4d::ResourceChoice& c : d.Find(id)->choices) values.insert(c.value);
    EXPECT_EQ(values, (std::set<int32_t>{0, 1})) << id;
  }
  // Limits are held as doubles for int32 parameters too. Parameter 10019 is one of these, and the
  // registration test in sdk_test.cpp expects the same 0 to 5000 to reach the host.
  EXPECT_EQ(d.Find(10019)->minValue, 0.0);
  EXPECT_EQ(d.Find(10019)->maxValue, 5000.0);
  EXPECT_EQ(d.Find(10002)->minValue, 0.0);
  EXPECT_EQ(d.Find(10002)->maxValue, 18.0);
}

// The shader's own table says the same as the documented table above, so
// the defaults it writes are the ones the description lists.
TEST(ParameterTable, MatchesTheParameterSet) {
  // The loop below uses one index for both tables, so a size mismatch has to stop the test before
  // it reads past the shorter one. Row i is compared with row i, which means the order of the rows
  // must agree as well.
  ASSERT_EQ(velorix::kParameterTable.size(), std::size(kDocumentedRows));
  for (size_t i = 0; i < velorix::kParameterTable.size(); ++i) {
    const velorix::ParamRow& row = velorix::kParameterTable[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.id, kDocumentedRows[i].id);
    EXPECT_STREQ(row.name, kDocumentedRows[i].name);
    EXPECT_EQ(static_cast<int32_t>(row.type), kDocumentedRows[i].type);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(row.value[k], kDocumentedRows[i].value[k]);
  }
}

// The parser has to notice a file cut short anywhere, even between two whole records, where each
// remaining line is still well formed. Only the closing end-resources record can tell such a cut
// from a complete file.
TEST(ShippedResources, EveryTruncationBeforeTheLastRecordFails) {
  const std::string text = ReadShippedFile();
  // The search runs from the back, so an earlier mention of the word, in a comment for example, is
  // not mistaken for the footer.
  const size_t last = text.rfind("end-resources");
  ASSERT_NE(last, std::string::npos);
  // The offset just past the 13 characters of the footer word. If the word began at byte 986, cuts
  // of 0 to 998 bytes would have to fail, and a cut of 999 bytes, which lacks only the line end,
  // would have to parse.
  const size_t complete = last + std::string("end-resources").size();
  // Each prefix is parsed from the start, so the work grows with the square of the file size. The
  // uncut text is not tried here; the first test of this group covers it.
  for (size_t length = 0; length < text.size(); ++length) {
    const bool ok = Parse(text.substr(0, length));
    if (length < complete) {
      ASSERT_FALSE(ok) << "a cut at byte " << length << " parsed";
    } else {
      // The footer needs no line end after it, so losing the final newline is harmless.
      ASSERT_TRUE(ok) << "a cut at byte " << length << " after the last record failed";
    }
  }
}

TEST(ShippedResources, CrLfLineEndsReadTheSame) {
  const std::string text = ReadShippedFile();
  std::string crlf;
  for (char c : text) {
    // The CR goes in front of the LF, right behind the last field of the line. A parser that did
    // not take it as part of the line end would meet it next to a closing quote.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  ResourceSet a;
  ResourceSet b;
  ASSERT_TRUE(Parse(text, &a));
  ASSERT_TRUE(Parse(crlf, &b));
  // These size checks are fatal because element 0 of both lists is read next.
  ASSERT_EQ(a.descriptions.size(), 1u);
  ASSERT_EQ(b.descriptions.size(), 1u);
  ASSERT_EQ(a.descriptions[0].params.size(), b.descriptions[0].params.size());
  EXPECT_EQ(*b.FindString(20000), "Velorix Rings");
}

// ---- Broken inputs ----------------------------------------------------------------

const char* const kHeader = "velorix-resources 1\n";
const char* const kFooter = "end-resources\n";

// The body must bring its own final newline, or its last line runs into the footer. The "escape at
// end" case uses this on purpose: its backslash is followed directly by the e of end-resources.
std::string Wrap(const std::string& body) {
  return kHeader + body + kFooter;
}
std::string InDescription(const std::string& lines) {
  return Wrap("description D\n" + lines + "end\n");
}

TEST(ResourceParser, MinimalFilesParse) {
  ResourceSet set;
  std::string error;
  // A header and a footer alone make a valid file, with no strings and no descriptions.
  ASSERT_TRUE(Parse(Wrap(""), &set, &error)) << error;
  EXPECT_TRUE(set.strings.empty());
  // String ids start at 0 and the text may be empty, whereas a param id of 0 is refused below.
  ASSERT_TRUE(Parse(Wrap("string 0 \"\"\nstring 7 \"a \\\"quoted\\\" \\\\ word\"\n"), &set, &error))
      << error;
  // One level of backslashes belongs to C++. The file holds \"quoted\" and \\, and the parser
  // turns them into plain quotes and a single backslash.
  EXPECT_EQ(*set.FindString(7), "a \"quoted\" \\ word");
  // The order of the lines matters: group 1 stands before the params that name it, and the choice
  // follows the int32 param it belongs to. Group 0 needs no declaration. The button has no
  // default, and the last line shows that tabs and spaces may precede a comment.
  ASSERT_TRUE(Parse(InDescription("group 1 G 0 \"G\"\n"
                                  "param 2 P int32 1 \"P\" default=-3 min=-5 max=5 step=1\n"
                                  "choice -3 \"minus three\"\n"
                                  "param 3 Q color 0 \"Q\" default=1e-3,-0.5,2E2\n"
                                  "param 4 R bool 1 \"R\" default=false\n"
                                  "param 5 S button 0 \"S\"\n"
                                  "\t  # an indented comment\n"),
                    &set, &error))
      << error;
  ASSERT_EQ(set.descriptions.size(), 1u);
  const c4d::ResourceDescription& d = set.descriptions[0];
  EXPECT_EQ(d.Find(2)->defaultValue[0], -3.0);
  ASSERT_EQ(d.Find(2)->choices.size(), 1u);
  EXPECT_EQ(d.Find(2)->choices[0].label, "minus three");
  // Index 2 is the third colour component, written as 2E2, so an upper-case exponent is read as
  // well.
  EXPECT_EQ(d.Find(3)->defaultValue[2], 200.0);
  EXPECT_EQ(d.Find(4)->groupId, 1);
}

// One refused input. The text is a std::string because one case contains a NUL byte, and errorPart
// is only a fragment, so the rest of a message can be reworded without touching the table.
struct Broken {
  const char* name;
  std::string text;
  const char* errorPart;  // expected in the message
};

// Each text is built to trip one rule, and its fragment shows that this rule, not another, refused
// it. The integer cases sit just outside int32: 2147483648 is one above the maximum and
// -2147483649 one below the minimum.
std::vector<Broken> BrokenInputs() {
  // A param line without its default, ending in a space so that key=value fields can be appended.
  // A case that tests another rule has to add a valid default, or the missing one could be
  // reported instead.
  const std::string p = "param 2 P float 0 \"P\" ";
  // The NUL case passes the length 14 explicitly, since a string built from the bare literal would
  // end at the NUL. That length counts all bytes up to and including the newline.
  return {
      {"empty", "", "empty"},
      {"only comments", "# nothing\n\n", "empty"},
      {"wrong magic", "resources 1\nend-resources\n", "not a velorix"},
      {"wrong version", "velorix-resources 2\nend-resources\n", "version"},
      {"no footer", std::string(kHeader) + "string 1 \"x\"\n", "end-resources missing"},
      {"open description", std::string(kHeader) + "description D\n", "not closed"},
      {"text after footer", Wrap("") + "string 1 \"x\"\n", "after end-resources"},
      {"unknown record", Wrap("strings 1 \"x\"\n"), "unknown record"},
      {"param at top", Wrap(p + "default=0\n"), "unknown record"},
      {"string in description", InDescription("string 1 \"x\"\n"), "unknown record"},
      {"quoted keyword", Wrap("\"string\" 1 \"x\"\n"), "keyword"},
      {"unterminated quote", Wrap("string 1 \"x\n"), "unterminated"},
      {"unknown escape", Wrap("string 1 \"a\\n\"\n"), "escape"},
      {"escape at end", Wrap("string 1 \"a\\"), "escape"},
      {"quote glued to word", Wrap("string 1 \"a\"b\n"), "space"},
      {"control byte", Wrap("string 1 \"a\x01\"\n"), "control"},
      {"nul byte", Wrap(std::string("string 1 \"a\0\"\n", 14)), "control"},
      {"control byte in comment", Wrap("# a\x07\n"), "control"},
      {"high byte outside quotes", Wrap("string 1 \xc3\xa9\n"), "not allowed"},
      {"string field count", Wrap("string 1\n"), "takes 2"},
      {"string id not a number", Wrap("string one \"x\"\n"), "not an int32"},
      {"string id negative", Wrap("string -1 \"x\"\n"), "below 0"},
      {"string id too large", Wrap("string 2147483648 \"x\"\n"), "not an int32"},
      {"string id plus sign", Wrap("string +1 \"x\"\n"), "not an int32"},
      {"string text unquoted", Wrap("string 1 x\n"), "must be quoted"},
      {"duplicate string", Wrap("string 1 \"x\"\nstring 1 \"y\"\n"), "duplicate string"},
      {"bad description name", Wrap("description 9D\nend\n"), "bad description name"},
      {"duplicate description", Wrap("description D\nend\ndescription D\nend\n"),
       "duplicate description"},
      {"param id zero", InDescription("param 0 P float 0 \"P\" default=0\n"), "below 1"},
      {"duplicate id", InDescription(p + "default=0\n" + p + "default=1\n"), "duplicate id"},
      {"duplicate name", InDescription(p + "default=0\nparam 3 P float 0 \"P\" default=0\n"),
       "duplicate name"},
      {"bad name", InDescription("param 2 P-Q float 0 \"P\" default=0\n"), "bad name"},
      {"name too long",
       InDescription("param 2 " + std::string(64, 'N') + " float 0 \"P\" default=0\n"), "bad name"},
      {"undeclared group", InDescription("param 2 P float 9 \"P\" default=0\n"), "not declared"},
      {"group is a param", InDescription(p + "default=0\nparam 3 Q float 2 \"Q\" default=0\n"),
       "not declared"},
      {"group later", InDescription("group 3 G 4 \"G\"\ngroup 4 H 0 \"H\"\n"), "not declared"},
      {"unknown type", InDescription("param 2 P flaot 0 \"P\" default=0\n"), "unknown type"},
      {"param too short", InDescription("param 2 P float 0\n"), "at least 5"},
      {"label unquoted", InDescription("param 2 P float 0 P default=0\n"), "must be quoted"},
      {"no default", InDescription(p + "\n"), "default missing"},
      {"int default fraction", InDescription("param 2 P int32 0 \"P\" default=1.5\n"),
       "not an int32"},
      {"int default range", InDescription("param 2 P int32 0 \"P\" default=-2147483649\n"),
       "not an int32"},
      {"float overflow", InDescription(p + "default=1e999\n"), "finite"},
      {"float nan", InDescription(p + "default=nan\n"), "finite"},
      {"float inf", InDescription(p + "default=inf\n"), "finite"},
      {"float hex", InDescription(p + "default=0x10\n"), "finite"},
      {"float trailing dot", InDescription(p + "default=1.\n"), "finite"},
      {"float leading dot", InDescription(p + "default=.5\n"), "finite"},
      {"float plus", InDescription(p + "default=+1\n"), "finite"},
      {"float trailing junk", InDescription(p + "default=1.0x\n"), "finite"},
      {"float empty", InDescription(p + "default=\n"), "finite"},
      {"bool default word", InDescription("param 2 P bool 0 \"P\" default=yes\n"), "true or false"},
      {"color two parts", InDescription("param 2 P color 0 \"P\" default=1,2\n"), "r,g,b"},
      {"color four parts", InDescription("param 2 P color 0 \"P\" default=1,2,3,4\n"), "r,g,b"},
      {"color empty part", InDescription("param 2 P color 0 \"P\" default=1,,3\n"), "finite"},
      {"default on button", InDescription("param 2 P button 0 \"P\" default=1\n"), "no default"},
      {"default on gradient", InDescription("param 2 P gradient 0 \"P\" default=0\n"),
       "no default"},
      {"min without max", InDescription(p + "default=0 min=0\n"), "together"},
      {"min above max", InDescription(p + "default=0 min=1 max=0\n"), "min above max"},
      {"default outside", InDescription(p + "default=5 min=0 max=1\n"), "outside"},
      {"negative step", InDescription(p + "default=0 step=-1\n"), "negative"},
      {"range on bool", InDescription("param 2 P bool 0 \"P\" default=true min=0 max=1\n"),
       "float and int32 only"},
      {"int range fraction", InDescription("param 2 P int32 0 \"P\" default=0 min=0 max=1.5\n"),
       "not an int32"},
      {"unknown key", InDescription(p + "default=0 slider=1\n"), "unknown key"},
      {"repeated key", InDescription(p + "default=0 default=1\n"), "repeated"},
      {"bare word", InDescription(p + "default=0 min\n"), "key=value"},
      {"choice first", InDescription("choice 0 \"x\"\n"), "follows an int32"},
      {"choice after float", InDescription(p + "default=0\nchoice 0 \"x\"\n"), "follows an int32"},
      {"choice after group", InDescription("group 1 G 0 \"G\"\nchoice 0 \"x\"\n"),
       "follows an int32"},
      {"duplicate choice",
       InDescription("param 2 P int32 0 \"P\" default=0\nchoice 0 \"a\"\nchoice 0 \"b\"\n"),
       "duplicate choice"},
      {"end with field", Wrap("description D\nend now\n"), "takes 0"},
  };
}

TEST(ResourceParser, BrokenInputsAreNotLoaded) {
  for (const Broken& c : BrokenInputs()) {
    SCOPED_TRACE(c.name);
    ResourceSet set;
    // The set is filled first, so the emptiness check at the end proves that a failed parse clears
    // old content instead of merely adding nothing.
    ASSERT_TRUE(Parse(Wrap("string 1 \"stale\"\n"), &set));  // a set from before
    std::string error;
    EXPECT_FALSE(Parse(c.text, &set, &error));
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << "error: " << error;
    EXPECT_TRUE(set.strings.empty() && set.descriptions.empty())
        << "a failed parse leaves it empty";
  }
}

TEST(ResourceParser, ErrorsNameTheLine) {
  std::string error;
  EXPECT_FALSE(Parse("velorix-resources 1\n\nstring x \"y\"\nend-resources\n", nullptr, &error));
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(error.rfind("line 3:", 0), 0u) << error;
}

TEST(ResourceParser, BoundsAreEnforced) {
  using Limits = c4d::ResourceLimits;
  std::string error;
  // Line length.
  EXPECT_FALSE(Parse(Wrap("# " + std::string(Limits::kMaxLineBytes, 'x') + "\n"), nullptr, &error));
  // The comment is two bytes over the limit with its "# ", so the line length applies to comments
  // too.
  EXPECT_NE(error.find("line too long"), std::string::npos);
  // Quoted string length: the limit passes, one more fails.
  EXPECT_TRUE(Parse(Wrap("string 1 \"" + std::string(Limits::kMaxStringBytes, 's') + "\"\n")));
  // The accepted line above is 11 bytes longer than its text, so the line limit must leave room
  // for a string of full length.
  EXPECT_FALSE(Parse(Wrap("string 1 \"" + std::string(Limits::kMaxStringBytes + 1, 's') + "\"\n"),
                     nullptr, &error));
  EXPECT_NE(error.find("too long"), std::string::npos);
  // Tokens per line.
  std::string many = "string";
  // Together with the keyword this makes one token more than allowed. The token limit is reported
  // rather than the wrong field count.
  for (size_t i = 0; i < Limits::kMaxTokensPerLine; ++i) many += " 1";
  EXPECT_FALSE(Parse(Wrap(many + "\n"), nullptr, &error));
  EXPECT_NE(error.find("too many tokens"), std::string::npos);
  // Number of strings.
  std::string strings;
  // Running up to and including the limit gives one record too many. The ids all differ, so the
  // duplicate check stays out of the way, and empty texts keep the file small.
  for (size_t i = 0; i <= Limits::kMaxStrings; ++i)
    strings += "string " + std::to_string(i) + " \"\"\n";
  EXPECT_FALSE(Parse(Wrap(strings), nullptr, &error));
  EXPECT_NE(error.find("too many strings"), std::string::npos);
  // Choices per param.
  std::string choices = "param 2 P int32 0 \"P\" default=0\n";
  // The choice values differ for the same reason: a repeated one would be refused as a duplicate.
  for (size_t i = 0; i <= Limits::kMaxChoices; ++i)
    choices += "choice " + std::to_string(i) + " \"c\"\n";
  EXPECT_FALSE(Parse(InDescription(choices), nullptr, &error));
  EXPECT_NE(error.find("too many choices"), std::string::npos);
  // Elements per description.
  std::string params;
  // Counting starts at 1 because a param id of 0 is refused. Ids and names are unique, and buttons
  // need no default, so only the number of elements can be wrong.
  for (size_t i = 1; i <= Limits::kMaxElements + 1; ++i)
    params += "param " + std::to_string(i) + " P" + std::to_string(i) + " button 0 \"b\"\n";
  EXPECT_FALSE(Parse(InDescription(params), nullptr, &error));
  EXPECT_NE(error.find("too many elements"), std::string::npos);
  // Descriptions.
  std::string descriptions;
  for (size_t i = 0; i <= Limits::kMaxDescriptions; ++i)
    descriptions += "description D" + std::to_string(i) + "\nend\n";
  EXPECT_FALSE(Parse(Wrap(descriptions), nullptr, &error));
  EXPECT_NE(error.find("too many descriptions"), std::string::npos);
  // Whole file.
  std::string huge = Wrap(std::string(Limits::kMaxTextBytes, '\n'));
  // Blank lines are valid, so only the size is at fault: the header and footer put the text 34
  // bytes over the limit.
  EXPECT_FALSE(Parse(huge, nullptr, &error));
  EXPECT_NE(error.find("too large"), std::string::npos);
}

TEST(ResourceParser, NullArguments) {
  c4d::ResourceError message;
  std::string error;
  // A null set is refused even though text is present.
  EXPECT_FALSE(ParseResourceSet(kHeader, 5, nullptr, &message));
  ResourceSet set;
  // A null text is refused both with a length and without one; the second call is reported as an
  // empty file.
  EXPECT_FALSE(ParseResourceSet(nullptr, 10, &set, &message));
  EXPECT_FALSE(ParseResourceSet(nullptr, 0, &set, &message));
  error = message.text;
  EXPECT_NE(error.find("empty"), std::string::npos);
  // Five bytes cut the header short, so this parse has an error to report and must cope with
  // having nowhere to put it.
  EXPECT_FALSE(ParseResourceSet(kHeader, 5, &set, nullptr));
}

}  // namespace
