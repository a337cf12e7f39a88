// The IDL front end on small texts: each case is an IDL text and either the
// syntax-tree dump it gives or the first diagnostic it gives.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "front_end.h"

namespace {

// One row of a test table. Rows are filled by position and all three fields have the same type, so
// a row with two texts swapped still compiles and shows up only as a failing comparison. The
// pointers refer to string literals, which live as long as the program, so copying rows into the
// vector is cheap and leaves nothing to free.
struct Case {
  // Reaches the output only through the trace in check, so it has to tell a reader which row
  // failed. It plays no part in the comparison.
  const char* name;
  const char* idl;
  // Compared in full, so the wording of messages and the indentation of dumps are fixed here too.
  // A dump keeps its final "\n"; a diagnostic has none, because run cuts the line before it.
  const char* expected;  // the dump, or "t.idl:L:C: error: ..." for the first diagnostic
};

// Folds both outcomes into one string, so that a single comparison serves accepted and refused
// texts alike. ok is an output: it is overwritten by the parser's result and tells the caller
// which kind of string came back.
std::string run(const char* idl, bool& ok) {
  idl::Tree tree;
  std::ostringstream diag;
  // "t.idl" is the file name diagnostics carry until a line marker in the text sets another, as
  // the row whose error is reported in "inc.idl" shows.
  ok = idl::parseText(idl, "t.idl", tree, diag);
  if (!ok) {
    const std::string all = diag.str();
    // Whatever follows the first line is dropped, so follow-on errors are not pinned by any row.
    // If there is no newline, find gives npos and substr returns the whole text; if the parser
    // failed without writing anything, the result is an empty string, which then fails the
    // comparison instead of crashing.
    return all.substr(0, all.find('\n'));
  }
  return idl::dumpTree(tree);
}

// Runs each row through the front end by way of run and compares the string it returns. Rows are
// independent of each other, so a failing one says nothing about those after it.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The trace lasts until the end of the loop body, so a failure is reported with the name of
    // its own row and no other. Without it every failure in a table would point at the same source
    // line below.
    SCOPED_TRACE(c.name);
    // Needed only because run takes a reference. Its value is not checked separately: an
    // unexpected acceptance or refusal already shows as a dump where a diagnostic was expected, or
    // the reverse.
    bool ok = false;
    // EXPECT rather than ASSERT lets the loop go on, so one run lists all failing rows. One side
    // is a std::string, so the characters are compared and not the pointers.
    EXPECT_EQ(c.expected, run(c.idl, ok));
  }
}

