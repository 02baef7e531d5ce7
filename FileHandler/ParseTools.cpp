#include "FileHandler/ParseTools.h"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <istream>
#include <locale>
#include <ostream>
#include <system_error>

#include "FileHandler/TInputFile.h"
#include "KQmessage/Assert.h"
#include "KQmessage/StrCaseCmp.h"

namespace varnel {

namespace {

// Bytes below 33 and above 126 (read as unsigned) separate tokens, and so
// does the comma. The word characters are all others but the specials.
constexpr bool IsSeparator(char ch) {
  const unsigned char byte = static_cast<unsigned char>(ch);
  return byte < 33 || byte > 126 || ch == ',';
}

// The seven characters of "[]/*=<>". A switch rather than a search of that
// text: this runs for every character of a file.
constexpr bool IsSpecial(char ch) {
  switch (ch) {
    case '[':
    case ']':
    case '/':
    case '*':
    case '=':
    case '<':
    case '>':
      return true;
    default:
      return false;
  }
}

bool IsWordCharacter(char ch) { return !IsSeparator(ch) && !IsSpecial(ch); }

// The class of every byte, for the scanners that run over whole blocks of a
// file: a NUL byte separates like the other separators, but callers refuse
// it where a token would start.
enum : unsigned char { kWordByte, kSeparatorByte, kSpecialByte, kNulByte };

struct TByteClasses {
  unsigned char of[256];
  constexpr TByteClasses() : of() {
    for (int byte = 0; byte < 256; ++byte) {
      const char ch = static_cast<char>(byte);
      of[byte] = byte == 0         ? kNulByte
                 : IsSeparator(ch) ? kSeparatorByte
                 : IsSpecial(ch)   ? kSpecialByte
                                   : kWordByte;
    }
  }
  unsigned char operator()(char ch) const { return of[static_cast<unsigned char>(ch)]; }
};

constexpr TByteClasses kByteClass;

// One character, with the same result and stream state as istream::get(char&)
// but taken straight from the stream buffer: get builds a sentry for every
// character, which dominated the time to read large data sets.
bool GetCharacter(std::istream& in, char* ch) {
  if (!in.good()) {
    in.setstate(std::ios::failbit);
    return false;
  }
  const std::istream::int_type next = in.rdbuf()->sbumpc();
  if (std::istream::traits_type::eq_int_type(next, std::istream::traits_type::eof())) {
    in.setstate(std::ios::eofbit | std::ios::failbit);
    return false;
  }
  *ch = std::istream::traits_type::to_char_type(next);
  return true;
}

// Reads up to the first character that is not a separator, or a NUL byte,
// which no text file holds and which the callers refuse; false at the end of
// input. Comments are not recognised here.
bool NextNonSeparator(std::istream& in, char* ch) {
  while (GetCharacter(in, ch)) {
    if (!IsSeparator(*ch) || *ch == '\0') return true;
  }
  return false;
}

// The longest word read: far more than any keyword, name or number needs,
// and small enough that a file without separators (a stream of random
// bytes) is refused before its word takes much memory.
constexpr std::size_t kMaxWordLength = 1 << 16;

// The start of the number in text, as the C conversions would see it:
// leading white space skipped and a lone "+" sign dropped (the conversion
// routine takes only "-").
const char* NumberStart(const char* text) {
  while (*text != '\0' && std::strchr(" \t\n\v\f\r", *text) != nullptr) ++text;
  if (text[0] == '+' && text[1] != '-' && text[1] != '+') ++text;
  return text;
}

// The value in fixed notation with `precision` digits after the point, as
// "%.*f" in the "C" locale gives it, for a value of any magnitude.
std::string FormatFixed(double value, int precision) {
  VARNEL_ASSERT(precision >= 0, "precision >= 0");
  // The largest double has 309 digits before the point; add sign and point.
  std::string text(312 + static_cast<size_t>(precision), '\0');
  const std::to_chars_result result = std::to_chars(text.data(), text.data() + text.size(), value,
                                                    std::chars_format::fixed, precision);
  text.resize(static_cast<size_t>(result.ptr - text.data()));
  return text;
}

std::string FormatInteger(long value) {
  char text[24];  // 19 digits, a sign and room to spare
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

TParseItem Statement(const char* name, std::string value) {
  TParseItem item;
  item.kind = ITEM_STATEMENT;
  item.name = name;
  item.value = std::move(value);
  return item;
}

}  // namespace

std::string FileTools::Error::Place() const {
  if (line <= 0) return "";
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

namespace {

FileTools::Error ErrorOf(std::string message, std::istream* in, std::ostream* out) {
  FileTools::Error error;
  error.message = std::move(message);
  error.in = in;
  error.out = out;
  return error;
}

}  // namespace

void FileTools::RaiseReadError(std::istream& in, std::string message) {
  Error error = ErrorOf(std::move(message), &in, nullptr);
  if (const TInputBuffer* source = TInputBuffer::Of(in)) {
    error.file = source->Name();
    const TTextLocation where = source->Locate(source->Mark());
    error.line = where.line;
    error.column = where.column;
    error.cause = source->ReadFailure();
  }
  throw error;
}

void FileTools::RaiseWriteError(std::ostream& out, std::string message) {
  throw ErrorOf(std::move(message), nullptr, &out);
}

void FileTools::RaiseFileError(std::istream& in, std::string message, const std::string& file,
                               const std::string& cause) {
  Error error = ErrorOf(std::move(message), &in, nullptr);
  error.file = file;
  error.cause = cause;
  throw error;
}

void FileTools::RaiseFileError(std::ostream& out, std::string message, const std::string& file,
                               const std::string& cause) {
  Error error = ErrorOf(std::move(message), nullptr, &out);
  error.file = file;
  error.cause = cause;
  throw error;
}

// ---- Reading ----

std::string FileTools::GetToken(std::istream& in) {
  TInputBuffer* source = TInputBuffer::Of(in);
  for (;;) {
    char ch;
    if (!NextNonSeparator(in, &ch)) {
      if (source != nullptr) source->MarkHere();
      return "";
    }
    if (source != nullptr) source->MarkLastCharacter();
    if (ch == '\0') RaiseReadError(in, "Unexpected NUL character");
    if (IsSpecial(ch)) {
      char next;
      if (GetCharacter(in, &next)) {
        if (ch == '/' && next == '*') {
          SkipComment(in);
          continue;
        }
        if (ch == '[' && next == '~') return "[~";
        in.putback(next);
      }
      return std::string(1, ch);
    }
    std::string word(1, ch);
    if (source != nullptr) return ScanWord(in, source, std::move(word));
    while (GetCharacter(in, &ch)) {
      if (IsSeparator(ch)) {
        if (ch == '\0') in.putback(ch);  // for the next token to refuse
        break;
      }
      if (IsSpecial(ch)) {
        in.putback(ch);
        break;
      }
      if (word.size() == kMaxWordLength) {
        if (source != nullptr) source->MarkLastCharacter();
        RaiseReadError(in, "Word too long");
      }
      word += ch;
    }
    return word;
  }
}

void FileTools::SkipComment(std::istream& in) {
  // Nesting is counted rather than recursed into, so that no input can
  // exhaust the stack. A closed inner comment leaves the "*" that opened it
  // as the previous character: a "/" right after its "*/" closes the outer
  // comment as well.
  int depth = 1;
  char previous = ' ';
  char ch;
  while (GetCharacter(in, &ch)) {
    if (previous == '*' && ch == '/') {
      if (--depth == 0) return;
      previous = '*';
    } else if (previous == '/' && ch == '*') {
      ++depth;
      previous = ' ';
    } else {
      previous = ch;
    }
  }
  RaiseReadError(in, "Unexpected end of file during comment");
}

// The rest of a word, scanned in place in the buffer's characters rather
// than one call per character; the word ends as in GetToken.
std::string FileTools::ScanWord(std::istream& in, TInputBuffer* source, std::string word) {
  for (;;) {
    const char* from = source->Ahead();
    const char* end = source->AheadEnd();
    const char* to = from;
    while (to < end && IsWordCharacter(*to)) ++to;
    if (word.size() + static_cast<std::size_t>(to - from) > kMaxWordLength) {
      source->Take(from + (kMaxWordLength - word.size()));
      source->MarkHere();
      RaiseReadError(in, "Word too long");
    }
    word.append(from, to);
    source->Take(to);
    if (to < end) break;
    if (!source->Refill()) {
      // As a read at the end of input leaves the stream.
      in.setstate(std::ios::eofbit | std::ios::failbit);
      return word;
    }
  }
  // A separator that ends a word is taken, a special character is left for
  // the next token, and so is a NUL byte, which the next token refuses.
  char ch;
  GetCharacter(in, &ch);
  if (!IsSeparator(ch) || ch == '\0') in.putback(ch);
  return word;
}

bool FileTools::NextCharacter(std::istream& in, char* ch) {
  TInputBuffer* source = TInputBuffer::Of(in);
  while (NextNonSeparator(in, ch)) {
    if (source != nullptr) source->MarkLastCharacter();
    if (*ch == '\0') RaiseReadError(in, "Unexpected NUL character");
    if (*ch != '/' || in.peek() != '*') return true;
    GetCharacter(in, ch);
    SkipComment(in);
  }
  return false;
}

TParseItem FileTools::ReadItem(const char* blockdef, std::istream& in, bool inside) {
  TInputBuffer* source = TInputBuffer::Of(in);
  // A format-version statement is consumed and the next item read in its
  // place; the loop keeps any number of them from deepening the stack.
  for (;;) {
    TParseItem item;
    std::string first = GetToken(in);
    // An error about the item, raised by the caller, points at its start.
    const long long start = source != nullptr ? source->Mark() : 0;
    const auto placed = [&](TParseItem&& done) {
      if (source != nullptr) source->SetMark(start);
      return std::move(done);
    };
    if (first.empty()) {
      if (blockdef != nullptr) RaiseReadError(in, "Unexpected end of file");
      item.kind = ITEM_END;
      return item;
    }
    if (!inside && first != "[") {
      if (first == "[~") {
        ReadEndTag(blockdef, in);
        item.kind = ITEM_END;
        return placed(std::move(item));
      }
      // No item begins with "]"; one standing here closes nothing.
      if (first == "]") RaiseReadError(in, "Unexpected ']'");
      item.kind = ITEM_TOKEN;
      item.name = std::move(first);
      return item;
    }

    item.name = inside ? std::move(first) : GetToken(in);
    CheckWord(in, item.name);
    char ch;
    const bool more = NextNonSeparator(in, &ch);
    item.kind = ITEM_BLOCK;
    if (more && ch == '=') {
      item.kind = ITEM_STATEMENT;
      item.value = GetToken(in);
      CheckWord(in, item.value);
      const bool more_entries = NextNonSeparator(in, &ch);
      item.open = !more_entries || ch != ']';
      if (more_entries && item.open) in.putback(ch);
    } else {
      item.open = !more || ch != ']';
      if (more && item.open) in.putback(ch);
    }

    // Only a statement is a format version; a block of that name is an
    // ordinary block for the caller to judge.
    if (inside || item.kind != ITEM_STATEMENT ||
        strcasecmp(item.name.c_str(), "FORMATVERSION") != 0) {
      return placed(std::move(item));
    }
    CheckFormatVersion(in, item);
  }
}

namespace {

// The powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kLargestExactPower = 22;
constexpr std::uint64_t kLargestExactInteger = std::uint64_t{1} << 53;

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Runs of eight digits are read eight at a time, as one little-endian word.
constexpr bool kEightAtOnce = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

std::uint64_t EightBytes(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The bytes of the word that are not digits, each as its top bit. A byte
// only borrows from or carries into the bytes after it, so the first byte
// marked is the first that is not a digit.
std::uint64_t OtherBytes(std::uint64_t word) {
  return ((word + 0x4646464646464646) | (word - 0x3030303030303030)) & 0x8080808080808080;
}

// The value of eight digits, the first one the most significant.
std::uint64_t ValueOfEightDigits(std::uint64_t word) {
  word -= 0x3030303030303030;
  word = word * 10 + (word >> 8);  // pairs of digits
  const std::uint64_t pairs = 0x000000FF000000FF;
  return (((word & pairs) * 0x000F424000000064) + (((word >> 16) & pairs) * 0x0000271000000001)) >>
         32;
}

constexpr std::uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// Appends the digits from p on to *digits; returns where they end.
const char* ReadDigits(const char* p, const char* end, std::uint64_t* digits) {
  std::uint64_t value = *digits;
  if (kEightAtOnce) {
    while (end - p >= 8) {
      const std::uint64_t word = EightBytes(p);
      const std::uint64_t others = OtherBytes(word);
      if (others == 0) {
        value = value * 100000000 + ValueOfEightDigits(word);
        p += 8;
        continue;
      }
      // The n digits before the first other byte, read as eight digits
      // after leading zeros.
      const int n = __builtin_ctzll(others) / 8;
      if (n > 0) {
        const std::uint64_t zeros = 0x3030303030303030;
        const std::uint64_t padded = (word << (8 * (8 - n))) | (zeros >> (8 * n));
        value = value * kPowersOfTen[n] + ValueOfEightDigits(padded);
      }
      *digits = value;
      return p + n;
    }
  }
  for (; p < end && IsDigit(*p); ++p) value = value * 10 + static_cast<unsigned>(*p - '0');
  *digits = value;
  return p;
}

// Reads the plain decimal notation at `from`: a sign, digits with at most
// one point among them (one digit at least), and an exponent of at most four
// digits. Returns where the notation ends, with its value in *value: such a
// text is a number that from_chars reads whole, to the value that strtod
// gives. Returns null when the text does not begin so, or its value is
// beyond the range of double: ToNumber leaves those to the C library. The
// caller judges what follows the notation.
//
// A value whose digits form an integer of at most 2^53 and whose power of ten
// is exact (at most 10^22) is one product or quotient of two exact doubles,
// which the machine rounds correctly: those are converted here directly, the
// rest by from_chars.
const char* ScanDecimal(const char* from, const char* end, double* value) {
  const char* p = from;
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  // from_chars reads the sign "-" itself, and no "+".
  const char* const number = negative ? from : p;
  std::uint64_t digits = 0;
  int count = 0;  // digits read, leading zeros included
  const char* const integerPart = p;
  // Most numbers have one digit or none before the point.
  if (p + 1 < end && !IsDigit(p[1])) {
    if (IsDigit(*p)) digits = static_cast<unsigned>(*p++ - '0');
  } else {
    p = ReadDigits(p, end, &digits);
  }
  count = static_cast<int>(p - integerPart);
  int scale = 0;  // digits after the point
  if (p < end && *p == '.') {
    const char* const fraction = ++p;
    p = ReadDigits(p, end, &digits);
    scale = static_cast<int>(p - fraction);
    count += scale;
  }
  if (count == 0) return nullptr;
  int exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negativeExponent = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    const char* const first = p;
    for (; p < end && IsDigit(*p) && p - first < 4; ++p) exponent = exponent * 10 + (*p - '0');
    if (p == first) return nullptr;
    if (negativeExponent) exponent = -exponent;
  }

  // Beyond 19 digits the integer may have wrapped around; it is not used
  // then.
  const int power = exponent - scale;
  if (count <= 19 && digits <= kLargestExactInteger && power >= -kLargestExactPower &&
      power <= kLargestExactPower) {
    const double whole = static_cast<double>(digits);
    const double magnitude =
        power < 0 ? whole / kExactPowersOfTen[-power] : whole * kExactPowersOfTen[power];
    *value = negative ? -magnitude : magnitude;
    return p;
  }
  const std::from_chars_result result = std::from_chars(number, p, *value);
  return result.ec == std::errc() && result.ptr == p ? p : nullptr;
}

}  // namespace

namespace {

// Takes the separators before the next token from the buffer; true when the
// token starts with a word character there (at Ahead()). False at the end of
// input, and before a special character, a comment or a NUL byte, which are
// ReadItem's to judge.
bool SkipToWord(const std::istream& in, TInputBuffer* source) {
  if (source == nullptr || in.rdstate() != std::ios::goodbit) return false;
  const char* from = source->Ahead();
  const char* end = source->AheadEnd();
  for (;;) {
    while (from < end && kByteClass(*from) == kSeparatorByte) ++from;
    source->Take(from);
    if (from < end) return kByteClass(*from) == kWordByte;
    if (!source->Refill()) return false;
    from = source->Ahead();
    end = source->AheadEnd();
  }
}

// Takes the word that starts at Ahead() and ends at `to`, marked as ReadItem
// marks a token; a separator that ends it is taken, as in ScanWord.
void TakeWord(TInputBuffer* source, const char* to) {
  source->MarkHere();
  source->Take(kByteClass(*to) == kSeparatorByte ? to + 1 : to);
}

}  // namespace

bool FileTools::NextWord(std::istream& in, TInputBuffer* source, std::string_view* word) {
  if (!SkipToWord(in, source)) return false;
  const char* from = source->Ahead();
  const char* end = source->AheadEnd();
  const char* to = from + 1;
  while (to < end && kByteClass(*to) == kWordByte) ++to;
  // A word that the buffer may cut short is ReadItem's.
  if (to == end || static_cast<std::size_t>(to - from) > kMaxWordLength) return false;
  *word = std::string_view(from, static_cast<std::size_t>(to - from));
  TakeWord(source, to);
  return true;
}

bool FileTools::NextDecimal(std::istream& in, TInputBuffer* source, double* value) {
  if (!SkipToWord(in, source)) return false;
  const char* from = source->Ahead();
  const char* end = source->AheadEnd();
  const char* to = ScanDecimal(from, end, value);
  if (to == nullptr || to == end || kByteClass(*to) == kWordByte ||
      static_cast<std::size_t>(to - from) > kMaxWordLength) {
    return false;
  }
  TakeWord(source, to);
  return true;
}

void FileTools::ReadFiniteNumbers(const char* blockdef, std::istream& in, TInputBuffer* source,
                                  int n, double* values) {
  for (int k = 0; k < n; ++k) {
    double value = 0.0;
    if (!NextDecimal(in, source, &value)) {
      std::string_view word;
      value = NextWord(in, source, &word) ? ToNumber(in, word)
                                          : ExpectNumberToken(ReadItem(blockdef, in, false), in);
    }
    values[k] = Finite(in, value);
  }
}

void FileTools::ReadEndTag(const char* blockdef, std::istream& in) {
  // Outside every block there is nothing an end tag could close.
  if (blockdef == nullptr) RaiseReadError(in, "Unexpected End Tag");
  if (strcasecmp(GetToken(in).c_str(), blockdef) != 0) RaiseReadError(in, "Unexpected End Tag");
  if (GetToken(in) != "]") RaiseReadError(in, "Expected ']'");
}

void FileTools::CheckWord(std::istream& in, const std::string& word) {
  if (word.empty()) RaiseReadError(in, "Unexpected end of file");
  if (IsSpecial(word[0])) RaiseReadError(in, "Unexpected special character");
}

void FileTools::CheckFormatVersion(std::istream& in, const TParseItem& item) {
  // A version followed by further entries is malformed.
  if (item.open) RaiseReadError(in, "Illegal Format of FormatVersion");
  // Written this way round, a version that is not a number at all ("nan")
  // is refused as well.
  if (!(ToNumber(in, item.value.c_str()) <= 1.0)) RaiseReadError(in, "Illegal Format Version");
}

// ---- Expectation checks ----

std::string FileTools::ExpectBlockStart(const TParseItem& item, std::istream& in,
                                        const char* keyword) {
  if (keyword == nullptr) {
    if (item.kind != ITEM_BLOCK) RaiseReadError(in, "start of block expected");
  } else if (item.kind != ITEM_BLOCK || strcasecmp(item.name.c_str(), keyword) != 0) {
    RaiseReadError(in, std::string("[") + keyword + "] expected");
  }
  return item.name;
}

void FileTools::ExpectEnd(const TParseItem& item, std::istream& in) {
  if (item.kind != ITEM_END) RaiseReadError(in, "End Tag expected");
}

std::string FileTools::ExpectString(const TParseItem& item, std::istream& in, const char* s,
                                    const char* expected) {
  VARNEL_ASSERT(s != nullptr, "s != NULL");
  if (!IsStatement(item, s)) {
    RaiseReadError(in, std::string("[") + s + " = <string>] expected" + item.name);
  }
  if (expected == nullptr) return item.value;
  if (strcasecmp(item.value.c_str(), expected) != 0) {
    RaiseReadError(in, std::string("[") + s + " = " + expected + "] expected");
  }
  return "";
}

long FileTools::ExpectInteger(const TParseItem& item, std::istream& in, const char* s) {
  VARNEL_ASSERT(s != nullptr, "s != NULL");
  if (!IsStatement(item, s)) RaiseReadError(in, std::string("[") + s + " = <integer>] expected");
  return ToInteger(in, item.value.c_str());
}

double FileTools::ExpectNumber(const TParseItem& item, std::istream& in, const char* s) {
  VARNEL_ASSERT(s != nullptr, "s != NULL");
  if (!IsStatement(item, s)) RaiseReadError(in, std::string("[") + s + " = <number>] expected");
  return ToNumber(in, item.value.c_str());
}

double FileTools::ExpectNumberToken(const TParseItem& item, std::istream& in) {
  if (item.kind != ITEM_TOKEN) RaiseReadError(in, "Token (number) expected");
  return ToNumber(in, item.name.c_str());
}

bool FileTools::IsWordText(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (IsSeparator(*text) || IsSpecial(*text)) return false;
  }
  return true;
}

bool FileTools::IsStatement(const TParseItem& item, const char* keyword) {
  return item.kind == ITEM_STATEMENT && strcasecmp(item.name.c_str(), keyword) == 0;
}

bool FileTools::IsBlock(const TParseItem& item, const char* keyword) {
  return item.kind == ITEM_BLOCK && strcasecmp(item.name.c_str(), keyword) == 0;
}

// ---- Conversions ----
// std::from_chars reads the "C" notation whatever the locale, which the
// C library's scanners do not promise.

long long FileTools::RemainingBytes(std::istream& in) {
  if (!in) return -1;
  if (const TInputBuffer* source = TInputBuffer::Of(in)) return source->Remaining();
  const std::streampos here = in.tellg();
  if (here < 0) return -1;
  in.seekg(0, std::ios::end);
  const std::streampos end = in.tellg();
  in.clear();
  in.seekg(here);
  if (end < 0 || !in) {
    in.clear();
    return -1;
  }
  return static_cast<long long>(end - here);
}

long FileTools::ToInteger(std::istream& in, const char* text) {
  const char* start = NumberStart(text);
  long value = 0;
  const std::from_chars_result result = std::from_chars(start, start + std::strlen(start), value);
  if (result.ec != std::errc()) RaiseReadError(in, "integer-expected");
  return value;
}

namespace {

// The "C" locale, for the C library's conversions: they follow the locale of
// the calling thread, which the user may have set to one with a decimal
// comma.
locale_t ClassicLocale() {
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return classic;
}

// ToNumber by the C library itself: "%f" must convert a value (it refuses
// texts such as "0x" or "infin" that strtod would cut short), then strtod
// gives the value, both in the "C" locale.
bool ScanNumber(const char* text, double* value) {
  const locale_t previous = uselocale(ClassicLocale());
  float scratch = 0.0f;
  const bool scanned = std::sscanf(text, "%f", &scratch) == 1;
  if (scanned) *value = std::strtod(text, nullptr);
  uselocale(previous);
  return scanned;
}

}  // namespace

double FileTools::ToNumber(std::istream& in, const char* text) {
  // A text that is one decimal number, as every number this system writes
  // is, has the same value by from_chars as by strtod and is taken at once;
  // anything else (hexadecimal, a number followed by other characters,
  // infinities, values beyond the range of double) goes to the C library.
  const char* start = NumberStart(text);
  const char* end = start + std::strlen(start);
  double value = 0.0;
  const std::from_chars_result result = std::from_chars(start, end, value);
  const char lead = start[0] == '-' ? start[1] : start[0];
  const bool decimal = (lead >= '0' && lead <= '9') || lead == '.';
  if (result.ec == std::errc() && result.ptr == end && decimal) return value;
  if (!ScanNumber(text, &value)) RaiseReadError(in, "number-expected");
  return value;
}

double FileTools::ToNumber(std::istream& in, std::string_view word) {
  double value = 0.0;
  const char* end = word.data() + word.size();
  if (!word.empty() && ScanDecimal(word.data(), end, &value) == end) return value;
  return ToNumber(in, std::string(word).c_str());
}

double FileTools::Finite(std::istream& in, double value) {
  if (!std::isfinite(value)) RaiseReadError(in, "Not a finite number");
  return value;
}

std::string FileTools::CopyString(const char* text) {
  return text == nullptr ? std::string() : std::string(text);
}

// ---- Writing ----

void FileTools::WriteItem(const TParseItem& item, std::ostream& out, bool bracket) {
  switch (item.kind) {
    case ITEM_FORMATVERSION:
      VARNEL_ASSERT(bracket, "bracket");
      out << "[FormatVersion = 1.0]\n\n";
      return;
    case ITEM_END:
      if (item.name.empty()) return;
      VARNEL_ASSERT(bracket, "bracket");
      out << "[~" << item.name << "]\n";
      return;
    case ITEM_BLOCK:
      if (bracket) {
        out << '[' << item.name << "]\n";
      } else {
        out << item.name << ' ';
      }
      return;
    case ITEM_STATEMENT:
      if (bracket) {
        out << '[' << item.name << " = " << item.value << "]\n";
      } else {
        out << item.name << '=' << item.value << ' ';
      }
      return;
    case ITEM_TOKEN:
      out << item.name << ' ';
      return;
    default:
      VARNEL_ASSERT(false, "0");
  }
}

void FileTools::WriteFormatVersion(std::ostream& out) {
  TParseItem item;
  item.kind = ITEM_FORMATVERSION;
  WriteItem(item, out, true);
}

void FileTools::WriteBlockStart(std::ostream& out, const char* name, bool bracket) {
  TParseItem item;
  item.kind = ITEM_BLOCK;
  item.name = name;
  WriteItem(item, out, bracket);
}

void FileTools::WriteBlockEnd(std::ostream& out, const char* name) {
  TParseItem item;
  item.kind = ITEM_END;
  item.name = CopyString(name);
  WriteItem(item, out, true);
}

void FileTools::WriteString(std::ostream& out, const char* name, const char* value, bool bracket) {
  WriteItem(Statement(name, value), out, bracket);
}

void FileTools::WriteInteger(std::ostream& out, const char* name, long value, bool bracket) {
  WriteItem(Statement(name, FormatInteger(value)), out, bracket);
}

void FileTools::WriteNumber(std::ostream& out, const char* name, double value, int precision,
                            bool bracket) {
  WriteItem(Statement(name, FormatFixed(value, precision)), out, bracket);
}

char* FileTools::PutRight(char* at, std::string_view field, int width) {
  if (width > 0 && static_cast<std::size_t>(width) > field.size()) {
    const std::size_t spaces = static_cast<std::size_t>(width) - field.size();
    std::memset(at, ' ', spaces);
    at += spaces;
  }
  std::memcpy(at, field.data(), field.size());
  return at + field.size();
}

namespace {

constexpr std::uint64_t kIntegerPowersOfTen[] = {1,
                                                 10,
                                                 100,
                                                 1000,
                                                 10000,
                                                 100000,
                                                 1000000,
                                                 10000000,
                                                 100000000,
                                                 1000000000,
                                                 10000000000,
                                                 100000000000,
                                                 1000000000000,
                                                 10000000000000,
                                                 100000000000000,
                                                 1000000000000000,
                                                 10000000000000000,
                                                 100000000000000000,
                                                 1000000000000000000,
                                                 10000000000000000000u};

// "00" to "99".
struct TTwoDigits {
  char pairs[200];
  constexpr TTwoDigits() : pairs() {
    for (int i = 0; i < 100; ++i) {
      pairs[2 * i] = static_cast<char>('0' + i / 10);
      pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};

constexpr TTwoDigits kTwoDigits;

// Writes the lowest n decimal digits of the value, leading zeros included,
// so that they end at `end`; two at a time, in 32-bit halves.
void PutDigits(char* end, std::uint64_t value, int n) {
  for (; n > 0; value /= 100000000) {
    auto half = static_cast<std::uint32_t>(value % 100000000);
    for (int k = 0; k < 8 && n > 0; k += 2, half /= 100) {
      if (n == 1) {
        *--end = static_cast<char>('0' + half % 10);
        return;
      }
      end -= 2;
      std::memcpy(end, kTwoDigits.pairs + 2 * (half % 100), 2);
      n -= 2;
    }
  }
}

// Writes the value as "%.*g" does, for 1 to 15 digits and magnitudes from
// 10^-5 to below 10^15, which take in nearly every weight; returns the end
// of the text, or null for other values, which to_chars writes.
//
// Such a value is m / 2^s with m below 2^53 and s from 3 to 69, so its
// `precision` leading decimal digits, m * 10^k / 2^s, and the remainder that
// rounds them (to even on a tie, as printf rounds) are exact in 128 bits.
char* FormatGeneralExactly(double value, int precision, char* text) {
  const double magnitude = std::fabs(value);
  if (precision < 1 || precision > 15 || !(magnitude >= 1e-5 && magnitude < 1e15)) return nullptr;
  std::uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int binaryExponent = static_cast<int>(bits >> 52) - 1023;
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int s = 52 - binaryExponent;
  __extension__ typedef unsigned __int128 Wide;
  // The decimal exponent X of the value, first estimated from the binary one.
  int exponent = (binaryExponent * 78913) >> 18;
  std::uint64_t digits = 0;
  for (;;) {
    const int k = precision - 1 - exponent;
    if (k < 0 || k > 19) return nullptr;
    const Wide scaled = static_cast<Wide>(m) * kIntegerPowersOfTen[k];
    digits = static_cast<std::uint64_t>(scaled >> s);
    if (digits >= kIntegerPowersOfTen[precision]) {
      ++exponent;
      continue;
    }
    if (digits < kIntegerPowersOfTen[precision - 1]) {
      --exponent;
      continue;
    }
    const Wide remainder = scaled & ((Wide{1} << s) - 1);
    const Wide half = Wide{1} << (s - 1);
    if (remainder > half || (remainder == half && (digits & 1) != 0)) ++digits;
    if (digits == kIntegerPowersOfTen[precision]) {
      digits = kIntegerPowersOfTen[precision - 1];
      ++exponent;
    }
    break;
  }
  char d[16];  // the digits, the first one the most significant
  PutDigits(d + precision, digits, precision);
  int used = precision;  // without the trailing zeros, which "%g" drops
  char* p = text;
  if (value < 0) *p++ = '-';
  if (exponent < -4 || exponent >= precision) {
    while (used > 1 && d[used - 1] == '0') --used;
    *p++ = d[0];
    if (used > 1) {
      *p++ = '.';
      p = std::copy(d + 1, d + used, p);
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    const int e = exponent < 0 ? -exponent : exponent;
    if (e < 10) *p++ = '0';
    return std::to_chars(p, p + 4, e).ptr;
  }
  const int whole = exponent >= 0 ? exponent + 1 : 0;  // digits before the point
  while (used > whole && d[used - 1] == '0') --used;
  if (exponent >= 0) {
    p = std::copy(d, d + whole, p);
  } else {
    *p++ = '0';
  }
  if (used > whole) {
    *p++ = '.';
    for (int zero = exponent + 1; zero < 0; ++zero) *p++ = '0';
    p = std::copy(d + whole, d + used, p);
  }
  return p;
}

}  // namespace

char* FileTools::PutGeneral(char* at, double value, int precision, int width) {
  VARNEL_ASSERT(precision >= 0 && precision <= 100, "precision >= 0 && precision <= 100");
  char digits[kMaxGeneralLength + 100];
  char* end = FormatGeneralExactly(value, precision, digits);
  if (end == nullptr) {
    end =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, precision)
            .ptr;
  }
  return PutRight(at, std::string_view(digits, static_cast<std::size_t>(end - digits)), width);
}

void FileTools::WriteOpenBracket(std::ostream& out, bool bracket) {
  if (bracket) out << '[';
}

void FileTools::WriteCloseBracket(std::ostream& out, bool bracket, bool newline) {
  if (!bracket) return;
  out << ']';
  if (newline) out << '\n';
}

void FileTools::NewLine(std::ostream& out) { out << std::endl; }

}  // namespace varnel
