/*
 * Builds event frames as text and takes them apart again. Writer and readers share the two head
 * constants, and the readers find their parts by position without checking the form, so a change
 * to the layout in sse must be matched in both.
 */
#include "backend/modules/ai/frames.hpp"

#include "backend/json/writer.hpp"

#include <boost/json/object.hpp>

#include <chrono>

namespace drovale::ai {

namespace jw = ::drovale::json;

namespace {

constexpr std::string_view kEventHead = "event: ";
constexpr std::string_view kDataHead = "data: ";

double unix_time_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string sse(std::string_view event, const json::value& data) {
  std::string out;
  // The fixed parts take 16 bytes, which leaves 16 for the data before the text has to grow.
  out.reserve(32 + event.size());
  out += kEventHead;
  out += event;
  out += '\n';
  out += kDataHead;
  jw::dump_to(out, data, jw::Mode::utf8);
  out += "\n\n";
  return out;
}

std::string done_frame(FinalAnswer answer) {
  return sse("done", json::object{{"answer", std::move(answer.answer)},
                                  {"sources", std::move(answer.sources)},
                                  {"confidence", std::move(answer.confidence)},
                                  {"confidence_reasoning", std::move(answer.confidence_reasoning)},
                                  {"forced", answer.forced},
                                  {"max_steps", std::move(answer.max_steps)},
                                  {"ts", unix_time_now()}});
}

std::string_view frame_event(std::string_view frame) {
  // In "event: done\ndata: {}" the newline is at 11 and the head is 7 long, which leaves the 4
  // characters of "done". The view points into `frame`, which must outlive it.
  const std::size_t end = frame.find('\n');
  return frame.substr(kEventHead.size(), end - kEventHead.size());
}

std::string_view frame_data(std::string_view frame) {
  // The search starts at the first newline, so an event name cannot be mistaken for the data head.
  // The view runs to the end of the frame and includes its two closing newlines, which JSON treats
  // as whitespace.
  const std::size_t data = frame.find(kDataHead, frame.find('\n'));
  return frame.substr(data + kDataHead.size());
}

}  // namespace drovale::ai
