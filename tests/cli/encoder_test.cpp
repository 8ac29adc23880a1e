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

#include "cli/image_file.h"
#include "output/colour.h"
#include "output/half.h"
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

using vximage::ColourSpace;
using vximage::Image;
using vximage::ImageFormat;

// Smooth bands with fine noise, values a little outside [0, 1], NaN and
// infinities: what the renderer gives, in a size of several strips.
Image TestImage(int width, int height, bool alpha) {
  Image image;
  image.width = width;
  image.height = height;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  image.rgb.resize(pixels * 3);
  // A fixed seed makes the noise the same on every call, so an image built twice with the same
  // arguments holds the same values. The state wraps modulo 2^32.
  uint32_t state = 12345;
  for (size_t i = 0; i < image.rgb.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    // The column, with a third of a pixel added per channel. It starts again at each row, so the
    // bands stand upright and the noise is what tells one row from the next.
    const double x = static_cast<double>(i % (static_cast<size_t>(width) * 3)) / 3.0;
    // The sine term runs from -0.05 to 1.05 and the noise adds 0 to 255/4096, about 0.062. Values
    // therefore fall on both sides of [0, 1] and the clamping of integer formats gets used.
    image.rgb[i] = 0.5 + 0.55 * std::sin(x * 0.05 + static_cast<double>(i % 3)) +
                   static_cast<double>(state >> 24) / 4096.0;
  }
  // The three special values sit in different pixels and channels: red of pixel 0, green of pixel
  // 1, blue of pixel 2. The image needs at least three pixels for these indices to exist.
  image.rgb[0] = std::numeric_limits<double>::quiet_NaN();
  image.rgb[4] = std::numeric_limits<double>::infinity();
  image.rgb[8] = -std::numeric_limits<double>::infinity();
  if (alpha) {
    image.alpha.resize(pixels);
    // Alpha climbs from 0 to 1 in 97 steps, both ends included, and then starts again. 97 is
    // prime, so for the widths used here the pattern shifts from row to row.
    for (size_t i = 0; i < pixels; ++i) image.alpha[i] = static_cast<double>(i % 97) / 96.0;
  }
  return image;
}

// Encodes image with `threads` threads that take strips of `rows` rows from
// a shared counter, as the renderer hands them out. With convert, each
// strip is handed over as the encoder's own samples, converted in runs of
// uneven length as the renderer converts the pixels it shades.
bool EncodeThreaded(const Image& image, ImageSpec spec, ByteSink& sink, int threads, int rows,
                    std::string* error, bool convert = false) {
  // spec is a copy, so the size, alpha and thread count set here do not reach the caller. A caller
  // that needs them in its own spec has to set them itself.
  spec.width = image.width;
  spec.height = image.height;
  spec.alpha = image.HasAlpha();
  spec.threads = threads;
  std::unique_ptr<Encoder> encoder = MakeEncoder(spec, sink, error);
  // Begin comes before any strip is submitted. A failure in either step leaves its reason in
  // error, and no worker has been started yet.
  if (!encoder || !encoder->Begin(error)) return false;
  StripWriter writer(*encoder, image.height, 3, nullptr);
  std::atomic<int> next{0};
  // Rounded up, so a remainder gets a strip of its own: 77 rows in strips of 5 make 16 strips.
  const int strips = (image.height + rows - 1) / rows;
  auto work = [&](int worker) {
    for (;;) {
      // The atomic counter hands out each index once. Workers can finish in another order than
      // they started, which is why Submit is told the strip's index.
      const int s = next.fetch_add(1);
      if (s >= strips) return;
      Rows r;
      r.firstRow = s * rows;
      // The last strip may be short: of 77 rows in strips of 5, strip 15 starts at row 75 and has
      // 2 rows.
      r.count = std::min(rows, image.height - r.firstRow);
      // Counted in pixels, so the rgb offset takes it three times and the alpha offset once.
      const size_t first = static_cast<size_t>(r.firstRow) * static_cast<size_t>(image.width);
      r.rgb = image.rgb.data() + first * 3;
      r.alpha = image.HasAlpha() ? image.alpha.data() + first : nullptr;
      std::vector<unsigned char> samples;
      if (convert) {
        const size_t pixels = static_cast<size_t>(r.count) * static_cast<size_t>(image.width);
        const size_t bytes = encoder->PixelBytes();
        // Filled with a value other than zero, so that a byte ConvertPixels leaves unwritten is
        // likely to show up when the files are compared.
        samples.assign(pixels * bytes, 0xa5);
        // The lengths repeat after 566 pixels and ignore row ends. A strip of 5 rows of 301 pixels
        // has 1505: two full rounds reach 1132, then 1, 7 and 256 reach 1396, and the run of 300
        // is cut to the 109 left.
        const size_t runs[] = {1, 7, 256, 300, 2};
        for (size_t at = 0, k = 0; at < pixels; ++k) {
          const size_t n = std::min(runs[k % 5], pixels - at);
          encoder->ConvertPixels(r.rgb + 3 * at, r.alpha ? r.alpha + at : nullptr, n,
                                 samples.data() + at * bytes);
          at += n;
        }
        // samples belongs to this pass of the loop, so the pointer holds until Submit returns.
        // With rgb and alpha null, the doubles can't be reached through r, and the file has to
        // come from the converted samples.
        r.samples = samples.data();
        r.rgb = nullptr;
        r.alpha = nullptr;
      }
      // A false result ends this worker alone. The others take strips until they are refused too
      // or the counter runs out, and the outcome is read from the writer after the join.
      if (!writer.Submit(s, r, worker)) return;
    }
  };
  std::vector<std::thread> pool;
  // The calling thread works as worker 0, so one thread fewer is started. The worker numbers run
  // from 0 to threads - 1, and with one thread no other is created.
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (std::thread& t : pool) t.join();
  // Read after the join, when no worker can change it any more. Finish is reached only if no strip
  // failed.
  if (writer.Failed()) {
    *error = writer.Error();
    return false;
  }
  return encoder->Finish(error);
}

