// Streamed image encoders: PNG (8 and 16 bits, deflated in parallel into one
// zlib stream), OpenEXR (scanline blocks on OpenEXR's own thread pool) and
// PFM (rows written at their offsets). An image arrives as strips of rows;
// each strip is encoded on the thread that finished it, and the pieces are
// written in strip order (StripWriter below does both).
#ifndef VELORIX_TOOLS_OUTPUT_ENCODER_H
#define VELORIX_TOOLS_OUTPUT_ENCODER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/render_look.h"
#include "output/byte_sink.h"
#include "output/options.h"

namespace vxout {

// What the file holds.
struct ImageSpec {
  int32_t width = 0;
  int32_t height = 0;
  bool alpha = false;  // RGBA (PNG, OpenEXR only)
  vximage::ImageFormat format = vximage::ImageFormat::kPng;
  int depth = 8;  // PNG bits per channel: 8 or 16
  PngCompression pngCompression = PngCompression::kDefault;
  ExrCompression exrCompression = DefaultExrCompression(ExrPixels::kFloat);
  ExrPixels exrPixels = ExrPixels::kFloat;  // OpenEXR's channel type
  // PNG only: srgb encodes the clamped linear values with the sRGB transfer
  // and tags the file; raw writes them as they are, untagged.
  vximage::ColourSpace colourSpace = vximage::ColourSpace::kRaw;
  // Opaque UTF-8 text kept in the file (PNG iTXt chunk "velorix", OpenEXR
  // string attribute "velorix"); empty: none.
  std::string metadata;
  int32_t threads = 1;  // encoder threads (OpenEXR's pool; PNG per-thread state)
};

// Rows handed to an encoder: count rows from firstRow (row 0 is the file's
// top row), RGB as three doubles a pixel and, for RGBA, alpha as one; or,
// when samples is set, the rows' pixels as the encoder's ConvertPixels made
// them (rgb and alpha are then not read).
struct Rows {
  int32_t firstRow = 0;
  int32_t count = 0;
  const double* rgb = nullptr;
  const double* alpha = nullptr;
  const unsigned char* samples = nullptr;
};

// An encoded strip, waiting for its turn to be written.
struct Piece {
  int32_t firstRow = 0;
  int32_t rows = 0;
  std::vector<unsigned char> bytes;
  uint32_t check = 0;      // PNG: adler32 of the strip's filtered rows
  uint64_t rawLength = 0;  // PNG: their length
};

class Encoder {
 public:
  virtual ~Encoder() = default;
  // The head of the file. Before any strip.
  virtual bool Begin(std::string* error) = 0;
  // Encodes one strip into *piece. Called concurrently for distinct strips,
  // worker naming the calling thread (0 .. spec.threads - 1), no two calls
  // at once with one worker. last: the image's last strip.
  virtual bool Encode(const Rows& rows, bool last, int32_t worker, Piece* piece,
                      std::string* error) = 0;
  // Writes pieces one at a time, in strip order.
  virtual bool Write(Piece& piece, std::string* error) = 0;
  // The tail of the file, after the last piece.
  virtual bool Finish(std::string* error) = 0;
  // Bytes the encoder holds besides the pieces, for the memory estimate.
  virtual uint64_t WorkingBytes() const = 0;
  // The file's own samples of a pixel: PixelBytes() bytes, which
  // ConvertPixels makes from a pixel's doubles (rgb: three a pixel; alpha:
  // one, or null for RGB) exactly as Encode would, count pixels at a time.
  // A pixel's bytes depend on that pixel alone. Thread-safe: it keeps no
  // state, so render threads convert as they shade and may copy a pixel's
  // bytes to another pixel of the same doubles.
  virtual size_t PixelBytes() const = 0;
  virtual void ConvertPixels(const double* rgb, const double* alpha, size_t count,
                             unsigned char* out) const = 0;
  // Rows that Write gathers before it writes them (0: none): the strips
  // that may run ahead of the writer should cover them.
  virtual int32_t GatheredRows() const { return 0; }
  // Bytes a piece of `rows` rows holds while it waits to be written, when
  // they are the strip's samples uncompressed (OpenEXR's); 0 when the piece
  // is already compressed and small.
  virtual uint64_t PieceBytes(int32_t) const { return 0; }
};

// OpenEXR keeps two line buffers a file thread, each a block of rows before
// and after compression, and compresses as many blocks at once as it has
// buffers (the pool's threads permitting). The file gets as many threads as
// the pool, or fewer when their buffers would pass this budget; with half
// the pool's threads or more it still compresses on every pool thread,
// which holds for images up to 16384 wide at 15 threads. Wider images
// give up some of the parallelism for the bound.
constexpr uint64_t kExrLineBufferBudget = uint64_t{256} << 20;

// The threads whose line buffers OpenEXR keeps for spec (at least one), and
// the bytes those buffers take.
int32_t ExrFileThreads(const ImageSpec& spec);
uint64_t ExrLineBufferBytes(const ImageSpec& spec);

// The encoder of spec.format writing into sink; null with *error when this
// build cannot write the format or the image described is not one it takes.
std::unique_ptr<Encoder> MakeEncoder(const ImageSpec& spec, ByteSink& sink, std::string* error);

// Takes finished strips from many threads, encodes each on its own thread
// and writes the pieces in order. At most `window` strips are encoded and
// not yet written: a thread whose strip is further ahead waits, so memory
// stays bounded however slow one strip is.
class StripWriter {
 public:
  StripWriter(Encoder& encoder, int32_t height, int32_t window, const std::atomic<bool>* cancel);
  // index: the strip's number in row order; rows.count rows of it, the
  // last strip ending at the image's last row. False after a failure or
  // cancel (Error() says which failure).
  bool Submit(int32_t index, const Rows& rows, int32_t worker);
  // Rows written so far. [thread-safe]
  int32_t RowsWritten() const { return rowsWritten_.load(std::memory_order_relaxed); }
  bool Failed() const { return failed_.load(); }
  std::string Error() const;

 private:
  bool SubmitOrThrow(int32_t index, const Rows& rows, int32_t worker);
  void Fail(const std::string& error);

  Encoder& encoder_;
  int32_t height_;
  int32_t window_;
  const std::atomic<bool>* cancel_;
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::map<int32_t, Piece> pending_;
  int32_t next_ = 0;  // the next strip to write
  bool writing_ = false;
  std::atomic<int32_t> rowsWritten_{0};
  std::atomic<bool> failed_{false};
  std::string error_;
};

// Encodes a whole image held in memory (tests, small images): strips of 16
// rows on one thread.
bool EncodeImage(const vximage::Image& image, const ImageSpec& spec, ByteSink& sink,
                 std::string* error);

}  // namespace vxout

#endif
