#include "backend/logging/writer.hpp"

#include "backend/platform/c_file.hpp"

#include <cstdio>
#include <exception>

namespace drovale::logging {

namespace {

void report_logging_error(const std::exception& e) {
  // A broken log must not take the program down; say so where someone may see it.
  std::fprintf(stderr, "--- Logging error --- %s\n", e.what());
}

}  // namespace

void Writer::push_line(std::string line) { push(Item{std::move(line), nullptr, false}); }

void Writer::push_file(std::unique_ptr<RotatingFile> file) { push(Item{{}, std::move(file), true}); }

bool Writer::drain(std::chrono::milliseconds limit) {
  if (std::this_thread::get_id() == writer_id_.load()) return true;  // before the lock it may hold
  if (platform::process_id() != writer_pid_.load()) return true;
  std::unique_lock lock(mu_);
  if (!thread_.joinable()) return true;
  const std::uint64_t target = pushed_;
  return done_.wait_for(lock, limit, [&] { return written_ >= target; });
}

void Writer::push(Item item) {
  std::unique_lock lock(mu_);
  if (!thread_.joinable()) {
    writer_pid_.store(platform::process_id());
    thread_ = std::thread([this] { run(); });
  }
  // A line bigger than the whole bound still goes, once the queue is empty.
  room_.wait(lock, [&] {
    return queue_.empty() || (queue_.size() < max_items && queued_bytes_ + item.line.size() <= max_bytes);
  });
  queued_bytes_ += item.line.size();
  queue_.push_back(std::move(item));
  ++pushed_;
  ready_.notify_one();
}

void Writer::run() {
  writer_id_.store(std::this_thread::get_id());
  std::unique_ptr<RotatingFile> file;
  std::unique_lock lock(mu_);
  for (;;) {
    ready_.wait(lock, [&] { return !queue_.empty(); });
    std::deque<Item> batch;
    batch.swap(queue_);
    queued_bytes_ = 0;
    room_.notify_all();
    lock.unlock();
    for (auto& item : batch) {
      try {
        if (item.swap) {
          // Opened again here: the file the caller checked may have been rotated away since.
          file = std::move(item.file);
          if (file) file->open();
        } else if (file) {
          file->emit(item.line);
        }
      } catch (const std::exception& e) {
        report_logging_error(e);
      }
    }
    if (file) file->flush();
    batch.clear();  // frees the lines outside the lock
    lock.lock();
    written_ = pushed_ - queue_.size();  // all but what came in meanwhile
    done_.notify_all();
  }
}

}  // namespace drovale::logging
