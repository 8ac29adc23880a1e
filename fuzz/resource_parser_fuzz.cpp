// Fuzzes the module's resource-file parser with arbitrary bytes.
//
// Beyond "no crash, no sanitizer report": the parser must answer without
// throwing, a refusal must leave the set empty with a message, and an
// accepted set must keep every documented bound and invariant and survive a
// round trip (written back in the file format, it parses to the same set).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "c4d/resource.h"

namespace {

using c4d::ResourceLimits;
using c4d::ResourceParam;
using c4d::ResourceSet;

// Copies by stored length rather than up to a terminator, so a NUL byte inside the text reaches
// IsName and IsQuotable and is refused there.
std::string S(const c4d::ResourceText& t) {
  return std::string(t.data, t.size);
}

// Aborting is what makes the fuzzer keep the input as a crash; the line on stderr tells which rule
// failed.
[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "resource parser invariant broken: %s\n", what);
  std::abort();
}

void Check(bool ok, const char* what) {
  if (!ok) Broken(what);
}

// A digit is accepted only after the first character: "a1" passes, "1a" fails at i = 0. Names that
// pass hold no space or quote, which is why Write can emit them bare.
bool IsName(const std::string& s) {
  if (s.empty() || s.size() > ResourceLimits::kMaxNameBytes) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(c >= '0' && c <= '9' && i > 0)) return false;
  }
  return true;
}