// Texts that must be accepted. The dumps show what the parser has worked out, not what was typed:
// type names appear in full from the global scope (X becomes ::F's kind of form, with a leading
// ::), "attribute long a, b" becomes one line for each name, constants appear as values, and an
// escaped identifier loses its leading underscore, so _module is dumped as module.
TEST(IdlFrontEnd, Constructs) {
  // Worked values: (1 + 2) * 3 - 4 / 2 % 3 is 9 - 2 = 7. In 0x10 | 010 ^ 3 the literal 010 is
  // octal 8, so 8 ^ 3 = 11 and 16 | 11 = 27; read as decimal 10 it would give 25. In the prefix
  // rows a prefix replaces the enclosing names for what follows it in that scope: with "P2" set
  // inside M3, T3 becomes P2/T3, while M3, opened before it, stays P1/M2/M3. Once M3 closes, "P1"
  // holds again and T4 is P1/M2/T4.
  check({
      {"module reopened",
       "module M { const long a = 1; }; module M { const long b = a + 1; };",
       "module M IDL:M:1.0\n  const long a = 1\nmodule M IDL:M:1.0\n  const long b = 2\n"},
      {"interfaces, forward declaration, inheritance",
       "interface F; interface A { void f(); }; interface B : A { F g(in F x); }; interface F {};",
       "forward F\ninterface A IDL:A:1.0\n  operation void f()\ninterface B IDL:B:1.0 : ::A\n"
       "  operation ::F g(in ::F x)\ninterface F IDL:F:1.0\n"},
      {"multiple inheritance of a shared base",
       "interface A {}; interface B : A {}; interface C : A {}; interface D : B, C {};",
       "interface A IDL:A:1.0\ninterface B IDL:B:1.0 : ::A\ninterface C IDL:C:1.0 : ::A\ninterface D IDL:D:1.0 : ::B, ::C\n"},
      {"operations, attributes, oneway, raises, context",
       "exception E { long c; }; interface I { readonly attribute long a, b; attribute string s;"
       " oneway void o(in long x); long p(in short a, out string b, inout octet c) raises (E) context (\"x\", \"y*\"); };",
       "exception E IDL:E:1.0\n  member long c\ninterface I IDL:I:1.0\n  readonly attribute long a\n"
       "  readonly attribute long b\n  attribute string s\n  oneway operation void o(in long x)\n"
       "  operation long p(in short a, out string b, inout octet c) raises(::E) context(\"x\", \"y*\")\n"},
      {"constant expressions",
       "const long a = (1 + 2) * 3 - 4 / 2 % 3; const unsigned long b = ~0 & 0xffffffff; const short c = -(1 << 14);"
       " const long d = 0x10 | 010 ^ 3; const double e = 1.5 * 2; const float f = 1 / 4.0; const char g = '\\n';"
       " const boolean h = TRUE; const string i = \"a\" \"b\"; const octet j = 255; const long k = -2147483647 - 1;",
       "const long a = 7\nconst unsigned long b = 4294967295\nconst short c = -16384\nconst long d = 27\n"
       "const double e = 3\nconst float f = 0.25\nconst char g = '\\x0a'\nconst boolean h = TRUE\n"
       "const string i = \"ab\"\nconst octet j = 255\nconst long k = -2147483648\n"},
      {"typedefs, sequences, arrays, strings",
       "typedef sequence<long> L; typedef sequence<sequence<string<4> >, 5> S; typedef long A[2][3];"
       " typedef string<10> B; struct T { sequence<T> kids; L l; char c[4]; };",
       "typedef sequence<long> L IDL:L:1.0\ntypedef sequence<sequence<string<4>>,5> S IDL:S:1.0\n"
       "typedef long[2][3] A IDL:A:1.0\ntypedef string<10> B IDL:B:1.0\nstruct T IDL:T:1.0\n"
       "  member sequence<::T> kids\n  member ::L l\n  member char[4] c\n"},
      {"unions of each discriminator kind",
       "enum E { x, y, z }; union U switch (E) { case x: case y: long a; default: string b; };"
       " union V switch (char) { case 'a': short s; }; union W switch (boolean) { case TRUE: long t; case FALSE: long f; };"
       " union Q switch (unsigned short) { case 1: case 2: long n; };",
       "enum E IDL:E:1.0 { x, y, z }\nunion U IDL:U:1.0 switch ::E\n  case ::x ::y: long a\n  case default: string b\n"
       "union V IDL:V:1.0 switch char\n  case '\\x61': short s\nunion W IDL:W:1.0 switch boolean\n"
       "  case TRUE: long t\n  case FALSE: long f\nunion Q IDL:Q:1.0 switch unsigned short\n  case 1 2: long n\n"},
      {"pragma prefix, ID and version",
       "#pragma prefix \"acme.test\"\nmodule M { interface I {}; };\n#pragma ID M::I \"LOCAL:custom\"\n"
       "interface J {};\n#pragma version J 2.3\n",
       "module M IDL:acme.test/M:1.0\n  interface I LOCAL:custom\ninterface J IDL:acme.test/J:2.3\n"},
      {"prefix set inside a module names the rest from there",
       "module M {\n#pragma prefix \"p\"\ninterface I {}; };",
       "module M IDL:M:1.0\n  interface I IDL:p/I:1.0\n"},
      {"a prefix ends with its scope",
       "#pragma prefix \"P1\"\nmodule M2 { module M3 {\n#pragma prefix \"P2\"\ntypedef long T3; };\n"
       "typedef long T4;\n#pragma version T4 2.4\n};",
       "module M2 IDL:P1/M2:1.0\n  module M3 IDL:P1/M2/M3:1.0\n    typedef long T3 IDL:P2/T3:1.0\n"
       "  typedef long T4 IDL:P1/M2/T4:2.4\n"},
      {"line markers name the user's file",
       "# 1 \"main.idl\"\n# 1 \"inc.idl\" 1\ninterface I {};\n# 2 \"main.idl\" 2\ninterface J : I {};",
       "interface I IDL:I:1.0\ninterface J IDL:J:1.0 : ::I\n"},
      {"any and TypeCode", "struct S { any a; TypeCode t; }; interface I { TypeCode f(in any a); };",
       "struct S IDL:S:1.0\n  member any a\n  member TypeCode t\ninterface I IDL:I:1.0\n  operation TypeCode f(in any a)\n"},
      {"escaped identifiers", "interface _interface { void _module(in long _in); };",
       "interface interface IDL:interface:1.0\n  operation void module(in long in)\n"},
      {"nested scopes resolve outward and through bases",
       "module M { typedef long T; interface A { typedef short U; }; interface B : A { U f(in T t); }; };",
       "module M IDL:M:1.0\n  typedef long T IDL:M/T:1.0\n  interface A IDL:M/A:1.0\n    typedef short U IDL:M/A/U:1.0\n"
       "  interface B IDL:M/B:1.0 : ::M::A\n    operation ::M::A::U f(in ::M::T t)\n"},
  });
}

