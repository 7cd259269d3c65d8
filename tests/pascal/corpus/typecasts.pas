program typecasts;
uses TestIO;

// Value typecasts between ordinal types: they keep the low bits and
// reinterpret the sign, like storing into a variable of the target type.

type
  TSuit = (Clubs, Diamonds, Hearts, Spades);

var
  I: Integer;
  C: Cardinal;
  Q: Int64;
  B: Byte;
  Ch: Char;
  Suit: TSuit;
  Flag: Boolean;
begin
  I := -1;
  C := Cardinal(I);
  Print('Cardinal(-1) = ' + IntToStr(C));
  C := 4294967295;
  I := Integer(C);
  Print('Integer(4294967295) = ' + IntToStr(I));
  C := 2147483648;
  I := Integer(C);
  Print('Integer(2147483648) = ' + IntToStr(I));
  I := 300;
  B := Byte(I);
  Print('Byte(300) = ' + IntToStr(B));
  I := -1;
  B := Byte(I);
  Print('Byte(-1) = ' + IntToStr(B));
  I := 65;
  Ch := Char(I);
  Print('Char(65) = ' + Ch);
  Ch := Char(I + 32);
  Print('Char(97) = ' + Ch);
  I := Integer(Ch);
  Print('Integer(''a'') = ' + IntToStr(I));
  B := Byte('z');
  Print('Byte(''z'') = ' + IntToStr(B));
  Q := 8589934593;
  I := Integer(Q);
  Print('Integer(2^33 + 1) = ' + IntToStr(I));
  Q := -1;
  C := Cardinal(Q);
  Print('Cardinal(Int64 -1) = ' + IntToStr(C));
  I := -5;
  Q := Int64(I);
  Print('Int64(-5) = ' + IntToStr(Q));
  C := 4000000000;
  Q := Int64(C);
  Print('Int64(Cardinal 4000000000) = ' + IntToStr(Q));

  Suit := TSuit(2);
  Print('Ord(TSuit(2)) = ' + IntToStr(Ord(Suit)));
  I := Integer(Spades);
  Print('Integer(Spades) = ' + IntToStr(I));
  Flag := Boolean(1);
  if Flag then Print('Boolean(1) = True');
  I := Integer(True);
  Print('Integer(True) = ' + IntToStr(I));
  I := Ord(Hearts) + Ord('A') + Ord(False);
  Print('Ord sum = ' + IntToStr(I));

  // Casts inside expressions.
  I := -2;
  Q := Int64(Cardinal(I)) + 2;
  Print('Int64(Cardinal(-2)) + 2 = ' + IntToStr(Q));
  I := 511;
  I := Byte(I) + Byte(I);
  Print('Byte(511) + Byte(511) = ' + IntToStr(I));
  Print('Char(Byte(''A'') + 1) = ' + Char(Byte('A') + 1));
end.
