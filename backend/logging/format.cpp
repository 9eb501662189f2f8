/*
 * Turns a %-format and its arguments into one text. format_message scans the format once from left
 * to right, copies literal characters, and for each known placeholder takes the next argument,
 * converts it by the conversion letter, escapes the result and pads it last. Only argument values
 * are escaped; the format's own characters go through as they are.
 */
#include "backend/logging/format.hpp"

#include "backend/text/number.hpp"

#include <boost/json/serialize.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>

namespace drovale::logging {

namespace {

// The text is raw here; format_message escapes it afterwards.
std::string plain_text(const Arg& a) {
  switch (a.kind) {
    case Arg::Kind::text: return a.text;
    case Arg::Kind::integer: return std::to_string(a.i);
    case Arg::Kind::unsigned_integer: return std::to_string(a.u);
    case Arg::Kind::real: return text::double_text(a.d);
    case Arg::Kind::boolean: return a.b ? "True" : "False";
    case Arg::Kind::none: return "None";
  }
  return {};
}

// Only text is quoted: it's becomes 'it\'s', while numbers, booleans and None look as they do
// under "%s".
std::string repr_text(const Arg& a) {
  if (a.kind != Arg::Kind::text) return plain_text(a);
  std::string out = "'";
  for (char c : a.text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Width counts bytes and never shortens the text. Left alignment wins over zero filling, and zeros
// go after a sign: "-5" at width 4 becomes "-005".
std::string pad(std::string s, int width, bool left, bool zero) {
  if (width <= 0 || static_cast<int>(s.size()) >= width) return s;
  std::size_t fill = width - s.size();
  if (left) return s + std::string(fill, ' ');
  if (zero && !s.empty() && (s[0] == '-' || s[0] == '+')) return s.substr(0, 1) + std::string(fill, '0') + s.substr(1);
  return std::string(fill, zero ? '0' : ' ') + s;
}

}  // namespace

// Called by make_arg for JSON arrays and objects only; scalars become plain argument kinds there.
std::string json_text(const boost::json::value& v) { return boost::json::serialize(v); }

std::string escape_controls(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // 0xc2 and 0xe2 leave the fast path because they can begin one of the separators handled
    // below. Other bytes from 0x80 up pass unchanged, which keeps the rest of UTF-8 intact.
    if (c >= 0x20 && c != 0x7f && c != 0xc2 && c != 0xe2) {
      out += static_cast<char>(c);
      continue;
    }
    // NEL (U+0085) and the line and paragraph separators (U+2028, U+2029) end lines too in
    // some viewers.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      out += "\\u0085";
      ++i;
      continue;
    }
    if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    // The lead byte of an ordinary character, such as the euro sign (e2 82 ac). Its remaining
    // bytes take the fast path on the next rounds.
    if (c == 0xc2 || c == 0xe2) {
      out += static_cast<char>(c);
      continue;
    }
    switch (c) {
      case '\n':
        out += keep_line_feeds ? "\n" : "\\n";
        break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02x", c);
        out += b;
      }
    }
  }
  return out;
}

std::string format_message(std::string_view fmt, const std::vector<Arg>& args) {
  // On this path "%%" stays two signs.
  if (args.empty()) return std::string(fmt);  // no arguments: the text is taken as it stands
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // j runs ahead to the conversion letter while i stays on the percent sign, so a placeholder
    // that cannot be filled can be copied whole.
    std::size_t j = i + 1;
    bool left = false, zero = false, plus = false;
    while (j < fmt.size() && (fmt[j] == '-' || fmt[j] == '0' || fmt[j] == '+' || fmt[j] == ' ' || fmt[j] == '#')) {
      left |= fmt[j] == '-';
      zero |= fmt[j] == '0';
      plus |= fmt[j] == '+';
      ++j;
    }
    int width = 0;
    while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j]))) width = width * 10 + (fmt[j++] - '0');
    // -1 means that no precision was given, whereas a bare "." means zero.
    int precision = -1;
    if (j < fmt.size() && fmt[j] == '.') {
      precision = 0;
      ++j;
      while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j]))) precision = precision * 10 + (fmt[j++] - '0');
    }
    // The format ended inside a placeholder, so its remainder is copied and the scan is over.
    if (j >= fmt.size()) {
      out.append(fmt.substr(i));
      break;
    }
    char conv = fmt[j];
    if (conv == '%') {
      out += '%';
      i = j;
      continue;
    }
    // No argument is used up here: "%q %s" with the one argument "a" gives "%q a".
    if (next >= args.size() || std::string_view("sdifrxeg").find(conv) == std::string_view::npos) {
      out.append(fmt.substr(i, j - i + 1));  // left visible rather than lost
      i = j;
      continue;
    }
    // Arguments beyond the last placeholder are ignored.
    const Arg& a = args[next++];
    std::string text;
    auto as_double = [&]() -> double {
      switch (a.kind) {
        case Arg::Kind::integer: return static_cast<double>(a.i);
        case Arg::Kind::unsigned_integer: return static_cast<double>(a.u);
        case Arg::Kind::real: return a.d;
        case Arg::Kind::boolean: return a.b ? 1 : 0;
        default: return std::nan("");
      }
    };
    switch (conv) {
      case 's':
        text = plain_text(a);
        // Precision cuts bytes before escaping, so an escape such as \n is never cut in half.
        if (precision >= 0 && static_cast<int>(text.size()) > precision) text.resize(precision);
        break;
      case 'r': text = repr_text(a); break;
      case 'd':
      case 'i':
        // The cast drops the fraction towards zero: 3.9 gives 3 and -3.9 gives -3.
        if (a.kind == Arg::Kind::real) text = std::to_string(static_cast<long long>(a.d));
        else if (a.kind == Arg::Kind::boolean) text = a.b ? "1" : "0";
        else text = plain_text(a);
        if (plus && !text.empty() && text[0] != '-') text = "+" + text;
        break;
      case 'x': {
        if (a.kind == Arg::Kind::integer || a.kind == Arg::Kind::unsigned_integer) {
          char b[32];
          // The cast shows a negative number as its 64-bit two's complement, so -1 prints as
          // sixteen f digits.
          if (a.kind == Arg::Kind::integer) std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(a.i));
          else std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(a.u));
          text = b;
        } else {
          text = plain_text(a);
        }
        break;
      }
      default: {  // f, e, g
        double d = as_double();
        // as_double has no number for text or None and returns NaN. Text is then shown as it
        // stands, while None is formatted as NaN.
        if (std::isnan(d) && a.kind == Arg::Kind::text) {
          text = a.text;
        } else {
          char decl[16];
          // Builds the format for the next call: precision 3 with 'f' gives "%.3f", and six
          // decimals are the default. Width is left out because pad applies it after escaping.
          std::snprintf(decl, sizeof decl, "%%%s.%d%c", plus ? "+" : "", precision < 0 ? 6 : precision, conv);
          char b[512];
          std::snprintf(b, sizeof b, decl, d);
          text = b;
        }
      }
    }
    // The values are where outside text (names, paths, service replies) enters a line.
    out += pad(escape_controls(text), width, left, zero && !left && conv != 's' && conv != 'r');
    // Stops on the conversion letter; the loop's own increment steps past it.
    i = j;
  }
  return out;
}

}  // namespace drovale::logging
