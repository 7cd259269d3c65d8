program float_functions;
uses TestIO;

// Round (banker's rounding: ties go to the even neighbour), Trunc, Int,
// Frac, Sqrt, Abs and Sqr on floats.

procedure ShowRound(X: Double);
begin
  Print('Round(' + FloatToStr(X) + ') = ' + IntToStr(Round(X)) +
    ', Trunc = ' + IntToStr(Trunc(X)) +
    ', Int = ' + FloatToStr(Int(X)) +
    ', Frac = ' + FloatToStr(Frac(X)));
end;

var
  D: Double;
  E: Extended;
  Q: Int64;
  I: Integer;
begin
  ShowRound(0.5);
  ShowRound(1.5);
  ShowRound(2.5);
  ShowRound(3.5);
  ShowRound(-1.5);
  ShowRound(-2.5);
  ShowRound(2.75);
  ShowRound(-2.75);
  ShowRound(2.25);
  ShowRound(-2.25);
  ShowRound(7);
  ShowRound(0);
  ShowRound(1234.125);

  // Int(-0.5) would be a negative zero, whose printed form varies.
  D := -0.5;
  Print('Round(-0.5) = ' + IntToStr(Round(D)) + ', Trunc = ' + IntToStr(Trunc(D)));
  D := 1e10;
  Q := Round(D);
  Print('Round(1e10) = ' + IntToStr(Q));
  Q := Trunc(-D * 3);
  Print('Trunc(-3e10) = ' + IntToStr(Q));
  E := 2.5;
  I := Round(E);
  Print('Round(extended 2.5) = ' + IntToStr(I));
  I := Round(10 / 4);
  Print('Round(10 / 4) = ' + IntToStr(I));
  I := Trunc(10 / 4);
  Print('Trunc(10 / 4) = ' + IntToStr(I));

  Print('Sqrt(16) = ' + FloatToStr(Sqrt(16)));
  Print('Sqrt(2) = ' + FloatToStr(Sqrt(2)));
  Print('Sqrt(0.25) = ' + FloatToStr(Sqrt(0.25)));
  D := 1e6;
  Print('Sqrt(1e6) = ' + FloatToStr(Sqrt(D)));
  Print('Sqrt(0) = ' + FloatToStr(Sqrt(0)));
  D := 10;
  Print('Sqrt(10) = ' + FloatToStr(Sqrt(D)));
  I := Trunc(Sqrt(99));
  Print('Trunc(Sqrt(99)) = ' + IntToStr(I));

  D := -3.5;
  Print('Abs(-3.5) = ' + FloatToStr(Abs(D)));
  Print('Abs(3.5) = ' + FloatToStr(Abs(-D)));
  Print('Sqr(1.5) = ' + FloatToStr(Sqr(1.5)));
  D := -0.25;
  Print('Sqr(-0.25) = ' + FloatToStr(Sqr(D)));
  I := -7;
  Print('Abs(-7) = ' + IntToStr(Abs(I)));
  Print('Sqr(-7) = ' + IntToStr(Sqr(I)));

  // Distance on a grid, rounded as a game would.
  D := Sqrt(Sqr(3.0) + Sqr(4.0));
  Print('hypot(3, 4) = ' + FloatToStr(D));
  I := Round(Sqrt(Sqr(10) + Sqr(10)));
  Print('Round(hypot(10, 10)) = ' + IntToStr(I));
end.
