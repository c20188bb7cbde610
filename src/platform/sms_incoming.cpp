#include "platform/sms_incoming.h"

#include <cstdio>

namespace varnox {
namespace {

void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr unsigned kReplacement = 0xFFFD;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// "yy-mm-dd hh:mm:ss" (smstools writes two-digit years).
bool ParseSpoolTime(std::string_view value, std::tm& tm) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  const std::string text(value);
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
      s > 60)
    return false;
  tm = std::tm{};
  tm.tm_year = (y < 100 ? y + 2000 : y) - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  std::tm normalised = tm;
  if (std::mktime(&normalised) == static_cast<std::time_t>(-1)) return false;
  tm = normalised;  // fills the weekday
  return true;
}

}  // namespace

std::string Iso885915ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    unsigned cp = c;
    switch (c) {  // where ISO-8859-15 differs from Latin-1
      case 0xA4:
        cp = 0x20AC;
        break;
      case 0xA6:
        cp = 0x0160;
        break;
      case 0xA8:
        cp = 0x0161;
        break;
      case 0xB4:
        cp = 0x017D;
        break;
      case 0xB8:
        cp = 0x017E;
        break;
      case 0xBC:
        cp = 0x0152;
        break;
      case 0xBD:
        cp = 0x0153;
        break;
      case 0xBE:
        cp = 0x0178;
        break;
      default:
        break;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string Ucs2BigEndianToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[2 * i])) << 8 |
           static_cast<unsigned char>(bytes[2 * i + 1]);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const unsigned u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const unsigned low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  if (bytes.size() % 2 != 0) AppendUtf8(out, kReplacement);
  return out;
}

std::string Gsm0338ToUtf8(std::string_view bytes) {
  // The GSM 03.38 default alphabet, one code point per septet.
  static constexpr char16_t kBasic[128] = {
      u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',
      u'\u00F2', u'\u00C7', u'\n',     u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5',
      u'\u0394', u'_',      u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
      u'\u03A3', u'\u0398', u'\u039E', u' ',      u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
      u' ',      u'!',      u'"',      u'#',      u'\u00A4', u'%',      u'&',      u'\'',
      u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',
      u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',
      u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',
      u'\u00A1', u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',
      u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
      u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',
      u'X',      u'Y',      u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
      u'\u00BF', u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g',
      u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',
      u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',
      u'x',      u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0'};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      AppendUtf8(out, kReplacement);
      continue;
    }
    if (c != 0x1B || i + 1 == bytes.size()) {
      AppendUtf8(out, c == 0x1B ? u' ' : kBasic[c]);
      continue;
    }
    // The escape to the extension table; an unknown pair reads as its second
    // character, as phones show it.
    const auto e = static_cast<unsigned char>(bytes[++i]);
    unsigned cp = 0;
    switch (e) {
      case 0x0A:
        cp = 0x0C;
        break;
      case 0x14:
        cp = '^';
        break;
      case 0x28:
        cp = '{';
        break;
      case 0x29:
        cp = '}';
        break;
      case 0x2F:
        cp = '\\';
        break;
      case 0x3C:
        cp = '[';
        break;
      case 0x3D:
        cp = '~';
        break;
      case 0x3E:
        cp = ']';
        break;
      case 0x40:
        cp = '|';
        break;
      case 0x65:
        cp = 0x20AC;
        break;
      default:
        cp = e < 0x80 ? kBasic[e] : kReplacement;
        break;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string ValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned c = p[i];
    std::size_t len = 0;
    unsigned cp = 0, min = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    std::size_t k = 1;
    while (len > 0 && k < len && i + k < n && (p[i + k] & 0xC0) == 0x80)
      cp = cp << 6 | (p[i + k++] & 0x3F);
    // Overlong forms, surrogates and values past U+10FFFF are no text.
    if (len == 0 || k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      AppendUtf8(out, kReplacement);
      i += len == 0 ? 1 : k;
      continue;
    }
    out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

bool ParseIncomingSms(std::string_view file, IncomingSms& sms, std::string& error) {
  sms = IncomingSms{};
  std::string alphabet;
  std::string_view rest = file;
  bool blankLine = false;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      blankLine = true;
      break;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // not a header: ignored like unknown ones
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    if (name == "From") {
      sms.sender = ValidUtf8(value);
    } else if (name == "Received") {
      sms.hasReceived = ParseSpoolTime(value, sms.received);
    } else if (name == "Sent" && !sms.hasReceived) {
      ParseSpoolTime(value, sms.received);  // kept only until Received: comes
    } else if (name == "Alphabet") {
      alphabet.assign(value.substr(0, 3));
    }
  }
  if (!blankLine) {
    error = "no empty line after the header lines";
    return false;
  }
  if (sms.sender.empty()) {
    error = "no From: header";
    return false;
  }
  // smstools writes international numbers without their '+'.
  if (sms.sender.find_first_not_of("0123456789") == std::string::npos)
    sms.sender.insert(sms.sender.begin(), '+');
  if (!sms.hasReceived) sms.hasReceived = sms.received.tm_mday != 0;
  if (alphabet == "UCS") {
    sms.text = Ucs2BigEndianToUtf8(rest);
  } else if (alphabet == "GSM") {  // smsd with cs_convert = no
    sms.text = Gsm0338ToUtf8(rest);
  } else if (alphabet == "ISO") {
    sms.text = Iso885915ToUtf8(rest);
  } else {
    sms.text = ValidUtf8(rest);  // what the log stores is always text
  }
  sms.statusReport = sms.text.rfind("SMS STATUS REPORT", 0) == 0;
  return true;
}

}  // namespace varnox
