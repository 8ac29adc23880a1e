// PNG on many threads. Each strip is quantised, filtered and raw-deflated on
// its own thread, and ends with a sync flush (the last one with the final
// block), so the strips' outputs joined in order are one deflate stream;
// they go into IDAT chunks behind one zlib header, and adler32_combine joins
// their checksums. A strip's first row is filtered with SUB and the others
// with UP, so no strip needs another's rows.
#include <algorithm>
#include <cstring>
#include <limits>

#include "output/colour.h"
#include "output/encoders_internal.h"

#ifdef VELORIX_HAVE_PNG
#include <zlib.h>
#endif

namespace vxout {
#ifdef VELORIX_HAVE_PNG
namespace {

// Writes a PNG in three stages. Begin emits the signature and the chunks that must precede the
// pixels; Encode, which may run on several threads at once, turns a strip into a self-contained
// Piece using only its Worker's state; Write appends each Piece as one IDAT chunk. Write must get
// the pieces in row order and one at a time, because it appends to the file and folds each
// checksum into adler_. Finish closes the file with IEND. In builds without zlib only a factory
// that reports an error remains.
int ZlibLevel(PngCompression c) {
  switch (c) {
    case PngCompression::kFast:
      return 1;
    case PngCompression::kDefault:
      return 4;
    case PngCompression::kSmall:
      return 9;
  }
  return 6;
}

// PNG's integers and zlib's checksum trailer are big-endian: 45455 (0xB18F) becomes 00 00 B1 8F.
void PutBig32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

class PngEncoder : public Encoder {
 public:
  // rowBytes_ is computed from channels_ and bytesPerSample_, so those two must stay declared
  // before it. A 16-bit RGBA row of 1920 pixels takes 1920 * 4 * 2 = 15360 bytes.
  PngEncoder(const ImageSpec& spec, ByteSink& sink)
      : spec_(spec),
        out_(sink),
        channels_(spec.alpha ? 4 : 3),
        bytesPerSample_(spec.depth == 16 ? 2 : 1),
        rowBytes_(static_cast<size_t>(spec.width) * static_cast<size_t>(channels_) *
                  static_cast<size_t>(bytesPerSample_)),
        level_(ZlibLevel(spec.pngCompression)),
        workers_(static_cast<size_t>(spec.threads < 1 ? 1 : spec.threads)) {}

  ~PngEncoder() override {
    for (Worker& w : workers_) {
      // A worker that never encoded has an uninitialised z, which deflateEnd must not see.
      if (w.ready) deflateEnd(&w.z);
    }
  }

  bool Begin(std::string* error) override {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!out_.Write(kSignature, sizeof kSignature, error)) return false;
    unsigned char ihdr[13];
    PutBig32(ihdr, static_cast<uint32_t>(spec_.width));
    PutBig32(ihdr + 4, static_cast<uint32_t>(spec_.height));
    ihdr[8] = static_cast<unsigned char>(spec_.depth);
    ihdr[9] = spec_.alpha ? 6 : 2;  // RGBA or RGB
    ihdr[10] = 0;                   // deflate
    ihdr[11] = 0;                   // adaptive filtering (per-row filter bytes)
    ihdr[12] = 0;                   // no interlace
    if (!Chunk("IHDR", ihdr, sizeof ihdr, error)) return false;
    if (spec_.colourSpace == vximage::ColourSpace::kSrgb) {
      // Rec. 709 primaries and D65, in units of 1/100000.
      unsigned char chrm[32];
      // The chunk's order is white point, red, green, blue, with x before y in each pair.
      const uint32_t points[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
      for (int i = 0; i < 8; ++i) PutBig32(chrm + 4 * i, points[i]);
      if (!Chunk("cHRM", chrm, sizeof chrm, error)) return false;
      unsigned char gama[4];
      // The encoding exponent 1/2.2 in units of 1/100000, for readers that do not use the sRGB
      // chunk.
      PutBig32(gama, 45455);
      if (!Chunk("gAMA", gama, sizeof gama, error)) return false;
      const unsigned char intent = 0;  // perceptual
      if (!Chunk("sRGB", &intent, 1, error)) return false;
    }
    if (!spec_.metadata.empty()) {
      // keyword, NUL, compressed (flag 1, method 0: zlib), no language, no
      // translation, then the text as one zlib stream: JSON's repeated keys
      // shrink to a fraction.
      const uLong textLength = static_cast<uLong>(spec_.metadata.size());
      // PNG limits a chunk to 2^31 - 1 bytes. Stopping the text just below 1 GiB leaves room for
      // compressBound's margin and the chunk's own fields.
      if (spec_.metadata.size() > 0x3fffffffu) {
        *error = "the settings text is too long for a PNG chunk";
        return false;
      }
      std::string itxt("velorix");
      // The explicit length is needed because the bytes include NULs, at which a plain C string
      // would end.
      itxt.append("\0\1\0\0\0", 5);
      const size_t head = itxt.size();
      uLongf packedLength = compressBound(textLength);
      itxt.resize(head + packedLength);
      // packedLength goes in as the room available and comes back as the size used, hence the
      // second resize below.
      if (compress2(reinterpret_cast<Bytef*>(&itxt[head]), &packedLength,
                    reinterpret_cast<const Bytef*>(spec_.metadata.data()), textLength,
                    Z_BEST_COMPRESSION) != Z_OK) {
        *error = "zlib could not compress the settings text";
        return false;
      }
      itxt.resize(head + packedLength);
      if (!Chunk("iTXt", itxt.data(), itxt.size(), error)) return false;
    }
    return true;
  }