// Texts that must be refused, each with the exact place blamed. A failed arithmetic step is
// reported at its operator, an unsuitable value at the start of the value, a duplicate label at
// its case keyword, a recursive member at the member's name and an unterminated comment or string
// at its opening. For a missing ';' the column is that of the token found instead, here the '}' in
// column 24.
TEST(IdlFrontEnd, Errors) {
  check({
      {"undeclared name", "interface I { X f(); };", "t.idl:1:15: error: 'X' is not declared"},
      {"empty module", "module M {}; ", "t.idl:1:11: error: module 'M' is empty"},
      {"redefinition", "struct S { long a; };\nstruct S { long b; };", "t.idl:2:8: error: redefinition of 'S'"},
      {"names that differ only in case", "const long ab = 1; const long AB = 2;",
       "t.idl:1:31: error: 'AB' differs only in case from 'ab'"},
      {"member redefined", "struct S { long a; short a; };", "t.idl:1:26: error: redefinition of 'a'"},
      {"identifier colliding with a keyword", "const long Module = 1;",
       "t.idl:1:12: error: identifier 'Module' collides with keyword 'module'"},
      {"label of the wrong type", "union U switch (long) { case 'a': long x; };",
       "t.idl:1:30: error: an integer value is needed for type 'long'"},
      {"enum label of another enum", "enum A { p }; enum B { q }; union U switch (A) { case q: long x; };",
       "t.idl:1:55: error: an enumerator of 'A' is needed here"},
      {"duplicate label", "union U switch (short) { case 1: long x; case 1: long y; };",
       "t.idl:1:42: error: duplicate case label in union 'U'"},
      {"two defaults", "union U switch (short) { default: long x; default: long y; };",
       "t.idl:1:43: error: union 'U' has two default labels"},
      {"recursion without a sequence", "struct S { long a; S next; };",
       "t.idl:1:22: error: 'S' contains itself: a recursive type needs a sequence"},
      {"constant out of range", "const short s = 32768;",
       "t.idl:1:17: error: constant value 32768 out of range for type 'short'"},
      {"negative unsigned constant", "const unsigned long u = -1;",
       "t.idl:1:25: error: constant value -1 out of range for type 'unsigned long'"},
      {"octet out of range", "const octet o = 256;", "t.idl:1:17: error: constant value 256 out of range for type 'octet'"},
      {"overflow inside an expression", "const long x = 0x7fffffffffffffff + 1;",
       "t.idl:1:35: error: integer overflow in a constant expression"},
      {"division by zero", "const long x = 1 / 0;", "t.idl:1:18: error: division by zero in a constant expression"},
      {"string bound exceeded", "const string<2> s = \"abc\";",
       "t.idl:1:21: error: string constant longer than its bound 2"},
      {"raises a non-exception", "struct S { long a; }; interface I { void f() raises (S); };",
       "t.idl:1:54: error: 'S' in raises is not an exception"},
      {"oneway with a result", "interface I { oneway long f(); };",
       "t.idl:1:27: error: oneway operation 'f' must return void"},
      {"oneway with out", "interface I { oneway void f(out long x); };",
       "t.idl:1:38: error: oneway operation 'f' cannot have out or inout parameters"},
      {"base only forward-declared", "interface A; interface B : A {};",
       "t.idl:1:28: error: base interface 'A' is only forward-declared"},
      {"base is not an interface", "struct S { long a; }; interface B : S {};",
       "t.idl:1:37: error: 'S' is not an interface"},
      {"inherited operation redefined", "interface A { void f(); }; interface B : A { void f(); };",
       "t.idl:1:51: error: 'f' redefines a member inherited from '::A'"},
      {"operation inherited twice", "interface A { void f(); }; interface B { void f(); }; interface C : A, B {};",
       "t.idl:1:65: error: 'f' is inherited from both '::A' and '::B'"},
      {"zero bound", "typedef sequence<long, 0> S;", "t.idl:1:24: error: a bound or dimension must be positive"},
      {"a non-type as type", "const long c = 1; struct S { c x; };", "t.idl:1:30: error: 'c' is not a type"},
      {"discriminator of a wrong type", "union U switch (double) { case 1: long x; };",
       "t.idl:1:17: error: a union discriminator must be an integer, char, wchar, boolean or enum type"},
      {"syntax", "interface I { void f() };", "t.idl:1:24: error: expected ';', found '}'"},
      {"unterminated comment", "/* interface", "t.idl:1:1: error: unterminated comment"},
      {"unterminated string", "const string s = \"abc;", "t.idl:1:18: error: unterminated string literal"},
      {"diagnostic in an included file", "# 1 \"main.idl\"\n# 1 \"inc.idl\" 1\n\n  struct ;",
       "inc.idl:2:10: error: expected an identifier, found ';'"},
  });
}

