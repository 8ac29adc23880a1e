// OpenEXR: scanline blocks compressed on OpenEXR's own thread pool. Strips
// are converted to 32-bit or half floats on the threads that finished them
// (RGBA premultiplied, as OpenEXR's convention is); the writer gathers them into
// batches of several blocks a pool thread each and hands every batch to
// writePixels, through an OStream over the byte sink.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "output/encoders_internal.h"
#include "output/half.h"

#ifdef VELORIX_HAVE_EXR
#include <ImfChannelList.h>
#include <ImfChromaticities.h>
#include <ImfCompression.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>
#include <half.h>
#endif

namespace vxout {

namespace {

int BlockLines(ExrCompression c) {
  return c == ExrCompression::kZip ? 16 : c == ExrCompression::kPiz ? 32 : 1;
}

// One line buffer: a block of rows, and the compressor's output for it.
uint64_t LineBufferBytes(const ImageSpec& spec) {
  const uint64_t sample = spec.exrPixels == ExrPixels::kHalf ? 2 : 4;
  const uint64_t rowBytes = static_cast<uint64_t>(std::max(spec.width, 1)) *
                            static_cast<uint64_t>(spec.alpha ? 4 : 3) * sample;
  return 2 * static_cast<uint64_t>(BlockLines(spec.exrCompression)) * rowBytes;
}

}  // namespace

int32_t ExrFileThreads(const ImageSpec& spec) {
  const uint64_t fit = kExrLineBufferBudget / (2 * LineBufferBytes(spec));
  return static_cast<int32_t>(std::max<uint64_t>(
      1, std::min<uint64_t>(fit, static_cast<uint64_t>(std::max(1, spec.threads)))));
}

uint64_t ExrLineBufferBytes(const ImageSpec& spec) {
  return 2 * static_cast<uint64_t>(ExrFileThreads(spec)) * LineBufferBytes(spec);
}

#ifdef VELORIX_HAVE_EXR
uint16_t HalfBits(double value) {
  // Rounded to float by round-to-odd first, so that OpenEXR's rounding of
  // that float to half is the double's own nearest half: a double just
  // past a midpoint between halves must not become the midpoint itself.
  float f = static_cast<float>(value);
  if (std::isfinite(f) && static_cast<double>(f) != value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    if ((bits & 1u) == 0) {
      f = std::nextafter(f, value > static_cast<double>(f) ? HUGE_VALF : -HUGE_VALF);
    }
  }
  return half(f).bits();
}

namespace {

// OpenEXR's output stream over a ByteSink. The first failure is kept, since
// OpenEXR's destructor (which writes the offset table) swallows exceptions.
class SinkStream : public Imf::OStream {
 public:
  explicit SinkStream(ByteSink& sink) : Imf::OStream("velorix output"), sink_(sink) {}
  void write(const char c[], int n) override {
    if (n <= 0) return;
    std::string why;
    if (!sink_.WriteAt(position_, c, static_cast<size_t>(n), &why)) {
      if (error_.empty()) error_ = why;
      throw std::runtime_error(why);
    }
    position_ += static_cast<uint64_t>(n);
  }
  uint64_t tellp() override { return position_; }
  void seekp(uint64_t pos) override { position_ = pos; }
  const std::string& Error() const { return error_; }

