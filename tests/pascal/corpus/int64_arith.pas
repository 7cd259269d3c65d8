program int64_arith;
uses TestIO;

// Int64 arithmetic, its wrapping, and mixing it with Integer.

var
  A, B, R: Int64;
  I: Integer;
begin
  A := 9000000000;
  B := 7;
  Print('a = ' + IntToStr(A));
  Print('a + b = ' + IntToStr(A + B));
  Print('a - b = ' + IntToStr(A - B));
  Print('a * b = ' + IntToStr(A * B));
  Print('a div b = ' + IntToStr(A div B));
  Print('a mod b = ' + IntToStr(A mod B));
  Print('-a div b = ' + IntToStr(-A div B));
  Print('-a mod b = ' + IntToStr(-A mod B));

  A := 9223372036854775807;
  Print('max = ' + IntToStr(A));
  A := A + 1;
  Print('max + 1 = ' + IntToStr(A));
  A := A - 1;
  Print('min - 1 = ' + IntToStr(A));
  A := 4294967296;
  A := A * 4294967296;
  Print('2^32 * 2^32 = ' + IntToStr(A));
  A := 3037000500;
  A := A * A;
  Print('3037000500^2 = ' + IntToStr(A));

  // An Integer operand is widened when the other one is Int64.
  I := 2147483647;
  A := I;
  A := A + I;
  Print('Int64 + MaxInt = ' + IntToStr(A));
  I := -5;
  A := 10000000000;
  R := A * I;
  Print('Int64 * -5 = ' + IntToStr(R));
  R := A div I;
  Print('Int64 div -5 = ' + IntToStr(R));

  // Truncating back to Integer keeps the low 32 bits.
  A := 4294967297;
  I := A;
  Print('Integer := 2^32 + 1 -> ' + IntToStr(I));
  A := 6442450943;
  I := A;
  Print('Integer := 0x17FFFFFFF -> ' + IntToStr(I));

  // Accumulating beyond 32 bits.
  A := 0;
  for I := 1 to 100000 do
    A := A + I * 3;
  Print('sum of 3i, i <= 100000 = ' + IntToStr(A));
  A := 1;
  for I := 1 to 20 do
    A := A * I;
  Print('20! = ' + IntToStr(A));
  A := 1;
  for I := 1 to 25 do
    A := A * I;
  Print('25! wrapped = ' + IntToStr(A));
  if A < 0 then
    Print('25! wrapped is negative');
end.