// The complement of an unsigned value is the type's largest value minus
// it; of a signed value, its two's complement.
TEST(IdlFrontEnd, ComplementOfEveryIntegerType) {
  // The result depends on the type the expression is evaluated for, so that type must be known
  // before '~' is applied: ~0 is 4294967295 for unsigned long, 65535 for unsigned short and -1 for
  // long. Worked: 4294967295 - 0xFFFF0000 = 65535, and for an octet 255 - 15 = 240. The operand is
  // checked first, so 0x100000000 is refused at the '~' and not trimmed to 32 bits. A typedef
  // counts as the type it names, and an array bound is evaluated as unsigned long: ~0xFFFFFFFE is
  // 4294967295 - 4294967294 = 1.
  check({
      {"unsigned long ~0", "const unsigned long x = ~0;", "const unsigned long x = 4294967295\n"},
      {"unsigned long ~mask", "const unsigned long x = ~0xFFFF0000;", "const unsigned long x = 65535\n"},
      {"unsigned long ~max", "const unsigned long x = ~0xFFFFFFFF;", "const unsigned long x = 0\n"},
      {"unsigned long ~~", "const unsigned long x = ~~7;", "const unsigned long x = 7\n"},
      {"unsigned long operand too large", "const unsigned long x = ~0x100000000;",
       "t.idl:1:25: error: operand 4294967296 of '~' out of range for type 'unsigned long'"},
      {"unsigned short ~0", "const unsigned short x = ~0;", "const unsigned short x = 65535\n"},
      {"unsigned short ~mask", "const unsigned short x = ~0xFF00;", "const unsigned short x = 255\n"},
      {"unsigned short operand negative", "const unsigned short x = ~(-1);",
       "t.idl:1:26: error: operand -1 of '~' out of range for type 'unsigned short'"},
      {"octet ~0", "const octet x = ~0;", "const octet x = 255\n"},
      {"octet ~0x0F", "const octet x = ~0x0F;", "const octet x = 240\n"},
      {"long ~0", "const long x = ~0;", "const long x = -1\n"},
      {"long ~max", "const long x = ~2147483647;", "const long x = -2147483648\n"},
      {"short ~-1", "const short x = ~-1;", "const short x = 0\n"},
      {"short ~32767", "const short x = ~32767;", "const short x = -32768\n"},
      {"through a typedef", "typedef unsigned long Mask; const Mask x = ~1;", "typedef unsigned long Mask IDL:Mask:1.0\nconst ::Mask x = 4294967294\n"},
      {"array bound", "typedef long A[~0xFFFFFFFE];", "typedef long[1] A IDL:A:1.0\n"},
  });
}