 private:
  ByteSink& sink_;
  uint64_t position_ = 0;
  std::string error_;
};

Imf::Compression ToImf(ExrCompression c) {
  switch (c) {
    case ExrCompression::kNone:
      return Imf::NO_COMPRESSION;
    case ExrCompression::kRle:
      return Imf::RLE_COMPRESSION;
    case ExrCompression::kZips:
      return Imf::ZIPS_COMPRESSION;
    case ExrCompression::kZip:
      return Imf::ZIP_COMPRESSION;
    case ExrCompression::kPiz:
      return Imf::PIZ_COMPRESSION;
  }
  return Imf::ZIP_COMPRESSION;
}

constexpr uint64_t kBatchBudget = uint64_t{64} << 20;

class ExrEncoder : public Encoder {
 public:
  ExrEncoder(const ImageSpec& spec, ByteSink& sink)
      : spec_(spec),
        stream_(sink),
        channels_(spec.alpha ? 4 : 3),
        sampleBytes_(spec.exrPixels == ExrPixels::kHalf ? 2 : 4) {
    const uint64_t rowBytes = static_cast<uint64_t>(spec.width) * static_cast<uint64_t>(channels_) *
                              static_cast<uint64_t>(sampleBytes_);
    const int block = BlockLines(spec.exrCompression);
    const int threads = std::max(1, spec.threads);
    uint64_t rows = static_cast<uint64_t>(block) * static_cast<uint64_t>(threads) * 2;
    rows =
        std::max<uint64_t>(std::min(rows, kBatchBudget / rowBytes), static_cast<uint64_t>(block));
    batchRows_ = static_cast<int32_t>(std::min<uint64_t>(rows, static_cast<uint64_t>(spec.height)));
    rowBytes_ = rowBytes;
  }

  bool Begin(std::string* error) override {
    try {
      Imf::Header header(spec_.width, spec_.height);
      header.compression() = ToImf(spec_.exrCompression);
      // Linear values with Rec. 709 primaries and a D65 white point.
      Imf::addChromaticities(header, Imf::Chromaticities());
      if (!spec_.metadata.empty()) {
        header.insert("velorix", Imf::StringAttribute(spec_.metadata));
      }
      const char* names[4] = {"R", "G", "B", "A"};
      for (int c = 0; c < channels_; ++c) {
        header.channels().insert(names[c], Imf::Channel(PixelType()));
      }
      const int threads = std::max(1, spec_.threads);
      if (Imf::globalThreadCount() != threads) Imf::setGlobalThreadCount(threads);
      file_ = std::make_unique<Imf::OutputFile>(stream_, header, ExrFileThreads(spec_));
      return true;
    } catch (const std::exception& e) {
      *error = Why(e);
      return false;
    }
  }

  bool Encode(const Rows& rows, bool, int32_t, Piece* piece, std::string*) override {
    const size_t pixels = static_cast<size_t>(spec_.width) * static_cast<size_t>(rows.count);
    piece->bytes.resize(pixels * PixelBytes());
    if (rows.samples) {
      std::memcpy(piece->bytes.data(), rows.samples, piece->bytes.size());
    } else {
      ConvertPixels(rows.rgb, rows.alpha, pixels, piece->bytes.data());
    }
    return true;
  }

  size_t PixelBytes() const override { return static_cast<size_t>(channels_ * sampleBytes_); }

  void ConvertPixels(const double* rgb, const double* alpha, size_t count,
                     unsigned char* out) const override {
    // The samples as the batch holds them: interleaved, in this machine's
    // byte order.
    if (spec_.exrPixels == ExrPixels::kHalf) {
      Convert(rgb, alpha, count, out, HalfBits);
    } else {
      Convert(rgb, alpha, count, out, [](double v) { return static_cast<float>(v); });
    }
  }

  bool Write(Piece& piece, std::string* error) override {
    if (batch_.empty()) batchFirst_ = piece.firstRow;
    // Room for a whole batch at once: grown piece by piece, the vector's
    // capacity could end up at twice the batch.
    if (batch_.capacity() == 0) {
      batch_.reserve(static_cast<size_t>(rowBytes_) *
                     static_cast<size_t>(batchRows_ + std::max(piece.rows, 0)));
    }
    batch_.insert(batch_.end(), piece.bytes.begin(), piece.bytes.end());
    std::vector<unsigned char>().swap(piece.bytes);
    batchCount_ += piece.rows;
    const bool last = piece.firstRow + piece.rows >= spec_.height;
    if (batchCount_ < batchRows_ && !last) return true;
    return Flush(error);
  }

  ~ExrEncoder() override {
    if (file_) {
      StopPool();
      try {
        file_.reset();
      } catch (...) {
        // The file is abandoned.
      }
    }
  }

