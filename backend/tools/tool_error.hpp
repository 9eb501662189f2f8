#pragma once
// The failure a tool leaves by when it meets one it does not foresee.
#include <stdexcept>
#include <string>

namespace drovale::tools {

// A failure that a tool does not foresee. `kind` is a stable short name for logs and for the
// loop's "Error executing {name}: {kind}" text.
class ToolError : public std::runtime_error {
 public:
  ToolError(std::string kind, const std::string& what) : std::runtime_error(what), kind_(std::move(kind)) {}
  const std::string& kind() const noexcept { return kind_; }

 private:
  std::string kind_;
};

}  // namespace drovale::tools
