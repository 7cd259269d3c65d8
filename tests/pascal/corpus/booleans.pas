program booleans;
uses TestIO;

// Boolean operators, comparisons and short-circuit evaluation.

var
  Calls: Integer;

function Noisy(const Name: String; Value: Boolean): Boolean;
begin
  Inc(Calls);
  Print('  evaluated ' + Name);
  Result := Value;
end;

function B2S(B: Boolean): String;
begin
  if B then
    Result := 'True'
  else
    Result := 'False';
end;

var
  T, F, X: Boolean;
  I: Integer;
begin
  T := True;
  F := False;
  Print('T and F = ' + B2S(T and F));
  Print('T or F = ' + B2S(T or F));
  Print('T xor F = ' + B2S(T xor F));
  Print('T xor T = ' + B2S(T xor T));
  Print('not T = ' + B2S(not T));
  Print('not F and T = ' + B2S(not F and T));
  Print('not (F and T) = ' + B2S(not (F and T)));
  Print('F or T and F = ' + B2S(F or T and F));
  Print('T = F = ' + B2S(T = F));
  Print('T <> F = ' + B2S(T <> F));
  Print('F < T = ' + B2S(F < T));
  Print('Ord(T) = ' + IntToStr(Ord(T)));
  Print('Ord(F) = ' + IntToStr(Ord(F)));

  I := 5;
  Print('(i > 3) and (i < 10) = ' + B2S((I > 3) and (I < 10)));
  Print('(i < 3) or (i = 5) = ' + B2S((I < 3) or (I = 5)));
  Print('i <> 5 = ' + B2S(I <> 5));
  Print('i >= 5 = ' + B2S(I >= 5));
  Print('i <= 4 = ' + B2S(I <= 4));

  Print('False and ...');
  X := Noisy('a', False) and Noisy('b', True);
  Print('  -> ' + B2S(X));
  Print('True and ...');
  X := Noisy('a', True) and Noisy('b', False);
  Print('  -> ' + B2S(X));
  Print('True or ...');
  X := Noisy('a', True) or Noisy('b', False);
  Print('  -> ' + B2S(X));
  Print('False or ...');
  X := Noisy('a', False) or Noisy('b', True);
  Print('  -> ' + B2S(X));
  Print('xor evaluates both');
  X := Noisy('a', True) xor Noisy('b', True);
  Print('  -> ' + B2S(X));
  Print('calls = ' + IntToStr(Calls));

  // The short circuit guards the division.
  I := 0;
  if (I <> 0) and (10 div I > 1) then
    Print('not reached')
  else
    Print('guarded division skipped');

  // A chain stops at the first deciding operand.
  Calls := 0;
  if Noisy('x', False) or Noisy('y', False) or Noisy('z', True) or Noisy('w', True) then
    Print('chain true after ' + IntToStr(Calls) + ' calls');

  X := True;
  X := not X;
  if not X then
    Print('negated variable is False');
  if X = False then
    Print('compares equal to False');
end.
