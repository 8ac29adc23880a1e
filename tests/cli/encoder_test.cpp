// The streamed encoders: strips encoded on many threads and written in
// order decode to exactly what one-threaded reference writers give; a
// memory sink and a descriptor get the same bytes; failures carry the
// system's reason.
#include "output/encoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include "output/colour.h"
#include "scratch_dir.h"

#ifdef VELORIX_HAVE_PNG
#include "../support/png_reader.h"
#endif
#ifdef VELORIX_HAVE_EXR
#include <ImfChannelList.h>
#include <ImfChromaticitiesAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfStringAttribute.h>
#endif

namespace vxout {
namespace {

using vxcli::ColourSpace;
using vxcli::Image;
using vxcli::ImageFormat;

// Smooth bands with fine noise, values a little outside [0, 1], NaN and
// infinities: what the renderer gives, in a size of several strips.
Image TestImage(int width, int height, bool alpha) {
  Image image;
  image.width = width;
  image.height = height;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  image.rgb.resize(pixels * 3);
  uint32_t state = 12345;
  for (size_t i = 0; i < image.rgb.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const double x = static_cast<double>(i % (static_cast<size_t>(width) * 3)) / 3.0;
    image.rgb[i] = 0.5 + 0.55 * std::sin(x * 0.05 + static_cast<double>(i % 3)) +
                   static_cast<double>(state >> 24) / 4096.0;
  }
  image.rgb[0] = std::numeric_limits<double>::quiet_NaN();
  image.rgb[4] = std::numeric_limits<double>::infinity();
  image.rgb[8] = -std::numeric_limits<double>::infinity();
  if (alpha) {
    image.alpha.resize(pixels);
    for (size_t i = 0; i < pixels; ++i) image.alpha[i] = static_cast<double>(i % 97) / 96.0;
  }
  return image;
}

// Encodes image with `threads` threads that take strips of `rows` rows from
// a shared counter, as the renderer hands them out.
bool EncodeThreaded(const Image& image, ImageSpec spec, ByteSink& sink, int threads, int rows,
                    std::string* error) {
  spec.width = image.width;
  spec.height = image.height;
  spec.alpha = image.HasAlpha();
  spec.threads = threads;
  std::unique_ptr<Encoder> encoder = MakeEncoder(spec, sink, error);
  if (!encoder || !encoder->Begin(error)) return false;
  StripWriter writer(*encoder, image.height, 3, nullptr);
  std::atomic<int> next{0};
  const int strips = (image.height + rows - 1) / rows;
  auto work = [&](int worker) {
    for (;;) {
      const int s = next.fetch_add(1);
      if (s >= strips) return;
      Rows r;
      r.firstRow = s * rows;
      r.count = std::min(rows, image.height - r.firstRow);
      const size_t first = static_cast<size_t>(r.firstRow) * static_cast<size_t>(image.width);
      r.rgb = image.rgb.data() + first * 3;
      r.alpha = image.HasAlpha() ? image.alpha.data() + first : nullptr;
      if (!writer.Submit(s, r, worker)) return;
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (std::thread& t : pool) t.join();
  if (writer.Failed()) {
    *error = writer.Error();
    return false;
  }
  return encoder->Finish(error);
}

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

#ifdef VELORIX_HAVE_PNG
using Decoded = vxtest::PngRead;

bool DecodePng(const std::string& path, Decoded* out) {
  return vxtest::ReadPngFile(path, out);
}

// libpng on one thread at its default settings, from the same samples.
bool WriteReferencePng(const Image& image, int depth, ColourSpace space, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const int channels = image.HasAlpha() ? 4 : 3;
  std::vector<unsigned char> row(static_cast<size_t>(image.width) * static_cast<size_t>(channels) *
                                 static_cast<size_t>(depth / 8));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), depth,
               image.HasAlpha() ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const uint16_t max = depth == 16 ? 65535 : 255;
  for (int y = 0; y < image.height; ++y) {
    size_t i = 0;
    for (int x = 0; x < image.width; ++x) {
      const size_t p =
          static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x);
      for (int c = 0; c < channels; ++c) {
        const uint16_t q = c < 3 ? PngSample(image.rgb[p * 3 + static_cast<size_t>(c)], max, space)
                                 : vxcli::Quantize(image.alpha[p], max);
        if (depth == 16) {
          row[i++] = static_cast<unsigned char>(q >> 8);
          row[i++] = static_cast<unsigned char>(q & 0xff);
        } else {
          row[i++] = static_cast<unsigned char>(q);
        }
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

struct PngCase {
  int depth;
  bool alpha;
  PngCompression compression;
  ColourSpace space;
  int threads;
};

class PngStreamed : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngStreamed, DecodesToTheOneThreadedLibpngPixels) {
  const PngCase c = GetParam();
  const Image image = TestImage(301, 77, c.alpha);
  ImageSpec spec;
  spec.format = ImageFormat::Png;
  spec.depth = c.depth;
  spec.pngCompression = c.compression;
  spec.colourSpace = c.space;
  MemorySink sink;
  std::string error;
  ASSERT_TRUE(EncodeThreaded(image, spec, sink, c.threads, 5, &error)) << error;
  const std::string ours = vxtest::ScratchPath("streamed.png");
  const std::string theirs = vxtest::ScratchPath("reference.png");
  WriteAll(ours, sink.Bytes());
  ASSERT_TRUE(WriteReferencePng(image, c.depth, c.space, theirs));
  Decoded a, b;
  ASSERT_TRUE(DecodePng(ours, &a)) << "libpng reads the streamed file";
  ASSERT_TRUE(DecodePng(theirs, &b));
  EXPECT_EQ(a.width, 301);
  EXPECT_EQ(a.height, 77);
  EXPECT_EQ(a.depth, c.depth);
  EXPECT_EQ(a.channels, c.alpha ? 4 : 3);
  EXPECT_TRUE(a.rows == b.rows) << "the same pixels";
  EXPECT_EQ(a.srgb, c.space == ColourSpace::kSrgb);
  EXPECT_EQ(a.gama, c.space == ColourSpace::kSrgb);
  EXPECT_EQ(a.chrm, c.space == ColourSpace::kSrgb);
  if (a.gama) {
    EXPECT_EQ(a.gamma, 45455u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PngStreamed,
    ::testing::Values(PngCase{8, false, PngCompression::kDefault, ColourSpace::kRaw, 4},
                      PngCase{8, false, PngCompression::kFast, ColourSpace::kSrgb, 3},
                      PngCase{8, true, PngCompression::kSmall, ColourSpace::kSrgb, 2},
                      PngCase{16, false, PngCompression::kDefault, ColourSpace::kSrgb, 4},
                      PngCase{16, true, PngCompression::kFast, ColourSpace::kRaw, 1},
                      PngCase{16, true, PngCompression::kDefault, ColourSpace::kRaw, 5}));

TEST(PngStreamedFile, CarriesTheSettingsTextInAnITxtChunk) {
  const Image image = TestImage(20, 20, false);
  ImageSpec spec;
  spec.metadata = u8"{\"preset\": \"saturn\", \"note\": \"Ringe \u00fcber dem Planeten\"}";
  MemorySink sink;
  std::string error;
  ASSERT_TRUE(EncodeImage(image, spec, sink, &error)) << error;
  const std::string path = vxtest::ScratchPath("meta.png");
  WriteAll(path, sink.Bytes());
  Decoded d;
  ASSERT_TRUE(DecodePng(path, &d));
  EXPECT_EQ(d.velorixText, spec.metadata);
  spec.metadata.clear();
  MemorySink plain;
  ASSERT_TRUE(EncodeImage(image, spec, plain, &error)) << error;
  WriteAll(path, plain.Bytes());
  Decoded without;
  ASSERT_TRUE(DecodePng(path, &without));
  EXPECT_TRUE(without.velorixText.empty());
}
#endif

#ifdef VELORIX_HAVE_EXR
class ExrStreamed : public ::testing::TestWithParam<ExrCompression> {};

TEST_P(ExrStreamed, HoldsTheFloatsPremultipliedWithChromaticitiesAndSettings) {
  const Image image = TestImage(67, 83, true);
  ImageSpec spec;
  spec.format = ImageFormat::Exr;
  spec.exrCompression = GetParam();
  spec.metadata = "{\"samples\": 4}";
  MemorySink sink;
  std::string error;
  ASSERT_TRUE(EncodeThreaded(image, spec, sink, 4, 16, &error)) << error;
  const std::string path = vxtest::ScratchPath("streamed.exr");
  WriteAll(path, sink.Bytes());
  Imf::InputFile file(path.c_str());
  const Imf::StringAttribute* text =
      file.header().findTypedAttribute<Imf::StringAttribute>("velorix");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->value(), spec.metadata);
  const Imf::ChromaticitiesAttribute* chroma =
      file.header().findTypedAttribute<Imf::ChromaticitiesAttribute>("chromaticities");
  ASSERT_NE(chroma, nullptr);
  EXPECT_FLOAT_EQ(chroma->value().red.x, 0.64f);
  EXPECT_FLOAT_EQ(chroma->value().white.x, 0.3127f);
  const std::string names[4] = {"R", "G", "B", "A"};
  std::vector<float> px(67 * 83 * 4);
  Imf::FrameBuffer frame;
  for (size_t c = 0; c < 4; ++c) {
    frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(px.data() + c),
                                      4 * sizeof(float), 4 * sizeof(float) * 67));
  }
  file.setFrameBuffer(frame);
  file.readPixels(0, 82);
  int differing = 0;
  for (size_t p = 0; p < image.alpha.size(); ++p) {
    for (size_t c = 0; c < 4; ++c) {
      const double a = image.alpha[p];
      const float want = static_cast<float>(c < 3 ? image.rgb[p * 3 + c] * a : a);
      const float got = px[p * 4 + c];
      differing += std::isnan(want) ? !std::isnan(got) : std::memcmp(&got, &want, 4) != 0;
    }
  }
  EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(All, ExrStreamed,
                         ::testing::Values(ExrCompression::kNone, ExrCompression::kRle,
                                           ExrCompression::kZips, ExrCompression::kZip,
                                           ExrCompression::kPiz));
#endif

// The same encoder writes the same bytes into memory and into a file, and
// the same bytes for any thread count.
TEST(Sinks, MemoryAndDescriptorGetTheSameBytes) {
  std::vector<ImageFormat> formats = {ImageFormat::Pfm};
  if (vxcli::PngSupported()) formats.push_back(ImageFormat::Png);
  if (vxcli::ExrSupported()) formats.push_back(ImageFormat::Exr);
  for (const ImageFormat format : formats) {
    SCOPED_TRACE(static_cast<int>(format));
    const Image image = TestImage(45, 61, false);
    ImageSpec spec;
    spec.format = format;
    MemorySink memory;
    std::string error;
    ASSERT_TRUE(EncodeThreaded(image, spec, memory, 3, 7, &error)) << error;
    const std::string path = vxtest::ScratchPath("sink.bin");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    FdSink file(fileno(f));
    ASSERT_TRUE(EncodeThreaded(image, spec, file, 1, 7, &error)) << error;
    std::fclose(f);
    EXPECT_TRUE(ReadAll(path) == memory.Bytes());
  }
}

// Several threads writing disjoint blocks out of order through one
// descriptor, far past the size at which the sink starts the disk on what
// it has: the file holds exactly what was written, gaps and all.
TEST(Sinks, DescriptorWritesPastTheWritebackStepLandWhole) {
  constexpr size_t kBlock = 1 << 20;
  const size_t blocks = static_cast<size_t>(3 * FdSink::kWritebackBytes / kBlock) + 5;
  std::vector<unsigned char> want(blocks * kBlock);
  for (size_t i = 0; i < want.size(); ++i) {
    want[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
  }
  const size_t skipped = 7;  // one block never written reads as zeros
  std::fill(want.begin() + skipped * kBlock, want.begin() + (skipped + 1) * kBlock, 0);
  const std::string path = vxtest::ScratchPath("writeback.bin");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  FdSink file(fileno(f));
  std::atomic<bool> ok{true};
  std::vector<std::thread> writers;
  constexpr size_t kThreads = 4;
  for (size_t t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (size_t b = blocks - 1 - t; b < blocks; b -= kThreads) {
        if (b == skipped) continue;
        std::string why;
        if (!file.WriteAt(b * kBlock, want.data() + b * kBlock, kBlock, &why)) ok = false;
        if (b < kThreads) break;
      }
    });
  }
  for (std::thread& w : writers) w.join();
  std::fclose(f);
  EXPECT_TRUE(ok.load());
  const std::vector<unsigned char> got = ReadAll(path);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

TEST(Pfm, RowsLandAtTheirOffsetsBottomRowFirst) {
  const Image image = TestImage(13, 29, false);
  ImageSpec spec;
  spec.format = ImageFormat::Pfm;
  MemorySink sink;
  std::string error;
  ASSERT_TRUE(EncodeThreaded(image, spec, sink, 4, 3, &error)) << error;
  const std::string path = vxtest::ScratchPath("rows.pfm");
  WriteAll(path, sink.Bytes());
  Image back;
  ASSERT_TRUE(vxcli::ReadPfm(path, &back, &error)) << error;
  ASSERT_EQ(back.rgb.size(), image.rgb.size());
  for (size_t i = 0; i < image.rgb.size(); ++i) {
    const float want = static_cast<float>(image.rgb[i]);
    const float got = static_cast<float>(back.rgb[i]);
    EXPECT_TRUE(std::isnan(want) ? std::isnan(got) : got == want) << i;
  }
}

// A sink that refuses after some bytes, as a full disk does.
class FullSink : public ByteSink {
 public:
  explicit FullSink(uint64_t room) : room_(room) {}
  bool WriteAt(uint64_t offset, const void*, size_t n, std::string* error) override {
    if (offset + n > room_) {
      *error = std::strerror(ENOSPC);
      return false;
    }
    return true;
  }

 private:
  uint64_t room_;
};

TEST(Sinks, AFailedWriteCarriesTheSystemsReason) {
  std::vector<ImageFormat> formats = {ImageFormat::Pfm};
  if (vxcli::PngSupported()) formats.push_back(ImageFormat::Png);
  if (vxcli::ExrSupported()) formats.push_back(ImageFormat::Exr);
  for (const ImageFormat format : formats) {
    for (const uint64_t room : {uint64_t{0}, uint64_t{40}, uint64_t{3000}}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(format)) + " room " + std::to_string(room));
      const Image image = TestImage(40, 50, false);
      ImageSpec spec;
      spec.format = format;
      FullSink sink(room);
      std::string error;
      EXPECT_FALSE(EncodeThreaded(image, spec, sink, 3, 4, &error));
      EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
    }
  }
}

TEST(Srgb, TransferAtItsLandmarks) {
  struct Case {
    double linear;
    double encoded;
  };
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0.0, 0.0},
      {0.0031308, 0.0404499},  // the end of the linear segment: about 0.04045 encoded
      {0.5, 0.7353570},
      {1.0, 1.0},
      {1.5, 1.0},       // clamped
      {-0.25, 0.0},     // clamped
      {kNan, 0.0},      // NaN as 0
      {0.001, 0.01292}  // on the linear segment
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linear);
    EXPECT_NEAR(SrgbEncode(c.linear), c.encoded, 1e-7);
  }
  // The two pieces meet at 0.0031308 without a visible step.
  EXPECT_NEAR(SrgbEncode(std::nextafter(0.0031308, 1.0)), SrgbEncode(0.0031308), 1e-7);
  // 8-bit samples: sRGB 0.5 is 188; raw keeps 128; alpha is never encoded.
  EXPECT_EQ(PngSample(0.5, 255, ColourSpace::kSrgb), 188);
  EXPECT_EQ(PngSample(0.5, 255, ColourSpace::kRaw), 128);
  EXPECT_EQ(PngSample(kNan, 65535, ColourSpace::kSrgb), 0);
  EXPECT_EQ(PngSample(2.0, 65535, ColourSpace::kSrgb), 65535);
}

