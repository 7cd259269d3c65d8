program static_arrays;
uses TestIO;

// Static arrays with any bounds: Low/High, value semantics on assignment
// and as parameters, arrays of arrays, arrays as function results.

type
  TRow = array[1..4] of Integer;
  TGrid = array[1..3] of TRow;
  TOffsets = array[-3..3] of Integer;
  TNames = array[10..12] of String;

procedure FillRow(var R: TRow; Base: Integer);
var
  I: Integer;
begin
  for I := Low(R) to High(R) do
    R[I] := Base + I;
end;

function SumRow(R: TRow): Integer;
var
  I: Integer;
begin
  Result := 0;
  for I := 1 to 4 do
    Result := Result + R[I];
  R[1] := -1000;  // changes only the parameter's own copy
end;

function MakeRow(Start: Integer): TRow;
var
  I: Integer;
begin
  for I := 1 to 4 do
    Result[I] := Start * I;
end;

function RowText(const R: TRow): String;
var
  I: Integer;
begin
  Result := '';
  for I := Low(R) to High(R) do
    Result := Result + ' ' + IntToStr(R[I]);
end;

var
  Offsets: TOffsets;
  Names: TNames;
  A, B: TRow;
  G: TGrid;
  Flags: array[0..4] of Boolean;
  Letters: array[1..5] of Char;
  I, J, Sum: Integer;
  S: String;
begin
  Print('Low(TOffsets) = ' + IntToStr(Low(TOffsets)) + ', High = ' + IntToStr(High(TOffsets)));
  Print('Low(Offsets) = ' + IntToStr(Low(Offsets)) + ', High = ' + IntToStr(High(Offsets)));
  Print('Length(Offsets) = ' + IntToStr(Length(Offsets)));
  for I := -3 to 3 do
    Offsets[I] := I * I * I;
  S := '';
  for I := Low(Offsets) to High(Offsets) do
    S := S + ' ' + IntToStr(Offsets[I]);
  Print('cubes:' + S);
  Print('Offsets[-2] = ' + IntToStr(Offsets[-2]));

  Names[10] := 'ten';
  Names[11] := 'eleven';
  Names[12] := 'twelve';
  for I := High(Names) downto Low(Names) do
    Print(IntToStr(I) + ' ' + Names[I]);
  Print('Length(Names) = ' + IntToStr(Length(Names)));

  // Assignment copies the whole array.
  FillRow(A, 10);
  B := A;
  B[2] := 99;
  Print('a:' + RowText(A));
  Print('b:' + RowText(B));

  // By-value parameters are copies; var parameters are the variable.
  Print('SumRow(a) = ' + IntToStr(SumRow(A)));
  Print('a after SumRow:' + RowText(A));
  A := MakeRow(3);
  Print('MakeRow(3):' + RowText(A));

  // Arrays of arrays.
  for I := 1 to 3 do
    for J := 1 to 4 do
      G[I][J] := I * 10 + J;
  for I := 1 to 3 do
    Print('g[' + IntToStr(I) + ']:' + RowText(G[I]));
  G[2] := G[1];
  G[1][1] := 0;
  Print('g[2] after copy:' + RowText(G[2]));
  FillRow(G[3], 100);
  Print('g[3] filled:' + RowText(G[3]));
  Sum := 0;
  for I := 1 to 3 do
    Sum := Sum + SumRow(G[I]);
  Print('grid sum = ' + IntToStr(Sum));

  for I := 0 to 4 do
    Flags[I] := Odd(I);
  S := '';
  for I := 0 to 4 do
    if Flags[I] then S := S + 'T' else S := S + 'F';
  Print('flags: ' + S);

  for I := 1 to 5 do
    Letters[I] := Chr(Ord('a') + I - 1);
  S := '';
  for I := 5 downto 1 do
    S := S + Letters[I];
  Print('letters: ' + S);

  // Index expressions.
  I := 1;
  Offsets[I - 4] := 7;
  Offsets[I + 1] := Offsets[-3] * 2;
  Print('computed indexes: ' + IntToStr(Offsets[-3]) + ' ' + IntToStr(Offsets[2]));
end.