// Binary mode keeps every byte as it is. A file that can't be opened gives an empty vector.
std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and
  // callers can open the file straight after.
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
  // With no error handlers given, libpng reports an error by jumping back to the setjmp point
  // below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const int channels = image.HasAlpha() ? 4 : 3;
  // Made before setjmp, so the error return below still destroys it in the usual way.
  std::vector<unsigned char> row(static_cast<size_t>(image.width) * static_cast<size_t>(channels) *
                                 static_cast<size_t>(depth / 8));
  // setjmp returns zero the first time. A libpng error in any later call comes back here with a
  // nonzero value, and both libpng structures and the file are released.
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
        // Colour goes through the transfer for the chosen space, while alpha is just scaled and
        // rounded. These are the helpers that turn one double into one sample, so compression and
        // threading are what this reference leaves out.
        const uint16_t q = c < 3 ? PngSample(image.rgb[p * 3 + static_cast<size_t>(c)], max, space)
                                 : vximage::Quantize(image.alpha[p], max);
        if (depth == 16) {
          // PNG stores 16-bit samples with the high byte first: 0x1234 is written as 0x12, 0x34.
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
  // fclose flushes what stdio still holds, so a write that fails this late is reported too.
  return std::fclose(f) == 0;
}

// One combination of PNG settings. threads is the number of workers that encode the streamed file;
// the reference is written by one thread whatever it says.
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
  // 77 rows are no multiple of the 5-row strips used below, so the last strip has just 2 rows.
  const Image image = TestImage(301, 77, c.alpha);
  ImageSpec spec;
  spec.format = ImageFormat::kPng;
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
  // Pixels are compared and not file bytes, because filters and compression may differ between two
  // valid files. The plain == inside EXPECT_TRUE keeps a failure from printing whole images.
  EXPECT_TRUE(a.rows == b.rows) << "the same pixels";
  // An sRGB file carries the sRGB, gAMA and cHRM chunks together, and a raw file carries none of
  // the three.
  EXPECT_EQ(a.srgb, c.space == ColourSpace::kSrgb);
  EXPECT_EQ(a.gama, c.space == ColourSpace::kSrgb);
  EXPECT_EQ(a.chrm, c.space == ColourSpace::kSrgb);
  if (a.gama) {
    // gAMA holds the gamma times 100000, so 1/2.2 is stored as 45455.
    EXPECT_EQ(a.gamma, 45455u);
  }
}

// A selection, not the full product: each compression, both depths, both colour spaces, with and
// without alpha, and from 1 to 5 threads.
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
  // The u with an umlaut takes two bytes in UTF-8, the encoding of iTXt text, so a loss or a
  // second conversion on the way would change the string read back.
  spec.metadata = u8"{\"preset\": \"saturn\", \"note\": \"Ringe \u00fcber dem Planeten\"}";
  MemorySink sink;
  std::string error;
  ASSERT_TRUE(EncodeImage(image, spec, sink, &error)) << error;
  const std::string path = vxtest::ScratchPath("meta.png");
  WriteAll(path, sink.Bytes());
  Decoded d;
  ASSERT_TRUE(DecodePng(path, &d));
  EXPECT_EQ(d.velorixText, spec.metadata);
  EXPECT_TRUE(d.velorixCompressed) << "the settings go in iTXt's compressed form";
  // The same spec without metadata: the reader must then find no settings text, which also shows
  // that the text found above came from the metadata.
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
  // 83 rows in strips of 16 make six strips, the last of 3 rows, so block-based compressions also
  // meet a short block at the end.
  const Image image = TestImage(67, 83, true);
  ImageSpec spec;
  spec.format = ImageFormat::kExr;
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
  // ASSERT stops the test here, as the next line would otherwise read through a null pointer. The
  // attribute is null if it is absent or has another type.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->value(), spec.metadata);
  const Imf::ChromaticitiesAttribute* chroma =
      file.header().findTypedAttribute<Imf::ChromaticitiesAttribute>("chromaticities");
  ASSERT_NE(chroma, nullptr);
  // The red x of the Rec. 709 primaries, which sRGB shares; the next check is the x of the D65
  // white point.
  EXPECT_FLOAT_EQ(chroma->value().red.x, 0.64f);
  EXPECT_FLOAT_EQ(chroma->value().white.x, 0.3127f);
  const std::string names[4] = {"R", "G", "B", "A"};
  std::vector<float> px(67 * 83 * 4);
  Imf::FrameBuffer frame;
  for (size_t c = 0; c < 4; ++c) {
    // OpenEXR finds a sample at base + x * xStride + y * yStride. Channel c starts c floats into
    // the buffer, pixels lie 4 floats apart and rows 67 pixels apart, so the buffer ends up as
    // interleaved RGBA.
    frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(px.data() + c),
                                      4 * sizeof(float), 4 * sizeof(float) * 67));
  }
  file.setFrameBuffer(frame);
  // Both scan lines are included, so 0 to 82 reads all 83 rows.
  file.readPixels(0, 82);
  int differing = 0;
  for (size_t p = 0; p < image.alpha.size(); ++p) {
    for (size_t c = 0; c < 4; ++c) {
      const double a = image.alpha[p];
      // Multiplied as doubles and rounded to float once. Rounding the colour and alpha first could
      // change the last bit, and the comparison below is exact.
      const float want = static_cast<float>(c < 3 ? image.rgb[p * 3 + c] * a : a);
      const float got = px[p * 4 + c];
      // Comparing bytes also tells -0 from 0. A NaN may carry different bits after conversion, so
      // for it being NaN is enough. Infinities survive premultiplication, because pixels 1 and 2
      // have alphas of 1/96 and 2/96, not 0.
      differing += std::isnan(want) ? !std::isnan(got) : std::memcmp(&got, &want, 4) != 0;
    }
  }
  EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(All, ExrStreamed,
                         ::testing::Values(ExrCompression::kNone, ExrCompression::kRle,
                                           ExrCompression::kZips, ExrCompression::kZip,
                                           ExrCompression::kPiz));