bool IsQuotable(const std::string& s) {
  if (s.size() > ResourceLimits::kMaxStringBytes) return false;
  for (const char c : s) {
    // Where char is signed, a byte such as 0xC3 would be negative and count as below 0x20.
    // Unsigned, it is 195 and passes, so non-ASCII text is allowed.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

void CheckParam(const c4d::ResourceDescription& d, size_t index) {
  const ResourceParam& p = d.params[index];
  Check(p.id >= 1, "element id below 1");
  Check(IsName(S(p.name)), "bad element name");
  Check(IsQuotable(S(p.label)), "bad label");
  Check(p.type >= VX_PARAM_FLOAT && p.type <= VX_PARAM_GROUP, "unknown element type");
  // Looking only at earlier elements is enough: CheckSet calls this for each index in turn, so
  // every pair is compared once.
  for (size_t j = 0; j < index; ++j) {
    Check(d.params[j].id != p.id, "duplicate element id");
    Check(d.params[j].name != p.name, "duplicate element name");
  }
  // A groupId of 0 skips the lookup. Otherwise an earlier element must be a group with that id,
  // which rules out an element inside itself and cycles of groups. At index 2, for example,
  // groupId 7 needs a group with id 7 at index 0 or 1.
  if (p.groupId != 0) {
    bool declaredAbove = false;
    for (size_t j = 0; j < index; ++j)
      declaredAbove =
          declaredAbove || (d.params[j].id == p.groupId && d.params[j].type == VX_PARAM_GROUP);
    Check(declaredAbove, "group not declared above");
  }
  for (const double v : p.defaultValue) Check(std::isfinite(v), "non-finite default");
  Check(std::isfinite(p.minValue) && std::isfinite(p.maxValue) && std::isfinite(p.step),
        "non-finite range");
  Check(p.step >= 0.0, "negative step");
  // Both bounds are inclusive and only the first default component is compared. Passing also
  // implies minValue <= maxValue.
  if (p.hasRange) {
    Check(p.minValue <= p.defaultValue[0] && p.defaultValue[0] <= p.maxValue,
          "default outside its range");
  }
  if (p.type == VX_PARAM_INT32) {
    // The bounds are tested even when hasRange is false. Whole values within int32 are what lets
    // Number cast to long without losing anything, even where long has 32 bits.
    for (const double v : {p.defaultValue[0], p.minValue, p.maxValue, p.step})
      Check(v == std::floor(v) && v >= INT32_MIN && v <= INT32_MAX, "int32 value not whole");
  }
  Check(p.choices.size() <= ResourceLimits::kMaxChoices, "too many choices");
  Check(p.choices.empty() || p.type == VX_PARAM_INT32, "choices on a non-int32 element");
  for (size_t c = 0; c < p.choices.size(); ++c) {
    Check(IsQuotable(S(p.choices[c].label)), "bad choice label");
    for (size_t e = 0; e < c; ++e)
      Check(p.choices[e].value != p.choices[c].value, "duplicate choice value");
  }
}

void CheckSet(const ResourceSet& set) {
  Check(set.strings.size() <= ResourceLimits::kMaxStrings, "too many strings");
  Check(set.descriptions.size() <= ResourceLimits::kMaxDescriptions, "too many descriptions");
  for (size_t i = 0; i < set.strings.size(); ++i) {
    Check(set.strings[i].id >= 0, "negative string id");
    Check(IsQuotable(S(set.strings[i].text)), "bad string text");
    // Compares addresses, not texts: if two entries shared an id, the lookup could return only one
    // of them, and the other entry would fail here even with equal text.
    Check(set.FindString(set.strings[i].id) == &set.strings[i].text, "duplicate string id");
  }
  for (size_t i = 0; i < set.descriptions.size(); ++i) {
    const c4d::ResourceDescription& d = set.descriptions[i];
    Check(IsName(S(d.name)), "bad description name");
    // The same address test as for strings, this time with the name as the key.
    Check(set.FindDescription(d.name.c_str()) == &d, "duplicate description name");
    Check(d.params.size() <= ResourceLimits::kMaxElements, "too many elements");
    for (size_t j = 0; j < d.params.size(); ++j) CheckParam(d, j);
  }
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    // Only the quote and the backslash need escaping, because CheckSet has already ruled out
    // control characters. The text a"b is written as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Number(double v, bool integer) {
  char buffer[40];
  if (integer) {
    std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(v));
  } else {
    // Seventeen significant digits are enough to recover any finite double exactly, which the
    // bitwise comparison in SameSet depends on; 0.1 becomes 0.10000000000000001.
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
  }
  return buffer;
}

const char* TypeWord(int32_t type) {
  switch (type) {
    case VX_PARAM_FLOAT:
      return "float";
    case VX_PARAM_INT32:
      return "int32";
    case VX_PARAM_BOOL:
      return "bool";
    case VX_PARAM_COLOR:
      return "color";
    case VX_PARAM_GRADIENT:
      return "gradient";
    // Write handles groups before it asks for a word, and CheckParam bounds the type, so this is
    // the button case.
    default:
      return "button";
  }
}

// The set in the file format, one record per line.
std::string Write(const ResourceSet& set) {
  std::string text = "velorix-resources 1\n";
  for (const c4d::ResourceString& s : set.strings)
    text += "string " + std::to_string(s.id) + " " + Quote(S(s.text)) + "\n";
  for (const c4d::ResourceDescription& d : set.descriptions) {
    text += "description " + S(d.name) + "\n";
    for (const ResourceParam& p : d.params) {
      const std::string head = std::to_string(p.id) + " " + S(p.name) + " ";
      // A group record has no type word, and its defaults, range and step are not written. SameSet
      // still compares them, so the parser must fill them in the same way on each parse.
      if (p.type == VX_PARAM_GROUP) {
        text += "group " + head + std::to_string(p.groupId) + " " + Quote(S(p.label)) + "\n";
        continue;
      }
      const bool integer = p.type == VX_PARAM_INT32;
      text += "param " + head + TypeWord(p.type) + " " + std::to_string(p.groupId) + " " +
              Quote(S(p.label));
      switch (p.type) {
        case VX_PARAM_FLOAT:
        case VX_PARAM_INT32:
          text += " default=" + Number(p.defaultValue[0], integer);
          // Without a range the two keys are left out, and the reread element must get the same
          // minValue and maxValue from the parser alone.
          if (p.hasRange)
            text += " min=" + Number(p.minValue, integer) + " max=" + Number(p.maxValue, integer);
          // Written even if the input left the step out, one way the written text can outgrow the
          // input.
          text += " step=" + Number(p.step, integer);
          break;
        case VX_PARAM_BOOL:
          text += p.defaultValue[0] != 0.0 ? " default=true" : " default=false";
          break;
        case VX_PARAM_COLOR:
          text += " default=" + Number(p.defaultValue[0], false) + "," +
                  Number(p.defaultValue[1], false) + "," + Number(p.defaultValue[2], false);
          break;
        // Gradients and buttons carry no value keys; the line ends after the label.
        default:
          break;
      }
      text += "\n";
      for (const c4d::ResourceChoice& c : p.choices)
        text += "choice " + std::to_string(c.value) + " " + Quote(S(c.label)) + "\n";
    }
    text += "end\n";
  }
  return text + "end-resources\n";
}

bool SameBits(double a, double b) {
  // Stricter than ==, which treats 0.0 and -0.0 as equal: a sign lost in the round trip shows up
  // here.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameSet(const ResourceSet& a, const ResourceSet& b) {
  // Entries are compared by position, so order counts. Equal sizes must be established first, or
  // the loops could index past the end of b.
  if (a.strings.size() != b.strings.size() || a.descriptions.size() != b.descriptions.size())
    return false;
  for (size_t i = 0; i < a.strings.size(); ++i)
    if (a.strings[i].id != b.strings[i].id || a.strings[i].text != b.strings[i].text) return false;
  for (size_t i = 0; i < a.descriptions.size(); ++i) {
    const c4d::ResourceDescription& x = a.descriptions[i];
    const c4d::ResourceDescription& y = b.descriptions[i];
    if (x.name != y.name || x.params.size() != y.params.size()) return false;
    for (size_t j = 0; j < x.params.size(); ++j) {
      const ResourceParam& p = x.params[j];
      const ResourceParam& q = y.params[j];
      if (p.id != q.id || p.type != q.type || p.groupId != q.groupId || p.name != q.name ||
          p.label != q.label || p.hasRange != q.hasRange || !SameBits(p.minValue, q.minValue) ||
          !SameBits(p.maxValue, q.maxValue) || !SameBits(p.step, q.step) ||
          p.choices.size() != q.choices.size())
        return false;
      for (int k = 0; k < 3; ++k)
        if (!SameBits(p.defaultValue[k], q.defaultValue[k])) return false;
      for (size_t c = 0; c < p.choices.size(); ++c)
        if (p.choices[c].value != q.choices[c].value || p.choices[c].label != q.choices[c].label)
          return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  ResourceSet set;
  // Fills the set with one string before the real parse, so that a parser that forgets to clear
  // its output is caught: by the emptiness check on refusal, or by the comparison with a fresh set
  // on success. The length passed leaves out the terminating NUL.
  static const char kStale[] = "velorix-resources 1\nstring 1 \"stale\"\nend-resources\n";
  Check(c4d::ParseResourceSet(kStale, sizeof kStale - 1, &set, nullptr), "stale set refused");
  c4d::ResourceError error;
  if (!c4d::ParseResourceSet(text, size, &set, &error)) {
    Check(set.strings.empty() && set.descriptions.empty(), "a refusal left entries behind");
    Check(error.text[0] != '\0', "a refusal without a message");
    return 0;
  }
  Check(error.text[0] == '\0', "an accepted file with an error message");
  // Must come before Write, which relies on the checked names, strings and int32 values to produce
  // text that can be parsed.
  CheckSet(set);

  // Accepted text parses the same way every time, and so does the set
  // written back out.
  ResourceSet again;
  // Parses into an empty set, while the first parse reused a filled one; the results must match
  // all the same.
  Check(c4d::ParseResourceSet(text, size, &again, nullptr), "second parse refused");
  Check(SameSet(set, again), "second parse differs");
  const std::string written = Write(set);
  // Escapes and explicit keys can make the written text longer than the
  // input; past the parser's size bound there is nothing to compare.
  if (written.size() > ResourceLimits::kMaxTextBytes) return 0;
  ResourceSet reread;
  c4d::ResourceError rereadError;
  if (!c4d::ParseResourceSet(written.data(), written.size(), &reread, &rereadError)) {
    // Prints the parser's message and the whole written text first, since the fuzzer's saved input
    // is the original bytes and not this text.
    std::fprintf(stderr, "%s\n%s\n", rereadError.text, written.c_str());
    Broken("the written-back set is refused");
  }
  Check(SameSet(set, reread), "the written-back set parses differently");
  return 0;
}
