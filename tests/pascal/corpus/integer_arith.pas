program integer_arith;
uses TestIO;

// Integer (32-bit) arithmetic, operator precedence and div/mod signs.

procedure Show(const Name: String; Value: Integer);
begin
  Print(Name + ' = ' + IntToStr(Value));
end;

var
  A, B, R: Integer;
  Big: Integer;
begin
  A := 17;
  B := 5;
  Show('a + b', A + B);
  Show('a - b', A - B);
  Show('b - a', B - A);
  Show('a * b', A * B);
  Show('a div b', A div B);
  Show('a mod b', A mod B);
  Show('-a', -A);

  // Precedence: * div mod shl shr and bind tighter than + - or xor.
  Show('1 + 2 * 3', 1 + 2 * 3);
  Show('(1 + 2) * 3', (1 + 2) * 3);
  Show('10 - 4 - 3', 10 - 4 - 3);
  Show('100 div 10 div 3', 100 div 10 div 3);
  Show('2 * 3 mod 4', 2 * 3 mod 4);
  Show('1 + 2 * 3 - 4 div 2', 1 + 2 * 3 - 4 div 2);
  Show('-2 * 3', -2 * 3);
  Show('-(2 + 3) * 4', -(2 + 3) * 4);
  Show('a - -b', A - -B);

  // div truncates toward zero; mod takes the sign of the dividend.
  Show('7 div 2', 7 div 2);
  Show('-7 div 2', -7 div 2);
  Show('7 div -2', 7 div -2);
  Show('-7 div -2', -7 div -2);
  Show('7 mod 3', 7 mod 3);
  Show('-7 mod 3', -7 mod 3);
  Show('7 mod -3', 7 mod -3);
  Show('-7 mod -3', -7 mod -3);
  Show('0 div 5', 0 div 5);
  Show('-6 mod 3', -6 mod 3);
  A := -17;
  B := 4;
  R := A div B;
  Show('-17 div 4', R);
  R := A mod B;
  Show('-17 mod 4', R);
  Show('(a div b) * b + a mod b', (A div B) * B + A mod B);

  // Wrapping at 32 bits when the result is stored in an Integer.
  Big := 2147483647;
  Big := Big + 1;
  Show('MaxInt + 1', Big);
  Big := -2147483647 - 1;
  Big := Big - 1;
  Show('MinInt - 1', Big);
  Big := 65536;
  Big := Big * 65536;
  Show('65536 * 65536', Big);
  Big := 123456789;
  Big := Big * 100;
  Show('123456789 * 100', Big);
  Big := 2147483647;
  Big := Big * 2;
  Show('MaxInt * 2', Big);
  Big := -2147483647 - 1;
  Big := -Big;
  Show('-MinInt', Big);

  // Expressions evaluated left to right, assignment results reused.
  A := 3;
  A := A * A + A;
  Show('a := a*a + a', A);
  B := A;
  A := A + 1;
  Show('b unchanged', B);
end.