// The pixel type and compression to ask for, and the channel type the file's header must then
// declare.
struct ExrChannelCase {
  ExrPixels pixels;
  ExrCompression compression;
  Imf::PixelType type;
};

class ExrChannels : public ::testing::TestWithParam<ExrChannelCase> {};

// Each channel of the type asked for, each sample the premultiplied value
// rounded to that type.
TEST_P(ExrChannels, HoldTheTypeAskedForAndItsRoundedSamples) {
  const ExrChannelCase c = GetParam();
  const Image image = TestImage(53, 41, true);
  ImageSpec spec;
  spec.format = ImageFormat::kExr;
  spec.exrCompression = c.compression;
  spec.exrPixels = c.pixels;
  MemorySink sink;
  std::string error;
  ASSERT_TRUE(EncodeThreaded(image, spec, sink, 3, 8, &error)) << error;
  const std::string path = vxtest::ScratchPath("channels.exr");
  WriteAll(path, sink.Bytes());
  Imf::InputFile file(path.c_str());
  const std::string names[4] = {"R", "G", "B", "A"};
  for (const std::string& name : names) {
    const Imf::Channel* channel = file.header().channels().findChannel(name.c_str());
    ASSERT_NE(channel, nullptr) << name;
    // The header is checked on its own, since the read below converts to the type of the slices
    // and could hide channels stored as another type.
    EXPECT_EQ(channel->type, c.type) << name;
  }
  const size_t pixels = image.alpha.size();
  const size_t size = c.type == Imf::HALF ? 2 : 4;
  // A buffer of bytes, so that one layout serves halves of 2 bytes and floats of 4. Samples are
  // copied out with memcpy before they are used.
  std::vector<unsigned char> px(pixels * 4 * size);
  Imf::FrameBuffer frame;
  for (size_t ch = 0; ch < 4; ++ch) {
    frame.insert(names[ch], Imf::Slice(c.type, reinterpret_cast<char*>(px.data() + ch * size),
                                       4 * size, 4 * size * 53));
  }
  file.setFrameBuffer(frame);
  file.readPixels(0, 40);
  int differing = 0;
  for (size_t p = 0; p < pixels; ++p) {
    for (size_t ch = 0; ch < 4; ++ch) {
      const double a = image.alpha[p];
      const double want = ch < 3 ? image.rgb[p * 3 + ch] * a : a;
      const unsigned char* got = px.data() + (p * 4 + ch) * size;
      if (c.type == Imf::HALF) {
        uint16_t bits = 0;
        std::memcpy(&bits, got, 2);
        // A half with all exponent bits set is an infinity if its fraction is zero and a NaN
        // otherwise: 0x7c00 is infinity, 0x7e00 is NaN.
        const bool nan = (bits & 0x7c00u) == 0x7c00u && (bits & 0x3ffu) != 0;
        // HalfBits gives the expected value here, and has its own check against a search through
        // the halves in the HalfBits test below.
        differing += std::isnan(want) ? !nan : bits != HalfBits(want);
      } else {
        float value = 0.0f;
        std::memcpy(&value, got, 4);
        const float f = static_cast<float>(want);
        differing += std::isnan(want) ? !std::isnan(value) : std::memcmp(&value, &f, 4) != 0;
      }
    }
  }
  EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExrChannels,
    ::testing::Values(ExrChannelCase{ExrPixels::kHalf, ExrCompression::kNone, Imf::HALF},
                      ExrChannelCase{ExrPixels::kHalf, ExrCompression::kZip, Imf::HALF},
                      ExrChannelCase{ExrPixels::kHalf, ExrCompression::kPiz, Imf::HALF},
                      ExrChannelCase{ExrPixels::kFloat, ExrCompression::kZip, Imf::FLOAT},
                      ExrChannelCase{ExrPixels::kFloat, ExrCompression::kPiz, Imf::FLOAT}));

// An image and a thread count to ask for, with the number of file threads that should come back.
struct FileThreadsCase {
  int32_t width;
  bool alpha;
  ExrCompression compression;
  ExrPixels pixels;
  int32_t threads;
  int32_t want;  // worked out from the budget by hand
};

class ExrLineBuffers : public ::testing::TestWithParam<FileThreadsCase> {};

