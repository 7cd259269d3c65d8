program loops;
uses TestIO;

// for to/downto (bounds evaluated once, empty ranges), while, repeat,
// break and continue, nested loops.

var
  Evaluations: Integer;

function Limit(N: Integer): Integer;
begin
  Inc(Evaluations);
  Result := N;
end;

var
  I, J, N, Sum: Integer;
  S: String;
  B: Byte;
  Q: Int64;
begin
  S := '';
  for I := 1 to 5 do
    S := S + IntToStr(I);
  Print('to: ' + S);
  S := '';
  for I := 5 downto 1 do
    S := S + IntToStr(I);
  Print('downto: ' + S);
  S := '';
  for I := -2 to 2 do
    S := S + IntToStr(I) + ' ';
  Print('negative range: ' + S);

  // Empty ranges run no iteration.
  Sum := 0;
  for I := 5 to 4 do
    Inc(Sum);
  for I := 1 downto 2 do
    Inc(Sum);
  Print('empty ranges ran ' + IntToStr(Sum) + ' times');
  Sum := 0;
  for I := 3 to 3 do
    Inc(Sum);
  Print('single-value range ran ' + IntToStr(Sum) + ' time');

  // The bounds are evaluated once, before the first iteration.
  N := 5;
  Sum := 0;
  for I := 1 to N do
  begin
    N := N - 1;
    Inc(Sum);
  end;
  Print('changing the bound inside: ' + IntToStr(Sum) + ' iterations, n = ' + IntToStr(N));
  Evaluations := 0;
  Sum := 0;
  for I := Limit(1) to Limit(10) do
    Sum := Sum + I;
  Print('sum 1..10 = ' + IntToStr(Sum) + ', bounds evaluated ' + IntToStr(Evaluations) + ' times');

  // Loop variables of other ordinal types.
  S := '';
  for B := 250 to 255 do
    S := S + IntToStr(B) + ' ';
  Print('byte loop up to 255: ' + S);
  Q := 0;
  for I := 1 to 1000 do
    Q := Q + I;
  Print('sum to 1000 = ' + IntToStr(Q));

  // while: the condition is tested first.
  I := 1;
  while I < 1000 do
    I := I * 3;
  Print('first power of 3 >= 1000: ' + IntToStr(I));
  I := 10;
  while I < 10 do
    I := 0;
  Print('while with false condition left i = ' + IntToStr(I));

  // repeat: the body runs at least once.
  I := 10;
  repeat
    I := I + 1;
  until True;
  Print('repeat ran once: ' + IntToStr(I));
  I := 0;
  Sum := 0;
  repeat
    Inc(I);
    Sum := Sum + I;
  until Sum > 20;
  Print('repeat until sum > 20: i = ' + IntToStr(I) + ', sum = ' + IntToStr(Sum));

  // break and continue in each kind of loop.
  S := '';
  for I := 1 to 10 do
  begin
    if I mod 2 = 0 then
      Continue;
    if I > 7 then
      Break;
    S := S + IntToStr(I);
  end;
  Print('for with continue/break: ' + S);
  S := '';
  I := 0;
  while True do
  begin
    Inc(I);
    if I = 3 then
      Continue;
    if I = 6 then
      Break;
    S := S + IntToStr(I);
  end;
  Print('while with continue/break: ' + S);
  S := '';
  I := 0;
  repeat
    Inc(I);
    if I = 2 then
      Continue;  // jumps to the until test
    S := S + IntToStr(I);
    if I = 4 then
      Break;
  until I >= 10;
  Print('repeat with continue/break: ' + S);
  I := 0;
  repeat
    Inc(I);
    if I < 5 then
      Continue;
  until I >= 5;
  Print('continue reaches the until test: ' + IntToStr(I));

  // break leaves only the innermost loop.
  S := '';
  for I := 1 to 3 do
  begin
    for J := 1 to 3 do
    begin
      if J > I then
        Break;
      S := S + IntToStr(I) + IntToStr(J) + ' ';
    end;
  end;
  Print('nested: ' + S);
  Sum := 0;
  for I := 1 to 10 do
    for J := 1 to 10 do
    begin
      if (I + J) mod 3 = 0 then
        Continue;
      Sum := Sum + I * J;
    end;
  Print('nested continue sum = ' + IntToStr(Sum));

  // Counting down with a while loop and a compound condition.
  I := 100;
  J := 0;
  while (I > 0) and (J < 5) do
  begin
    I := I div 2;
    Inc(J);
  end;
  Print('halvings: i = ' + IntToStr(I) + ', j = ' + IntToStr(J));
end.
