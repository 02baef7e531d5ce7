/*
 * Tests the FileTools tokenizer, item reader, Expect helpers, number converters and writers, using
 * in-memory streams. Tokens and Items call GetToken or ReadItem until an empty token or ITEM_END
 * comes back, and turn the results into strings that table-driven cases compare. ErrorOf catches
 * FileTools::Error and returns its message, so error cases are compared the same way. ToNumber on
 * a std::string_view is checked bit for bit against its C-string overload and against strtod, and
 * PutGeneral against snprintf "%*.*g". Writer tests check the exact text in bracketed and inline
 * modes and read it back through ReadItem.
 */
#include "FileHandler/ParseTools.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace varnel {
namespace {

// Collects the tokens of text in order; a text of only blanks and comments gives an empty list.
std::vector<std::string> Tokens(const std::string& text) {
  FileTools tools;
  std::istringstream in(text);
  std::vector<std::string> tokens;
  // An empty token ends the loop, so the cases treat it as the end of input; separators such as
  // commas and whitespace never reach the result, as "1,2, 3 4" shows.
  for (std::string t = tools.GetToken(in); !t.empty(); t = tools.GetToken(in)) tokens.push_back(t);
  return tokens;
}

// The message of the FileTools::Error that body raises, or "" when none.
template <typename Body>
std::string ErrorOf(Body body) {
  try {
    body();
  } catch (const FileTools::Error& e) {
    // Every reading error is expected to name the input stream and no output stream; a mismatch is
    // reported, but the message is still returned.
    EXPECT_NE(e.in, nullptr);
    EXPECT_EQ(e.out, nullptr);
    return e.message;
  }
  // Returning "" when nothing is thrown lets a case table hold "" for accepted input.
  return "";
}

TEST(GetTokenTest, SplitsWordsSpecialsAndSkipsComments) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\r\n /* only a comment */ \n", {}},
      {"1,2, 3 4", {"1", "2", "3", "4"}},
      {"/* a /* nested */ still comment */ word", {"word"}},
      // A "/" right after an inner comment's "*/" closes the outer one too.
      {"/* a /* b *// c", {"c"}},
      {"/**/x", {"x"}},
      {"abc/*x*/def", {"abc", "def"}},
      {"[~Data]", {"[~", "Data", "]"}},
      {"[ ~Data]", {"[", "~Data", "]"}},
      {"a=b<c>d", {"a", "=", "b", "<", "c", ">", "d"}},
      {"x/", {"x", "/"}},
      {"\"quoted\" ~tilde", {"\"quoted\"", "~tilde"}},
      {"\x80word\xff\x7fnext", {"word", "next"}},
  };
  // The text is streamed with each failure so the failing case is named.
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(GetTokenTest, UnterminatedCommentRaises) {
  // Leaving the outer comment open after an inner one has closed gives the same message as leaving
  // a single comment open.
  for (const char* text : {"/* open", "/* outer /* inner */ still open", "word /*"}) {
    EXPECT_EQ(ErrorOf([&] { Tokens(text); }), "Unexpected end of file during comment") << text;
  }
}

TEST(GetTokenTest, DeeplyNestedCommentsNeedNoStack) {
  std::string text;
  // 200000 openers followed by as many closers; passing means depth alone is tracked, deep enough
  // that per-level storage would be large.
  for (int i = 0; i < 200000; ++i) text += "/*";
  for (int i = 0; i < 200000; ++i) text += "*/ ";
  EXPECT_EQ(Tokens(text + "after"), std::vector<std::string>{"after"});
}

TEST(GetTokenTest, LongWordsAreKeptWhole) {
  // A 5000-character word must come back as one token, not split into pieces.
  const std::string word(5000, 'w');
  EXPECT_EQ(Tokens(word + " x"), (std::vector<std::string>{word, "x"}));
}

