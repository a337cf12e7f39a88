/*
 * Turns IDL text into tokens, one for each call of next(), which skips blanks and comments and
 * then picks a scanner by the first character or two. Text is read through peek() and get(), and
 * get() keeps line, column and the start-of-line flag in step with the position; directive()
 * overrides them from a line marker and stringLiteral() puts them back after looking ahead. Errors
 * go to Diagnostics::fatal(), which throws, so no scanner recovers. Once the text is used up,
 * next() gives End tokens however often it is called.
 */
#include "lexer.h"

#include <cctype>
#include <cstdlib>
#include <set>

namespace idl {

namespace {

// Built on the first call and kept. The lookup is case-sensitive: Object is a keyword, object is
// not.
const std::set<std::string>& keywords() {
  static const std::set<std::string> k = {
      "abstract", "any",      "attribute", "boolean",  "case",      "char",     "const",    "context",
      "custom",   "default",  "double",    "enum",     "exception", "factory",  "FALSE",    "fixed",
      "float",    "in",       "inout",     "interface", "long",     "module",   "native",   "Object",
      "octet",    "oneway",   "out",       "private",  "public",    "raises",   "readonly", "sequence",
      "short",    "string",   "struct",    "supports", "switch",    "TRUE",     "truncatable", "typedef",
      "unsigned", "union",    "ValueBase", "valuetype", "void",     "wchar",    "wstring"};
  return k;
}

std::string lower(std::string s) {
  // tolower() is undefined for a negative char, hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool isKeyword(const std::string& word) { return keywords().count(word) != 0; }

std::string keywordIgnoringCase(const std::string& word) {
  const std::string l = lower(word);
  // Both sides are lowered since some keywords have capitals: "true" gives "TRUE".
  for (const std::string& k : keywords())
    if (lower(k) == l) return k;
  return std::string();
}

Lexer::Lexer(std::string text, std::string file, Diagnostics& diag)
    : pd_text(std::move(text)), pd_file(std::move(file)), pd_diag(diag) {}

char Lexer::get() {
  // At the end peek() yields '\0' and the position stays. A NUL within the text reads the same, so
  // end tests compare pd_pos with the size.
  const char c = peek();
  if (pd_pos < pd_text.size()) ++pd_pos;
  if (c == '\n') {
    ++pd_line;
    pd_column = 1;
    pd_lineStart = true;
  } else {
    ++pd_column;
    // Blanks keep the flag, so an indented '#' still starts a directive.
    if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') pd_lineStart = false;
  }
  return c;
}

void Lexer::skipSpaceAndComments() {
  for (;;) {
    const char c = peek();
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      get();
    } else if (c == '/' && peek(1) == '/') {
      while (peek() != '\n' && pd_pos < pd_text.size()) get();
    } else if (c == '/' && peek(1) == '*') {
      const Location at{pd_file, pd_line, pd_column};
      get();
      get();
      for (;;) {
        if (pd_pos >= pd_text.size()) pd_diag.fatal(at, "unterminated comment");
        if (peek() == '*' && peek(1) == '/') {
          get();
          get();
          break;
        }
        get();
      }
    } else {
      return;
    }
  }
}

Token Lexer::next() {
  for (;;) {
    skipSpaceAndComments();
    Location at{pd_file, pd_line, pd_column};
    Token t;
    t.loc = at;
    if (pd_pos >= pd_text.size()) return t;
    const bool lineStart = pd_lineStart;
    const char c = peek();
    if (c == '#') {
      if (!lineStart) pd_diag.fatal(at, "stray '#'");
      Token d = directive(at);
      // End here means a directive that yields no token, not the end of the text, which was tested
      // above.
      if (d.kind == Tok::End) continue;
      return d;
    }
    // Tested before identifiers, or the L would be read as a name. The L is consumed here, so the
    // literal scanners start at the quote.
    if (c == 'L' && (peek(1) == '\'' || peek(1) == '"')) {
      get();
      return peek() == '\'' ? charLiteral(at, true) : stringLiteral(at, true);
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::string word;
      while (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_') word += get();
      // A leading underscore is dropped and the word is not looked up as a keyword: _interface is
      // the identifier interface, with escaped set.
      if (word[0] == '_') {
        t.escaped = true;
        word.erase(0, 1);
        if (word.empty() || word[0] == '_') pd_diag.fatal(at, "malformed identifier '_" + word + "'");
        t.kind = Tok::Identifier;
        t.text = word;
        return t;
      }
      t.text = word;
      t.kind = isKeyword(word) ? Tok::Keyword : Tok::Identifier;
      return t;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && std::isdigit(static_cast<unsigned char>(peek(1)))))
      return number(at);
    if (c == '\'') return charLiteral(at, false);
    if (c == '"') return stringLiteral(at, false);
    // Tried before single characters, otherwise "::" would come out as two colons.
    static const char* const two[] = {"::", "<<", ">>"};
    for (const char* p : two) {
      if (c == p[0] && peek(1) == p[1]) {
        get();
        get();
        t.kind = Tok::Punct;
        t.text = p;
        return t;
      }
    }
    if (std::string(";{}:,()<>=|^&+-*/%~[]").find(c) != std::string::npos) {
      get();
      t.kind = Tok::Punct;
      t.text = std::string(1, c);
      return t;
    }
    if (c == '@') pd_diag.fatal(at, "an annotation is not supported: the runtime cannot carry it");
    pd_diag.fatal(at, std::string("unexpected character '") +
                          (std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string("?")) + "'");
  }
}

Token Lexer::directive(const Location& at) {
  get();  // '#'
  std::string line;
  while (pd_pos < pd_text.size() && peek() != '\n') line += get();
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  skipBlanks();
  if (line.compare(i, 4, "line") == 0) {
    i += 4;
    skipBlanks();
  }
  Token t;
  t.loc = at;
  if (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
    long n = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
      n = n * 10 + (line[i] - '0');
      // Checked at each digit: n is at most 100000000 before a step and so at most 1000000009
      // after it, which fits a 32-bit long.
      if (n > 100000000) pd_diag.fatal(at, "malformed line marker");
      ++i;
    }
    skipBlanks();
    std::string file = pd_file;
    if (i < line.size() && line[i] == '"') {
      file.clear();
      ++i;
      while (i < line.size() && line[i] != '"') {
        // A backslash takes the next character as it is, so an escaped quote does not end the
        // name.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        file += line[i++];
      }
      if (i >= line.size()) pd_diag.fatal(at, "malformed line marker");
      ++i;
    }
    int flag = 0;
    skipBlanks();
    if (i < line.size() && (line[i] == '1' || line[i] == '2')) flag = line[i] - '0';
    // The marker names the line that follows it.
    if (peek() == '\n') get();
    // Set only after get() has consumed the newline, which would otherwise add one: after a marker
    // for 12 the next line is 12.
    pd_file = file;
    pd_line = static_cast<int>(n);
    pd_column = 1;
    pd_lineStart = true;
    if (flag == 0) return Token();
    t.kind = flag == 1 ? Tok::FileEnter : Tok::FileLeave;
    t.text = file;
    t.loc = Location{file, static_cast<int>(n), 1};
    return t;
  }
  if (line.compare(i, 6, "pragma") == 0) {
    t.kind = Tok::Pragma;
    t.text = line.substr(i + 6);
    return t;
  }
  if (i >= line.size()) return Token();  // a null directive
  pd_diag.fatal(at, "preprocessor directive left in the input: '#" + line.substr(i) + "'");
}

Token Lexer::number(const Location& at) {
  Token t;
  t.loc = at;
  std::string digits;
  bool isFloat = false;
  if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
    get();
    get();
    while (std::isxdigit(static_cast<unsigned char>(peek()))) digits += get();
    if (digits.empty()) pd_diag.fatal(at, "malformed hexadecimal literal");
    t.kind = Tok::Integer;
    for (char d : digits) {
      const int v = std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : std::tolower(d) - 'a' + 10;
      // Above this limit the multiplication by 16 wraps. The flag records it and scanning goes on,
      // so integer is meaningful only while the flag is false.
      if (t.integer > (UINT64_MAX >> 4)) t.integerTooLarge = true;
      t.integer = t.integer * 16 + static_cast<unsigned>(v);
    }
  } else {
    while (std::isdigit(static_cast<unsigned char>(peek()))) digits += get();
    if (peek() == '.' ) {
      isFloat = true;
      digits += get();
      while (std::isdigit(static_cast<unsigned char>(peek()))) digits += get();
    }
    bool exponent = false;
    if (peek() == 'e' || peek() == 'E') {
      isFloat = exponent = true;
      digits += get();
      if (peek() == '+' || peek() == '-') digits += get();
      if (!std::isdigit(static_cast<unsigned char>(peek()))) pd_diag.fatal(at, "malformed floating-point literal");
      while (std::isdigit(static_cast<unsigned char>(peek()))) digits += get();
    }
    // Tested before isFloat, which 1.5d sets as well. The text keeps digits and point, the form
    // FixedValue::parse() takes. In a hexadecimal literal d is a digit: 0x1d is 29.
    if (peek() == 'd' || peek() == 'D') {
      // A fixed-point literal: decimal digits with at most one point, no exponent.
      get();
      if (exponent) pd_diag.fatal(at, "a fixed-point literal cannot have an exponent");
      t.kind = Tok::Fixed;
      t.text = digits;
    } else if (isFloat) {
      t.kind = Tok::Float;
      t.floating = std::strtold(digits.c_str(), nullptr);
    } else {
      t.kind = Tok::Integer;
      // A lone 0 is decimal; 017 is octal 15 and 08 is an error.
      const bool octal = digits.size() > 1 && digits[0] == '0';
      const unsigned base = octal ? 8 : 10;
      for (char d : digits) {
        if (octal && d > '7') pd_diag.fatal(at, "malformed octal literal");
        const unsigned v = static_cast<unsigned>(d - '0');
        // Tests before multiplying. 18446744073709551615 passes; with a last digit of 6 the limit
        // falls to 1844674407370955160, below the 1844674407370955161 read so far, and the flag is
        // set.
        if (t.integer > (UINT64_MAX - v) / base) t.integerTooLarge = true;
        t.integer = t.integer * base + v;
      }
    }
  }
  // Rejects 12ab or 0x1g as a whole instead of splitting it into a number and an identifier.
  if (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_')
    pd_diag.fatal(Location{pd_file, pd_line, pd_column}, "malformed number");
  return t;
}

namespace {

int hexValue(char d) { return std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : std::tolower(d) - 'a' + 10; }

}  // namespace

long Lexer::escape(const Location& at, bool wide) {
  const char c = get();
  switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'v': return '\v';
    case 'b': return '\b';
    case 'r': return '\r';
    case 'f': return '\f';
    case 'a': return '\a';
    case '\\': return '\\';
    case '?': return '?';
    case '\'': return '\'';
    case '"': return '"';
    case 'x':
    case 'u': {
      if (c == 'u' && !wide) pd_diag.fatal(at, "'\\u' escapes belong in wide character and string literals");
      // Further digits are not part of the escape: \x414 is the character 0x41 followed by 4.
      const int most = c == 'x' ? 2 : 4;
      long v = 0;
      int n = 0;
      while (n < most && std::isxdigit(static_cast<unsigned char>(peek()))) {
        v = v * 16 + hexValue(get());
        ++n;
      }
      if (!n) pd_diag.fatal(at, "malformed escape sequence");
      if (v >= 0xd800 && v <= 0xdfff) pd_diag.fatal(at, "a surrogate is no character");
      return v;
    }
    default:
      if (c >= '0' && c <= '7') {
        long v = c - '0';
        int n = 1;
        while (n < 3 && peek() >= '0' && peek() <= '7') {
          v = v * 8 + (get() - '0');
          ++n;
        }
        // Three octal digits reach 511, but the limit here is 255: \377 passes, \400 does not.
        if (v > 255) pd_diag.fatal(at, "escape sequence out of range");
        return v;
      }
      pd_diag.fatal(at, "malformed escape sequence");
  }
}