// 64-bit constants: an unsigned long long expression is evaluated in
// [0, 2^64-1], every other in [-2^63, 2^63-1]; each step is checked.
TEST(IdlFrontEnd, SixtyFourBitConstants) {
  // A result that would fit does not excuse a step that does not: 1 - 2 + 5 is 4, yet the '-'
  // gives -1 and is refused for unsigned long long. 1 << 63 is 9223372036854775808, which fits
  // unsigned long long but not long long. The literal 9223372036854775808 must be readable even
  // for long long, since with a minus sign it is the smallest value; alone it is out of range.
  // 18446744073709551616 fails earlier, as a literal. For products, 4611686018427387905 * -2 would
  // be -9223372036854775810, below the smallest. Labels are compared by value, so -1 and 0 - 1
  // clash.
  check({
      {"long long extremes", "const long long a = -9223372036854775808; const long long b = 9223372036854775807;",
       "const long long a = -9223372036854775808\nconst long long b = 9223372036854775807\n"},
      {"unsigned long long largest", "const unsigned long long x = 18446744073709551615;",
       "const unsigned long long x = 18446744073709551615\n"},
      {"unsigned long long ~0", "const unsigned long long x = ~0;", "const unsigned long long x = 18446744073709551615\n"},
      {"unsigned long long ~max", "const unsigned long long x = ~0xFFFFFFFFFFFFFFFF;", "const unsigned long long x = 0\n"},
      {"unsigned long long shift", "const unsigned long long x = 1 << 63;",
       "const unsigned long long x = 9223372036854775808\n"},
      {"unsigned long long from a constant", "const unsigned long long m = 0xFFFFFFFFFFFFFFFF; const unsigned long long h = m / 2 + 1;",
       "const unsigned long long m = 18446744073709551615\nconst unsigned long long h = 9223372036854775808\n"},
      {"long long ~max", "const long long x = ~9223372036854775807;", "const long long x = -9223372036854775808\n"},
      {"long long product", "const long long x = 3037000499 * 3037000499;", "const long long x = 9223372030926249001\n"},
      {"long long product reaching the smallest", "const long long x = -4611686018427387904 * 2;",
       "const long long x = -9223372036854775808\n"},
      {"long long product one below the smallest", "const long long x = 4611686018427387905 * -2;",
       "t.idl:1:41: error: integer overflow in a constant expression"},
      {"long double", "const long double x = 1.5 * 2;", "const long double x = 3\n"},
      {"unsigned long long too large", "const unsigned long long x = 18446744073709551615 + 1;",
       "t.idl:1:51: error: integer overflow in a constant expression"},
      {"unsigned long long step below zero", "const unsigned long long x = 1 - 2 + 5;",
       "t.idl:1:32: error: integer overflow in a constant expression"},
      {"unsigned long long negative", "const unsigned long long x = -1;",
       "t.idl:1:30: error: integer overflow in a constant expression"},
      {"long long one past the largest", "const long long x = 9223372036854775808;",
       "t.idl:1:21: error: constant value 9223372036854775808 out of range for type 'long long'"},
      {"long long overflow in a step", "const long long x = 9223372036854775807 * 2 / 2;",
       "t.idl:1:41: error: integer overflow in a constant expression"},
      {"long long shift overflow", "const long long x = 1 << 63;", "t.idl:1:23: error: integer overflow in a constant expression"},
      {"unsigned long long shift overflow", "const unsigned long long x = 2 << 63;",
       "t.idl:1:32: error: integer overflow in a constant expression"},
      {"unsigned long long product overflow", "const unsigned long long x = 0xFFFFFFFFFFFFFFFF * 0xFFFFFFFFFFFFFFFF;",
       "t.idl:1:49: error: integer overflow in a constant expression"},
      {"literal beyond 64 bits", "const unsigned long long x = 18446744073709551616;",
       "t.idl:1:30: error: integer literal too large"},
      {"unsigned long long ~ of a negative", "const unsigned long long x = ~(0 - 1);",
       "t.idl:1:34: error: integer overflow in a constant expression"},
      {"64-bit union labels", "union U switch (unsigned long long) { case 18446744073709551615: long a; case 0: long b; };",
       "union U IDL:U:1.0 switch unsigned long long\n  case 18446744073709551615: long a\n  case 0: long b\n"},
      {"duplicate 64-bit label", "union U switch (long long) { case -1: long a; case 0 - 1: long b; };",
       "t.idl:1:47: error: duplicate case label in union 'U'"},
  });
}

// The limits of fixed<digits,scale>: 1 to 31 digits, and a scale from 0 up to the number of
// digits, so both fixed<31,31> and fixed<1,0> are accepted. The error column tells which number is
// at fault: 15 for the digits, 17 for the scale.
TEST(IdlFrontEnd, FixedPointTypes) {
  // In the second row ">>" has to close both the fixed type and the sequence around it, although
  // the same two characters are the shift operator in a constant expression. A change to how the
  // tokens are split must keep both readings.
  check({
      {"typedef", "typedef fixed<5,2> F;", "typedef fixed<5,2> F IDL:F:1.0\n"},
      {"extremes and a closing >>", "struct S { fixed<31,31> a; fixed<1,0> b; sequence<fixed<31,0>> c; };",
       "struct S IDL:S:1.0\n  member fixed<31,31> a\n  member fixed<1,0> b\n  member sequence<fixed<31,0>> c\n"},
      {"too many digits", "typedef fixed<32,0> F;", "t.idl:1:15: error: a fixed-point type has at most 31 digits"},
      {"no digits", "typedef fixed<0,0> F;", "t.idl:1:15: error: a bound or dimension must be positive"},
      {"scale above digits", "typedef fixed<3,4> F;", "t.idl:1:17: error: the scale of a fixed-point type cannot exceed its digits"},
      {"discriminator", "union U switch (fixed<3,1>) { case 1: long x; };",
       "t.idl:1:17: error: a union discriminator must be an integer, char, wchar, boolean or enum type"},
  });
}

