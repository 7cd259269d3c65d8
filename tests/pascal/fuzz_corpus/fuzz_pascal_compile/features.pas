program a;
uses TestIO;
type
  TPoint = record X, Y: Integer; end;
  TGrid = array[1..3, 1..3] of Integer;
  TColor = (Red, Green, Blue);
  TColors = set of TColor;
const
  Names: array[TColor] of String = ('red', 'green', 'blue');
  Origin: TPoint = (X: 1; Y: 2);
  Primes: array[0..4] of Integer = (2, 3, 5, 7, 11);
var
  G: TGrid;
  I, J, K: Integer;
  C: TColor;
  S: TColors;
  P: TPoint;
  Str: String;
  Counter: Integer;

function MakePoint(X, Y: Integer): TPoint;
begin
  Result.X := X;
  Result.Y := Y;
end;

function Odd2(N: Integer): Boolean; forward;
function Even2(N: Integer): Boolean;
begin
  if N = 0 then Result := True else Result := Odd2(N - 1);
end;
function Odd2(N: Integer): Boolean;
begin
  if N = 0 then Result := False else Result := Even2(N - 1);
end;

procedure Swap(var A, B: Integer);
var T: Integer;
begin
  T := A; A := B; B := T;
end;

function Find(const Arr: array of Integer; V: Integer): Integer;
begin
  Result := -1;
end;

function Level(N: Integer): String;
begin
  case N of
    0: Result := 'zero';
    1..9: Result := 'small';
    10, 20, 30: Result := 'round';
  else
    Result := 'big';
  end;
end;

function TryIt(N: Integer): String;
begin
  Result := 'start';
  try
    try
      if N = 0 then raise Exception.Create('zero!');
      Result := Result + ' ok ' + IntToStr(100 div N);
      if N = 5 then Exit;
    finally
      Result := Result + ' finally';
    end;
  except
    on E: Exception do Result := Result + ' caught ' + E.Message;
  end;
end;

begin
  for I := 1 to 3 do
    for J := 1 to 3 do
      G[I, J] := I * 10 + J;
  Str := '';
  for I := 1 to 3 do
    for J := 1 to 3 do
      Str := Str + IntToStr(G[I][J]) + ' ';
  Print(Str);
  for C := Red to Blue do Print(Names[C] + ' ' + IntToStr(Ord(C)));
  S := [Red, Blue];
  if Green in S then Print('green in') else Print('green not in');
  Include(S, Green);
  if Green in S then Print('green in now');
  Exclude(S, Red);
  if not (Red in S) then Print('red out');
  P := MakePoint(3, 4);
  Print(IntToStr(P.X) + ',' + IntToStr(P.Y));
  Print(IntToStr(Origin.X) + ',' + IntToStr(Origin.Y));
  K := 0;
  for I := 0 to High(Primes) do K := K + Primes[I];
  Print('sum primes ' + IntToStr(K));
  if Even2(10) then Print('10 even');
  if Odd2(7) then Print('7 odd');
  I := 1; J := 2; Swap(I, J); Print(IntToStr(I) + IntToStr(J));
  Swap(G[1,1], G[3,3]); Print(IntToStr(G[1,1]) + ' ' + IntToStr(G[3,3]));
  Print(Level(0) + Level(5) + Level(20) + Level(99));
  Print(TryIt(0)); Print(TryIt(5)); Print(TryIt(4));
  Str := 'hello';
  Str[1] := 'J';
  Print(Str + ' ' + IntToStr(Length(Str)) + ' ' + Copy(Str, 2, 3) + ' ' + IntToStr(Pos('ll', Str)));
  Counter := 0;
  repeat
    Inc(Counter, 3);
    if Counter > 20 then Break;
    if Counter mod 2 = 0 then Continue;
    Str := Str + '.';
  until False;
  Print(Str + ' ' + IntToStr(Counter));
  Print(Format('%d-%s-%.3f-%5d|%-4s|%x', [42, 'abc', 3.14159, 7, 'ab', 255]));
  Print(UpperCase('abc') + LowerCase('DEF') + Trim('  x  ') + StringOfChar('*', 3));
  Print(FloatToStr(1.5) + ' ' + FloatToStr(2/3) + ' ' + IntToStr(Round(2.5)) + ' ' + IntToStr(Trunc(-3.7)));
  Str := 'abcdef'; Delete(Str, 2, 3); Print(Str); Insert('XY', Str, 2); Print(Str);
  Print(IntToStr(HostAdd(2, 3)));
  Print(BoolToStr(True, True) + ' ' + IntToStr(Ord('A')) + ' ' + Chr(66) + ' ' + IntToStr(Succ(5)) + ' ' + IntToStr(Pred(5)));
end.