long Lexer::wideCharacter(const Location& at) {
  const unsigned char c = static_cast<unsigned char>(get());
  if (c < 0x80) return c;
  // Number of continuation bytes announced by the lead byte; -1 for a byte that cannot lead.
  int more = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : -1;
  if (more < 0 || c > 0xf4) pd_diag.fatal(at, "a wide literal that is not UTF-8");
  // Keeps the payload bits of the lead byte: five, four or three for one, two or three bytes to
  // follow. For C3 A9, 0xC3 & 0x1f is 3, and (3 << 6) | 0x29 is 0xE9.
  long v = c & (0x3f >> more);
  // Smallest code point for each length, so an overlong form such as C0 80 is refused.
  const long least[] = {0, 0x80, 0x800, 0x10000};
  const int length = more;
  for (; more > 0; --more) {
    const unsigned char d = static_cast<unsigned char>(peek());
    if ((d & 0xc0) != 0x80) pd_diag.fatal(at, "a wide literal that is not UTF-8");
    get();
    v = (v << 6) | (d & 0x3f);
  }
  if (v < least[length] || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff))
    pd_diag.fatal(at, "a wide literal that is not UTF-8");
  return v;
}

Token Lexer::charLiteral(const Location& at, bool wide) {
  Token t;
  t.loc = at;
  t.kind = Tok::Char;
  t.wide = wide;
  get();
  long v;
  if (peek() == '\\') {
    get();
    v = escape(at, wide);
  } else {
    if (peek() == '\'' || peek() == '\n' || pd_pos >= pd_text.size()) pd_diag.fatal(at, "malformed character literal");
    // The cast keeps a narrow byte in 0 to 255; a plain char may be negative.
    v = wide ? wideCharacter(at) : static_cast<unsigned char>(get());
  }
  if (peek() != '\'') pd_diag.fatal(at, "malformed character literal");
  get();
  t.integer = static_cast<std::uint64_t>(v);
  return t;
}