// Fixed-point literals and constant arithmetic: sums keep the larger scale,
// products add the scales, quotients carry 31 digits without trailing zeros,
// and a result cut to 31 digits loses digits after the point, truncated.
TEST(IdlFrontEnd, FixedPointConstants) {
  // Scale is part of a result: 1.5d - 1.5d is 0.0d, and 1.25d * 2.00d is 2.5000d (scale 2 + 2),
  // but 1.00d / 0.25d is plain 4d. Truncation shows in -20d / 3d, which ends in 6 where rounding
  // would give 7. Only fraction digits may be dropped: thirty-one nines plus 1 needs 32 digits
  // before the point and is an error. Storing in a typed constant is stricter than arithmetic:
  // fixed<5,2> has three places before the point, so 1000d is too large; 1.5d is padded to 1.50d,
  // and 1.005d is refused, not cut.
  check({
      {"literal forms", "const fixed a = 1.25d; const fixed b = .5D; const fixed c = 7.d; const fixed d = 007.500d;"
       " const fixed e = 0d;",
       "const fixed a = 1.25d\nconst fixed b = 0.5d\nconst fixed c = 7d\nconst fixed d = 7.500d\nconst fixed e = 0d\n"},
      {"sum and difference keep the larger scale", "const fixed a = 1.25d + 0.005d; const fixed b = 1.5d - 1.5d;"
       " const fixed c = 0.25d - 1d;",
       "const fixed a = 1.255d\nconst fixed b = 0.0d\nconst fixed c = -0.75d\n"},
      {"product adds the scales", "const fixed a = 1.25d * 2.00d; const fixed b = -1.5d * -0.5d;",
       "const fixed a = 2.5000d\nconst fixed b = 0.75d\n"},
      {"quotients", "const fixed a = 10d / 4d; const fixed b = 1d / 3d; const fixed c = -20d / 3d; const fixed d = 1.00d / 0.25d;",
       "const fixed a = 2.5d\nconst fixed b = 0.3333333333333333333333333333333d\n"
       "const fixed c = -6.666666666666666666666666666666d\nconst fixed d = 4d\n"},
      {"precedence, parentheses, negation and named constants",
       "const fixed a = 1d + 2d * 3d; const fixed b = -(1d + 2d) * 3d; const fixed c = a / b;",
       "const fixed a = 7d\nconst fixed b = -9d\nconst fixed c = -0.7777777777777777777777777777777d\n"},
      {"31 digits: fraction digits dropped, not rounded",
       "const fixed a = 9999999999999999999999999999999d * 0.1d; const fixed b = 0.9999999999999999999999999999999d * 0.9d;",
       "const fixed a = 999999999999999999999999999999.9d\nconst fixed b = 0.8999999999999999999999999999999d\n"},
      {"typed constants hold the type's scale",
       "typedef fixed<5,2> Money; const Money m = 1.5d; const fixed<4,3> g = 0.120d; const Money n = -999.99d;",
       "typedef fixed<5,2> Money IDL:Money:1.0\nconst ::Money m = 1.50d\nconst fixed<4,3> g = 0.120d\n"
       "const ::Money n = -999.99d\n"},
      {"typed constant too large", "const fixed<5,2> m = 1000d;",
       "t.idl:1:22: error: constant value 1000 out of range for type 'fixed<5,2>'"},
      {"typed constant with more decimals", "const fixed<5,2> m = 1.005d;",
       "t.idl:1:22: error: constant value 1.005 has more digits after the point than type 'fixed<5,2>' holds"},
      {"integer part overflow", "const fixed a = 9999999999999999999999999999999d + 1d;",
       "t.idl:1:50: error: fixed-point constant overflow: the integer part has more than 31 digits"},
      {"division by zero", "const fixed a = 1d / 0.0d;", "t.idl:1:20: error: division by zero in a constant expression"},
      {"zeros ending a long fraction are not significant", "const fixed a = 1.00000000000000000000000000000000d;"
       " const fixed b = 0.00000000000000000000000000000000000d;",
       "const fixed a = 1.000000000000000000000000000000d\nconst fixed b = 0.0000000000000000000000000000000d\n"},
      {"literal with 32 digits", "const fixed a = 1.0000000000000000000000000000001d;",
       "t.idl:1:17: error: fixed-point literal with more than 31 significant digits"},
      {"exponent", "const fixed a = 1e3d;", "t.idl:1:17: error: a fixed-point literal cannot have an exponent"},
      {"integer operand", "const fixed a = 1.5d + 1;",
       "t.idl:1:22: error: operator '+' cannot mix a fixed-point operand with one of another type"},
      {"remainder", "const fixed a = 5d % 2d;", "t.idl:1:20: error: operator '%' needs integer operands"},
      {"complement", "const fixed a = ~5d;", "t.idl:1:18: error: an integer operand is needed here"},
      {"integer value for fixed", "const fixed a = 1;",
       "t.idl:1:17: error: a fixed-point value (a literal such as 1.25d) is needed for type 'fixed'"},
      {"fixed value for double", "const double d = 1.25d;",
       "t.idl:1:18: error: a fixed-point value cannot initialize a floating-point constant"},
      {"fixed value for long", "const long l = 2d;", "t.idl:1:16: error: an integer value is needed for type 'long'"},
      {"fixed as a bound", "const fixed n = 2d; typedef sequence<long, n> S;",
       "t.idl:1:44: error: an integer value is needed for type 'unsigned long'"},
      {"bare fixed as a member type", "struct S { fixed f; };",
       "t.idl:1:12: error: 'fixed' without digits and scale is the type of a constant only"},
  });
}