// The file gets the pool's threads until their line buffers (two a thread,
// each a block of rows twice) would pass the budget, and never none.
TEST_P(ExrLineBuffers, FileThreadsKeepTheBuffersInTheirBudget) {
  const FileThreadsCase c = GetParam();
  ImageSpec spec;
  spec.format = ImageFormat::kExr;
  spec.width = c.width;
  spec.height = 64;
  spec.alpha = c.alpha;
  spec.exrCompression = c.compression;
  spec.exrPixels = c.pixels;
  spec.threads = c.threads;
  EXPECT_EQ(ExrFileThreads(spec), c.want);
  // Rows in one compressed block: 32 for PIZ, 16 for ZIP, and 1 for the uncompressed case of the
  // table.
  const uint64_t lines = c.compression == ExrCompression::kPiz   ? 32
                         : c.compression == ExrCompression::kZip ? 16
                                                                 : 1;
  const uint64_t row =
      static_cast<uint64_t>(c.width) * (c.alpha ? 4 : 3) * (c.pixels == ExrPixels::kHalf ? 2 : 4);
  // Two buffers a thread, each two blocks of rows. For 16384 RGB floats with PIZ a row is 196608
  // bytes, a block 6 MiB, a buffer 12 MiB and a thread 24 MiB, so 10 threads come to 240 MiB.
  EXPECT_EQ(ExrLineBufferBytes(spec), 2 * static_cast<uint64_t>(c.want) * 2 * lines * row);
  // The budget is not checked for a single thread: the count does not go below one, so one
  // thread's buffers may be larger than the budget.
  if (c.want > 1) {
    EXPECT_LE(ExrLineBufferBytes(spec), kExrLineBufferBudget);
  }
}

// Some cases are limited by the budget and others by the threads asked for: 16384 pixels with PIZ
// gives 10 of 15, but 6 of 6. A request for 0 threads gives 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ExrLineBuffers,
    ::testing::Values(
        // 4096 RGB floats, ZIP: 3 MiB a buffer, far inside the budget.
        FileThreadsCase{4096, false, ExrCompression::kZip, ExrPixels::kFloat, 15, 15},
        FileThreadsCase{4096, false, ExrCompression::kZip, ExrPixels::kFloat, 0, 1},
        // 16384 RGB floats, PIZ: 12 MiB a buffer, 10 threads' worth.
        FileThreadsCase{16384, false, ExrCompression::kPiz, ExrPixels::kFloat, 15, 10},
        FileThreadsCase{16384, false, ExrCompression::kPiz, ExrPixels::kFloat, 6, 6},
        // 65536 RGB floats, ZIP: 24 MiB a buffer, 5 threads' worth.
        FileThreadsCase{65536, false, ExrCompression::kZip, ExrPixels::kFloat, 15, 5},
        // 65536 RGBA halves, PIZ: 32 MiB a buffer, 4 threads' worth.
        FileThreadsCase{65536, true, ExrCompression::kPiz, ExrPixels::kHalf, 15, 4},
        // 65536 RGBA floats, PIZ: 64 MiB a buffer, 2 threads' worth.
        FileThreadsCase{65536, true, ExrCompression::kPiz, ExrPixels::kFloat, 15, 2},
        // No compression: one row a block.
        FileThreadsCase{65536, true, ExrCompression::kNone, ExrPixels::kFloat, 15, 15}));

// OpenEXR's pieces wait to be written as the strip's samples, which the
// render's window holds to a budget; PNG's and PFM's are small or written
// at once.
TEST(ExrLineBuffers, OnlyOpenExrPiecesCountTheirRawBytes) {
  // want is the raw size of the piece: rows times pixels times channels times bytes a sample. For
  // RGBA halves that is 16 * 1000 * 4 * 2 = 128000 bytes.
  struct Case {
    ImageFormat format;
    bool alpha;
    ExrPixels pixels;
    uint64_t want;  // for 16 rows of 1000 pixels
  };
  const Case cases[] = {
      {ImageFormat::kExr, false, ExrPixels::kFloat, 16 * 1000 * 3 * 4},
      {ImageFormat::kExr, true, ExrPixels::kFloat, 16 * 1000 * 4 * 4},
      {ImageFormat::kExr, true, ExrPixels::kHalf, 16 * 1000 * 4 * 2},
      {ImageFormat::kPng, false, ExrPixels::kFloat, 0},
      {ImageFormat::kPfm, false, ExrPixels::kFloat, 0},
  };
  for (const Case& c : cases) {
    // In a build without PNG support this case is left out and the rest still run.
    if (c.format == ImageFormat::kPng && !vximage::PngSupported()) continue;
    ImageSpec spec;
    spec.format = c.format;
    spec.width = 1000;
    spec.height = 50;
    spec.alpha = c.alpha;
    spec.exrPixels = c.pixels;
    MemorySink sink;
    std::string error;
    const std::unique_ptr<Encoder> encoder = MakeEncoder(spec, sink, &error);
    ASSERT_NE(encoder, nullptr) << error;
    // Asked without a call to Begin, so the answer has to follow from the spec alone.
    EXPECT_EQ(encoder->PieceBytes(16), c.want);
  }
}