Token Lexer::stringLiteral(const Location& at, bool wide) {
  Token t;
  t.loc = at;
  t.kind = Tok::String;
  t.wide = wide;
  // Adjacent literals are one string, all wide or all narrow.
  for (;;) {
    get();
    for (;;) {
      if (pd_pos >= pd_text.size() || peek() == '\n') pd_diag.fatal(at, "unterminated string literal");
      if (peek() == '"') {
        get();
        break;
      }
      long v;
      if (peek() == '\\') {
        get();
        v = escape(at, wide);
        if (v == 0) pd_diag.fatal(at, "string literal with an embedded NUL");
      } else {
        v = wide ? wideCharacter(at) : static_cast<unsigned char>(get());
      }
      if (wide) {
        t.text += utf8Of(static_cast<std::uint32_t>(v));
      } else {
        t.text += static_cast<char>(v);
      }
    }
    // The search for an adjacent literal crosses blanks, comments and newlines. If none follows,
    // position and location are put back just past the closing quote.
    const std::size_t save = pd_pos;
    const int line = pd_line, col = pd_column;
    const bool ls = pd_lineStart;
    skipSpaceAndComments();
    const bool next = wide ? peek() == 'L' && peek(1) == '"' : peek() == '"';
    if (!next) {
      if (!wide && peek() == 'L' && peek(1) == '"') pd_diag.fatal(at, "a narrow and a wide string literal side by side");
      if (wide && peek() == '"') pd_diag.fatal(at, "a wide and a narrow string literal side by side");
      pd_pos = save;
      pd_line = line;
      pd_column = col;
      pd_lineStart = ls;
      return t;
    }
    if (wide) get();
  }
}

}  // namespace idl
