program recursion;
uses TestIO;

// Recursion, mutual recursion through forward declarations, and
// recursion that builds strings and arrays.

type
  TInts = array of Integer;

function Fib(N: Integer): Integer;
begin
  if N < 2 then
    Result := N
  else
    Result := Fib(N - 1) + Fib(N - 2);
end;

function Ackermann(M, N: Integer): Integer;
begin
  if M = 0 then
    Result := N + 1
  else if N = 0 then
    Result := Ackermann(M - 1, 1)
  else
    Result := Ackermann(M - 1, Ackermann(M, N - 1));
end;

function Factorial(N: Integer): Int64;
begin
  if N <= 1 then
    Result := 1
  else
    Result := N * Factorial(N - 1);
end;

function Gcd(A, B: Integer): Integer;
begin
  if B = 0 then
    Gcd := A
  else
    Gcd := Gcd(B, A mod B);
end;

function IsEven(N: Integer): Boolean; forward;

function IsOdd(N: Integer): Boolean;
begin
  if N = 0 then
    Result := False
  else
    Result := IsEven(N - 1);
end;

function IsEven(N: Integer): Boolean;
begin
  if N = 0 then
    Result := True
  else
    Result := IsOdd(N - 1);
end;

procedure Hanoi(N: Integer; const From, Via, Dest: String; var Moves: Integer; var Log: String);
begin
  if N = 0 then
    Exit;
  Hanoi(N - 1, From, Dest, Via, Moves, Log);
  Inc(Moves);
  if N = 3 then
    Log := Log + From + '>' + Dest + ' ';
  Hanoi(N - 1, Via, From, Dest, Moves, Log);
end;

function Binary(N: Integer): String;
begin
  if N < 2 then
    Result := IntToStr(N)
  else
    Result := Binary(N div 2) + IntToStr(N mod 2);
end;

function Permutations(const Prefix, Rest: String): String;
var
  I: Integer;
begin
  if Rest = '' then
  begin
    Result := Prefix + ' ';
    Exit;
  end;
  Result := '';
  for I := 1 to Length(Rest) do
    Result := Result + Permutations(Prefix + Rest[I], Copy(Rest, 1, I - 1) + Copy(Rest, I + 1, Length(Rest)));
end;

procedure QuickSort(var A: TInts; Lo, Hi: Integer);
var
  I, J, Pivot, T: Integer;
begin
  I := Lo;
  J := Hi;
  Pivot := A[(Lo + Hi) div 2];
  repeat
    while A[I] < Pivot do Inc(I);
    while A[J] > Pivot do Dec(J);
    if I <= J then
    begin
      T := A[I];
      A[I] := A[J];
      A[J] := T;
      Inc(I);
      Dec(J);
    end;
  until I > J;
  if Lo < J then QuickSort(A, Lo, J);
  if I < Hi then QuickSort(A, I, Hi);
end;

function SumDepth(N: Integer): Integer;
begin
  if N = 0 then
    Result := 0
  else
    Result := N + SumDepth(N - 1);
end;

var
  I, Moves: Integer;
  S, Log: String;
  A: TInts;
begin
  S := '';
  for I := 0 to 15 do
    S := S + IntToStr(Fib(I)) + ' ';
  Print('fib: ' + S);
  Print('fib(25) = ' + IntToStr(Fib(25)));
  Print('ackermann(2, 3) = ' + IntToStr(Ackermann(2, 3)));
  Print('ackermann(3, 3) = ' + IntToStr(Ackermann(3, 3)));
  Print('ackermann(3, 5) = ' + IntToStr(Ackermann(3, 5)));
  Print('20! = ' + IntToStr(Factorial(20)));
  Print('gcd(1071, 462) = ' + IntToStr(Gcd(1071, 462)));
  if IsEven(10) and IsOdd(7) and not IsEven(3) then
    Print('mutual recursion through a forward declaration works');
  Moves := 0;
  Log := '';
  Hanoi(5, 'A', 'B', 'C', Moves, Log);
  Print('hanoi(5) moves = ' + IntToStr(Moves) + ', disc 3: ' + Log);
  Print('binary(2024) = ' + Binary(2024));
  Print('permutations: ' + Permutations('', 'abc'));
  SetLength(A, 12);
  for I := 0 to 11 do
    A[I] := (I * 7 + 5) mod 12 - 6;
  QuickSort(A, 0, High(A));
  S := '';
  for I := 0 to High(A) do
    S := S + IntToStr(A[I]) + ' ';
  Print('sorted: ' + S);
  Print('sum by recursion to depth 1000 = ' + IntToStr(SumDepth(1000)));
end.