// Recursive types: a struct or union holding a sequence of itself, directly
// or through a forward declaration and a typedef; what stays refused.
TEST(IdlFrontEnd, RecursiveTypes) {
  check({
      {"a sequence of the enclosing struct", "struct Node { long v; sequence<Node> next; };",
       "struct Node IDL:Node:1.0\n  member long v\n  member sequence<::Node> next\n"},
      {"forward declaration and typedef", "struct Node; typedef sequence<Node> Nodes; struct Node { Nodes next; };",
       "forward Node\ntypedef sequence<::Node> Nodes IDL:Nodes:1.0\nstruct Node IDL:Node:1.0\n  member ::Nodes next\n"},
      {"a union holding a sequence of itself", "union U; typedef sequence<U, 2> Us;"
       " union U switch (short) { case 1: long leaf; case 2: Us kids; default: sequence<U> more; };",
       "forward U\ntypedef sequence<::U,2> Us IDL:Us:1.0\nunion U IDL:U:1.0 switch short\n  case 1: long leaf\n"
       "  case 2: ::Us kids\n  case default: sequence<::U> more\n"},
      {"declared again, before and after the definition", "struct S; struct S; struct S { long x; }; struct S;",
       "forward S\nstruct S IDL:S:1.0\n  member long x\n"},
      {"never defined", "module M {\n  struct S;\n  typedef sequence<S> Ss;\n};",
       "t.idl:2:10: error: struct 'S' is forward-declared but never defined"},
      {"a member before the definition", "union U;\nstruct S { U u; };\nunion U switch (long) { case 1: long x; };",
       "t.idl:2:14: error: 'U' is only forward-declared: until its definition it can be a sequence's element only"},
      {"an array of it before the definition", "struct S;\ntypedef S Row[2];",
       "t.idl:2:11: error: 'S' is only forward-declared: until its definition it can be a sequence's element only"},
      {"itself without a sequence", "struct S { long x; S inner; };",
       "t.idl:1:22: error: 'S' contains itself: a recursive type needs a sequence"},
      {"defined twice", "struct S; struct S { long x; };\nstruct S { long y; };",
       "t.idl:2:8: error: redefinition of 'S'"},
      {"forward declared as the other kind", "union S;\nstruct S { long x; };", "t.idl:2:8: error: redefinition of 'S'"},
      {"a forward declaration in a typedef", "typedef struct S; ",
       "t.idl:1:9: error: a forward declaration cannot stand here"},
  });
}

// A local interface never travels: every place where its reference would
// be marshalled is refused where it is written.
TEST(IdlFrontEnd, LocalInterfacesStayLocal) {
  // The check looks through typedefs and sequences down to the interface itself: the typedef of
  // sequence<L> passes, and the error comes where Ls is used as a member, naming '::L' and not Ls.
  // That struct is refused even though no remote interface uses it. For parameters, results and
  // attributes the column is that of the declared name, for inheritance that of the base. The
  // keyword must also match between a forward declaration and the definition, so "local interface
  // L;" cannot be completed by a plain "interface L {}".
  check({
      {"remote parameter", "local interface L {};\ninterface R { void f(in L x); };",
       "t.idl:2:27: error: the local interface '::L' cannot be a parameter of a remote interface's operation"},
      {"remote result", "local interface L {};\ninterface R { L f(); };",
       "t.idl:2:17: error: the local interface '::L' cannot be a result of a remote interface's operation"},
      {"remote attribute", "local interface L {};\ninterface R { attribute L a; };",
       "t.idl:2:27: error: the local interface '::L' cannot be an attribute of a remote interface"},
      {"through a typedef and a sequence", "local interface L {};\ntypedef sequence<L> Ls;\nstruct S { Ls all; };",
       "t.idl:3:15: error: the local interface '::L' cannot be a member"},
      {"remote inheriting local", "local interface L {};\ninterface R : L {};",
       "t.idl:2:15: error: interface 'R' cannot inherit from the local interface 'L'"},
      {"declared both ways", "local interface L;\ninterface L {};",
       "t.idl:2:11: error: 'L' was declared local before"},
  });
}

