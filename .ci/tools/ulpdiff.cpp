// Bit-level comparison of two outputs of velorix-render, for the
// cross-platform checks (.ci/compare-platforms.sh).
//
//   ulpdiff pfm A.pfm B.pfm [--exact|--within=N]   colour PFM images, sample by sample
//   ulpdiff text A.txt B.txt [--exact|--within=N]  whitespace-separated tokens: numbers
//                                       compare as doubles, other tokens as text
//
// Prints one line: "values N differing D max_ulp M" (ulp distance between
// the two bit patterns of the same width). Exit status: 0, or 1 with --exact
// when anything differs (with --within=N when any value differs by more than
// N ulps), 2 when the files cannot be compared at all (unequal sizes, unequal
// text tokens, unreadable).
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Maps a float's bits onto a line on which neighbouring floats are
// neighbouring integers (negative values below positive ones, -0 == +0).
int64_t OrderedBits(double v) {
  int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits < 0 ? INT64_MIN - bits : bits;
}
int64_t OrderedBits(float v) {
  int32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits < 0 ? int64_t{INT32_MIN} - bits : bits;
}

struct Tally {
  uint64_t values = 0;
  uint64_t differing = 0;
  uint64_t maxUlp = 0;

  template <typename T>
  void Add(T a, T b) {
    ++values;
    if (std::memcmp(&a, &b, sizeof a) == 0) return;
    ++differing;
    const int64_t x = OrderedBits(a);
    const int64_t y = OrderedBits(b);
    // NaNs of different payloads and far-apart values saturate.
    const uint64_t d = x > y ? static_cast<uint64_t>(x) - static_cast<uint64_t>(y)
                             : static_cast<uint64_t>(y) - static_cast<uint64_t>(x);
    if (d > maxUlp) maxUlp = d;
  }
};

bool ReadFile(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

struct Pfm {
  long width = 0;
  long height = 0;
  std::vector<float> samples;
};

bool ParsePfm(const std::string& bytes, Pfm* pfm, std::string* why) {
  std::istringstream head(bytes);
  std::string magic;
  double scale = 0.0;
  head >> magic >> pfm->width >> pfm->height >> scale;
  if (!head || magic != "PF" || pfm->width <= 0 || pfm->height <= 0 || scale == 0.0) {
    *why = "not a colour PFM";
    return false;
  }
  const auto pos = static_cast<size_t>(head.tellg()) + 1;  // one whitespace byte ends the header
  const size_t count = static_cast<size_t>(pfm->width) * static_cast<size_t>(pfm->height) * 3;
  if (bytes.size() < pos || bytes.size() - pos != count * 4) {
    *why = "PFM data size does not match its header";
    return false;
  }
  const bool little = scale < 0.0;
  pfm->samples.resize(count);
  for (size_t i = 0; i < count; ++i) {
    unsigned char b[4];
    std::memcpy(b, bytes.data() + pos + i * 4, 4);
    const uint32_t u =
        little
            ? (uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24)
            : (uint32_t{b[3]} | uint32_t{b[2]} << 8 | uint32_t{b[1]} << 16 | uint32_t{b[0]} << 24);
    std::memcpy(&pfm->samples[i], &u, 4);
  }
  return true;
}

bool ParseNumber(const std::string& token, double* value) {
  const char* s = token.c_str();
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(s, &end);
  return end != s && *end == '\0';
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "ulpdiff: %s\n", why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t allowedUlps = UINT64_MAX;
  if (argc == 5 && std::strcmp(argv[4], "--exact") == 0) {
    allowedUlps = 0;
  } else if (argc == 5 && std::strncmp(argv[4], "--within=", 9) == 0) {
    char* end = nullptr;
    allowedUlps = std::strtoull(argv[4] + 9, &end, 10);
    if (end == argv[4] + 9 || *end != '\0') argc = 0;
  }
  if (argc < 4 || argc > 5 || (argc == 5 && allowedUlps == UINT64_MAX)) {
    std::fprintf(stderr, "usage: ulpdiff pfm|text A B [--exact|--within=N]\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::string a, b;
  if (!ReadFile(argv[2], &a)) return Fail(std::string("cannot read ") + argv[2]);
  if (!ReadFile(argv[3], &b)) return Fail(std::string("cannot read ") + argv[3]);

  Tally tally;
  if (mode == "pfm") {
    Pfm pa, pb;
    std::string why;
    if (!ParsePfm(a, &pa, &why)) return Fail(std::string(argv[2]) + ": " + why);
    if (!ParsePfm(b, &pb, &why)) return Fail(std::string(argv[3]) + ": " + why);
    if (pa.width != pb.width || pa.height != pb.height) return Fail("images of different sizes");
    for (size_t i = 0; i < pa.samples.size(); ++i) tally.Add(pa.samples[i], pb.samples[i]);
  } else if (mode == "text") {
    std::istringstream sa(a), sb(b);
    std::string ta, tb;
    for (;;) {
      const bool more_a = static_cast<bool>(sa >> ta);
      const bool more_b = static_cast<bool>(sb >> tb);
      if (more_a != more_b) return Fail("outputs of different lengths");
      if (!more_a) break;
      double va = 0.0, vb = 0.0;
      if (ParseNumber(ta, &va) && ParseNumber(tb, &vb)) {
        tally.Add(va, vb);
      } else if (ta != tb) {
        return Fail("token '" + ta + "' against '" + tb + "'");
      }
    }
  } else {
    return Fail("unknown mode " + mode);
  }
  std::printf("values %llu differing %llu max_ulp %llu\n",
              static_cast<unsigned long long>(tally.values),
              static_cast<unsigned long long>(tally.differing),
              static_cast<unsigned long long>(tally.maxUlp));
  return tally.differing != 0 && tally.maxUlp > allowedUlps ? 1 : 0;
}
