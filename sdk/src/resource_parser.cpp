// Parser of the module resource file.
//
// Format (version 1). Text, one record per line. Blank lines and lines whose
// first non-blank character is '#' are ignored; a line ends at LF, and a CR
// just before the LF is dropped. A line is a sequence of tokens separated by
// spaces or tabs. A token is either a word (printable ASCII, no '"') or a
// quoted string: text between double quotes on one line, where \" and \\ are
// the only escapes; bytes above 0x7F (UTF-8) may appear only inside quoted
// strings, control bytes nowhere.
//
//   velorix-resources 1                  first record: format name, version
//   string <id> "<text>"                 one entry of the string table
//   description <NAME>                   opens a parameter description
//     group <id> <NAME> <parent> "<label>"
//     param <id> <NAME> <type> <group> "<label>" [key=value ...]
//     choice <value> "<label>"           a value offered by the int32 param
//                                        just above (at most 8)
//   end                                  closes the description
//   end-resources                        last record; only blank and comment
//                                        lines may follow
//
// <type> is one of float, int32, bool, color, gradient, button. Keys of a
// param: default= (required for float, int32, bool and color, refused for
// gradient and button: a number, an integer, true/false, or r,g,b), min= and
// max= (together; float and int32 only; min <= default <= max) and step=
// (float and int32 only, not negative). Numbers are decimal (-12, 0.5, 1e-3);
// integers must fit int32 and floats must be finite.
//
// Ids: string ids are 0 or more; group and param ids 1 or more and unique
// within their description. <parent> and <group> are 0 or a group declared
// earlier in the same description. Names are [A-Za-z_][A-Za-z0-9_]* up to 63
// characters, unique within a description; description names unique in the
// file. Every count and length is bounded (ResourceLimits). Anything else,
// including a file cut short before end-resources, is an error.
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "c4d/resource.h"

#if !(defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L)
#include <locale>
#include <sstream>
#endif