// Constructs the parser recognizes in order to refuse them by name, in place of a general syntax
// error. To do so it has to look past the first word: "abstract interface" and "abstract
// valuetype" begin alike but get different messages, both placed at "abstract".
TEST(IdlFrontEnd, RefusedConstructsAreNamed) {
  // The array row shows that dimensions are multiplied through typedefs: Row alone, with 65536
  // elements, is accepted, and only Grid, at 32768 * 65536 = 2147483648 elements, is refused, at
  // its own name. Struct inheritance is reported at the ':', an annotation at the '@', and
  // getraises or setraises at that word, after the attribute itself has been read.
  check({
      {"valuetype", "valuetype V { };", "t.idl:1:1: error: value type is not supported: the runtime cannot carry it"},
      {"abstract interface", "abstract interface A {};",
       "t.idl:1:1: error: an abstract interface is not supported: the runtime cannot carry it"},
      {"abstract value type", "abstract valuetype V {};",
       "t.idl:1:1: error: value type is not supported: the runtime cannot carry it"},
      {"local interface inheriting a remote one", "interface R {};\nlocal interface L : R {};",
       "t.idl:2:21: error: a local interface inheriting from an interface that is not local is not supported: the "
       "runtime cannot carry it"},
      {"typeprefix", "module M { typeprefix M \"acme.test\"; };",
       "t.idl:1:12: error: 'typeprefix' is not supported: the runtime cannot carry it"},
      {"typeid", "interface I {}; typeid I \"IDL:x:1.0\";",
       "t.idl:1:17: error: 'typeid' is not supported: the runtime cannot carry it"},
      {"getraises", "exception E {}; interface I { attribute long a getraises (E); };",
       "t.idl:1:48: error: 'getraises' is not supported: the runtime cannot carry it"},
      {"setraises", "exception E {}; interface I { attribute long a setraises (E); };",
       "t.idl:1:48: error: 'setraises' is not supported: the runtime cannot carry it"},
      {"struct inheritance", "struct B { long x; }; struct D : B { long y; };",
       "t.idl:1:32: error: struct inheritance is not supported: the runtime cannot carry it"},
      {"array too large", "typedef long Row[65536];\ntypedef Row Grid[32768];",
       "t.idl:2:18: error: array 'Grid' has too many elements"},
      {"annotation", "struct S {\n  @key long x;\n};",
       "t.idl:2:3: error: an annotation is not supported: the runtime cannot carry it"},
      {"native", "native N;", "t.idl:1:1: error: 'native' is not supported: the runtime cannot carry it"},
  });
}

// Wide and narrow literals are never converted into each other: a wstring or wchar needs the L
// form, a string refuses it, and the two cannot be joined side by side. An error inside a literal,
// such as a surrogate escape or a byte that is not UTF-8, is reported at the start of the literal,
// not at the offending character.
TEST(IdlFrontEnd, WideCharactersAndTheirLiterals) {
  check({
      {"types", "struct S { wchar c; wstring w; wstring<3> b; };",
       "struct S IDL:S:1.0\n  member wchar c\n  member wstring w\n  member wstring<3> b\n"},
      {"wide literals", "const wchar c = L'\\u00e9'; const wstring w = L\"a\\x41\\u4e2d\" L\"\\101\";",
       "const wchar c = L'\\xe9'\nconst wstring w = L\"aA\xe4\xb8\xad" "A\"\n"},
      {"union on wchar", "union U switch (wchar) { case L'a': long x; };",
       "union U IDL:U:1.0 switch wchar\n  case L'\\x61': long x\n"},
      {"narrow literal for a wstring", "const wstring w = \"x\";",
       "t.idl:1:19: error: a wide string value (L\"...\") is needed for type 'wstring'"},
      {"wide literal for a string", "const string s = L\"x\";",
       "t.idl:1:18: error: a string value is needed for type 'string'"},
      {"narrow literal for a wchar", "const wchar c = 'x';",
       "t.idl:1:17: error: a wide character value (L'x') is needed for type 'wchar'"},
      {"wchar beyond the BMP", "const wchar c = L'\xf0\x9f\x98\x80';",
       "t.idl:1:17: error: a wchar holds a character of the Basic Multilingual Plane only"},
      {"bound", "const wstring<2> w = L\"\xe4\xb8\xad\xe6\x96\x87!\";",
       "t.idl:1:22: error: wide string constant longer than its bound 2"},
      {"\\u in a narrow literal", "const char c = '\\u0041';",
       "t.idl:1:16: error: '\\u' escapes belong in wide character and string literals"},
      {"surrogate escape", "const wchar c = L'\\ud800';", "t.idl:1:17: error: a surrogate is no character"},
      {"not UTF-8", "const wstring w = L\"\xff\";", "t.idl:1:19: error: a wide literal that is not UTF-8"},
      {"wide and narrow side by side", "const wstring w = L\"a\" \"b\";",
       "t.idl:1:19: error: a wide and a narrow string literal side by side"},
  });
}

}  // namespace