// Every item of the text, read outside any block; the entries of an open
// bracket are read inside it. Each item is written as kind letter, "+" when
// open, and its name (and "=" value).
std::vector<std::string> Items(const std::string& text) {
  FileTools tools;
  std::istringstream in(text);
  std::vector<std::string> items;
  // The first item is always read outside any bracket.
  bool inside = false;
  for (;;) {
    // inside tells ReadItem whether the previous item left its bracket open, so the next entry is
    // read as part of that bracket.
    const TParseItem item = tools.ReadItem(nullptr, in, inside);
    if (item.kind == ITEM_END) return items;
    // Indexes the kind into a four-letter string, so the kinds must number from zero in this
    // order; the cases show T for tokens, B for blocks and S for statements.
    std::string d(1, "ETBS"[item.kind]);
    if (item.open) d += "+";
    d += " " + item.name;
    if (item.kind == ITEM_STATEMENT) d += "=" + item.value;
    items.push_back(d);
    // Carries whether this item kept its bracket open into the next read.
    inside = item.open;
  }
}

TEST(ReadItemTest, ReadsEveryItemKind) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
  };
  // In a bracket every entry but the last comes back open: "[Attributes Pruneable Freezable ]"
  // gives B+, B+, B. Format-version statements produce no item, whether before or after a block:
  // in "[FormatVersion = 1.0][FormatVersion = 1][Data]" both are consumed and only B Data remains.
  const Case cases[] = {
      {"", {}},
      {"/* nothing */", {}},
      {"[NeuralNetwork]", {"B NeuralNetwork"}},
      {"[Rows=3]", {"S Rows=3"}},
      {"[ rows = 3 ]", {"S rows=3"}},
      {"[\nRows\n=\n3\n]", {"S Rows=3"}},
      {"[Attributes Pruneable]", {"B+ Attributes", "B Pruneable"}},
      {"[Attributes Pruneable Freezable ]", {"B+ Attributes", "B+ Pruneable", "B Freezable"}},
      {"[All ActivationFunction=sigmoid ]", {"B+ All", "S ActivationFunction=sigmoid"}},
      {"[Neuron=0 Gain = 0.5 ]", {"S+ Neuron=0", "S Gain=0.5"}},
      {"[From=1 To=2 Weight=0.5 UnTrainable ]",
       {"S+ From=1", "S+ To=2", "S+ Weight=0.5", "B UnTrainable"}},
      {"1.5 -2,3", {"T 1.5", "T -2", "T 3"}},
      {"= <", {"T =", "T <"}},
      {"[Data] 1 /* c */ 2", {"B Data", "T 1", "T 2"}},
      {"[FormatVersion = 1.0] [DataSet]", {"B DataSet"}},
      {"[DataSet] [formatversion=0.5] 3", {"B DataSet", "T 3"}},
      {"[FormatVersion = 1.0][FormatVersion = 1][Data]", {"B Data"}},
      // Only a statement is a format version; a block of that name is not.
      {"[FormatVersion] [Data]", {"B FormatVersion", "B Data"}},
      {"[FormatVersion More]", {"B+ FormatVersion", "B More"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Items(c.text), c.items) << c.text;
}

TEST(ReadItemTest, MalformedItemsRaise) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Versions of 1.5 or nan convert as numbers but are refused. "one" fails conversion first, so
  // the converter's "number-expected" message is what surfaces.
  const Case cases[] = {
      {"[", "Unexpected end of file"},
      {"[Rows =", "Unexpected end of file"},
      {"[[", "Unexpected special character"},
      {"[Rows = ]", "Unexpected special character"},
      {"[Rows = =]", "Unexpected special character"},
      {"[FormatVersion = 1.5]", "Illegal Format Version"},
      {"[FormatVersion = nan]", "Illegal Format Version"},
      {"[FormatVersion = one]", "number-expected"},
      {"[FormatVersion = 1.0 More]", "Illegal Format of FormatVersion"},
      {"]", "Unexpected ']'"},
      {"[Rows = 1] ]", "Unexpected ']'"},
      {"[~Data]", "Unexpected End Tag"},
      {"1 /* open", "Unexpected end of file during comment"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { Items(c.text); }), c.message) << c.text;
}

TEST(ReadItemTest, EndTagsCloseOnlyTheEnclosingBlock) {
  FileTools tools;
  struct Case {
    const char* text;
    const char* message;  // "" when the end tag is accepted
  };
  const Case cases[] = {
      {"[~Data]", ""},
      {"[~ data ]", ""},
      {"[~DataSet]", "Unexpected End Tag"},
      {"[~Data x]", "Expected ']'"},
      {"[~", "Unexpected End Tag"},
      {"", "Unexpected end of file"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    // Given the enclosing block name, ReadItem accepts only that block's end tag, ignoring case
    // and inner spaces, and returns ITEM_END. A "[~" cut off by the end is an end-tag error, and
    // an empty stream with the block still open is an end-of-file error.
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(tools.ReadItem("Data", in, false).kind, ITEM_END); }),
              c.message)
        << c.text;
  }
}

