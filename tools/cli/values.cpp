#include "values.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vxcli {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Splits at the first occurrence of sep; false when there is none.
bool SplitAt(std::string_view text, char sep, std::string_view* head, std::string_view* tail) {
  const size_t at = text.find(sep);
  if (at == std::string_view::npos) return false;
  *head = text.substr(0, at);
  *tail = text.substr(at + 1);
  return true;
}

}  // namespace

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ParseFloat(std::string_view text, double* out) {
  // strtod would skip leading blanks and accept "nan(...)"; both are refused
  // here so that a value means exactly what it says.
  if (text.empty() || text.size() > 512 || IsBlank(text.front())) return false;
  if (text.find('(') != std::string_view::npos) return false;
  const std::string copy(text);
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return false;
  // ERANGE on underflow still yields the nearest representable value, and on
  // overflow an infinity: both are the value the text names.
  *out = value;
  return true;
}

bool ParseInt32(std::string_view text, int32_t* out, std::string* why) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) {
    if (why) *why = "not an integer";
    return false;
  }
  // Accumulate in 64 bits and stop as soon as the magnitude leaves the int32
  // range, so that no amount of digits can overflow.
  int64_t magnitude = 0;
  bool tooLarge = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') {
      if (why) *why = "not an integer";
      return false;
    }
    if (!tooLarge) {
      magnitude = magnitude * 10 + (c - '0');
      if (magnitude > int64_t{1} << 31) tooLarge = true;
    }
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (tooLarge || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max()) {
    if (why) *why = "out of the int32 range";
    return false;
  }
  *out = static_cast<int32_t>(value);
  return true;
}

bool ParseBool(std::string_view text, bool* out) {
  if (text == "true" || text == "1") {
    *out = true;
    return true;
  }
  if (text == "false" || text == "0") {
    *out = false;
    return true;
  }
  return false;
}

bool ParseColour(std::string_view text, Colour* out) {
  std::string_view r, rest, g, b;
  if (!SplitAt(text, ',', &r, &rest) || !SplitAt(rest, ',', &g, &b)) return false;
  Colour c;
  if (!ParseFloat(r, &c.r) || !ParseFloat(g, &c.g) || !ParseFloat(b, &c.b)) return false;
  *out = c;
  return true;
}

bool ParseSize(std::string_view text, int* width, int* height, std::string* why) {
  std::string_view w = text, h = text;
  std::string_view head, tail;
  if (SplitAt(text, 'x', &head, &tail)) {
    w = head;
    h = tail;
  }
  int32_t wv = 0, hv = 0;
  for (auto [part, value] : {std::pair{w, &wv}, std::pair{h, &hv}}) {
    std::string inner;
    if (part.empty() || part.front() == '+' || part.front() == '-' ||
        !ParseInt32(part, value, &inner)) {
      if (why) *why = "expected N or WxH with whole numbers from 1 to 65536";
      return false;
    }
  }
  if (wv < 1 || hv < 1 || wv > kMaxImageSide || hv > kMaxImageSide) {
    if (why) *why = "each side must be from 1 to 65536";
    return false;
  }
  *width = wv;
  *height = hv;
  return true;
}

std::string FormatDouble(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

std::string FormatShortestWithPrintf(double value) {
  if (!std::isfinite(value)) return FormatDouble(value);
  // The fewest significant digits that read back, then whichever of their
  // scientific and fixed forms is shorter, fixed on a tie, as to_chars
  // chooses.
  char buffer[48];
  int digits = 1;
  for (; digits < 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
  std::string shortest = buffer;
  const int exponent = std::atoi(std::strchr(buffer, 'e') + 1);
  // Outside this range the fixed form is the longer one.
  if (exponent >= -5 && exponent <= 22) {
    std::snprintf(buffer, sizeof buffer, "%.*f", std::max(0, digits - 1 - exponent), value);
    if (std::strtod(buffer, nullptr) == value && std::strlen(buffer) <= shortest.size()) {
      shortest = buffer;
    }
  }
  return shortest;
}

std::string FormatShortest(double value) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  if (!std::isfinite(value)) return FormatDouble(value);
  // The shortest digits that read back, fixed or scientific, whichever is
  // shorter: 10, not 1e+01.
  char buffer[40];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
#else
  return FormatShortestWithPrintf(value);
#endif
}

std::string Printable(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C0 controls, DEL, and the C1 controls as UTF-8 encodes them (0xC2
    // 0x80 to 0xC2 0x9F: a terminal reads 0x9B as CSI).
    unsigned code = 0x100;
    size_t length = 1;
    if (c < 0x20 || c == 0x7f) {
      code = c;
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      code = static_cast<unsigned char>(text[i + 1]);
      length = 2;
    }
    if (code == 0x100) {
      out += static_cast<char>(c);
      continue;
    }
    out += "\\u00";
    out += kHex[code >> 4];
    out += kHex[code & 15];
    i += length - 1;
  }
  return out;
}

std::string FormatColour(const Colour& colour) {
  return FormatDouble(colour.r) + "," + FormatDouble(colour.g) + "," + FormatDouble(colour.b);
}

}  // namespace vxcli
