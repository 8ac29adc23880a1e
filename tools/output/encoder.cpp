/*
 * Checks an image's description, picks the encoder for its format and drives it strip by strip. A
 * submitted strip waits until it is inside the window, is encoded without the lock, then joins a
 * map keyed by strip number. Whichever thread finds no writer active becomes the writer and drains
 * the map in order. Begin must come before the first strip and Finish after the last, as
 * EncodeImage does.
 */
#include "output/encoder.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "output/encoders_internal.h"

namespace vxout {

std::unique_ptr<Encoder> MakeEncoder(const ImageSpec& spec, ByteSink& sink, std::string* error) {
  if (spec.width < 1 || spec.height < 1) {
    *error = "bad image size";
    return nullptr;
  }
  if (spec.alpha && !vximage::FormatHasAlpha(spec.format)) {
    *error = "PFM has no alpha channel; use .png or .exr";
    return nullptr;
  }
  switch (spec.format) {
    case vximage::ImageFormat::kPng:
      return MakePngEncoder(spec, sink, error);
    case vximage::ImageFormat::kExr:
      return MakeExrEncoder(spec, sink, error);
    case vximage::ImageFormat::kPfm:
      return MakePfmEncoder(spec, sink, error);
  }
  *error = "unknown image format";
  return nullptr;
}

StripWriter::StripWriter(Encoder& encoder, int32_t height, int32_t window,
                         const std::atomic<bool>* cancel)
    : encoder_(encoder), height_(height), window_(window < 1 ? 1 : window), cancel_(cancel) {}

std::string StripWriter::Error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

void StripWriter::Fail(const std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first failure keeps its message; later ones are often only its consequences.
  if (!failed_.load()) error_ = error;
  failed_.store(true);
  turn_.notify_all();
}

bool StripWriter::Submit(int32_t index, const Rows& rows, int32_t worker) {
  // Unwinding releases the lock SubmitOrThrow may hold before a handler runs, so Fail can take the
  // mutex.
  try {
    return SubmitOrThrow(index, rows, worker);
  } catch (const std::bad_alloc&) {
    Fail("out of memory");
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  return false;
}

bool StripWriter::SubmitOrThrow(int32_t index, const Rows& rows, int32_t worker) {
  auto cancelled = [this]() { return cancel_ != nullptr && cancel_->load(); };
  {
    // Wait for the strips before this one's window to be written. The
    // lowest unwritten strip never waits, so every wait ends.
    std::unique_lock<std::mutex> lock(mutex_);
    // With next_ = 3 and a window of 4, strips 3 to 6 pass and strip 7 waits until strip 3 is
    // written.
    while (!failed_.load() && index >= next_ + window_) {
      if (cancelled()) return false;
      // Setting the cancel flag does not notify turn_, so the wait wakes every 20 ms to look at
      // it.
      turn_.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (failed_.load()) return false;
  }
  if (cancelled()) return false;
  Piece piece;
  piece.firstRow = rows.firstRow;
  piece.rows = rows.count;
  std::string error;
  const bool last = rows.firstRow + rows.count >= height_;
  if (!encoder_.Encode(rows, last, worker, &piece, &error)) {
    Fail(error);
    return false;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  pending_.emplace(index, std::move(piece));
  // True here means queued, not written: the active writer looks in the map again under this mutex
  // before it clears writing_, so it cannot miss a piece that is next.
  if (writing_) return !failed_.load();
  // This thread writes every piece that is ready in order; pieces that
  // others finish meanwhile join the queue.
  writing_ = true;
  // A cancel stops the writing too: what is left would be thrown away.
  while (!failed_.load() && !cancelled()) {
    const auto it = pending_.find(next_);
    if (it == pending_.end()) break;
    Piece ready = std::move(it->second);
    pending_.erase(it);
    // Other threads can queue pieces during the slow write; writing_ stays set, which keeps Write
    // to one thread at a time.
    lock.unlock();
    std::string writeError;
    const bool ok = encoder_.Write(ready, &writeError);
    lock.lock();
    if (!ok) {
      // Set directly, since Fail would lock the mutex this thread already holds.
      if (!failed_.load()) error_ = writeError;
      failed_.store(true);
    } else {
      ++next_;
      rowsWritten_.fetch_add(ready.rows, std::memory_order_relaxed);
    }
    turn_.notify_all();
  }
  writing_ = false;
  return !failed_.load();
}

bool EncodeImage(const vximage::Image& image, const ImageSpec& given, ByteSink& sink,
                 std::string* error) {
  ImageSpec spec = given;
  spec.width = image.width;
  spec.height = image.height;
  spec.alpha = image.HasAlpha();
  spec.threads = 1;
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  if (image.rgb.size() != pixels * 3 || (spec.alpha && image.alpha.size() != pixels)) {
    *error = "the image's planes do not match its size";
    return false;
  }
  std::unique_ptr<Encoder> encoder = MakeEncoder(spec, sink, error);
  if (!encoder || !encoder->Begin(error)) return false;
  constexpr int32_t kRows = 16;
  // With one thread and strips in order, a window of 1 never blocks: each Submit writes its own
  // piece before it returns.
  StripWriter writer(*encoder, image.height, 1, nullptr);
  for (int32_t y = 0, index = 0; y < image.height; y += kRows, ++index) {
    Rows rows;
    rows.firstRow = y;
    // A height of 40 gives strips of 16, 16 and 8 rows.
    rows.count = std::min(kRows, image.height - y);
    const size_t first = static_cast<size_t>(y) * static_cast<size_t>(image.width);
    rows.rgb = image.rgb.data() + first * 3;
    rows.alpha = spec.alpha ? image.alpha.data() + first : nullptr;
    if (!writer.Submit(index, rows, 0)) {
      *error = writer.Error();
      return false;
    }
  }
  return encoder->Finish(error);
}

}  // namespace vxout