TEST(ReadItemTest, FormatVersionStaysOrdinaryInsideBrackets) {
  FileTools tools;
  std::istringstream in("FormatVersion = 7 ]");
  // With inside true the reader starts mid-bracket, so "FormatVersion = 7" is returned as an
  // ordinary statement rather than consumed or checked as a version.
  const TParseItem item = tools.ReadItem(nullptr, in, true);
  EXPECT_EQ(item.kind, ITEM_STATEMENT);
  EXPECT_EQ(item.value, "7");
}

// Reads only the first item of text, outside any bracket.
TParseItem ItemOf(const std::string& text) {
  FileTools tools;
  std::istringstream in(text);
  return tools.ReadItem(nullptr, in, false);
}

TEST(ExpectTest, AcceptsTheRightItemAndNamesWhatWasExpected) {
  FileTools tools;
  // The Expect helpers get an item that is already read; the stream passed with it is the one a
  // raised error names, which ErrorOf checks is set.
  std::istringstream in;
  // The expected name matches regardless of case, and the name as written in the text is returned.
  EXPECT_EQ(tools.ExpectBlockStart(ItemOf("[data]"), in, "DATA"), "data");
  EXPECT_EQ(tools.ExpectBlockStart(ItemOf("[Other]"), in, nullptr), "Other");
  EXPECT_EQ(tools.ExpectString(ItemOf("[NetworkType = MLP]"), in, "NETWORKTYPE", nullptr), "MLP");
  // With an expected value given, a match ignores case and yields an empty string instead of the
  // value.
  EXPECT_EQ(tools.ExpectString(ItemOf("[NetworkType = MLP]"), in, "NETWORKTYPE", "mlp"), "");
  EXPECT_EQ(tools.ExpectInteger(ItemOf("[rows = 12]"), in, "ROWS"), 12);
  EXPECT_EQ(tools.ExpectNumber(ItemOf("[Gain = 0.5]"), in, "GAIN"), 0.5);
  EXPECT_EQ(tools.ExpectNumberToken(ItemOf("-2.5e1"), in), -25.0);
  // An empty text reads as ITEM_END, which ExpectEnd accepts without raising.
  tools.ExpectEnd(ItemOf(""), in);

  struct Case {
    std::string (*check)(FileTools&, const TParseItem&, std::istream&);
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {[](FileTools& t, const TParseItem& i, std::istream& s) {
         return t.ExpectBlockStart(i, s, "DATA");
       },
       "[Rows = 1]", "[DATA] expected"},
      {[](FileTools& t, const TParseItem& i, std::istream& s) {
         return t.ExpectBlockStart(i, s, nullptr);
       },
       "7", "start of block expected"},
      {[](FileTools& t, const TParseItem& i, std::istream& s) {
         // When a statement of another name is found, its name is appended to the message with no
         // space between, as "expectedType" shows; with no item at all nothing is appended.
         return t.ExpectString(i, s, "NETWORKTYPE", nullptr);
       },
       "[Type = MLP]", "[NETWORKTYPE = <string>] expectedType"},
      {[](FileTools& t, const TParseItem& i, std::istream& s) {
         return t.ExpectString(i, s, "NETWORKTYPE", nullptr);
       },
       "", "[NETWORKTYPE = <string>] expected"},
      {[](FileTools& t, const TParseItem& i, std::istream& s) {
         return t.ExpectString(i, s, "NETWORKTYPE", "BASIC");
       },
       "[NetworkType = MLP]", "[NETWORKTYPE = BASIC] expected"},
      {[](FileTools& t, const TParseItem& i, std::istream& s) {
         // Integer and number results are wrapped in std::to_string so every case fits one
         // function type returning a string.
         return std::to_string(t.ExpectInteger(i, s, "ROWS"));
       },
       "[Cols = 1]", "[ROWS = <integer>] expected"},
      {[](FileTools& t, const TParseItem& i, std::istream& s) {
         return std::to_string(t.ExpectInteger(i, s, "ROWS"));
       },
       "[Rows = many]", "integer-expected"},
      {[](FileTools& t, const TParseItem& i, std::istream& s) {
         return std::to_string(t.ExpectNumber(i, s, "GAIN"));
       },
       "[Gain]", "[GAIN = <number>] expected"},
      {[](FileTools& t, const TParseItem& i, std::istream& s) {
         return std::to_string(t.ExpectNumberToken(i, s));
       },
       "[Data]", "Token (number) expected"},
      {[](FileTools& t, const TParseItem& i, std::istream& s) {
         // ExpectEnd returns nothing, so an empty string keeps the shared signature.
         t.ExpectEnd(i, s);
         return std::string();
       },
       "5", "End Tag expected"},
  };
  for (const Case& c : cases) {
    const TParseItem item = ItemOf(c.text);
    EXPECT_EQ(ErrorOf([&] { c.check(tools, item, in); }), c.message) << c.text;
  }
}