  bool Encode(const Rows& rows, bool last, int32_t worker, Piece* piece,
              std::string* error) override {
    if (worker < 0 || static_cast<size_t>(worker) >= workers_.size()) {
      *error = "bad encoder thread";
      return false;
    }
    Worker& w = workers_[static_cast<size_t>(worker)];
    // The stream is set up on a worker's first strip and only reset afterwards, which keeps zlib's
    // allocations. Either way the strip starts with an empty history, so its bytes do not depend
    // on which strips the worker had before.
    if (!w.ready) {
      std::memset(&w.z, 0, sizeof w.z);
      // Negative window bits ask for raw deflate with a 32 KiB window and no header or trailer;
      // Write adds those once for the whole image.
      if (deflateInit2(&w.z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        *error = "zlib: out of memory";
        return false;
      }
      w.ready = true;
    } else if (deflateReset(&w.z) != Z_OK) {
      *error = "zlib: cannot reset the stream";
      return false;
    }
    // Each row is preceded by its filter byte: 1920 pixels of 8-bit RGB make 5761 bytes, and 16
    // such rows 92176.
    const size_t lineBytes = rowBytes_ + 1;
    const size_t rawLength = lineBytes * static_cast<size_t>(rows.count);
    w.filtered.resize(rawLength);
    if (!rows.samples) {
      w.current.resize(rowBytes_);
      w.previous.resize(rowBytes_);
    }
    const size_t bpp = static_cast<size_t>(channels_ * bytesPerSample_);
    const size_t width = static_cast<size_t>(spec_.width);
    const unsigned char* prev = nullptr;
    for (int32_t r = 0; r < rows.count; ++r) {
      // The row's samples as the file has them: given, or converted here.
      const unsigned char* cur = nullptr;
      if (rows.samples) {
        cur = rows.samples + static_cast<size_t>(r) * rowBytes_;
      } else {
        const double* rgb = rows.rgb + static_cast<size_t>(r) * width * 3;
        const double* alpha = rows.alpha ? rows.alpha + static_cast<size_t>(r) * width : nullptr;
        ConvertPixels(rgb, alpha, width, w.current.data());
        cur = w.current.data();
      }
      unsigned char* line = w.filtered.data() + static_cast<size_t>(r) * lineBytes;
      if (r == 0) {
        line[0] = 1;  // SUB
        for (size_t k = 0; k < rowBytes_; ++k) {
          // SUB takes the same byte of the pixel to the left, or 0 for the first pixel.
          // Differences wrap modulo 256, so 10 - 250 is stored as 16.
          line[1 + k] = static_cast<unsigned char>(cur[k] - (k >= bpp ? cur[k - bpp] : 0));
        }
      } else {
        line[0] = 2;  // UP
        for (size_t k = 0; k < rowBytes_; ++k) {
          // UP subtracts the unfiltered row above, which is why prev points at samples and not
          // into w.filtered.
          line[1 + k] = static_cast<unsigned char>(cur[k] - prev[k]);
        }
      }
      if (!rows.samples) {
        // Swapping keeps the converted row alive as prev while the next conversion overwrites the
        // other buffer; no samples are copied.
        w.current.swap(w.previous);
        prev = w.previous.data();
      } else {
        prev = cur;
      }
    }
    piece->check = static_cast<uint32_t>(adler32(1L, nullptr, 0));
    // adler32 and deflate take uInt lengths: feed at most 1 GiB at a time.
    constexpr size_t kStep = size_t{1} << 30;
    for (size_t done = 0; done < rawLength; done += kStep) {
      const size_t n = std::min(kStep, rawLength - done);
      piece->check = static_cast<uint32_t>(
          adler32(piece->check, w.filtered.data() + done, static_cast<uInt>(n)));
    }
    piece->rawLength = rawLength;
    // An estimate that usually avoids growth; the loop below enlarges the buffer if the flush
    // needs more.
    piece->bytes.resize(deflateBound(&w.z, static_cast<uLong>(rawLength)) + 64);
    w.z.next_in = w.filtered.data();
    size_t inLeft = rawLength;
    size_t produced = 0;
    // A sync flush ends on a byte boundary without marking the final block, so the next strip's
    // bytes can simply follow. Only the last strip may use Z_FINISH, or decoders would stop early.
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    // The outer loop hands over input in steps, and the inner one calls deflate until that step is
    // consumed. The flush is requested only with the last step.
    for (;;) {
      const size_t feed = std::min(kStep, inLeft);
      w.z.avail_in = static_cast<uInt>(feed);
      const bool final = feed == inLeft;
      for (;;) {
        // zlib wants more than six bytes of room when a sync flush begins, or it may repeat the
        // flush marker.
        if (piece->bytes.size() - produced < 64) piece->bytes.resize(piece->bytes.size() * 2);
        // Recomputed on each pass, since the resize may have moved the buffer.
        w.z.next_out = piece->bytes.data() + produced;
        const size_t room = std::min(kStep, piece->bytes.size() - produced);
        w.z.avail_out = static_cast<uInt>(room);
        const int rc = deflate(&w.z, final ? flush : Z_NO_FLUSH);
        produced += room - w.z.avail_out;
        if (rc == Z_STREAM_ERROR) {
          *error = "zlib: deflate failed";
          return false;
        }
        if (rc == Z_STREAM_END) break;
        // Output space left over means that zlib has nothing pending. A full buffer instead leads
        // to another pass.
        if (w.z.avail_out != 0 && w.z.avail_in == 0) break;  // all in, flushed
      }
      inLeft -= feed;
      if (final) break;
    }
    piece->bytes.resize(produced);
    return true;
  }

  bool Write(Piece& piece, std::string* error) override {
    const bool first = !started_;
    const bool last = piece.firstRow + piece.rows >= spec_.height;
    unsigned char head[2] = {0x78, 0};
    const int flevel = level_ <= 1 ? 0 : level_ <= 5 ? 1 : level_ == 6 ? 2 : 3;
    head[1] = static_cast<unsigned char>(flevel << 6);
    // The two header bytes, read as a big-endian number, must be a multiple of 31. At level 4 they
    // start as 0x7840, which leaves 1, so 30 is added to give 0x785E. The outer remainder adds 0
    // when the number already fits.
    head[1] = static_cast<unsigned char>(head[1] + (31 - (head[0] * 256 + head[1]) % 31) % 31);
    // Combining needs the uncompressed length of the piece being joined on, and its result depends
    // on the order. The running value is kept for each piece but written only after the last.
    adler_ = static_cast<uint32_t>(
        adler32_combine(adler_, piece.check, static_cast<z_off_t>(piece.rawLength)));
    unsigned char tail[4];
    PutBig32(tail, adler_);
    // The zlib header and trailer lie inside the first and last IDAT chunks, so they count towards
    // the length; a single-strip image has both in one chunk.
    const size_t total = (first ? 2 : 0) + piece.bytes.size() + (last ? 4 : 0);
    if (total == 0) return true;
    if (total > 0x7fffffffu) {
      *error = "a strip is too large for a PNG chunk";
      return false;
    }
    unsigned char lengthAndType[8];
    PutBig32(lengthAndType, static_cast<uint32_t>(total));
    std::memcpy(lengthAndType + 4, "IDAT", 4);
    // A chunk's CRC covers its type and data but not its length, so it starts at the fourth byte.
    uLong crc = crc32(0L, lengthAndType + 4, 4);
    if (!out_.Write(lengthAndType, 8, error)) return false;
    if (first) {
      crc = crc32(crc, head, 2);
      if (!out_.Write(head, 2, error)) return false;
    }
    crc = Crc(crc, piece.bytes.data(), piece.bytes.size());
    if (!out_.Write(piece.bytes.data(), piece.bytes.size(), error)) return false;
    if (last) {
      crc = crc32(crc, tail, 4);
      if (!out_.Write(tail, 4, error)) return false;
    }
    unsigned char crcBytes[4];
    PutBig32(crcBytes, static_cast<uint32_t>(crc));
    started_ = true;
    // Swapping with an empty vector releases the memory, where clear() would keep the capacity.
    std::vector<unsigned char>().swap(piece.bytes);
    return out_.Write(crcBytes, 4, error);
  }

  bool Finish(std::string* error) override { return Chunk("IEND", nullptr, 0, error); }

  size_t PixelBytes() const override { return static_cast<size_t>(channels_ * bytesPerSample_); }

  // Works on locals and members that stay fixed after construction, so several threads can convert
  // through one encoder. Alpha must be given exactly when the spec has it: block offsets come from
  // PixelBytes(), while the layout is chosen by the pointer.
  void ConvertPixels(const double* rgb, const double* alpha, size_t count,
                     unsigned char* out) const override {
    // A block at a time, its samples on the stack, then laid out as the
    // file has them (16-bit samples big-endian).
    constexpr size_t kBlock = 256;
    uint16_t q[3 * kBlock];
    uint16_t a[kBlock];
    const uint16_t maxValue = spec_.depth == 16 ? 65535 : 255;
    for (size_t start = 0; start < count; start += kBlock) {
      const size_t m = std::min(kBlock, count - start);
      PngSamples(rgb + 3 * start, 3 * m, maxValue, spec_.colourSpace, q);
      // Alpha is passed as raw whatever the image's colour space, as it is coverage and not a
      // colour.
      if (alpha) PngSamples(alpha + start, m, maxValue, vximage::ColourSpace::kRaw, a);
      unsigned char* cur = out + start * PixelBytes();
      if (!alpha && bytesPerSample_ == 1) {
        for (size_t k = 0; k < 3 * m; ++k) cur[k] = static_cast<unsigned char>(q[k]);
      } else if (!alpha) {
        for (size_t k = 0; k < 3 * m; ++k) {
          cur[2 * k] = static_cast<unsigned char>(q[k] >> 8);
          cur[2 * k + 1] = static_cast<unsigned char>(q[k] & 0xff);
        }
      } else if (bytesPerSample_ == 1) {
        for (size_t x = 0; x < m; ++x) {
          cur[4 * x] = static_cast<unsigned char>(q[3 * x]);
          cur[4 * x + 1] = static_cast<unsigned char>(q[3 * x + 1]);
          cur[4 * x + 2] = static_cast<unsigned char>(q[3 * x + 2]);
          cur[4 * x + 3] = static_cast<unsigned char>(a[x]);
        }
      } else {
        for (size_t x = 0; x < m; ++x) {
          const uint16_t px[4] = {q[3 * x], q[3 * x + 1], q[3 * x + 2], a[x]};
          for (size_t c = 0; c < 4; ++c) {
            cur[8 * x + 2 * c] = static_cast<unsigned char>(px[c] >> 8);
            cur[8 * x + 2 * c + 1] = static_cast<unsigned char>(px[c] & 0xff);
          }
        }
      }
    }
  }

  uint64_t WorkingBytes() const override {
    // Per thread: the filtered strip and two rows (16 rows a strip at most
    // by default), and zlib's state at memLevel 8 (about 256 KiB).
    return static_cast<uint64_t>(workers_.size()) *
           (static_cast<uint64_t>(rowBytes_ + 1) * 18 + (uint64_t{300} << 10));
  }

 private:
  // zlib's internal state points back at its z_stream, so a Worker must not move once ready is
  // set; workers_ is therefore sized in the constructor and never grown.
  struct Worker {
    z_stream z;
    bool ready = false;
    std::vector<unsigned char> filtered, current, previous;
  };

  // Splits the data because crc32 takes a uInt length. With n == 0 the loop does not run and crc
  // is kept, whereas crc32 on a null pointer would return its initial value.
  static uLong Crc(uLong crc, const unsigned char* p, size_t n) {
    constexpr size_t kStep = size_t{1} << 30;
    for (size_t done = 0; done < n; done += kStep) {
      crc = crc32(crc, p + done, static_cast<uInt>(std::min(kStep, n - done)));
    }
    return crc;
  }

  // Writes length, type, data and CRC in the order PNG lays down. Empty data may be null, as for
  // IEND.
  bool Chunk(const char* type, const void* data, size_t n, std::string* error) {
    unsigned char head[8];
    PutBig32(head, static_cast<uint32_t>(n));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, head + 4, 4);
    crc = Crc(crc, static_cast<const unsigned char*>(data), n);
    unsigned char tail[4];
    PutBig32(tail, static_cast<uint32_t>(crc));
    return out_.Write(head, 8, error) && (n == 0 || out_.Write(data, n, error)) &&
           out_.Write(tail, 4, error);
  }

  ImageSpec spec_;
  Appender out_;
  int channels_;
  int bytesPerSample_;
  size_t rowBytes_;
  int level_;
  std::vector<Worker> workers_;
  bool started_ = false;
  uint32_t adler_ = 1;  // adler32 of nothing
};

}  // namespace

std::unique_ptr<Encoder> MakePngEncoder(const ImageSpec& spec, ByteSink& sink, std::string* error) {
  // Refused before construction, because the encoder would treat a depth other than 16 as one byte
  // a sample.
  if (spec.depth != 8 && spec.depth != 16) {
    *error = "PNG depth must be 8 or 16";
    return nullptr;
  }
  return std::make_unique<PngEncoder>(spec, sink);
}
#else
std::unique_ptr<Encoder> MakePngEncoder(const ImageSpec&, ByteSink&, std::string* error) {
  *error = "this build of velorix-render cannot write PNG";
  return nullptr;
}
#endif

}  // namespace vxout
