#include "backend/json/writer.hpp"

#include "backend/text/utf8.hpp"

#include <boost/json.hpp>
#include <charconv>
#include <cmath>

namespace drovale::json {
namespace {

void put_hex4(std::string& out, unsigned v) {
  static const char* digits = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(v >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i. Invalid bytes
// (overlong forms and surrogates included) come back as U+FFFD so the text stays valid JSON.
unsigned next_code_point(std::string_view s, std::size_t& i) { return text::next_char(s, i); }

void put_string(std::string& out, std::string_view s, Mode mode) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20) put_hex4(out, c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    std::size_t start = i;
    unsigned cp = next_code_point(s, i);
    if (mode == Mode::utf8) {
      if (cp == 0xFFFD && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) out += "\xEF\xBF\xBD";
      else out.append(s.substr(start, i - start));
    } else if (cp > 0xFFFF) {
      cp -= 0x10000;
      put_hex4(out, 0xD800 + (cp >> 10));
      put_hex4(out, 0xDC00 + (cp & 0x3FF));
    } else {
      put_hex4(out, cp);
    }
  }
  out += '"';
}

void put_double(std::string& out, double d) {
  if (std::isnan(d)) { out += "NaN"; return; }
  if (std::isinf(d)) { out += d > 0 ? "Infinity" : "-Infinity"; return; }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, res.ptr - buf);
  // Shortest form; switch to exponent form the way common JSON writers do (>= 1e16, < 1e-4).
  double mag = std::fabs(d);
  if (mag != 0 && (mag >= 1e16 || mag < 1e-4)) {
    res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, res.ptr - buf);
    // to_chars writes e+16 / e-05; keep the sign, drop leading zeros of the exponent beyond two.
    auto e = s.find('e');
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    char sign = exp[0];
    std::string digits = exp.substr(1);
    while (digits.size() > 2 && digits[0] == '0') digits.erase(0, 1);
    out += mant + "e" + sign + digits;
    return;
  }
  res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  text = std::string_view(buf, res.ptr - buf);
  out.append(text);
  if (text.find('.') == std::string_view::npos) out += ".0";
}

}  // namespace

void dump_to(std::string& out, const boost::json::value& v, Mode mode) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += std::to_string(v.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case boost::json::kind::double_: put_double(out, v.get_double()); break;
    case boost::json::kind::string: put_string(out, v.get_string(), mode); break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out += ", ";
        first = false;
        dump_to(out, item, mode);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& member : v.get_object()) {
        if (!first) out += ", ";
        first = false;
        put_string(out, member.key(), mode);
        out += ": ";
        dump_to(out, member.value(), mode);
      }
      out += '}';
      break;
    }
  }
}

std::string dumps(const boost::json::value& v, Mode mode) {
  std::string out;
  dump_to(out, v, mode);
  return out;
}

std::string quote(std::string_view text, Mode mode) {
  std::string out;
  put_string(out, text, mode);
  return out;
}

}  // namespace drovale::json