namespace c4d {
namespace {

using Limits = ResourceLimits;

struct Token {
  std::string text;
  bool quoted = false;
};

// Thrown inside the parser only, caught in ParseResourceSet.
struct ParseError {
  std::string message;
};

[[noreturn]] void Fail(size_t lineNumber, const std::string& message) {
  throw ParseError{"line " + std::to_string(lineNumber) + ": " + message};
}

bool IsWordByte(unsigned char c) {
  return c > 0x20 && c < 0x7F && c != '"';
}

// Splits one line (without its terminator) into tokens.
std::vector<Token> Tokenize(std::string_view line, size_t lineNumber) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    if (tokens.size() == Limits::kMaxTokensPerLine) Fail(lineNumber, "too many tokens");
    Token token;
    if (c == '"') {
      token.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const auto q = static_cast<unsigned char>(line[i]);
        if (q == '"') {
          closed = true;
          ++i;
          break;
        }
        if (q < 0x20 || q == 0x7F) Fail(lineNumber, "control byte in a quoted string");
        if (q == '\\') {
          if (i + 1 >= line.size()) Fail(lineNumber, "unterminated escape");
          const char e = line[i + 1];
          if (e != '"' && e != '\\') Fail(lineNumber, "unknown escape");
          token.text.push_back(e);
          i += 2;
        } else {
          token.text.push_back(static_cast<char>(q));
          ++i;
        }
        if (token.text.size() > Limits::kMaxStringBytes) Fail(lineNumber, "quoted string too long");
      }
      if (!closed) Fail(lineNumber, "unterminated quoted string");
      if (i < line.size() && line[i] != ' ' && line[i] != '\t')
        Fail(lineNumber, "no space after a quoted string");
    } else {
      while (i < line.size()) {
        const auto w = static_cast<unsigned char>(line[i]);
        if (w == ' ' || w == '\t') break;
        if (!IsWordByte(w)) Fail(lineNumber, "byte not allowed outside a quoted string");
        token.text.push_back(static_cast<char>(w));
        ++i;
      }
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

bool ParseInt32(std::string_view s, int32_t* out) {
  if (s.empty()) return false;
  int32_t value = 0;
  const char* end = s.data() + s.size();
  const auto result = std::from_chars(s.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end) return false;
  *out = value;
  return true;
}

// A decimal number: -?digits(.digits)?([eE][-+]?digits)?
bool IsDecimal(std::string_view s) {
  size_t i = 0;
  auto digits = [&]() {
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

bool ParseDouble(std::string_view s, double* out) {
  if (s.size() > 64 || !IsDecimal(s)) return false;
  double value = 0.0;
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  const char* end = s.data() + s.size();
  const auto result = std::from_chars(s.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end) return false;
#else
  // Independent of the process locale: the classic locale reads '.'.
  std::istringstream stream{std::string(s)};
  stream.imbue(std::locale::classic());
  stream >> value;
  if (stream.fail() || stream.peek() != std::char_traits<char>::eof()) return false;
#endif
  if (!std::isfinite(value)) return false;
  *out = value;
  return true;
}

bool IsName(std::string_view s) {
  if (s.empty() || s.size() > Limits::kMaxNameBytes) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

class Parser {
 public:
  explicit Parser(ResourceSet* set) : set_(set) {}

  void Line(std::string_view line, size_t n) {
    if (line.size() > Limits::kMaxLineBytes) Fail(n, "line too long");
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return;
    if (line[first] == '#') {
      for (const char c : line)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
          Fail(n, "control byte in a comment");
      return;
    }
    std::vector<Token> t = Tokenize(line, n);
    if (t[0].quoted) Fail(n, "a record starts with a keyword");
    const std::string& key = t[0].text;
    if (state_ == State::kHeader) return Header(t, n);
    if (state_ == State::kDone) Fail(n, "text after end-resources");
    if (state_ == State::kTop) {
      if (key == "string") return String(t, n);
      if (key == "description") return OpenDescription(t, n);
      if (key == "end-resources") return Finish(t, n);
      Fail(n, "unknown record '" + key + "'");
    }
    if (key == "group") return Group(t, n);
    if (key == "param") return Param(t, n);
    if (key == "choice") return Choice(t, n);
    if (key == "end") return CloseDescription(t, n);
    Fail(n, "unknown record '" + key + "' in a description");
  }

  void End(size_t n) const {
    if (state_ == State::kHeader) Fail(n, "empty resource file");
    if (state_ == State::kDescription) Fail(n, "description not closed");
    if (state_ == State::kTop) Fail(n, "end-resources missing");
  }

 private:
  enum class State { kHeader, kTop, kDescription, kDone };

  static void Count(const std::vector<Token>& t, size_t count, size_t n) {
    if (t.size() != count)
      Fail(n, "'" + t[0].text + "' takes " + std::to_string(count - 1) + " fields");
  }
  static const std::string& Word(const std::vector<Token>& t, size_t i, size_t n) {
    if (t[i].quoted) Fail(n, "field " + std::to_string(i) + " must not be quoted");
    return t[i].text;
  }
  static const std::string& Quoted(const std::vector<Token>& t, size_t i, size_t n) {
    if (!t[i].quoted) Fail(n, "field " + std::to_string(i) + " must be quoted");
    return t[i].text;
  }
  static int32_t Int(const std::vector<Token>& t, size_t i, size_t n, int32_t min) {
    int32_t v = 0;
    if (!ParseInt32(Word(t, i, n), &v)) Fail(n, "'" + t[i].text + "' is not an int32");
    if (v < min) Fail(n, "'" + t[i].text + "' is below " + std::to_string(min));
    return v;
  }

  void Header(const std::vector<Token>& t, size_t n) {
    if (t[0].text != "velorix-resources") Fail(n, "not a velorix resource file");
    Count(t, 2, n);
    if (Word(t, 1, n) != "1") Fail(n, "unsupported format version");
    state_ = State::kTop;
  }

  void String(const std::vector<Token>& t, size_t n) {
    Count(t, 3, n);
    const int32_t id = Int(t, 1, n, 0);
    if (set_->FindString(id) != nullptr) Fail(n, "duplicate string id " + t[1].text);
    if (set_->strings.size() == Limits::kMaxStrings) Fail(n, "too many strings");
    set_->strings.push_back(ResourceString{id, Quoted(t, 2, n)});
  }

  void OpenDescription(const std::vector<Token>& t, size_t n) {
    Count(t, 2, n);
    const std::string& name = Word(t, 1, n);
    if (!IsName(name)) Fail(n, "bad description name");
    if (set_->FindDescription(name) != nullptr) Fail(n, "duplicate description " + name);
    if (set_->descriptions.size() == Limits::kMaxDescriptions) Fail(n, "too many descriptions");
    set_->descriptions.push_back(ResourceDescription{name, {}});
    state_ = State::kDescription;
    lastParamCanTakeChoices_ = false;
  }

  void CloseDescription(const std::vector<Token>& t, size_t n) {
    Count(t, 1, n);
    state_ = State::kTop;
  }

  void Finish(const std::vector<Token>& t, size_t n) {
    Count(t, 1, n);
    state_ = State::kDone;
  }

  ResourceDescription& Current() { return set_->descriptions.back(); }

  // The id, name and enclosing group of a new element, checked.
  void Element(const std::vector<Token>& t, size_t n, size_t groupField, ResourceParam* p) {
    ResourceDescription& d = Current();
    if (d.params.size() == Limits::kMaxElements) Fail(n, "too many elements");
    p->id = Int(t, 1, n, 1);
    if (d.Find(p->id) != nullptr) Fail(n, "duplicate id " + t[1].text);
    p->name = Word(t, 2, n);
    if (!IsName(p->name)) Fail(n, "bad name '" + p->name + "'");
    for (const ResourceParam& other : d.params)
      if (other.name == p->name) Fail(n, "duplicate name " + p->name);
    p->groupId = Int(t, groupField, n, 0);
    if (p->groupId != 0) {
      const ResourceParam* group = d.Find(p->groupId);
      if (group == nullptr || group->type != VX_PARAM_GROUP)
        Fail(n, "group " + t[groupField].text + " is not declared above");
    }
  }

  void Group(const std::vector<Token>& t, size_t n) {
    Count(t, 5, n);
    ResourceParam p;
    p.type = VX_PARAM_GROUP;
    Element(t, n, 3, &p);
    p.label = Quoted(t, 4, n);
    Current().params.push_back(std::move(p));
    lastParamCanTakeChoices_ = false;
  }

  static int32_t TypeOf(const std::string& word, size_t n) {
    if (word == "float") return VX_PARAM_FLOAT;
    if (word == "int32") return VX_PARAM_INT32;
    if (word == "bool") return VX_PARAM_BOOL;
    if (word == "color") return VX_PARAM_COLOR;
    if (word == "gradient") return VX_PARAM_GRADIENT;
    if (word == "button") return VX_PARAM_BUTTON;
    Fail(n, "unknown type '" + word + "'");
  }

  // A number of the param's type: an integer for int32, else a float.
  static double Number(int32_t type, std::string_view s, size_t n) {
    if (type == VX_PARAM_INT32) {
      int32_t v = 0;
      if (!ParseInt32(s, &v)) Fail(n, "'" + std::string(s) + "' is not an int32");
      return static_cast<double>(v);
    }
    double v = 0.0;
    if (!ParseDouble(s, &v)) Fail(n, "'" + std::string(s) + "' is not a finite number");
    return v;
  }

  static void Default(ResourceParam* p, std::string_view value, size_t n) {
    switch (p->type) {
      case VX_PARAM_FLOAT:
      case VX_PARAM_INT32:
        p->defaultValue[0] = Number(p->type, value, n);
        return;
      case VX_PARAM_BOOL:
        if (value == "true") {
          p->defaultValue[0] = 1.0;
        } else if (value != "false") {
          Fail(n, "a bool default is true or false");
        }
        return;
      case VX_PARAM_COLOR: {
        for (int k = 0; k < 3; ++k) {
          const size_t comma = value.find(',');
          if ((k < 2) != (comma != std::string_view::npos)) Fail(n, "a color default is r,g,b");
          p->defaultValue[k] = Number(VX_PARAM_FLOAT, value.substr(0, comma), n);
          value = (comma == std::string_view::npos) ? std::string_view() : value.substr(comma + 1);
        }
        return;
      }
      default:
        Fail(n, "this type takes no default");
    }
  }

  void Param(const std::vector<Token>& t, size_t n) {
    if (t.size() < 6) Fail(n, "'param' takes at least 5 fields");
    ResourceParam p;
    p.type = TypeOf(Word(t, 3, n), n);
    Element(t, n, 4, &p);
    p.label = Quoted(t, 5, n);
    const bool numeric = p.type == VX_PARAM_FLOAT || p.type == VX_PARAM_INT32;
    bool haveDefault = false;
    bool haveMin = false;
    bool haveMax = false;
    bool haveStep = false;
    for (size_t i = 6; i < t.size(); ++i) {
      const std::string& kv = Word(t, i, n);
      const size_t eq = kv.find('=');
      if (eq == std::string::npos) Fail(n, "expected key=value, got '" + kv + "'");
      const std::string_view key = std::string_view(kv).substr(0, eq);
      const std::string_view value = std::string_view(kv).substr(eq + 1);
      auto once = [&](bool* seen) {
        if (*seen) Fail(n, "repeated key " + std::string(key));
        *seen = true;
      };
      if (key == "default") {
        once(&haveDefault);
        Default(&p, value, n);
      } else if (key == "min" || key == "max" || key == "step") {
        if (!numeric) Fail(n, std::string(key) + " applies to float and int32 only");
        const double v = Number(p.type, value, n);
        if (key == "min") {
          once(&haveMin);
          p.minValue = v;
        } else if (key == "max") {
          once(&haveMax);
          p.maxValue = v;
        } else {
          once(&haveStep);
          if (v < 0.0) Fail(n, "step is negative");
          p.step = v;
        }
      } else {
        Fail(n, "unknown key " + std::string(key));
      }
    }
    const bool takesDefault = p.type != VX_PARAM_GRADIENT && p.type != VX_PARAM_BUTTON;
    if (takesDefault && !haveDefault) Fail(n, "default missing");
    if (haveMin != haveMax) Fail(n, "min and max come together");
    p.hasRange = haveMin;
    if (p.hasRange) {
      if (!(p.minValue <= p.maxValue)) Fail(n, "min above max");
      if (!(p.minValue <= p.defaultValue[0] && p.defaultValue[0] <= p.maxValue))
        Fail(n, "default outside min..max");
    }
    Current().params.push_back(std::move(p));
    lastParamCanTakeChoices_ = Current().params.back().type == VX_PARAM_INT32;
  }

  void Choice(const std::vector<Token>& t, size_t n) {
    Count(t, 3, n);
    if (!lastParamCanTakeChoices_) Fail(n, "a choice follows an int32 param");
    ResourceParam& p = Current().params.back();
    if (p.choices.size() == Limits::kMaxChoices) Fail(n, "too many choices");
    const int32_t value = Int(t, 1, n, INT32_MIN);
    for (const ResourceChoice& c : p.choices)
      if (c.value == value) Fail(n, "duplicate choice value " + t[1].text);
    p.choices.push_back(ResourceChoice{value, Quoted(t, 2, n)});
  }

  ResourceSet* set_;
  State state_ = State::kHeader;
  bool lastParamCanTakeChoices_ = false;
};

}  // namespace

const ResourceParam* ResourceDescription::Find(int32_t id) const noexcept {
  for (const ResourceParam& p : params)
    if (p.id == id) return &p;
  return nullptr;
}

const std::string* ResourceSet::FindString(int32_t id) const noexcept {
  for (const ResourceString& s : strings)
    if (s.id == id) return &s.text;
  return nullptr;
}

const ResourceDescription* ResourceSet::FindDescription(std::string_view name) const noexcept {
  for (const ResourceDescription& d : descriptions)
    if (d.name == name) return &d;
  return nullptr;
}

bool ParseResourceSet(const char* text, size_t length, ResourceSet* out,
                      std::string* error) noexcept {
  auto report = [error](const char* message) noexcept {
    if (error == nullptr) return;
    try {
      *error = message;
    } catch (...) {
      error->clear();
    }
  };
  if (out == nullptr) {
    report("no output set");
    return false;
  }
  *out = ResourceSet();
  if (text == nullptr && length != 0) {
    report("no text");
    return false;
  }
  if (length > ResourceLimits::kMaxTextBytes) {
    report("file too large");
    return false;
  }
  try {
    ResourceSet set;
    Parser parser(&set);
    const std::string_view all(text == nullptr ? "" : text, length);
    size_t lineNumber = 0;
    size_t pos = 0;
    while (pos < all.size()) {
      ++lineNumber;
      size_t end = all.find('\n', pos);
      const bool terminated = end != std::string_view::npos;
      if (!terminated) end = all.size();
      std::string_view line = all.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      parser.Line(line, lineNumber);
      pos = terminated ? end + 1 : end;
    }
    parser.End(lineNumber);
    *out = std::move(set);
    return true;
  } catch (const ParseError& e) {
    if (error != nullptr) {
      try {
        *error = e.message;
      } catch (...) {
        error->clear();
      }
    }
  } catch (const std::bad_alloc&) {
    report("out of memory");
  } catch (...) {
    report("internal error");
  }
  *out = ResourceSet();
  return false;
}

}  // namespace c4d
