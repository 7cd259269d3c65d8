program ordinal_builtins;
uses TestIO;

// Inc/Dec with and without a step, Succ/Pred, Ord/Chr, Odd, Abs, Sqr,
// and High/Low of types and arrays.

type
  TLevel = (Low1, Mid, High1);

var
  I: Integer;
  Q: Int64;
  B: Byte;
  C: Char;
  L: TLevel;
  A: array[5..9] of Integer;
  D: array of Integer;
  S: String;
begin
  I := 10;
  Inc(I);
  Print('Inc(10) = ' + IntToStr(I));
  Inc(I, 5);
  Print('Inc by 5 = ' + IntToStr(I));
  Inc(I, -20);
  Print('Inc by -20 = ' + IntToStr(I));
  Dec(I);
  Print('Dec = ' + IntToStr(I));
  Dec(I, 10);
  Print('Dec by 10 = ' + IntToStr(I));
  Q := 5000000000;
  Inc(Q, 5000000000);
  Print('Int64 Inc = ' + IntToStr(Q));
  Dec(Q, 10000000001);
  Print('Int64 Dec = ' + IntToStr(Q));
  B := 250;
  Inc(B, 10);
  Print('Byte Inc(250, 10) = ' + IntToStr(B));
  I := 3;
  Inc(I, I * 2);
  Print('Inc(i, i * 2) = ' + IntToStr(I));
  A[7] := 1;
  Inc(A[7], 41);
  Print('Inc(A[7], 41) = ' + IntToStr(A[7]));

  Print('Succ(9) = ' + IntToStr(Succ(9)));
  Print('Pred(-9) = ' + IntToStr(Pred(-9)));
  Print('Succ(''y'') = ' + Succ('y'));
  L := Succ(Low1);
  Print('Succ(Low1) ord = ' + IntToStr(Ord(L)));
  Print('Pred(High1) ord = ' + IntToStr(Ord(Pred(High1))));
  if Succ(False) then Print('Succ(False) = True');

  Print('Ord(''0'') = ' + IntToStr(Ord('0')));
  Print('Ord(True) = ' + IntToStr(Ord(True)));
  Print('Ord(Mid) = ' + IntToStr(Ord(Mid)));
  Print('Ord(300) = ' + IntToStr(Ord(300)));
  Print('Chr(72) + Chr(105) = ' + Chr(72) + Chr(105));
  C := Chr(Ord('a') + 2);
  Print('Chr(Ord(a) + 2) = ' + C);

  S := '';
  for I := -3 to 4 do
    if Odd(I) then
      S := S + IntToStr(I) + ' ';
  Print('odd in -3..4: ' + S);
  Q := 9000000001;
  if Odd(Q) then Print('Odd(9000000001)');

  Print('Abs(-5) = ' + IntToStr(Abs(-5)));
  Print('Abs(5) = ' + IntToStr(Abs(5)));
  Print('Abs(0) = ' + IntToStr(Abs(0)));
  Q := -7000000000;
  Print('Abs(-7000000000) = ' + IntToStr(Abs(Q)));
  Print('Sqr(12) = ' + IntToStr(Sqr(12)));
  Print('Sqr(-12) = ' + IntToStr(Sqr(-12)));
  Q := 3000000000;
  Print('Sqr(3000000000) = ' + IntToStr(Sqr(Q)));

  Print('Integer: ' + IntToStr(Low(Integer)) + ' .. ' + IntToStr(High(Integer)));
  Print('LongInt: ' + IntToStr(Low(LongInt)) + ' .. ' + IntToStr(High(LongInt)));
  Print('Int64: ' + IntToStr(Low(Int64)) + ' .. ' + IntToStr(High(Int64)));
  Print('Byte: ' + IntToStr(Low(Byte)) + ' .. ' + IntToStr(High(Byte)));
  Print('ShortInt: ' + IntToStr(Low(ShortInt)) + ' .. ' + IntToStr(High(ShortInt)));
  Print('Word: ' + IntToStr(Low(Word)) + ' .. ' + IntToStr(High(Word)));
  Print('SmallInt: ' + IntToStr(Low(SmallInt)) + ' .. ' + IntToStr(High(SmallInt)));
  Print('Cardinal: ' + IntToStr(Low(Cardinal)) + ' .. ' + IntToStr(High(Cardinal)));
  Print('Char: ' + IntToStr(Ord(Low(Char))) + ' .. ' + IntToStr(Ord(High(Char))));
  if (Low(Boolean) = False) and (High(Boolean) = True) then
    Print('Boolean: False .. True');
  Print('TLevel: ' + IntToStr(Ord(Low(TLevel))) + ' .. ' + IntToStr(Ord(High(TLevel))));
  Print('A: ' + IntToStr(Low(A)) + ' .. ' + IntToStr(High(A)));
  SetLength(D, 6);
  Print('D: ' + IntToStr(Low(D)) + ' .. ' + IntToStr(High(D)));
  for I := Low(A) to High(A) do
    A[I] := I;
  Q := 0;
  for I := Low(A) to High(A) do
    Q := Q + A[I];
  Print('sum over A = ' + IntToStr(Q));
end.
