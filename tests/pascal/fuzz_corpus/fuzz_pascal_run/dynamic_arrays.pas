program dynamic_arrays;
uses TestIO;

// Dynamic arrays: SetLength, Length, Low, High; they are references, so
// assignment and by-value parameters share the elements, while SetLength
// gives the variable an array of its own.

type
  TIntArray = array of Integer;
  TStrArray = array of String;
  TMatrix = array of TIntArray;

function Join(const A: TIntArray): String;
var
  I: Integer;
begin
  Result := '';
  for I := Low(A) to High(A) do
    Result := Result + ' ' + IntToStr(A[I]);
  Result := '[' + Result + ' ]';
end;

procedure SetFirst(A: TIntArray; Value: Integer);
begin
  A[0] := Value;
end;

procedure Grow(var A: TIntArray; Value: Integer);
begin
  SetLength(A, Length(A) + 1);
  A[High(A)] := Value;
end;

procedure GrowCopy(A: TIntArray);
begin
  SetLength(A, Length(A) + 1);
  A[0] := -1;
end;

function Range(N: Integer): TIntArray;
var
  I: Integer;
begin
  SetLength(Result, N);
  for I := 0 to N - 1 do
    Result[I] := I * I;
end;

var
  A, B, C: TIntArray;
  Words: TStrArray;
  M: TMatrix;
  I, J: Integer;
  S: String;
begin
  Print('unset length = ' + IntToStr(Length(A)) + ', High = ' + IntToStr(High(A)) + ', Low = ' + IntToStr(Low(A)));
  SetLength(A, 5);
  Print('new elements: ' + Join(A));
  for I := 0 to 4 do
    A[I] := (I + 1) * 10;
  Print('a = ' + Join(A) + ', Length = ' + IntToStr(Length(A)) + ', High = ' + IntToStr(High(A)));

  // Assignment shares the elements.
  B := A;
  B[0] := 11;
  Print('after b[0] := 11: a = ' + Join(A));

  // A by-value parameter shares them too.
  SetFirst(A, 12);
  Print('after SetFirst: a = ' + Join(A) + ', b = ' + Join(B));

  // SetLength makes the variable's array its own before resizing.
  SetLength(B, 3);
  B[1] := 77;
  Print('after SetLength(b, 3): a = ' + Join(A) + ', b = ' + Join(B));
  GrowCopy(A);
  Print('after GrowCopy: a = ' + Join(A));

  // Growing keeps the contents; new elements start at zero.
  C := Range(4);
  Grow(C, 100);
  Grow(C, 200);
  Print('grown: ' + Join(C));
  SetLength(C, 2);
  Print('shrunk: ' + Join(C));
  SetLength(C, 4);
  Print('regrown: ' + Join(C));
  SetLength(C, 0);
  Print('emptied: ' + Join(C) + ' High = ' + IntToStr(High(C)));

  // A copy made element by element is independent.
  SetLength(C, Length(A));
  for I := 0 to High(A) do
    C[I] := A[I];
  C[1] := -5;
  Print('copy: ' + Join(C) + ', original: ' + Join(A));

  // Strings in a dynamic array keep their own value semantics.
  SetLength(Words, 3);
  Words[0] := 'alpha';
  Words[1] := Words[0];
  Words[1][1] := 'A';
  Words[2] := Words[0] + '!';
  S := '';
  for I := 0 to High(Words) do
    S := S + Words[I] + ' ';
  Print('words: ' + S);

  // Arrays of arrays, rows of different lengths.
  SetLength(M, 4);
  for I := 0 to 3 do
  begin
    SetLength(M[I], I + 1);
    for J := 0 to I do
      if (J = 0) or (J = I) then
        M[I][J] := 1
      else
        M[I][J] := M[I - 1][J - 1] + M[I - 1][J];
  end;
  for I := 0 to High(M) do
    Print('row ' + IntToStr(I) + ': ' + Join(M[I]));
  Print('Length(M[3]) = ' + IntToStr(Length(M[3])));

  // Emptying one reference leaves the elements to the other.
  B := A;
  SetLength(A, 0);
  Print('a emptied, b still = ' + Join(B));
end.