// A file with fewer threads than the pool holds every sample all the same.
TEST(ExrLineBuffers, WideImageWithFewerFileThreadsReadsBack) {
  // 17 rows make one full ZIP block of 16 rows and a block of a single row. The strips of 4 rows
  // used below are smaller than a block, so several of them go into the first one.
  const Image image = TestImage(65536, 17, true);
  ImageSpec spec;
  spec.format = ImageFormat::kExr;
  spec.exrCompression = ExrCompression::kZip;
  // Set by hand because ExrFileThreads is asked before EncodeThreaded fills in its own copy of the
  // spec.
  spec.width = image.width;
  spec.alpha = true;
  spec.threads = 6;
  // A row of 65536 RGBA floats is 1 MiB, so a ZIP block is 16 MiB, a buffer 32 MiB and a thread's
  // two buffers 64 MiB. Four threads need 256 MiB; a fifth would make it 320.
  ASSERT_EQ(ExrFileThreads(spec), 4) << "fewer file threads than the pool's 6";
  MemorySink sink;
  std::string error;
  ASSERT_TRUE(EncodeThreaded(image, spec, sink, 6, 4, &error)) << error;
  const std::string path = vxtest::ScratchPath("wide.exr");
  WriteAll(path, sink.Bytes());
  Imf::InputFile file(path.c_str());
  const std::string names[4] = {"R", "G", "B", "A"};
  std::vector<float> px(image.alpha.size() * 4);
  Imf::FrameBuffer frame;
  for (size_t c = 0; c < 4; ++c) {
    frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(px.data() + c),
                                      4 * sizeof(float), 4 * sizeof(float) * 65536));
  }
  file.setFrameBuffer(frame);
  file.readPixels(0, 16);
  size_t differing = 0;
  for (size_t p = 0; p < image.alpha.size(); ++p) {
    for (size_t c = 0; c < 4; ++c) {
      const double a = image.alpha[p];
      const float want = static_cast<float>(c < 3 ? image.rgb[p * 3 + c] * a : a);
      const float got = px[p * 4 + c];
      differing += std::isnan(want) ? !std::isnan(got) : std::memcmp(&got, &want, 4) != 0;
    }
  }
  EXPECT_EQ(differing, 0u);
}

// The value of a non-negative half's bits, exactly.
double HalfValue(uint32_t bits) {
  // The sign bit has to be clear, or it would be taken as part of the exponent e.
  const uint32_t e = bits >> 10, f = bits & 0x3ffu;
  // With e zero the half is subnormal and f counts steps of 2^-24. Otherwise the hidden bit adds
  // 1024: 0x3c00 has e = 15 and f = 0, which gives 1024 * 2^-10 = 1. The pattern 0x7c00 gives
  // 65536, one step past the largest half.
  return e == 0 ? std::ldexp(static_cast<double>(f), -24)
                : std::ldexp(static_cast<double>(f + 1024), static_cast<int>(e) - 25);
}

