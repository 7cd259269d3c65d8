program records;
uses TestIO;

// Records: field access, assignment copies, nested records, records in
// static and dynamic arrays, records as parameters and results.

type
  TPoint = record
    X, Y: Integer;
  end;

  TItem = record
    Name: String;
    Count: Integer;
    Weight: Double;
    Pos: TPoint;
    Tags: array[1..2] of String;
  end;

  TItems = array of TItem;

  TBag = record
    Owner: String;
    Slots: array of Integer;
  end;

function Point(X, Y: Integer): TPoint;
begin
  Result.X := X;
  Result.Y := Y;
end;

function AddPoints(A, B: TPoint): TPoint;
begin
  Result := Point(A.X + B.X, A.Y + B.Y);
end;

function PointText(const P: TPoint): String;
begin
  Result := '(' + IntToStr(P.X) + ', ' + IntToStr(P.Y) + ')';
end;

procedure MoveBy(var P: TPoint; DX, DY: Integer);
begin
  P.X := P.X + DX;
  P.Y := P.Y + DY;
end;

procedure TryMove(P: TPoint);
begin
  P.X := 999;
end;

function ItemText(const It: TItem): String;
begin
  Result := It.Name + ' x' + IntToStr(It.Count) + ' ' + FloatToStr(It.Weight) +
    ' at ' + PointText(It.Pos) + ' [' + It.Tags[1] + ',' + It.Tags[2] + ']';
end;

var
  P, Q: TPoint;
  A, B: TItem;
  Items: TItems;
  Corners: array[1..4] of TPoint;
  Bag1, Bag2: TBag;
  I, Total: Integer;
begin
  P.X := 3;
  P.Y := 4;
  Q := P;
  Q.X := 10;
  Print('p = ' + PointText(P) + ', q = ' + PointText(Q));
  Print('p + q = ' + PointText(AddPoints(P, Q)));
  MoveBy(P, 1, -1);
  Print('moved p = ' + PointText(P));
  TryMove(P);
  Print('after TryMove p = ' + PointText(P));
  Print('Point(7, 8).Y = ' + IntToStr(Point(7, 8).Y));

  A.Name := 'rope';
  A.Count := 2;
  A.Weight := 1.5;
  A.Pos := Point(1, 2);
  A.Tags[1] := 'long';
  A.Tags[2] := 'old';
  B := A;
  B.Name[1] := 'R';
  B.Pos.X := 50;
  B.Tags[2] := 'new';
  Inc(B.Count, 3);
  Print('a: ' + ItemText(A));
  Print('b: ' + ItemText(B));

  // Records in a static array.
  Corners[1] := Point(0, 0);
  Corners[2] := Point(5, 0);
  Corners[3] := Point(5, 5);
  Corners[4] := Corners[3];
  Corners[4].X := 0;
  for I := 1 to 4 do
    Print('corner ' + IntToStr(I) + ' ' + PointText(Corners[I]));
  MoveBy(Corners[2], 1, 1);
  Print('moved corner 2 ' + PointText(Corners[2]));

  // Records in a dynamic array are changed in place by field.
  SetLength(Items, 3);
  for I := 0 to 2 do
  begin
    Items[I].Name := 'item' + IntToStr(I);
    Items[I].Count := I * 2;
    Items[I].Pos.Y := -I;
  end;
  Items[1].Count := Items[1].Count + 40;
  A := Items[2];
  A.Count := 1000;
  Total := 0;
  for I := 0 to High(Items) do
  begin
    Total := Total + Items[I].Count;
    Print(Items[I].Name + ' ' + IntToStr(Items[I].Count) + ' ' + PointText(Items[I].Pos));
  end;
  Print('total = ' + IntToStr(Total));

  // A dynamic array inside a record is still a reference: copying the
  // record shares its elements.
  Bag1.Owner := 'ann';
  SetLength(Bag1.Slots, 2);
  Bag1.Slots[0] := 5;
  Bag2 := Bag1;
  Bag2.Owner := 'bob';
  Bag2.Slots[0] := 6;
  Print(Bag1.Owner + ' ' + IntToStr(Bag1.Slots[0]) + ', ' + Bag2.Owner + ' ' + IntToStr(Bag2.Slots[0]));
end.
