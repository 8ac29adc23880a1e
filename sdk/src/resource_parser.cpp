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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "c4d/decimal.h"
#include "c4d/resource.h"

namespace c4d {
namespace {

using Limits = ResourceLimits;

// A run of bytes inside the parser's working copy of the text.
struct Span {
  char* data = nullptr;
  size_t size = 0;

  bool Is(const char* s) const noexcept {
    const size_t n = std::strlen(s);
    return n == size && std::memcmp(data, s, n) == 0;
  }
  ResourceText Text() const noexcept {
    data[size] = '\0';  // the byte after a token is a separator, a quote or the copy's spare byte
    return ResourceText{data, size};
  }
};

struct Token {
  Span text;
  bool quoted = false;
};

// The first error, as "line N: message".
class ErrorSink {
 public:
  explicit ErrorSink(ResourceError* out) noexcept : out_(out) {}
  bool failed() const noexcept { return failed_; }
  // Records the first failure; answers false so that callers can return it.
  bool Fail(size_t line, const char* message, const Span* detail = nullptr) noexcept {
    if (failed_) return false;
    failed_ = true;
    if (out_ == nullptr) return false;
    pos_ = 0;
    if (line > 0) {
      Append("line ");
      AppendNumber(line);
      Append(": ");
    }
    Append(message);
    if (detail != nullptr) {
      Append(" '");
      for (size_t i = 0; i < detail->size; ++i) AppendChar(detail->data[i]);
      Append("'");
    }
    out_->text[pos_] = '\0';
    return false;
  }

 private:
  void AppendChar(char c) noexcept {
    if (pos_ + 1 < sizeof out_->text) out_->text[pos_++] = c;
  }
  void Append(const char* s) noexcept {
    while (*s != '\0') AppendChar(*s++);
  }
  void AppendNumber(size_t v) noexcept {
    char digits[24];
    size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) AppendChar(digits[--n]);
  }

