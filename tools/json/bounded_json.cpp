#include "bounded_json.h"

#include <exception>
#include <new>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vxjson {

namespace {

// The offset at which the text's nesting first passes kMaxDepth, counted
// the way the parser does for the part of the text it accepted.
size_t DeepestOffset(std::string_view text) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return text.size();
}

// Whether an object type is nlohmann's ordered map: a vector of pairs,
// which names it Container.
template <class T, class = void>
struct IsOrderedMap : std::false_type {};
template <class T>
struct IsOrderedMap<T, std::void_t<typename T::Container>> : std::true_type {};

// Builds the value as nlohmann's own DOM parser does, but refuses a level
// past kMaxDepth and a repeated key at the moment the parser reports them.
template <class J>
class BoundedBuilder {
 public:
  using Int = typename J::number_integer_t;
  using Unsigned = typename J::number_unsigned_t;
  using Float = typename J::number_float_t;
  using String = typename J::string_t;
  using Binary = typename J::binary_t;

  BoundedBuilder(std::string_view text, J* root) : text_(text), root_(root) {}

  const std::string& Error() const { return error_; }

  bool null() { return Put(J(nullptr)); }
  bool boolean(bool v) { return Put(J(v)); }
  bool number_integer(Int v) { return Put(J(v)); }
  bool number_unsigned(Unsigned v) { return Put(J(v)); }
  bool number_float(Float v, const String&) { return Put(J(v)); }
  bool string(String& v) { return Put(J(std::move(v))); }
  bool binary(Binary& v) { return Put(J::binary(std::move(v))); }

  bool start_object(size_t) { return Open(J::object()); }
  bool start_array(size_t) { return Open(J::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(String& k) {
    Level& level = open_.back();
    if (!level.keys.insert(k).second) {
      error_ = "duplicate key '" + QuotableName(k) + "'";
      return false;
    }
    auto& members = level.value->template get_ref<typename J::object_t&>();
    if constexpr (IsOrderedMap<typename J::object_t>::value) {
      // The ordered map looks every key up from the front; the set above
      // has already shown this one is new.
      auto& list = static_cast<typename J::object_t::Container&>(members);
      list.emplace_back(std::move(k), J());
      slot_ = &list.back().second;
    } else {
      slot_ = &members.emplace(std::move(k), J()).first->second;
    }
    return true;
  }

  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception& e) {
    // position counts the bytes read, the offending one included.
    const size_t at = position > 0 ? position - 1 : 0;
    const std::string what = e.what();
    if (e.id == 406) {
      error_ = "number out of range at byte " + NumberStart(at);
    } else if (what.find("ill-formed UTF-8") != std::string::npos) {
      error_ = "invalid UTF-8 at byte " + std::to_string(at);
    } else {
      // The library's text up to the bytes it last read, which it would
      // quote: what follows its "line L, column C: " is its own wording.
      std::string reason = what.substr(0, what.find("; last read"));
      const size_t colon = reason.find(": ");
      if (colon != std::string::npos) reason = reason.substr(colon + 2);
      if (reason.rfind("syntax error while parsing ", 0) == 0) {
        reason = reason.substr(sizeof "syntax error while parsing " - 1);
      }
      error_ = "not valid JSON at byte " + std::to_string(at) + " (" + reason + ")";
    }
    return false;
  }

 private:
  struct Level {
    J* value;
    std::unordered_set<String> keys;
  };

  // Where the number that ends before at begins: the lexer has read one
  // byte past it.
  std::string NumberStart(size_t at) const {
    size_t start = at < text_.size() ? at : text_.size();
    while (start > 0 &&
           std::string_view("0123456789+-.eE").find(text_[start - 1]) != std::string_view::npos) {
      --start;
    }
    return std::to_string(start);
  }

  J* Place(J&& v) {
    if (open_.empty()) {
      *root_ = std::move(v);
      return root_;
    }
    J& parent = *open_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  bool Put(J&& v) {
    Place(std::move(v));
    return true;
  }

  bool Open(J&& v) {
    if (open_.size() >= kMaxDepth) {
      error_ = "nested too deeply (more than " + std::to_string(kMaxDepth) + " levels) at byte " +
               std::to_string(DeepestOffset(text_));
      return false;
    }
    J* placed = Place(std::move(v));
    open_.push_back({placed, {}});
    return true;
  }

  bool Close() {
    open_.pop_back();
    return true;
  }

  std::string_view text_;
  J* root_;
  J* slot_ = nullptr;
  std::vector<Level> open_;
  std::string error_;
};

template <class J>
bool ReadAny(std::string_view text, J* out, std::string* error) {
  // A JSON text holds no NUL (in a string it is written \u0000), and the
  // parser would read one as the end of the input.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    *error = "NUL at byte " + std::to_string(nul);
    return false;
  }
  try {
    J value;
    BoundedBuilder<J> builder(text, &value);
    if (!J::sax_parse(text.begin(), text.end(), &builder)) {
      *error = builder.Error();
      return false;
    }
    *out = std::move(value);
    return true;
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
  } catch (const std::exception&) {
    *error = "not valid JSON";
  }
  return false;
}

}  // namespace

bool Read(std::string_view text, nlohmann::ordered_json* out, std::string* error) {
  return ReadAny(text, out, error);
}

bool Read(std::string_view text, nlohmann::json* out, std::string* error) {
  return ReadAny(text, out, error);
}

std::string QuotableName(std::string_view name, size_t maxChars) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < name.size(); ++i, ++chars) {
    if (chars == maxChars) return out + "...";
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x20 && c < 0x7f && c != '\'' && c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    // Decode one UTF-8 sequence; a byte that starts none stands alone.
    unsigned code = c;
    size_t extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
    if (i + extra >= name.size()) extra = 0;
    if (extra > 0) {
      code = c & (0x3fu >> extra);
      for (size_t k = 1; k <= extra; ++k) {
        code = (code << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3fu);
      }
      i += extra;
    }
    std::string digits;
    for (int shift = code > 0xfffff ? 20 : code > 0xffff ? 16 : 12; shift >= 0; shift -= 4) {
      digits += kHex[(code >> shift) & 15];
    }
    out += (code > 0xffff ? "\\u{" + digits + "}" : "\\u" + digits);
  }
  return out;
}

}  // namespace vxjson