// The half nearest a double, found without OpenEXR: the halves either side
// of it, and the nearer one (ties to the even bit pattern).
uint16_t NearestHalf(double v) {
  // signbit also sees the sign of -0.0, which a comparison with zero would miss. The search then
  // works on the magnitude.
  const uint16_t sign = std::signbit(v) ? 0x8000 : 0;
  const double m = std::fabs(v);
  // The largest half is 65504 and the next step would be 65536. Their midpoint, 65520, is a tie
  // that goes to the even pattern, 0x7c00, which is infinity.
  if (m >= 65520.0) return sign | 0x7c00;  // past the largest half's rounding
  uint32_t lo = 0, hi = 0x7bff;            // the largest half at or below m
  // The values of non-negative halves grow with their bit patterns, so a binary search works.
  // HalfValue(lo) <= m holds throughout, and mid is rounded up so that lo = mid makes progress
  // when the two are neighbours.
  while (lo < hi) {
    const uint32_t mid = (lo + hi + 1) / 2;
    if (HalfValue(mid) <= m) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  uint32_t best = lo;
  if (HalfValue(lo) != m) {
    const double below = m - HalfValue(lo), above = HalfValue(lo + 1) - m;
    // An odd lo loses a tie to its even neighbour. 2047.5 lies halfway between 2047 (0x67ff) and
    // 2048 (0x6800) and goes up to 2048.
    best = above < below || (above == below && (lo & 1u)) ? lo + 1 : lo;
  }
  return static_cast<uint16_t>(best | sign);
}

TEST(HalfBits, IsTheNearestHalfEvenJustPastAMidpoint) {
  // Places where rounding changes: 65519.99 is just short of infinity, 2.9e-8 and 3.0e-8 lie
  // either side of half the smallest half, 5.96e-8 is close to that smallest half, and 6.1e-5 and
  // 6.103e-5 are just under the smallest normal one.
  std::vector<double> values = {0.0,    -0.0,     1.0,     -1.0,    0.5,    65504.0, 65519.99,
                                6.0e-8, -6.0e-8,  5.96e-8, 2.9e-8,  3.0e-8, 1e-300,  -1e-300,
                                6.1e-5, 6.103e-5, 0.1,     1.0 / 3, 2047.5, 2048.5,  4097.0};
  // Midpoints between neighbouring halves, and doubles just either side:
  // one step of a float away would round to the midpoint first.
  for (uint32_t bits = 0; bits < 0x7bff; bits += 7) {
    const double mid = (HalfValue(bits) + HalfValue(bits + 1)) / 2;
    // A relative offset of 2^-40 is lost in a float's 24-bit significand but not in a double's 53,
    // and nextafter moves by a single step of the double.
    for (const double v : {mid, mid * (1 + 0x1.0p-40), mid * (1 - 0x1.0p-40),
                           std::nextafter(mid, 0.0), std::nextafter(mid, 1e9), HalfValue(bits)}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  int differing = 0;
  for (const double v : values) {
    const uint16_t got = HalfBits(v), want = NearestHalf(v);
    if (got != want) {
      ++differing;
      // The first four mismatches are printed in full; the rest are just counted.
      if (differing < 5) ADD_FAILURE() << std::hexfloat << v << ": " << got << " against " << want;
    }
  }
  EXPECT_EQ(differing, 0);
  // Infinities and NaN are checked by their bits. For NaN NearestHalf could give no answer, since
  // its comparisons with NaN are all false.
  EXPECT_EQ(HalfBits(std::numeric_limits<double>::infinity()), 0x7c00);
  EXPECT_EQ(HalfBits(-std::numeric_limits<double>::infinity()), 0xfc00);
  EXPECT_EQ(HalfBits(1e300), 0x7c00);
  const uint16_t nan = HalfBits(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(nan & 0x7c00, 0x7c00);
  EXPECT_NE(nan & 0x3ff, 0);
}
#endif

// The same encoder writes the same bytes into memory and into a file, and
// the same bytes for any thread count.
TEST(Sinks, MemoryAndDescriptorGetTheSameBytes) {
  // PFM needs no library, so at least one format is tested in any build.
  std::vector<ImageFormat> formats = {ImageFormat::kPfm};
  if (vximage::PngSupported()) formats.push_back(ImageFormat::kPng);
  if (vximage::ExrSupported()) formats.push_back(ImageFormat::kExr);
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
    // The FILE just supplies an open descriptor. No data goes through its own buffer, so there is
    // nothing there to mix with the sink's writes, and it has to stay open until the encoding is
    // done.
    FdSink file(fileno(f));
    // One thread here against three above, with strips of 7 rows in both: 61 rows make nine
    // strips, the last of 5 rows.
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
  // Three times the writeback step and 5 MiB more, so the step is passed several times while the
  // writers are still running.
  const size_t blocks = static_cast<size_t>(3 * FdSink::kWritebackBytes / kBlock) + 5;
  std::vector<unsigned char> want(blocks * kBlock);
  for (size_t i = 0; i < want.size(); ++i) {
    // The value depends on the position. One block further on, bit 20 of the product flips, and
    // with it the top bit of the byte, so a block that lands one place off does not match.
    want[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
  }
  const size_t skipped = 7;  // one block never written reads as zeros
  // The gap counts as zeros in the expected bytes. Blocks after it are written, so the file still
  // has its full length.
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
      // Each thread takes every fourth block from the end down, and the four together cover each
      // block once. b is unsigned: the break below stops before it would pass zero, and if it did
      // wrap, b < blocks would end the loop.
      for (size_t b = blocks - 1 - t; b < blocks; b -= kThreads) {
        if (b == skipped) continue;
        std::string why;
        // Blocks don't overlap, so the writers need no lock among themselves. ok is atomic because
        // any of them may clear it.
        if (!file.WriteAt(b * kBlock, want.data() + b * kBlock, kBlock, &why)) ok = false;
        if (b < kThreads) break;
      }
    });
  }
  for (std::thread& w : writers) w.join();
  std::fclose(f);
  EXPECT_TRUE(ok.load());
  const std::vector<unsigned char> got = ReadAll(path);
  // Checked first, so a short or overlong file is reported by its length.
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

TEST(Pfm, RowsLandAtTheirOffsetsBottomRowFirst) {
  // 29 rows in strips of 3 make ten strips, the last of 2 rows. With the bottom row first in the
  // file, the first strip's rows belong at its very end, so a strip's place depends on the image
  // height.
  const Image image = TestImage(13, 29, false);
  ImageSpec spec;
  spec.format = ImageFormat::kPfm;
  MemorySink sink;
  std::string error;
  ASSERT_TRUE(EncodeThreaded(image, spec, sink, 4, 3, &error)) << error;
  const std::string path = vxtest::ScratchPath("rows.pfm");
  WriteAll(path, sink.Bytes());
  Image back;
  ASSERT_TRUE(vxcli::ReadPfm(path, &back, &error)) << error;
  ASSERT_EQ(back.rgb.size(), image.rgb.size());
  // Compared index by index, so ReadPfm has to give the rows back in the image's own order, top
  // row first.
  for (size_t i = 0; i < image.rgb.size(); ++i) {
    // PFM stores 32-bit floats, so the original is rounded to float before it is compared.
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
    // Judged by where a write would end, not by how much has come before, so the result is the
    // same in whatever order threads write. With room for 40 bytes, 20 bytes at offset 20 fit and
    // 21 do not.
    if (offset + n > room_) {
      *error = std::strerror(ENOSPC);
      return false;
    }
    return true;
  }

 private:
  // Set once and then just read, so several threads can call WriteAt at the same time.
  uint64_t room_;
};

TEST(Sinks, AFailedWriteCarriesTheSystemsReason) {
  std::vector<ImageFormat> formats = {ImageFormat::kPfm};
  if (vximage::PngSupported()) formats.push_back(ImageFormat::kPng);
  if (vximage::ExrSupported()) formats.push_back(ImageFormat::kExr);
  for (const ImageFormat format : formats) {
    // No room refuses the first byte written. The larger sizes can let early writes through, so
    // the refusal comes later and its reason has to get out from there.
    for (const uint64_t room : {uint64_t{0}, uint64_t{40}, uint64_t{3000}}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(format)) + " room " + std::to_string(room));
      const Image image = TestImage(40, 50, false);
      ImageSpec spec;
      spec.format = format;
      FullSink sink(room);
      std::string error;
      EXPECT_FALSE(EncodeThreaded(image, spec, sink, 3, 4, &error));
      // Searched for and not compared whole, so the message may hold other words around the
      // system's reason.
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
    // The tolerance fits the expected values, which are given to about seven decimals. On the
    // linear segment the result is 12.92 times the input, so 0.001 gives 0.01292.
    EXPECT_NEAR(SrgbEncode(c.linear), c.encoded, 1e-7);
  }
  // The two pieces meet at 0.0031308 without a visible step.
  EXPECT_NEAR(SrgbEncode(std::nextafter(0.0031308, 1.0)), SrgbEncode(0.0031308), 1e-7);
  // 8-bit samples: sRGB 0.5 is 188; raw keeps 128; alpha is never encoded.
  EXPECT_EQ(PngSample(0.5, 255, ColourSpace::kSrgb), 188);
  // 0.5 * 255 is 127.5, which rounds up to 128. With the sRGB transfer it is 0.735357 * 255, about
  // 187.5, just over the half step and so 188.
  EXPECT_EQ(PngSample(0.5, 255, ColourSpace::kRaw), 128);
  EXPECT_EQ(PngSample(kNan, 65535, ColourSpace::kSrgb), 0);
  EXPECT_EQ(PngSample(2.0, 65535, ColourSpace::kSrgb), 65535);
}

// Values where an 8-bit sRGB sample can go wrong: random ones over
// [-0.1, 1.1), those around every step between samples and around every
// multiple of 1/4096 (the steps of the table's index), and the edges.
std::vector<double> SrgbProbeValues() {
  std::vector<double> values;
  // The seed is fixed, so each run tests the same values. It must not be zero, since shifts and
  // exclusive ors would then give zero for ever.
  uint64_t state = 88172645463325252ull;
  for (int i = 0; i < 200000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The shift leaves 53 bits, as many as a double holds exactly. Scaling by 2^-53 gives [0, 1),
    // which is then stretched and moved to [-0.1, 1.1).
    values.push_back(static_cast<double>(state >> 11) * 0x1.0p-53 * 1.2 - 0.1);
  }
  for (int k = 0; k <= 255; ++k) {
    // Around the value whose encoding is the step from k to k + 1.
    const double encoded = (k + 0.5) / 255.0;
    // The inverse of the sRGB transfer. Steps up to k = 9 (9.5 / 255 is about 0.0373) lie on the
    // linear segment, and from k = 10 (about 0.0412) on the power curve. k = 255 gives a value
    // just above 1, where samples are clamped.
    const double linear =
        encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
    double v = linear;
    // pow need not be exact, so the true step can be a few doubles away from the computed one.
    // Going back 40 and then forward 80 puts the computed value in the middle of the range tested.
    for (int j = 0; j < 40; ++j) v = std::nextafter(v, 0.0);
    for (int j = 0; j < 80; ++j, v = std::nextafter(v, 2.0)) values.push_back(v);
  }
  for (int b = 0; b <= 4096; ++b) {
    // Exact in a double, since 4096 is a power of two. The values run from four doubles below to
    // three above. For b = 0 the steps down stay at zero, and what follows are the smallest
    // subnormals.
    double v = b / 4096.0;
    for (int j = 0; j < 4; ++j) v = std::nextafter(v, 0.0);
    for (int j = 0; j < 8; ++j, v = std::nextafter(v, 2.0)) values.push_back(v);
  }
  for (const double v :
       {0.0, -0.0, 5e-324, 1.0, std::nextafter(1.0, 0.0), 2.0,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    values.push_back(v);
  }
  return values;
}

// The 8-bit sRGB table gives the formula's sample everywhere.
TEST(Srgb, TheEightBitTableMatchesTheFormula) {
  int differing = 0;
  for (const double v : SrgbProbeValues()) {
    // PngSampleDirect is the reference for the formula. Mismatches are counted and reported once,
    // because there are more than 250,000 values.
    differing +=
        PngSample(v, 255, ColourSpace::kSrgb) != PngSampleDirect(v, 255, ColourSpace::kSrgb);
  }
  EXPECT_EQ(differing, 0);
}

// The largest sample value, 255 or 65535, stands for the bit depth, together with the colour
// space.
struct RowCase {
  uint16_t maxValue;
  ColourSpace space;
};

class SampleRows : public ::testing::TestWithParam<RowCase> {};

// A row converted at once gives each value's own sample, whatever the row's
// length and where it starts (the vector loops' heads and tails).
TEST_P(SampleRows, GiveEachValuesOwnSample) {
  const RowCase c = GetParam();
  std::vector<double> values = SrgbProbeValues();
  // Values far outside the range of the samples, which have to be clamped, a NaN with its sign
  // set, and values at or near a whole or half step: 1/255 is sample 1 of 255, and 0.5/65535 is
  // half of the first 16-bit step.
  for (const double v :
       {-1e300, 1e300, -5e-324, 0.5, 1.0 / 255.0, 0.5 / 65535.0, std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::quiet_NaN()}) {
    values.push_back(v);
  }
  // Around every half step of the samples, where raw values round up.
  for (int k = 0; k < c.maxValue; ++k) {
    // For k = 127 of 255 this is 0.5, the value that rounds up to 128. The doubles just below it
    // must still give 127.
    double v = (k + 0.5) / c.maxValue;
    for (int j = 0; j < 4; ++j) v = std::nextafter(v, 0.0);
    for (int j = 0; j < 8; ++j, v = std::nextafter(v, 2.0)) values.push_back(v);
  }
  // One element more than the row needs. It keeps its marker unless the conversion writes past the
  // end.
  std::vector<uint16_t> row(values.size() + 1, 0xdead);
  PngSamples(values.data(), values.size(), c.maxValue, c.space, row.data());
  size_t differing = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    differing += row[i] != PngSample(values[i], c.maxValue, c.space);
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(row.back(), 0xdead) << "nothing written past the row";
  // Four starting points change the alignment of the input, and lengths from 0 to 9 cover an empty
  // row, rows shorter than a vector and rows with a few values left over.
  for (size_t start = 0; start < 4; ++start) {
    for (size_t n = 0; n <= 9; ++n) {
      SCOPED_TRACE(testing::Message() << "start " << start << ", length " << n);
      std::vector<uint16_t> part(n + 1, 0xdead);
      // The last 20 values are used; the furthest read is at start 3 with length 9, which stays
      // inside them.
      PngSamples(values.data() + values.size() - 20 + start, n, c.maxValue, c.space, part.data());
      for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(part[i], PngSample(values[values.size() - 20 + start + i], c.maxValue, c.space));
      }
      EXPECT_EQ(part[n], 0xdead);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SampleRows,
                         ::testing::Values(RowCase{255, ColourSpace::kSrgb},
                                           RowCase{255, ColourSpace::kRaw},
                                           RowCase{65535, ColourSpace::kSrgb},
                                           RowCase{65535, ColourSpace::kRaw}),
                         [](const ::testing::TestParamInfo<RowCase>& p) {
                           // Gives readable names such as EightBitSrgb. GoogleTest needs them to
                           // be unique within the suite, and the four pairs give four different
                           // names.
                           return std::string(p.param.maxValue == 255 ? "Eight" : "Sixteen") +
                                  "Bit" + (p.param.space == ColourSpace::kSrgb ? "Srgb" : "Raw");
                         });

// Pixels converted beforehand, in runs, as the renderer hands them over:
// the very same file as the encoder's own conversion of the doubles, for
// every format, depth, colour space and alpha.
struct ConvertCase {
  ImageFormat format;
  int depth;
  bool alpha;
  ColourSpace space;
  ExrPixels exrPixels;
  ExrCompression exrCompression;
};

class ConvertedPixels : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertedPixels, GiveTheFileOfTheEncodersOwnConversion) {
  const ConvertCase c = GetParam();
  // The table lists the formats whatever the build supports, so a missing one is skipped when the
  // test runs.
  if (c.format == ImageFormat::kPng && !vximage::PngSupported()) GTEST_SKIP() << "no PNG";
  if (c.format == ImageFormat::kExr && !vximage::ExrSupported()) GTEST_SKIP() << "no OpenEXR";
  const Image image = TestImage(301, 77, c.alpha);
  ImageSpec spec;
  spec.format = c.format;
  spec.depth = c.depth;
  spec.colourSpace = c.space;
  spec.exrPixels = c.exrPixels;
  spec.exrCompression = c.exrCompression;
  MemorySink own, converted;
  std::string error;
  ASSERT_TRUE(EncodeThreaded(image, spec, own, 3, 5, &error)) << error;
  // The same image, strips and thread count as the line above; the last argument, which turns on
  // conversion in runs, is the one difference.
  ASSERT_TRUE(EncodeThreaded(image, spec, converted, 3, 5, &error, true)) << error;
  // Two empty outputs would compare equal, so this rules them out first.
  ASSERT_FALSE(own.Bytes().empty());
  EXPECT_TRUE(own.Bytes() == converted.Bytes());
  // EncodeThreaded worked on copies, so the size and alpha are still to be set here before an
  // encoder is made directly.
  spec.width = image.width;
  spec.height = image.height;
  spec.alpha = c.alpha;
  MemorySink unused;
  // Made just to ask for its PixelBytes; it is given no rows.
  const std::unique_ptr<Encoder> encoder = MakeEncoder(spec, unused, &error);
  ASSERT_NE(encoder, nullptr) << error;
  const size_t channels = c.alpha ? 4 : 3;
  const size_t sample = c.format == ImageFormat::kPng     ? static_cast<size_t>(c.depth / 8)
                        : c.format == ImageFormat::kPfm   ? 4
                        : c.exrPixels == ExrPixels::kHalf ? 2
                                                          : 4;
  // The number of bytes ConvertPixels fills for one pixel, and the spacing EncodeThreaded uses: 8
  // for 16-bit RGBA PNG, 12 for PFM, 6 for RGB halves.
  EXPECT_EQ(encoder->PixelBytes(), channels * sample);
}

// Each format has cases without alpha, and PNG and OpenEXR have cases with it too. The sRGB
// transfer appears with PNG alone; OpenEXR and PFM are tested with raw values.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertedPixels,
    ::testing::Values(ConvertCase{ImageFormat::kPng, 8, false, ColourSpace::kSrgb,
                                  ExrPixels::kFloat, ExrCompression::kZip},
                      ConvertCase{ImageFormat::kPng, 8, true, ColourSpace::kSrgb, ExrPixels::kFloat,
                                  ExrCompression::kZip},
                      ConvertCase{ImageFormat::kPng, 8, false, ColourSpace::kRaw, ExrPixels::kFloat,
                                  ExrCompression::kZip},
                      ConvertCase{ImageFormat::kPng, 16, false, ColourSpace::kSrgb,
                                  ExrPixels::kFloat, ExrCompression::kZip},
                      ConvertCase{ImageFormat::kPng, 16, true, ColourSpace::kRaw, ExrPixels::kFloat,
                                  ExrCompression::kZip},
                      ConvertCase{ImageFormat::kExr, 32, false, ColourSpace::kRaw,
                                  ExrPixels::kFloat, ExrCompression::kPiz},
                      ConvertCase{ImageFormat::kExr, 32, true, ColourSpace::kRaw, ExrPixels::kFloat,
                                  ExrCompression::kZip},
                      ConvertCase{ImageFormat::kExr, 16, true, ColourSpace::kRaw, ExrPixels::kHalf,
                                  ExrCompression::kZip},
                      ConvertCase{ImageFormat::kExr, 16, false, ColourSpace::kRaw, ExrPixels::kHalf,
                                  ExrCompression::kNone},
                      ConvertCase{ImageFormat::kPfm, 32, false, ColourSpace::kRaw,
                                  ExrPixels::kFloat, ExrCompression::kZip}));

}  // namespace
}  // namespace vxout
