program parameters;
uses TestIO;

// Value, var, const and out parameters of ordinal, string, float, record
// and array types.

type
  TPair = record
    A, B: Integer;
  end;
  TInts = array of Integer;
  TTriple = array[1..3] of Integer;

procedure Swap(var X, Y: Integer);
var
  T: Integer;
begin
  T := X;
  X := Y;
  Y := T;
end;

procedure SwapStr(var X, Y: String);
var
  T: String;
begin
  T := X;
  X := Y;
  Y := T;
end;

procedure Bump(X: Integer);
begin
  X := X + 100;
  Print('  local copy = ' + IntToStr(X));
end;

procedure BumpVar(var X: Integer);
begin
  X := X + 100;
end;

function Describe(const S: String; const N: Integer): String;
begin
  Result := S + '#' + IntToStr(N);
end;

procedure DivMod(A, B: Integer; out Q, R: Integer);
begin
  Q := A div B;
  R := A mod B;
end;

procedure Greet(out Text: String);
begin
  // An out String arrives empty, whatever the caller's variable held.
  Text := Text + 'hello';
end;

procedure MinMax(const Values: TInts; out Lo, Hi: Integer);
var
  I: Integer;
begin
  Lo := Values[0];
  Hi := Values[0];
  for I := 1 to High(Values) do
  begin
    if Values[I] < Lo then Lo := Values[I];
    if Values[I] > Hi then Hi := Values[I];
  end;
end;

procedure Scale(var P: TPair; F: Integer);
begin
  P.A := P.A * F;
  P.B := P.B * F;
end;

procedure ResetTriple(var T: TTriple);
var
  I: Integer;
begin
  for I := 1 to 3 do
    T[I] := 0;
end;

procedure Half(var D: Double);
begin
  D := D / 2;
end;

procedure AddTo(var Total: Integer; Amount: Integer);
begin
  Total := Total + Amount;
end;

procedure AppendTwice(var S: String; const Part: String);
begin
  S := S + Part;
  S := S + Part;
end;

var
  I, J, Q, R, Lo, Hi: Integer;
  S1, S2: String;
  P: TPair;
  V: TInts;
  T: TTriple;
  D: Double;
  Arr: array[1..3] of Integer;
begin
  I := 1;
  J := 2;
  Swap(I, J);
  Print('swapped: ' + IntToStr(I) + ' ' + IntToStr(J));
  S1 := 'left';
  S2 := 'right';
  SwapStr(S1, S2);
  Print('swapped strings: ' + S1 + ' ' + S2);

  I := 5;
  Bump(I);
  Print('after Bump: ' + IntToStr(I));
  BumpVar(I);
  Print('after BumpVar: ' + IntToStr(I));

  Print(Describe('item', 3));

  DivMod(17, 5, Q, R);
  Print('17 = 5 * ' + IntToStr(Q) + ' + ' + IntToStr(R));
  DivMod(-17, 5, Q, R);
  Print('-17 = 5 * ' + IntToStr(Q) + ' + ' + IntToStr(R));

  S1 := 'stale';
  Greet(S1);
  Print('out string: ' + S1);

  SetLength(V, 5);
  V[0] := 4; V[1] := -2; V[2] := 9; V[3] := 0; V[4] := 7;
  MinMax(V, Lo, Hi);
  Print('min ' + IntToStr(Lo) + ', max ' + IntToStr(Hi));

  P.A := 2;
  P.B := -3;
  Scale(P, 4);
  Print('scaled pair: ' + IntToStr(P.A) + ' ' + IntToStr(P.B));

  T[1] := 1; T[2] := 2; T[3] := 3;
  ResetTriple(T);
  Print('reset triple: ' + IntToStr(T[1] + T[2] + T[3]));

  D := 5;
  Half(D);
  Half(D);
  Print('halved twice: ' + FloatToStr(D));

  // var parameters can be array elements and record fields.
  Arr[1] := 10; Arr[2] := 20; Arr[3] := 30;
  Swap(Arr[1], Arr[3]);
  AddTo(Arr[2], 5);
  Print('array after Swap/AddTo: ' + IntToStr(Arr[1]) + ' ' + IntToStr(Arr[2]) + ' ' + IntToStr(Arr[3]));
  Swap(P.A, P.B);
  Print('pair after Swap: ' + IntToStr(P.A) + ' ' + IntToStr(P.B));
  BumpVar(V[2]);
  Print('dynamic element after BumpVar: ' + IntToStr(V[2]));

  // The same variable passed twice by reference.
  I := 3;
  AddTo(I, I);
  Print('AddTo(i, i): ' + IntToStr(I));
  S1 := 'ab';
  AppendTwice(S1, 'c');
  Print('AppendTwice: ' + S1);

  // Expressions as value arguments are evaluated once.
  I := 7;
  Bump(I * 2 + 1);
  Print(Describe(S1 + S2, I + 1));
end.
