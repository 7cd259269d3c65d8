program floats;
uses TestIO;

// Single, Double and Extended arithmetic. Printed values are exact in
// every width or have the same 15 significant digits in each, so the
// output does not depend on how wide Extended is.

var
  S, S2: Single;
  D, D2: Double;
  E, E2: Extended;
  I: Integer;
begin
  S := 1.5;
  S2 := 2.25;
  Print('single + : ' + FloatToStr(S + S2));
  Print('single * : ' + FloatToStr(S * S2));
  Print('single - : ' + FloatToStr(S - S2));
  Print('single / : ' + FloatToStr(S2 / S));
  S := S * 4;
  Print('single *= 4: ' + FloatToStr(S));

  D := 0.1;
  D2 := 0.2;
  Print('0.1 + 0.2 = ' + FloatToStr(D + D2));
  Print('0.1 * 3 = ' + FloatToStr(D * 3));
  Print('10 / 4 = ' + FloatToStr(10 / 4));
  Print('7 / 2 = ' + FloatToStr(7 / 2));
  Print('1 / 8 = ' + FloatToStr(1 / 8));
  D := 22 / 7;
  Print('22 / 7 = ' + FloatToStr(D));
  D := -1.75;
  Print('-1.75 * -2 = ' + FloatToStr(D * -2));
  Print('-(-1.75) = ' + FloatToStr(-D));
  D := 1e6;
  D := D * 1e6;
  Print('1e6 * 1e6 = ' + FloatToStr(D));
  D := 123.25;
  D := D / 1000;
  Print('123.25 / 1000 = ' + FloatToStr(D));

  E := 2.5;
  E2 := 0.5;
  Print('extended 2.5 ^ 2 = ' + FloatToStr(E * E));
  Print('extended 2.5 / 0.5 = ' + FloatToStr(E / E2));
  E := 1 / 3;
  Print('extended 1/3 = ' + FloatToStr(E));
  E := E * 3;
  Print('extended (1/3)*3 = ' + FloatToStr(E));

  // Integers mix into float expressions; / always gives a float.
  I := 7;
  D := I / 2;
  Print('7 / 2 = ' + FloatToStr(D));
  D := I * 0.5 + 1;
  Print('7 * 0.5 + 1 = ' + FloatToStr(D));
  D := I;
  Print('Double := 7 -> ' + FloatToStr(D));
  S := I;
  Print('Single := 7 -> ' + FloatToStr(S));

  // Conversions between the widths.
  S := 0.75;
  D := S;
  E := D;
  Print('single->double->extended 0.75 = ' + FloatToStr(E));
  D := 6.5;
  S := D;
  Print('double->single 6.5 = ' + FloatToStr(S));

  // Comparisons.
  D := 0.5;
  D2 := 0.25;
  if D > D2 then Print('0.5 > 0.25');
  if D2 * 2 = D then Print('0.25 * 2 = 0.5');
  if D <> D2 then Print('0.5 <> 0.25');
  if -D < D2 then Print('-0.5 < 0.25');
  if D >= 0.5 then Print('0.5 >= 0.5');
  if I > D then Print('integer 7 > 0.5');

  // Accumulation in a loop.
  D := 0;
  for I := 1 to 10 do
    D := D + I * 0.5;
  Print('sum of i/2 for i <= 10 = ' + FloatToStr(D));
  D := 1;
  for I := 1 to 10 do
    D := D / 2;
  Print('1 / 2^10 = ' + FloatToStr(D));
  D := 1;
  for I := 1 to 30 do
    D := D * 1.5;
  Print('1.5^30 = ' + FloatToStr(D));
end.