// The 8-bit sRGB table gives the formula's sample everywhere: at random
// values, around every step between samples, and at the edges.
TEST(Srgb, TheEightBitTableMatchesTheFormula) {
  uint64_t state = 88172645463325252ull;
  int differing = 0;
  auto check = [&](double v) {
    differing +=
        PngSample(v, 255, ColourSpace::kSrgb) != PngSampleDirect(v, 255, ColourSpace::kSrgb);
  };
  for (int i = 0; i < 200000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    check(static_cast<double>(state >> 11) * 0x1.0p-53 * 1.2 - 0.1);
  }
  for (int k = 0; k <= 255; ++k) {
    // Around the value whose encoding is the step from k to k + 1.
    const double encoded = (k + 0.5) / 255.0;
    const double linear =
        encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
    double v = linear;
    for (int j = 0; j < 40; ++j) v = std::nextafter(v, 0.0);
    for (int j = 0; j < 80; ++j, v = std::nextafter(v, 2.0)) check(v);
  }
  // Around every multiple of 1/4096 (the steps of the table's index).
  for (int b = 0; b <= 4096; ++b) {
    double v = b / 4096.0;
    for (int j = 0; j < 4; ++j) v = std::nextafter(v, 0.0);
    for (int j = 0; j < 8; ++j, v = std::nextafter(v, 2.0)) check(v);
  }
  for (const double v :
       {0.0, -0.0, 5e-324, 1.0, std::nextafter(1.0, 0.0), 2.0,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    check(v);
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace vxout