TEST(ConvertTest, IntegersAndNumbersAtTheStartOfTheText) {
  FileTools tools;
  std::istringstream in;
  struct IntCase {
    const char* text;
    long value;
  };
  for (const IntCase& c : {IntCase{"12abc", 12}, IntCase{"3.9", 3}, IntCase{" -7", -7},
                           IntCase{"+5", 5}, IntCase{"0", 0}}) {
    // ToInteger reads a leading integer and ignores the rest: "3.9" gives 3 and "12abc" gives 12,
    // with leading blanks and one sign allowed.
    EXPECT_EQ(tools.ToInteger(in, c.text), c.value) << c.text;
  }
  for (const char* text : {"x1", "", "-", "+-1", ".5", "99999999999999999999"}) {
    // A second sign, a leading dot, no digits at all, or a value beyond the range of long all
    // raise "integer-expected".
    EXPECT_EQ(ErrorOf([&] { tools.ToInteger(in, text); }), "integer-expected") << text;
  }

  struct NumberCase {
    const char* text;
    double value;
  };
  // The C library's grammar: hexadecimal numbers, infinities, and values
  // beyond the range of double, which come to infinity or zero.
  for (const NumberCase& c :
       {NumberCase{".5", 0.5}, NumberCase{"1e3x", 1000.0}, NumberCase{"-2.5E-1", -0.25},
        NumberCase{"+4", 4.0}, NumberCase{" 7.", 7.0}, NumberCase{"1e-400", 0.0},
        NumberCase{"1e400", HUGE_VAL}, NumberCase{"-1e400", -HUGE_VAL},
        NumberCase{"1e5000", HUGE_VAL}, NumberCase{"1e-5000", 0.0}, NumberCase{"0x10", 16.0},
        NumberCase{"0x1p-2", 0.25}, NumberCase{"-0X1.8", -1.5}, NumberCase{"1e", 1.0},
        NumberCase{"2e+x", 2.0}, NumberCase{"-inf", -HUGE_VAL}, NumberCase{"Infinity", HUGE_VAL},
        NumberCase{"9007199254740993", 9007199254740992.0}}) {
    // "1e" and "2e+x" stop before the unfinished exponent and give 1 and 2. 9007199254740993 is
    // 2^53+1, which a double cannot hold, so it rounds to the even neighbour 2^53.
    EXPECT_EQ(tools.ToNumber(in, c.text), c.value) << c.text;
  }
  // NaN never equals itself, so it is checked with isnan instead.
  EXPECT_TRUE(std::isnan(tools.ToNumber(in, "nan")));
  // "%f" refuses what it cannot finish, though strtod would read a part.
  for (const char* text : {"abc", "", ".", "-", "e5", "0x", "-0x", "0xg", "infin", "+-1"}) {
    EXPECT_EQ(ErrorOf([&] { tools.ToNumber(in, text); }), "number-expected") << text;
  }
}

// The result of converting the text as a whole C string (the reference) and
// as a word, as bits or as the error message, side by side.
std::string BitsOrError(double (*convert)(FileTools&, std::istream&, const std::string&),
                        const std::string& text) {
  FileTools tools;
  std::istringstream in;
  std::string result;
  // Bits are compared rather than doubles, so -0 and +0 differ and a NaN matches only a NaN with
  // identical bits.
  const std::string message = ErrorOf([&] {
    const double value = convert(tools, in, text);
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    result = std::to_string(bits);
  });
  // An error message takes the place of the bits, so a word and a text agree only if both fail
  // with the same message or both give identical bits.
  return message.empty() ? result : message;
}

