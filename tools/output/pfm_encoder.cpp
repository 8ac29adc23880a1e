// PFM: a text head, then rows of little-endian 32-bit floats from the bottom
// row up. Each strip's rows are one contiguous block of the file, written at
// its offset by the thread that finished it.
#include <cstring>
#include <string>

#include "image/endian.h"
#include "output/encoders_internal.h"

namespace vxout {
namespace {

// Turns strips of RGB doubles, or of samples already converted, into a PFM file, with no order
// needed between strips. Begin writes the text head, whose length is the base of each strip's
// offset. Encode then lays a strip out bottom row first in its worker's own buffer and writes it
// straight to its place. Write and Finish have nothing left to do, so a failed strip write shows
// up in Encode's result.
class PfmEncoder : public Encoder {
 public:
  PfmEncoder(const ImageSpec& spec, ByteSink& sink)
      : spec_(spec),
        sink_(sink),
        head_("PF\n" + std::to_string(spec.width) + " " + std::to_string(spec.height) + "\n-1.0\n"),
        rowBytes_(static_cast<uint64_t>(spec.width) * 12),
        buffers_(static_cast<size_t>(spec.threads < 1 ? 1 : spec.threads)) {}

  bool Begin(std::string* error) override {
    // A negative scale marks little-endian samples.
    return sink_.WriteAt(0, head_.data(), head_.size(), error);
  }

  bool Encode(const Rows& rows, bool, int32_t worker, Piece*, std::string* error) override {
    // Calls running at the same time must carry different worker numbers, since each number
    // selects one reused buffer.
    if (worker < 0 || static_cast<size_t>(worker) >= buffers_.size()) {
      *error = "bad encoder thread";
      return false;
    }
    std::vector<uint32_t>& block = buffers_[static_cast<size_t>(worker)];
    const size_t values = static_cast<size_t>(spec_.width) * 3;
    block.resize(values * static_cast<size_t>(rows.count));
    // The strip's last row comes first in the file.
    const size_t width = static_cast<size_t>(spec_.width);
    for (int32_t r = 0; r < rows.count; ++r) {
      // With 16 rows, row 0 goes to slot 15 and row 15 to slot 0.
      uint32_t* dst = block.data() + static_cast<size_t>(rows.count - 1 - r) * values;
      if (rows.samples) {
        std::memcpy(dst, rows.samples + static_cast<size_t>(r) * rowBytes_, rowBytes_);
      } else {
        ConvertPixels(rows.rgb + static_cast<size_t>(r) * values, nullptr, width,
                      reinterpret_cast<unsigned char*>(dst));
      }
    }
    // In a 100x40 image, rows 0 to 15 start at file row 40 - 16 = 24: byte 15 + 24 * 1200 = 28815,
    // the head being 15 bytes.
    const uint64_t fileRow = static_cast<uint64_t>(spec_.height - (rows.firstRow + rows.count));
    return sink_.WriteAt(head_.size() + fileRow * rowBytes_, block.data(),
                         block.size() * sizeof(uint32_t), error);
  }

  size_t PixelBytes() const override { return 12; }

  // Alpha is ignored: the PF form has three channels. No member is touched, so threads can convert
  // at the same time.
  void ConvertPixels(const double* rgb, const double*, size_t count,
                     unsigned char* out) const override {
    // 32-bit floats, little-endian.
    const bool swap = !vximage::HostIsLittleEndian();
    for (size_t i = 0; i < 3 * count; ++i) {
      const float value = static_cast<float>(rgb[i]);
      uint32_t bits = 0;
      std::memcpy(&bits, &value, sizeof bits);
      if (swap) bits = vximage::ByteSwap32(bits);
      std::memcpy(out + 4 * i, &bits, sizeof bits);
    }
  }

  bool Write(Piece&, std::string*) override { return true; }
  bool Finish(std::string*) override { return true; }
  uint64_t WorkingBytes() const override {
    return static_cast<uint64_t>(buffers_.size()) * rowBytes_ * 16;
  }

 private:
  ImageSpec spec_;
  ByteSink& sink_;
  std::string head_;
  uint64_t rowBytes_;
  std::vector<std::vector<uint32_t>> buffers_;
};

}  // namespace

std::unique_ptr<Encoder> MakePfmEncoder(const ImageSpec& spec, ByteSink& sink, std::string*) {
  return std::make_unique<PfmEncoder>(spec, sink);
}

}  // namespace vxout
