// The JSON reader (service replies, tool arguments, stored values) on any bytes, with its depth
// bound, and the writer on whatever it reads: both output modes read back to the same value,
// and the stored mode is pure ASCII.
#include "backend/json/reader.hpp"
#include "backend/json/writer.hpp"
#include "tests/fuzz/support.hpp"

#include <boost/json/error.hpp>

#include <cmath>
#include <cstring>

namespace {

namespace bj = boost::json;
using drovale::fuzz::check;

// The deepest nesting of arrays and objects in a text, strings skipped.
std::size_t nesting(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

bool finite_everywhere(const bj::value& v) {
  if (v.is_double()) return std::isfinite(v.get_double());
  if (v.is_array())
    for (const auto& e : v.get_array())
      if (!finite_everywhere(e)) return false;
  if (v.is_object())
    for (const auto& m : v.get_object())
      if (!finite_everywhere(m.value())) return false;
  return true;
}

// Equal values; doubles within a few units in the last place (the reader's float conversion
// need not be the exactly rounded one, the writer's shortest form is exact).
bool same(const bj::value& a, const bj::value& b) {
  if (a.is_double() || b.is_double()) {
    if (!a.is_number() || !b.is_number()) return false;
    const double x = a.to_number<double>(), y = b.to_number<double>();
    if (x == y) return true;
    return std::fabs(x - y) <= 4 * std::fabs(std::nextafter(x, y) - x);
  }
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const auto &x = a.get_array(), &y = b.get_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!same(x[i], y[i])) return false;
    return true;
  }
  if (a.is_object()) {
    const auto &x = a.get_object(), &y = b.get_object();
    if (x.size() != y.size()) return false;
    auto i = x.begin(), j = y.begin();
    for (; i != x.end(); ++i, ++j)
      if (i->key() != j->key() || !same(i->value(), j->value())) return false;
    return true;
  }
  return a == b;
}

void round_trip(const bj::value& v, drovale::json::Mode mode) {
  const std::string text = drovale::json::dumps(v, mode);
  if (mode == drovale::json::Mode::ensure_ascii)
    for (unsigned char c : text) check(c < 0x80, "the stored form holds a byte outside ASCII", text);
  boost::system::error_code ec;
  const bj::value again = drovale::json::parse(text, ec);
  check(!ec, "the writer's text does not read back", text);
  check(same(v, again), "the writer's text reads back as another value", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = drovale::fuzz::bytes(data, size);
  boost::system::error_code ec;
  std::size_t offset = 12345678;
  const bj::value v = drovale::json::parse(text, ec, &offset);
  check(offset <= text.size(), "the offset lies past the text");
  if (ec) {
    check(v.is_null(), "a failed read gives a value");
    if (ec == bj::error::too_deep) check(nesting(text) > drovale::json::kMaxDepth, "too deep below the bound");
    return 0;
  }
  check(offset == text.size(), "a whole read ends before the text does");
  check(nesting(text) <= drovale::json::kMaxDepth, "a text deeper than the bound was read");
  // Duplicate names are kept as the reader keeps them (the last wins); a value past a double's
  // range has no JSON text at all (the protocol refuses such replies before writing anything).
  if (!finite_everywhere(v)) return 0;
  round_trip(v, drovale::json::Mode::utf8);
  round_trip(v, drovale::json::Mode::ensure_ascii);
  return 0;
}