  bool Finish(std::string* error) override {
    if (batchCount_ > 0 && !Flush(error)) return false;
    try {
      StopPool();
      file_.reset();  // writes the offset table
    } catch (const std::exception& e) {
      *error = Why(e);
      return false;
    }
    if (!stream_.Error().empty()) {
      *error = stream_.Error();
      return false;
    }
    return true;
  }

  int32_t GatheredRows() const override { return batchRows_; }

  uint64_t PieceBytes(int32_t rows) const override {
    return rowBytes_ * static_cast<uint64_t>(std::max(rows, 0));
  }

  uint64_t WorkingBytes() const override {
    // The batch, and OpenEXR's line buffers.
    return rowBytes_ * static_cast<uint64_t>(batchRows_) + ExrLineBufferBytes(spec_);
  }

 private:
  Imf::PixelType PixelType() const {
    return spec_.exrPixels == ExrPixels::kHalf ? Imf::HALF : Imf::FLOAT;
  }

  // Pixels as the file's samples, interleaved (RGBA premultiplied).
  template <typename ToSample>
  void Convert(const double* rgb, const double* alpha, size_t pixels, unsigned char* out,
               ToSample toSample) const {
    const size_t channels = static_cast<size_t>(channels_);
    for (size_t i = 0; i < pixels; ++i) {
      const double a = alpha ? alpha[i] : 1.0;
      for (size_t c = 0; c < 3; ++c) {
        const double v = rgb[i * 3 + c];
        const auto sample = toSample(alpha ? v * a : v);
        std::memcpy(out + (i * channels + c) * sizeof sample, &sample, sizeof sample);
      }
      if (alpha) {
        const auto sample = toSample(a);
        std::memcpy(out + (i * channels + 3) * sizeof sample, &sample, sizeof sample);
      }
    }
  }

  // Joins OpenEXR's pool threads before its buffers go: every task has
  // ended by then, and the join makes that visible to the thread sanitizer
  // too (OpenEXR's own task counting is not instrumented). The next file
  // starts the pool again.
  static void StopPool() {
    if (Imf::globalThreadCount() != 0) Imf::setGlobalThreadCount(0);
  }

  std::string Why(const std::exception& e) const {
    return stream_.Error().empty() ? std::string("OpenEXR: ") + e.what() : stream_.Error();
  }

  bool Flush(std::string* error) {
    try {
      Imf::FrameBuffer frame;
      const char* names[4] = {"R", "G", "B", "A"};
      const size_t sample = static_cast<size_t>(sampleBytes_);
      const size_t xStride = static_cast<size_t>(channels_) * sample;
      for (int c = 0; c < channels_; ++c) {
        frame.insert(names[c], Imf::Slice::Make(
                                   PixelType(), batch_.data() + static_cast<size_t>(c) * sample,
                                   IMATH_NAMESPACE::V2i(0, batchFirst_), spec_.width, batchCount_,
                                   xStride, xStride * static_cast<size_t>(spec_.width)));
      }
      file_->setFrameBuffer(frame);
      file_->writePixels(batchCount_);
    } catch (const std::exception& e) {
      *error = Why(e);
      return false;
    }
    batch_.clear();
    batchCount_ = 0;
    return true;
  }

  ImageSpec spec_;
  SinkStream stream_;
  int channels_;
  int sampleBytes_;
  uint64_t rowBytes_ = 0;
  int32_t batchRows_ = 1;
  std::unique_ptr<Imf::OutputFile> file_;
  std::vector<unsigned char> batch_;
  int32_t batchFirst_ = 0;
  int32_t batchCount_ = 0;
};

}  // namespace

std::unique_ptr<Encoder> MakeExrEncoder(const ImageSpec& spec, ByteSink& sink, std::string*) {
  return std::make_unique<ExrEncoder>(spec, sink);
}
#else
std::unique_ptr<Encoder> MakeExrEncoder(const ImageSpec&, ByteSink&, std::string* error) {
  *error = "this build of velorix-render cannot write OpenEXR";
  return nullptr;
}
#endif

}  // namespace vxout