// A word converts to the very bits (or the very error) of the same text as a
// C string: the plain decimal words that are converted without the C
// library, and every other word, which still goes to it.
TEST(ConvertTest, WordsConvertExactlyAsTheirTexts) {
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "+0",
                                    "0.0",
                                    "-0.000",
                                    ".5",
                                    "-.5",
                                    "5.",
                                    "+5",
                                    "-+5",
                                    "+-5",
                                    "1e",
                                    "1e+",
                                    "1e-",
                                    "1E5",
                                    "1e+22",
                                    "1e-22",
                                    "1e23",
                                    "1e-23",
                                    "9007199254740992",
                                    "9007199254740993",
                                    "-9007199254740993e-22",
                                    "123456789012345678",
                                    "1234567890123456789012",
                                    "0.1",
                                    "0.3",
                                    "2.2250738585072014e-308",
                                    "4.9e-324",
                                    "2e-324",
                                    "1e-400",
                                    "1.7976931348623157e308",
                                    "1.8e308",
                                    "1e9999",
                                    "0e9999",
                                    "1e99999",
                                    "0x1p3",
                                    "0X",
                                    "inf",
                                    "-Infinity",
                                    "nan",
                                    "infin",
                                    "1..2",
                                    "1.2.3",
                                    "--1",
                                    ".",
                                    "-",
                                    "e5",
                                    ".e5",
                                    "1e5.5",
                                    "00000000000000000000001",
                                    "0.00000000000000000000000000001",
                                    "1.000000000000000",
                                    "-0.367872449476272",
                                    "12345.678901234567890",
                                    "12345678.12345678",
                                    "0.1234567:",
                                    "1234567/8",
                                    "98765432109876543210.5",
                                    "0.12345678e-3",
                                    "1234567\2609",
                                    "4503599627370497.5",
                                    "1.5x",
                                    "7,5"};
  // Values of every magnitude, written as the writers and other programs
  // write them.
  std::mt19937_64 random(7);
  // Each round draws one finite double from raw random bits, retrying on infinities and NaNs. It
  // also draws a 53-bit fraction scaled down by 53 to 92 binary places, so the fraction is below
  // one.
  for (int i = 0; i < 3000; ++i) {
    double value;
    do {
      const std::uint64_t bits = random();
      std::memcpy(&value, &bits, sizeof value);
    } while (!std::isfinite(value));
    const double scaled = std::ldexp(static_cast<double>(random() >> 11), -53 - i % 40);
    char text[400];
    // Each value is written with 15 and 17 significant digits and in six-decimal exponent form;
    // the fraction is negated so minus signs are covered.
    for (const double v : {value, -scaled}) {
      std::snprintf(text, sizeof text, "%.15g", v);
      texts.push_back(text);
      std::snprintf(text, sizeof text, "%.17g", v);
      texts.push_back(text);
      std::snprintf(text, sizeof text, "%.6e", v);
      texts.push_back(text);
    }
    // Fixed notation with 15 decimals; every seventh round multiplies by 1e6 so digits appear
    // before the point.
    std::snprintf(text, sizeof text, "%.15f", scaled * (i % 7 == 0 ? 1e6 : 1.0));
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const auto asText = [](FileTools& t, std::istream& in, const std::string& s) {
      return t.ToNumber(in, s.c_str());
    };
    const auto asWord = [](FileTools& t, std::istream& in, const std::string& s) {
      // Both overloads receive the same characters, so any difference between them shows up as a
      // mismatch.
      return t.ToNumber(in, std::string_view(s));
    };
    EXPECT_EQ(BitsOrError(asWord, text), BitsOrError(asText, text)) << text;
    // And the numbers are strtod's.
    if (text.find_first_of("xXin") == std::string::npos) {
      const std::string bits = BitsOrError(asText, text);
      // An error message contains non-digits, so texts that fail are skipped; strtod would still
      // read a part of them.
      if (bits.find_first_not_of("0123456789") != std::string::npos) continue;
      const double expected = std::strtod(text.c_str(), nullptr);
      std::uint64_t expectedBits;
      std::memcpy(&expectedBits, &expected, sizeof expectedBits);
      EXPECT_EQ(bits, std::to_string(expectedBits)) << text;
    }
  }
}

