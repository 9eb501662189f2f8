#pragma once
// The file side of the log. Callers (the event loop above all) only queue a formatted line; one
// thread of the writer's own writes, flushes and rotates, so neither a slow disk nor a rotation
// holds them. Lines are written in the order they were queued, each to the file in force when it
// was queued. The queue is bounded: a caller that outruns the disk waits for room rather than
// lose lines. The thread starts with the first item and lives as long as the process.
#include "backend/logging/rotating_file.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>


namespace drovale::logging {

class Writer {
 public:
  // Queues a line for the file in force.
  void push_line(std::string line);
  // Lines queued after this go to `file` (nullptr: to no file); the previous one is closed. The
  // writer opens it again when it takes over. Failures of the file go to stderr, never to callers.
  void push_file(std::unique_ptr<RotatingFile> file);

  // Waits until everything queued before the call is written and flushed; false when `limit`
  // passed first. The writer thread itself never waits (it would wait on itself), nor does a
  // forked child (the thread stayed behind in its parent).
  bool drain(std::chrono::milliseconds limit);

 private:
  struct Item {
    std::string line;
    std::unique_ptr<RotatingFile> file;
    bool swap = false;
  };
  static constexpr std::size_t max_items = 10000;
  static constexpr std::size_t max_bytes = 8u << 20;

  void push(Item item);
  void run();

  std::mutex mu_;
  std::condition_variable ready_, room_, done_;
  std::deque<Item> queue_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t pushed_ = 0, written_ = 0;
  std::thread thread_;
  std::atomic<std::thread::id> writer_id_{};
  std::atomic<int> writer_pid_{0};
};

}  // namespace drovale::logging
