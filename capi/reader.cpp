#include "reader.hpp"

#include <algorithm>
#include <cstring>

#include "packed_format.hpp"

namespace vesk::capi {

namespace {

// Output decoded ahead of the caller: a few of the writer's blocks, so the
// worker goes on while the caller takes one.
constexpr std::size_t RING_SIZE = 4 * FLUSH_BLOCK_SIZE;

}  // namespace

PullReader::PullReader(vesk_read_fn read, void* context)
    : read_(read),
      context_(context),
      in_(pull_source, this),
      out_(take_block, this),
      state_(std::make_unique<UnpackState>()),
      ring_(RING_SIZE) {
  state_->source = &in_;
  state_->target = &out_;
  try {
    head_ = read_packed_head(*state_);
  } catch (...) {
    std::rethrow_exception(in_.failure_of(std::current_exception()));
  }
  worker_ = std::thread([this] { decode(); });
}

PullReader::~PullReader() {
  {
    const std::scoped_lock lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void PullReader::decode() {
  worker_id_ = std::this_thread::get_id();
  std::exception_ptr failure;
  try {
    decode_body(*state_, head_);
  } catch (...) {
    failure = in_.failure_of(std::current_exception());
  }
  {
    const std::scoped_lock lock(mutex_);
    finished_ = true;
    failure_ = failure;
  }
  changed_.notify_all();
}

std::int64_t PullReader::pull_source(void* context, unsigned char* buffer, std::size_t size) {
  auto& self = *static_cast<PullReader*>(context);
  // Once closing, the decoder meets a failed read and stops.
  if (self.closing_) return -1;
  return self.read_(self.context_, buffer, size);
}

// The StreamWriter's blocks (at most FLUSH_BLOCK_SIZE bytes each), into the
// ring once it has room for the whole block.
int PullReader::take_block(void* context, const unsigned char* data, std::size_t size) {
  auto& self = *static_cast<PullReader*>(context);
  std::unique_lock lock(self.mutex_);
  self.changed_.wait(lock, [&] { return self.closing_ || self.ring_.size() - self.held_ >= size; });
  if (self.closing_) return 1;
  std::size_t at = (self.first_ + self.held_) % self.ring_.size();
  for (std::size_t left = size; left != 0;) {
    const std::size_t n = std::min(left, self.ring_.size() - at);
    std::memcpy(self.ring_.data() + at, data + (size - left), n);
    left -= n;
    at = (at + n) % self.ring_.size();
  }
  self.held_ += size;
  lock.unlock();
  self.changed_.notify_all();
  return 0;
}

std::size_t PullReader::read(unsigned char* buffer, std::size_t size) {
  if (size == 0) return 0;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return held_ != 0 || finished_; });
  if (held_ == 0) {
    if (failure_) std::rethrow_exception(failure_);
    return 0;
  }
  std::size_t got = 0;
  while (got < size && held_ != 0) {
    const std::size_t n = std::min({size - got, held_, ring_.size() - first_});
    std::memcpy(buffer + got, ring_.data() + first_, n);
    got += n;
    held_ -= n;
    first_ = (first_ + n) % ring_.size();
  }
  lock.unlock();
  changed_.notify_all();
  return got;
}

}  // namespace vesk::capi
