#pragma once
// A failure's text as a person reads it. Boost's system errors append the library's source
// location (file, line, function signature) to what(); lines meant for a person keep only the
// message and the system's error text, and the full what() goes to the log.
#include <boost/system/system_error.hpp>

#include <exception>
#include <string>

namespace drovale {

inline std::string error_text(const std::exception& e) {
  std::string text = e.what();
  if (auto* se = dynamic_cast<const boost::system::system_error*>(&e)) {
    const std::string detailed = se->code().what();  // message, then " [category:value at location]"
    if (text.size() >= detailed.size() && text.compare(text.size() - detailed.size(), detailed.size(), detailed) == 0)
      text.replace(text.size() - detailed.size(), detailed.size(), se->code().message());
  }
  return text;
}

}  // namespace drovale
