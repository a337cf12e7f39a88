// The IDL lexer: preprocessed text in, tokens out. Line markers of the
// preprocessor ("# 12 "file" flags") set the location of what follows and
// report file entries and returns; "#pragma" lines become Pragma tokens.
// The lexer owns a copy of the text. Single-threaded.
#ifndef KORVO_IDL_LEXER_H
#define KORVO_IDL_LEXER_H

#include <cstdint>
#include <string>

#include "ast.h"
#include "diagnostics.h"

namespace idl {

enum class Tok {
  End, Identifier, Keyword, Integer, Float, Fixed, Char, String, Punct, Pragma, FileEnter, FileLeave
};

struct Token {
  Tok kind = Tok::End;
  std::string text;      // identifier/keyword/punctuation/pragma body/string value/file name/fixed digits
  std::uint64_t integer = 0;
  bool integerTooLarge = false;
  long double floating = 0;
  Location loc;
  bool escaped = false;  // an identifier written with a leading underscore
  bool wide = false;     // Char, String: written L'...', L"..." (String text in UTF-8, Char integer the code point)
};

class Lexer {
 public:
  // file: the name diagnostics use until a line marker names another.
  Lexer(std::string text, std::string file, Diagnostics& diag);

  Token next();

 private:
  char peek(std::size_t ahead = 0) const { return pd_pos + ahead < pd_text.size() ? pd_text[pd_pos + ahead] : '\0'; }
  char get();
  void skipSpaceAndComments();
  Token directive(const Location& at);
  Token number(const Location& at);
  Token charLiteral(const Location& at, bool wide);
  Token stringLiteral(const Location& at, bool wide);
  // One escape sequence after the backslash; the value of the character.
  // Wide literals also take \\u with one to four hex digits.
  long escape(const Location& at, bool wide);
  // One character of a wide literal as written: a UTF-8 sequence's code point.
  long wideCharacter(const Location& at);

  std::string pd_text;
  std::size_t pd_pos = 0;
  std::string pd_file;
  int pd_line = 1;
  int pd_column = 1;
  bool pd_lineStart = true;
  Diagnostics& pd_diag;
};

// True for a word the language reserves.
bool isKeyword(const std::string& word);
// The keyword that word equals ignoring case, or an empty string.
std::string keywordIgnoringCase(const std::string& word);

}  // namespace idl

#endif  // KORVO_IDL_LEXER_H