// PutGeneral writes what "%*.*g" writes: values of every magnitude, the
// boundaries of the notations, powers of ten and their neighbours, and ties
// at the last digit, which go to the even digit.
TEST(WriteTest, GeneralNotationIsPrintfs) {
  std::vector<double> values = {0.0,
                                -0.0,
                                1e-5,
                                -1e-5,
                                9.99999999999999e-6,
                                0.0001,
                                1e14,
                                1e15,
                                1e16,
                                999999999999999.5,
                                99999.99999999995,
                                0.30000000000000004,
                                5e-324,
                                HUGE_VAL,
                                -HUGE_VAL,
                                std::nan("")};
  // Takes each power of ten from 1e-8 to 1e17, its two neighbouring doubles, and five times it
  // negated; these sit where %g switches between fixed and exponent forms.
  for (int e = -8; e <= 17; ++e) {
    const double power = std::pow(10.0, e);
    values.insert(values.end(),
                  {power, std::nextafter(power, 0.0), std::nextafter(power, 1e300), -5 * power});
  }
  std::mt19937_64 random(11);
  for (int i = 0; i < 20000; ++i) {
    const double digits = static_cast<double>(random() >> 11);  // 53 bits
    // A 53-bit integer scaled down by 0 to 119 binary places.
    values.push_back(std::ldexp(digits, -static_cast<int>(random() % 120)));
    // Integers and halves at the 15th digit: ties in 15 digits.
    values.push_back(-(1e14 + static_cast<double>(random() % 100000000000000) + 0.5));
  }
  char expected[128];
  // Every precision from 1 to 17 is tried at a width of 21.
  for (int precision = 1; precision <= 17; ++precision) {
    for (const double value : values) {
      std::snprintf(expected, sizeof expected, "%*.*g", 21, precision, value);
      char text[128];
      // The string is built from the buffer and PutGeneral's return value, not read as a C string,
      // so no terminating NUL is relied on. ASSERT stops at the first mismatch instead of
      // repeating it thousands of times.
      ASSERT_EQ(std::string(text, FileTools::PutGeneral(text, value, precision, 21)), expected)
          << precision;
    }
  }
}

// Texts that the C library converts must not follow a user's locale with a
// decimal comma.
TEST(ConvertTest, NumbersIgnoreTheLocaleOfTheProgram) {
  // The name is copied into a string because later setlocale calls may overwrite the text it
  // points to.
  const std::string previous = setlocale(LC_NUMERIC, nullptr);
  // Machines without this comma-decimal locale skip the test.
  if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  FileTools tools;
  std::istringstream in;
  // All three conversions run while the comma locale is active.
  const double values[] = {tools.ToNumber(in, "1.5e"), tools.ToNumber(in, "0x1.8p1"),
                           tools.ToNumber(in, "2.25")};
  // The locale is restored before the checks, so no later test runs under the comma locale
  // whatever the outcome.
  setlocale(LC_NUMERIC, previous.c_str());
  EXPECT_EQ(values[0], 1.5);
  EXPECT_EQ(values[1], 3.0);
  EXPECT_EQ(values[2], 2.25);
}