  ResourceError* out_;
  bool failed_ = false;
  size_t pos_ = 0;
};

bool IsWordByte(unsigned char c) noexcept {
  return c > 0x20 && c < 0x7F && c != '"';
}

bool ParseInt32(const Span& s, int32_t* out) noexcept {
  size_t i = 0;
  bool negative = false;
  if (i < s.size && s.data[i] == '-') {
    negative = true;
    ++i;
  }
  if (i == s.size) return false;
  int64_t value = 0;
  for (; i < s.size; ++i) {
    const char c = s.data[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

bool ParseDouble(const Span& s, double* out) noexcept {
  if (s.size > 64) return false;
  double value = 0.0;
  if (!ParseDecimal(s.data, s.size, &value)) return false;
  *out = value;
  return true;
}

bool IsName(const Span& s) noexcept {
  if (s.size == 0 || s.size > Limits::kMaxNameBytes) return false;
  for (size_t i = 0; i < s.size; ++i) {
    const char c = s.data[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

// Where the parsed set goes: arrays sized from the text before parsing.
struct Storage {
  ResourceString* strings;
  size_t stringCapacity;
  ResourceDescription* descriptions;
  size_t descriptionCapacity;
  ResourceParam* params;
  size_t paramCapacity;
};

class Parser {
 public:
  Parser(ResourceSet* set, const Storage& storage, ErrorSink* errors) noexcept
      : set_(set), storage_(storage), errors_(errors) {
    set_->strings = ResourceSpan<ResourceString>{storage.strings, 0};
    set_->descriptions = ResourceSpan<ResourceDescription>{storage.descriptions, 0};
  }

  // One line without its terminator; false after an error.
  bool Line(Span line, size_t n) noexcept {
    if (line.size > Limits::kMaxLineBytes) return Fail(n, "line too long");
    size_t first = 0;
    while (first < line.size && (line.data[first] == ' ' || line.data[first] == '\t')) ++first;
    if (first == line.size) return true;
    if (line.data[first] == '#') {
      for (size_t i = 0; i < line.size; ++i) {
        const auto c = static_cast<unsigned char>(line.data[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return Fail(n, "control byte in a comment");
      }
      return true;
    }
    if (!Tokenize(line, n)) return false;
    if (tokens_[0].quoted) return Fail(n, "a record starts with a keyword");
    const Span& key = tokens_[0].text;
    if (state_ == State::kHeader) return Header(n);
    if (state_ == State::kDone) return Fail(n, "text after end-resources");
    if (state_ == State::kTop) {
      if (key.Is("string")) return String(n);
      if (key.Is("description")) return OpenDescription(n);
      if (key.Is("end-resources")) return Finish(n);
      return Fail(n, "unknown record", &key);
    }
    if (key.Is("group")) return Group(n);
    if (key.Is("param")) return Param(n);
    if (key.Is("choice")) return Choice(n);
    if (key.Is("end")) return CloseDescription(n);
    return Fail(n, "unknown record in a description:", &key);
  }

  bool End(size_t n) noexcept {
    if (state_ == State::kHeader) return Fail(n, "empty resource file");
    if (state_ == State::kDescription) return Fail(n, "description not closed");
    if (state_ == State::kTop) return Fail(n, "end-resources missing");
    return true;
  }

 private:
  enum class State { kHeader, kTop, kDescription, kDone };

  bool Fail(size_t n, const char* message, const Span* detail = nullptr) noexcept {
    return errors_->Fail(n, message, detail);
  }

  // Splits a line into tokens_, unescaping quoted strings in place.
  bool Tokenize(Span line, size_t n) noexcept {
    tokenCount_ = 0;
    size_t i = 0;
    while (i < line.size) {
      const auto c = static_cast<unsigned char>(line.data[i]);
      if (c == ' ' || c == '\t') {
        ++i;
        continue;
      }
      if (tokenCount_ == Limits::kMaxTokensPerLine) return Fail(n, "too many tokens");
      Token& token = tokens_[tokenCount_];
      token = Token{};
      if (c == '"') {
        token.quoted = true;
        ++i;
        char* out = line.data + i;
        token.text.data = out;
        bool closed = false;
        while (i < line.size) {
          const auto q = static_cast<unsigned char>(line.data[i]);
          if (q == '"') {
            closed = true;
            ++i;
            break;
          }
          if (q < 0x20 || q == 0x7F) return Fail(n, "control byte in a quoted string");
          if (q == '\\') {
            if (i + 1 >= line.size) return Fail(n, "unterminated escape");
            const char e = line.data[i + 1];
            if (e != '"' && e != '\\') return Fail(n, "unknown escape");
            *out++ = e;
            i += 2;
          } else {
            *out++ = static_cast<char>(q);
            ++i;
          }
          token.text.size = static_cast<size_t>(out - token.text.data);
          if (token.text.size > Limits::kMaxStringBytes) return Fail(n, "quoted string too long");
        }
        if (!closed) return Fail(n, "unterminated quoted string");
        if (i < line.size && line.data[i] != ' ' && line.data[i] != '\t')
          return Fail(n, "no space after a quoted string");
      } else {
        token.text.data = line.data + i;
        while (i < line.size) {
          const auto w = static_cast<unsigned char>(line.data[i]);
          if (w == ' ' || w == '\t') break;
          if (!IsWordByte(w)) return Fail(n, "byte not allowed outside a quoted string");
          ++i;
        }
        token.text.size = static_cast<size_t>(line.data + i - token.text.data);
      }
      ++tokenCount_;
    }
    return true;
  }

  bool Count(size_t count, size_t n, const char* message) noexcept {
    return tokenCount_ == count ? true : Fail(n, message, &tokens_[0].text);
  }
  bool Word(size_t i, size_t n) noexcept {
    return tokens_[i].quoted ? Fail(n, "a field must not be quoted:", &tokens_[i].text) : true;
  }
  bool Quoted(size_t i, size_t n) noexcept {
    return tokens_[i].quoted ? true : Fail(n, "a field must be quoted:", &tokens_[i].text);
  }
  bool Int(size_t i, size_t n, int32_t min, int32_t* out) noexcept {
    if (!Word(i, n)) return false;
    if (!ParseInt32(tokens_[i].text, out)) return Fail(n, "not an int32:", &tokens_[i].text);
    if (*out < min) return Fail(n, min == 0 ? "below 0:" : "below 1:", &tokens_[i].text);
    return true;
  }

  bool Header(size_t n) noexcept {
    if (!tokens_[0].text.Is("velorix-resources")) return Fail(n, "not a velorix resource file");
    if (!Count(2, n, "takes 1 field:") || !Word(1, n)) return false;
    if (!tokens_[1].text.Is("1")) return Fail(n, "unsupported format version");
    state_ = State::kTop;
    return true;
  }

  bool String(size_t n) noexcept {
    int32_t id = 0;
    if (!Count(3, n, "takes 2 fields:") || !Int(1, n, 0, &id)) return false;
    if (set_->FindString(id) != nullptr) return Fail(n, "duplicate string id", &tokens_[1].text);
    if (set_->strings.count == Limits::kMaxStrings ||
        set_->strings.count == storage_.stringCapacity)
      return Fail(n, "too many strings");
    if (!Quoted(2, n)) return false;
    set_->strings.items[set_->strings.count++] = ResourceString{id, tokens_[2].text.Text()};
    return true;
  }

  bool OpenDescription(size_t n) noexcept {
    if (!Count(2, n, "takes 1 field:") || !Word(1, n)) return false;
    const Span& name = tokens_[1].text;
    if (!IsName(name)) return Fail(n, "bad description name");
    if (set_->FindDescription(name.data, name.size) != nullptr)
      return Fail(n, "duplicate description", &name);
    if (set_->descriptions.count == Limits::kMaxDescriptions ||
        set_->descriptions.count == storage_.descriptionCapacity)
      return Fail(n, "too many descriptions");
    ResourceDescription& d = set_->descriptions.items[set_->descriptions.count++];
    d = ResourceDescription{};
    d.name = name.Text();
    d.params = ResourceSpan<ResourceParam>{storage_.params + paramsUsed_, 0};
    state_ = State::kDescription;
    lastParamCanTakeChoices_ = false;
    return true;
  }

  bool CloseDescription(size_t n) noexcept {
    if (!Count(1, n, "takes 0 fields:")) return false;
    state_ = State::kTop;
    return true;
  }

  bool Finish(size_t n) noexcept {
    if (!Count(1, n, "takes 0 fields:")) return false;
    state_ = State::kDone;
    return true;
  }

  ResourceDescription& Current() noexcept { return set_->descriptions.back(); }

  // A new element with its id, name and enclosing group, checked; null on error.
  ResourceParam* Element(size_t n, size_t groupField, int32_t type) noexcept {
    ResourceDescription& d = Current();
    if (d.params.count == Limits::kMaxElements || paramsUsed_ == storage_.paramCapacity) {
      Fail(n, "too many elements");
      return nullptr;
    }
    int32_t id = 0;
    if (!Int(1, n, 1, &id)) return nullptr;
    if (d.Find(id) != nullptr) {
      Fail(n, "duplicate id", &tokens_[1].text);
      return nullptr;
    }
    if (!Word(2, n)) return nullptr;
    const Span& name = tokens_[2].text;
    if (!IsName(name)) {
      Fail(n, "bad name", &name);
      return nullptr;
    }
    for (const ResourceParam& other : d.params)
      if (other.name.Equals(name.data, name.size)) {
        Fail(n, "duplicate name", &name);
        return nullptr;
      }
    int32_t groupId = 0;
    if (!Int(groupField, n, 0, &groupId)) return nullptr;
    if (groupId != 0) {
      const ResourceParam* group = d.Find(groupId);
      if (group == nullptr || group->type != VX_PARAM_GROUP) {
        Fail(n, "group is not declared above:", &tokens_[groupField].text);
        return nullptr;
      }
    }
    ResourceParam* p = &storage_.params[paramsUsed_];
    *p = ResourceParam{};
    p->id = id;
    p->type = type;
    p->groupId = groupId;
    p->name = name.Text();
    p->choices = ResourceSpan<ResourceChoice>{p->choiceStorage, 0};
    return p;
  }

  // Makes the element just filled in part of the description.
  void Commit() noexcept {
    ++paramsUsed_;
    ++Current().params.count;
  }

  bool Group(size_t n) noexcept {
    if (!Count(5, n, "takes 4 fields:")) return false;
    ResourceParam* p = Element(n, 3, VX_PARAM_GROUP);
    if (p == nullptr || !Quoted(4, n)) return false;
    p->label = tokens_[4].text.Text();
    Commit();
    lastParamCanTakeChoices_ = false;
    return true;
  }

  bool TypeOf(const Span& word, size_t n, int32_t* type) noexcept {
    if (word.Is("float")) {
      *type = VX_PARAM_FLOAT;
    } else if (word.Is("int32")) {
      *type = VX_PARAM_INT32;
    } else if (word.Is("bool")) {
      *type = VX_PARAM_BOOL;
    } else if (word.Is("color")) {
      *type = VX_PARAM_COLOR;
    } else if (word.Is("gradient")) {
      *type = VX_PARAM_GRADIENT;
    } else if (word.Is("button")) {
      *type = VX_PARAM_BUTTON;
    } else {
      return Fail(n, "unknown type", &word);
    }
    return true;
  }

  // A number of the param's type: an integer for int32, else a float.
  bool Number(int32_t type, const Span& s, size_t n, double* out) noexcept {
    if (type == VX_PARAM_INT32) {
      int32_t v = 0;
      if (!ParseInt32(s, &v)) return Fail(n, "not an int32:", &s);
      *out = static_cast<double>(v);
      return true;
    }
    if (!ParseDouble(s, out)) return Fail(n, "not a finite number:", &s);
    return true;
  }

  bool Default(ResourceParam* p, Span value, size_t n) noexcept {
    switch (p->type) {
      case VX_PARAM_FLOAT:
      case VX_PARAM_INT32:
        return Number(p->type, value, n, &p->defaultValue[0]);
      case VX_PARAM_BOOL:
        if (value.Is("true")) {
          p->defaultValue[0] = 1.0;
        } else if (!value.Is("false")) {
          return Fail(n, "a bool default is true or false");
        }
        return true;
      case VX_PARAM_COLOR: {
        for (int k = 0; k < 3; ++k) {
          size_t comma = 0;
          while (comma < value.size && value.data[comma] != ',') ++comma;
          const bool found = comma < value.size;
          if ((k < 2) != found) return Fail(n, "a color default is r,g,b");
          if (!Number(VX_PARAM_FLOAT, Span{value.data, comma}, n, &p->defaultValue[k]))
            return false;
          value =
              found ? Span{value.data + comma + 1, value.size - comma - 1} : Span{value.data, 0};
        }
        return true;
      }
      default:
        return Fail(n, "this type takes no default");
    }
  }

  bool Param(size_t n) noexcept {
    if (tokenCount_ < 6) return Fail(n, "'param' takes at least 5 fields");
    int32_t type = 0;
    if (!Word(3, n) || !TypeOf(tokens_[3].text, n, &type)) return false;
    ResourceParam* p = Element(n, 4, type);
    if (p == nullptr || !Quoted(5, n)) return false;
    p->label = tokens_[5].text.Text();
    const bool numeric = p->type == VX_PARAM_FLOAT || p->type == VX_PARAM_INT32;
    bool haveDefault = false;
    bool haveMin = false;
    bool haveMax = false;
    bool haveStep = false;
    for (size_t i = 6; i < tokenCount_; ++i) {
      if (!Word(i, n)) return false;
      const Span& kv = tokens_[i].text;
      size_t eq = 0;
      while (eq < kv.size && kv.data[eq] != '=') ++eq;
      if (eq == kv.size) return Fail(n, "expected key=value, got", &kv);
      const Span key{kv.data, eq};
      const Span value{kv.data + eq + 1, kv.size - eq - 1};
      auto once = [&](bool* seen) noexcept {
        if (*seen) return Fail(n, "repeated key", &key);
        *seen = true;
        return true;
      };
      if (key.Is("default")) {
        if (!once(&haveDefault) || !Default(p, value, n)) return false;
      } else if (key.Is("min") || key.Is("max") || key.Is("step")) {
        if (!numeric) return Fail(n, "applies to float and int32 only:", &key);
        double v = 0.0;
        if (!Number(p->type, value, n, &v)) return false;
        if (key.Is("min")) {
          if (!once(&haveMin)) return false;
          p->minValue = v;
        } else if (key.Is("max")) {
          if (!once(&haveMax)) return false;
          p->maxValue = v;
        } else {
          if (!once(&haveStep)) return false;
          if (v < 0.0) return Fail(n, "step is negative");
          p->step = v;
        }
      } else {
        return Fail(n, "unknown key", &key);
      }
    }
    const bool takesDefault = p->type != VX_PARAM_GRADIENT && p->type != VX_PARAM_BUTTON;
    if (takesDefault && !haveDefault) return Fail(n, "default missing");
    if (haveMin != haveMax) return Fail(n, "min and max come together");
    p->hasRange = haveMin;
    if (p->hasRange) {
      if (!(p->minValue <= p->maxValue)) return Fail(n, "min above max");
      if (!(p->minValue <= p->defaultValue[0] && p->defaultValue[0] <= p->maxValue))
        return Fail(n, "default outside min..max");
    }
    Commit();
    lastParamCanTakeChoices_ = p->type == VX_PARAM_INT32;
    return true;
  }

  bool Choice(size_t n) noexcept {
    if (!Count(3, n, "takes 2 fields:")) return false;
    if (!lastParamCanTakeChoices_) return Fail(n, "a choice follows an int32 param");
    ResourceParam& p = Current().params.back();
    if (p.choices.count == Limits::kMaxChoices) return Fail(n, "too many choices");
    int32_t value = 0;
    if (!Int(1, n, INT32_MIN, &value)) return false;
    for (const ResourceChoice& c : p.choices)
      if (c.value == value) return Fail(n, "duplicate choice value", &tokens_[1].text);
    if (!Quoted(2, n)) return false;
    p.choices.items[p.choices.count++] = ResourceChoice{value, tokens_[2].text.Text()};
    return true;
  }

  ResourceSet* set_;
  Storage storage_;
  ErrorSink* errors_;
  Token tokens_[Limits::kMaxTokensPerLine];
  size_t tokenCount_ = 0;
  size_t paramsUsed_ = 0;
  State state_ = State::kHeader;
  bool lastParamCanTakeChoices_ = false;
};

size_t Smaller(size_t a, size_t b) noexcept {
  return a < b ? a : b;
}

// Rounds up to the alignment of the set's arrays.
size_t Aligned(size_t n) noexcept {
  constexpr size_t kAlign =
      alignof(ResourceParam) > alignof(double) ? alignof(ResourceParam) : alignof(double);
  return (n + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

ResourceSet::~ResourceSet() {
  std::free(block);
}

ResourceSet::ResourceSet(ResourceSet&& other) noexcept
    : strings(other.strings), descriptions(other.descriptions), block(other.block) {
  other.strings = {};
  other.descriptions = {};
  other.block = nullptr;
}

ResourceSet& ResourceSet::operator=(ResourceSet&& other) noexcept {
  if (this != &other) {
    std::free(block);
    strings = other.strings;
    descriptions = other.descriptions;
    block = other.block;
    other.strings = {};
    other.descriptions = {};
    other.block = nullptr;
  }
  return *this;
}

const ResourceParam* ResourceDescription::Find(int32_t id) const noexcept {
  for (const ResourceParam& p : params)
    if (p.id == id) return &p;
  return nullptr;
}

const ResourceText* ResourceSet::FindString(int32_t id) const noexcept {
  for (const ResourceString& s : strings)
    if (s.id == id) return &s.text;
  return nullptr;
}

const ResourceDescription* ResourceSet::FindDescription(const char* name) const noexcept {
  return name == nullptr ? nullptr : FindDescription(name, std::strlen(name));
}

const ResourceDescription* ResourceSet::FindDescription(const char* name,
                                                        size_t size) const noexcept {
  for (const ResourceDescription& d : descriptions)
    if (d.name.Equals(name, size)) return &d;
  return nullptr;
}

bool ParseResourceSet(const char* text, size_t length, ResourceSet* out,
                      ResourceError* error) noexcept {
  ErrorSink errors(error);
  if (error != nullptr) error->text[0] = '\0';
  if (out == nullptr) return errors.Fail(0, "no output set");
  *out = ResourceSet();
  if (text == nullptr && length != 0) return errors.Fail(0, "no text");
  if (length > ResourceLimits::kMaxTextBytes) return errors.Fail(0, "file too large");

  // Every record takes a line, so the line count bounds every array.
  size_t lines = 1;
  for (size_t i = 0; i < length; ++i) lines += text[i] == '\n' ? 1 : 0;
  const size_t stringCount = Smaller(lines, Limits::kMaxStrings);
  const size_t descriptionCount = Smaller(lines, Limits::kMaxDescriptions);
  const size_t paramCount = Smaller(lines, Limits::kMaxDescriptions * Limits::kMaxElements);
  const size_t stringBytes = Aligned(stringCount * sizeof(ResourceString));
  const size_t descriptionBytes = Aligned(descriptionCount * sizeof(ResourceDescription));
  const size_t paramBytes = Aligned(paramCount * sizeof(ResourceParam));
  // The working copy keeps one spare byte, so that the last token can be
  // terminated in place.
  const size_t total = stringBytes + descriptionBytes + paramBytes + length + 1;
  auto* block = static_cast<unsigned char*>(std::malloc(total));
  if (block == nullptr) return errors.Fail(0, "out of memory");
  const Storage storage{reinterpret_cast<ResourceString*>(block),
                        stringCount,
                        reinterpret_cast<ResourceDescription*>(block + stringBytes),
                        descriptionCount,
                        reinterpret_cast<ResourceParam*>(block + stringBytes + descriptionBytes),
                        paramCount};
  char* copy = reinterpret_cast<char*>(block + stringBytes + descriptionBytes + paramBytes);
  if (length != 0) std::memcpy(copy, text, length);
  copy[length] = '\0';

  ResourceSet set;
  set.block = block;
  Parser parser(&set, storage, &errors);
  size_t lineNumber = 0;
  size_t pos = 0;
  bool ok = true;
  while (ok && pos < length) {
    ++lineNumber;
    size_t end = pos;
    while (end < length && copy[end] != '\n') ++end;
    const bool terminated = end < length;
    Span line{copy + pos, end - pos};
    if (line.size > 0 && line.data[line.size - 1] == '\r') --line.size;
    ok = parser.Line(line, lineNumber);
    pos = terminated ? end + 1 : end;
  }
  if (ok) ok = parser.End(lineNumber);
  if (!ok) return false;  // set frees the block
  *out = static_cast<ResourceSet&&>(set);
  return true;
}

}  // namespace c4d
