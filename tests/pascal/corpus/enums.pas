program enums;
uses TestIO;

// Enumerations: ordinal values, ordering, Succ/Pred, Low/High, loops,
// case and use as array bounds.

type
  TColor = (Red, Green, Blue, Yellow);
  TDirection = (North, East, South, West);

function ColorName(C: TColor): String;
begin
  case C of
    Red: Result := 'red';
    Green: Result := 'green';
    Blue: Result := 'blue';
  else
    Result := 'other';
  end;
end;

function TurnRight(D: TDirection): TDirection;
begin
  if D = High(TDirection) then
    Result := Low(TDirection)
  else
    Result := Succ(D);
end;

var
  C: TColor;
  D: TDirection;
  I: Integer;
  Counts: array[0..3] of Integer;
begin
  C := Blue;
  Print('Ord(Blue) = ' + IntToStr(Ord(C)));
  Print('Ord(Red) = ' + IntToStr(Ord(Red)));
  Print('Succ(Red) is ' + ColorName(Succ(Red)));
  Print('Pred(Blue) is ' + ColorName(Pred(C)));
  Print('Low(TColor) is ' + ColorName(Low(TColor)));
  Print('High(TColor) is ' + ColorName(High(TColor)));
  Print('Ord(High(TColor)) = ' + IntToStr(Ord(High(TColor))));

  if Red < Blue then Print('Red < Blue');
  if Yellow > Green then Print('Yellow > Green');
  if C = Blue then Print('C = Blue');
  if C <> Red then Print('C <> Red');
  if C >= Green then Print('C >= Green');

  for C := Red to Yellow do
    Print('for: ' + ColorName(C) + ' ' + IntToStr(Ord(C)));
  for C := High(TColor) downto Green do
    Print('downto: ' + ColorName(C));

  // Typecast from an ordinal value.
  C := TColor(2);
  Print('TColor(2) is ' + ColorName(C));
  I := 1;
  C := TColor(I + 2);
  Print('TColor(3) is ' + ColorName(C));

  // Wrapping around by hand.
  D := North;
  for I := 1 to 6 do
  begin
    D := TurnRight(D);
    Print('turn ' + IntToStr(I) + ': ' + IntToStr(Ord(D)));
  end;

  C := Red;
  Inc(C);
  Print('Inc(Red) is ' + ColorName(C));
  Inc(C, 2);
  Print('Inc by 2 is ' + ColorName(C));
  Dec(C);
  Print('Dec is ' + ColorName(C));

  // Enumeration values index an array through Ord.
  for I := 0 to 3 do
    Counts[I] := 0;
  for I := 1 to 10 do
  begin
    C := TColor(I mod 4);
    Counts[Ord(C)] := Counts[Ord(C)] + I;
  end;
  for C := Red to Yellow do
    Print('count ' + ColorName(C) + ' = ' + IntToStr(Counts[Ord(C)]));
end.
