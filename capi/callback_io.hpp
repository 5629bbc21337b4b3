// Readers and writers over the C interface's callbacks and buffers, so the
// decoder and the encoder run unchanged behind it.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "io.hpp"
#include "vesk/vesk.h"

namespace vesk::capi {

// A forward-only stream behind the positioned reads the decoder makes. The
// decoder reads forward, but may read again from where its previous read
// began (the magic check, then the first block; a chunk that came back short,
// then the same offset block by block). So the bytes from the start of the
// last read on are kept, and nothing before that: memory stays within the
// largest single read. A short answer from the callback is followed up until
// the count is met or the stream ends, since a short read means the end to the
// decoder.
class StreamReader final : public Reader {
 public:
  StreamReader(vesk_read_fn read, void* context) : read_(read), context_(context) {}
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override;
  // The callback failed (returned a negative count or more than asked): the
  // decoder may have taken that for a short stream, but it is a read error.
  bool failed() const { return failed_; }
  // What a decode over this stream failed with: after a failed callback the
  // read error, whatever the decoder concluded; else caught itself.
  std::exception_ptr failure_of(const std::exception_ptr& caught) const;

 private:
  bool pull(std::size_t count);  // appends up to count bytes to kept_; false on failure

  vesk_read_fn read_;
  void* context_;
  std::vector<std::uint8_t> kept_;
  std::int64_t kept_from_ = 0;  // stream offset of kept_[0]
  bool ended_ = false;
  bool failed_ = false;
};

// Hands the output to the callback in order, in blocks of at most
// FLUSH_BLOCK_SIZE bytes that end on block boundaries, like the unpacker's
// writes, so a failure leaves the caller with what the unpacker would leave
// on disk. A write of bytes already delivered (the decoder repeats a failed
// range block by block) is taken as done. A null callback discards.
class StreamWriter final : public Writer {
 public:
  StreamWriter(vesk_write_fn write, void* context) : write_(write), context_(context) {}
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override;
  std::int64_t written() const { return written_; }

 private:
  vesk_write_fn write_;
  void* context_;
  std::int64_t written_ = 0;
  bool failed_ = false;
};

// Positioned reads through the callback (the encoder's input, the scan's).
// A short answer is followed up until the count is met or the callback gives
// nothing, since a short read means the end to the decoder, and the callback
// may give fewer bytes than asked anywhere.
class PositionedReader final : public Reader {
 public:
  PositionedReader(vesk_read_at_fn read_at, void* context) : read_at_(read_at), context_(context) {}
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override;

 private:
  vesk_read_at_fn read_at_;
  void* context_;
};

// Collects the output in memory: a malloc'd buffer that the caller of the C
// interface releases with vesk_free, or the caller's own buffer. Refuses
// (-1) any write that would pass limit bytes or that memory cannot hold, and
// says which.
class BufferWriter final : public Writer {
 public:
  // Grows its own buffer as the output comes.
  explicit BufferWriter(std::int64_t limit) : limit_(limit), owned_(true) {}
  // Into the caller's buffer, which holds limit bytes; with a null one, only
  // counts.
  BufferWriter(unsigned char* buffer, std::int64_t limit) : limit_(limit), data_(buffer), owned_(false) {}
  ~BufferWriter() override;
  BufferWriter(const BufferWriter&) = delete;
  BufferWriter& operator=(const BufferWriter&) = delete;

  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override;
  bool over_limit() const { return over_limit_; }
  bool out_of_memory() const { return out_of_memory_; }
  std::size_t size() const { return size_; }
  // Gives up its own buffer (null when nothing was written) and its size.
  unsigned char* release(std::size_t& size);

 private:
  bool grow(std::size_t end_size);  // false when memory runs out

  std::int64_t limit_;
  unsigned char* data_ = nullptr;
  bool owned_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool over_limit_ = false;
  bool out_of_memory_ = false;
};

}  // namespace vesk::capi
