program sort;
uses TestIO;

// Quicksort of 200 000 records by key; keys from a fixed linear
// congruential sequence so every version sorts the same data.

const
  N = 200000;

type
  TItem = record
    Key: Integer;
    Id: Integer;
  end;
  TItems = array of TItem;

procedure QuickSort(var A: TItems; Lo, Hi: Integer);
var
  I, J, Pivot: Integer;
  T: TItem;
begin
  I := Lo;
  J := Hi;
  Pivot := A[(Lo + Hi) div 2].Key;
  repeat
    while A[I].Key < Pivot do Inc(I);
    while A[J].Key > Pivot do Dec(J);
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

var
  Items: TItems;
  Seed, Sum: Int64;
  I: Integer;
  Sorted: String;
begin
  SetLength(Items, N);
  Seed := 12345;
  for I := 0 to N - 1 do
  begin
    Seed := (Seed * 1103515245 + 12345) mod 2147483648;
    Items[I].Key := Seed mod 1000000;
    Items[I].Id := I;
  end;
  QuickSort(Items, 0, N - 1);
  Sum := 0;
  Sorted := 'sorted';
  for I := 0 to N - 1 do
  begin
    Sum := Sum + Int64(Items[I].Key) * (I mod 1000);
    if (I > 0) and (Items[I - 1].Key > Items[I].Key) then
      Sorted := 'unsorted';
  end;
  Print('checksum ' + IntToStr(Sum) + ' ' + Sorted);
end.
