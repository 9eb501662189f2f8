/*
 * Builds JSON text by appending to a single string. dump_to walks a value recursively, so nested
 * arrays and objects grow the same buffer, and it passes strings and member names to put_string,
 * which quote also uses for a lone literal. The mode goes down unchanged and matters only for
 * non-ASCII characters.
 */
#include "backend/json/writer.hpp"

#include "backend/text/number.hpp"
#include "backend/text/utf8.hpp"

#include <boost/json.hpp>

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
    // This call moves i past the sequence; start keeps its beginning so that the raw bytes can be
    // copied.
    unsigned cp = next_code_point(s, i);
    if (mode == Mode::utf8) {
      // U+FFFD may stand in the text itself or mark invalid bytes. Looking at the source bytes
      // tells the two apart, so invalid ones are replaced, not copied.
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

}  // namespace

// Appends without clearing out. The call depth follows the nesting of the value.
void dump_to(std::string& out, const boost::json::value& v, Mode mode) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += std::to_string(v.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case boost::json::kind::double_: text::append_double(out, v.get_double(), text::json_names); break;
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