TEST(WriteTest, ItemsInBothModes) {
  FileTools tools;
  struct Case {
    void (*write)(FileTools&, std::ostream&);
    const char* text;
  };
  // In bracketed mode (true) a writer writes a whole item and a newline. In inline mode (false) it
  // writes the entry and a trailing space, for use inside a bracket opened by WriteOpenBracket.
  // Numbers use fixed notation with the given count of decimals.
  const Case cases[] = {
      {[](FileTools& t, std::ostream& o) { t.WriteFormatVersion(o); }, "[FormatVersion = 1.0]\n\n"},
      {[](FileTools& t, std::ostream& o) { t.WriteBlockStart(o, "DataSet", true); }, "[DataSet]\n"},
      {[](FileTools& t, std::ostream& o) { t.WriteBlockStart(o, "All", false); }, "All "},
      {[](FileTools& t, std::ostream& o) { t.WriteBlockEnd(o, "Data"); }, "[~Data]\n"},
      {[](FileTools& t, std::ostream& o) { t.WriteBlockEnd(o, nullptr); }, ""},
      {[](FileTools& t, std::ostream& o) { t.WriteString(o, "LayerType", "Gain", true); },
       "[LayerType = Gain]\n"},
      {[](FileTools& t, std::ostream& o) { t.WriteString(o, "LayerType", "Gain", false); },
       "LayerType=Gain "},
      {[](FileTools& t, std::ostream& o) { t.WriteInteger(o, "Rows", -42, true); },
       "[Rows = -42]\n"},
      {[](FileTools& t, std::ostream& o) { t.WriteNumber(o, "Gain", 0.25, 3, true); },
       "[Gain = 0.250]\n"},
      {[](FileTools& t, std::ostream& o) { t.WriteNumber(o, "Gain", 0.25, 3, false); },
       "Gain=0.250 "},
      {[](FileTools& t, std::ostream& o) { t.WriteNumber(o, "W", -1.0 / 3, 15, false); },
       "W=-0.333333333333333 "},
      {[](FileTools& t, std::ostream& o) {
         // The opener writes "[", the inline writers add "All " and "ActivationFunction=sigmoid ",
         // and the closer writes "]" and the newline.
         t.WriteOpenBracket(o, true);
         t.WriteBlockStart(o, "All", false);
         t.WriteString(o, "ActivationFunction", "sigmoid", false);
         t.WriteCloseBracket(o, true, true);
       },
       "[All ActivationFunction=sigmoid ]\n"},
      {[](FileTools& t, std::ostream& o) {
         // With bracketed mode off, both the opener and the closer write nothing.
         t.WriteOpenBracket(o, false);
         t.WriteCloseBracket(o, false, true);
       },
       ""},
      {[](FileTools& t, std::ostream& o) { t.NewLine(o); }, "\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    c.write(tools, out);
    EXPECT_EQ(out.str(), c.text);
  }
}

TEST(WriteTest, NumbersOfAnyMagnitudeReadBack) {
  FileTools tools;
  // Fixed notation with 15 decimals keeps every digit of large values and
  // rounds tiny ones to zero.
  struct Case {
    double value;
    double back;
  };
  // Large values keep every digit in fixed notation, while 1e-20 prints as zeros at 15 decimals
  // and reads back as 0.
  for (const Case& c : {Case{1e300, 1e300}, Case{-1.7976931348623157e308, -1.7976931348623157e308},
                        Case{123456789.25, 123456789.25}, Case{1e-20, 0.0}}) {
    std::ostringstream out;
    tools.WriteNumber(out, "W", c.value, 15, true);
    std::istringstream in(out.str());
    EXPECT_EQ(tools.ExpectNumber(tools.ReadItem(nullptr, in, false), in, "W"), c.back) << out.str();
  }
  // The largest and smallest long values write and read back exactly.
  for (const long value : {9223372036854775807L, -9223372036854775807L - 1}) {
    std::ostringstream out;
    tools.WriteInteger(out, "N", value, true);
    std::istringstream in(out.str());
    EXPECT_EQ(tools.ExpectInteger(tools.ReadItem(nullptr, in, false), in, "N"), value);
  }
}

TEST(WriteTest, WhatIsWrittenReadsBackAsTheSameItems) {
  FileTools tools;
  std::ostringstream out;
  tools.WriteFormatVersion(out);
  tools.WriteBlockStart(out, "Layer", true);
  tools.WriteNumber(out, "Gain", 2.5, 15, true);
  tools.WriteOpenBracket(out, true);
  tools.WriteInteger(out, "Neuron", 3, false);
  tools.WriteBlockStart(out, "Trainable", false);
  tools.WriteCloseBracket(out, true, true);
  TParseItem token;
  // A hand-built token item, which WriteItem echoes as its bare name.
  token.kind = ITEM_TOKEN;
  token.name = "0.125";
  tools.WriteItem(token, out, true);
  // The reader consumes the format version, and the bracket's inline entries come back open until
  // the last. Gain reads back as the text with its 15 written decimals.
  EXPECT_EQ(Items(out.str()), (std::vector<std::string>{"B Layer", "S Gain=2.500000000000000",
                                                        "S+ Neuron=3", "B Trainable", "T 0.125"}));
}

}  // namespace
}  // namespace varnel
