program integer_widths;
uses TestIO;

// Each integer type wraps in its own width when a result is stored in it.

var
  B: Byte;
  SI: ShortInt;
  W: Word;
  SM: SmallInt;
  C: Cardinal;
  LW: LongWord;
  DW: DWORD;
  L: LongInt;
  I: Integer;
begin
  B := 250;
  B := B + 10;
  Print('Byte 250 + 10 = ' + IntToStr(B));
  B := 3;
  B := B - 5;
  Print('Byte 3 - 5 = ' + IntToStr(B));
  B := 16;
  B := B * 17;
  Print('Byte 16 * 17 = ' + IntToStr(B));
  B := 200;
  B := B div 3;
  Print('Byte 200 div 3 = ' + IntToStr(B));
  B := 255;
  Inc(B);
  Print('Byte Inc(255) = ' + IntToStr(B));
  B := 0;
  Dec(B);
  Print('Byte Dec(0) = ' + IntToStr(B));

  SI := 127;
  SI := SI + 1;
  Print('ShortInt 127 + 1 = ' + IntToStr(SI));
  SI := -128;
  SI := SI - 1;
  Print('ShortInt -128 - 1 = ' + IntToStr(SI));
  SI := 100;
  SI := SI * 3;
  Print('ShortInt 100 * 3 = ' + IntToStr(SI));
  SI := -7;
  SI := SI div 2;
  Print('ShortInt -7 div 2 = ' + IntToStr(SI));
  SI := -100;
  SI := -SI;
  Print('ShortInt -(-100) = ' + IntToStr(SI));

  W := 65535;
  W := W + 1;
  Print('Word 65535 + 1 = ' + IntToStr(W));
  W := 0;
  W := W - 1;
  Print('Word 0 - 1 = ' + IntToStr(W));
  W := 300;
  W := W * 300;
  Print('Word 300 * 300 = ' + IntToStr(W));
  W := 40000;
  Inc(W, 30000);
  Print('Word Inc(40000, 30000) = ' + IntToStr(W));

  SM := 32767;
  SM := SM + 1;
  Print('SmallInt 32767 + 1 = ' + IntToStr(SM));
  SM := -32768;
  SM := SM - 1;
  Print('SmallInt -32768 - 1 = ' + IntToStr(SM));
  SM := 200;
  SM := SM * 200;
  Print('SmallInt 200 * 200 = ' + IntToStr(SM));
  SM := -1000;
  SM := SM mod 7;
  Print('SmallInt -1000 mod 7 = ' + IntToStr(SM));

  C := 0;
  C := C - 1;
  Print('Cardinal 0 - 1 = ' + IntToStr(C));
  C := 4294967295;
  C := C + 2;
  Print('Cardinal max + 2 = ' + IntToStr(C));
  C := 4000000000;
  Print('Cardinal 4000000000 = ' + IntToStr(C));
  C := C div 3;
  Print('Cardinal 4000000000 div 3 = ' + IntToStr(C));
  C := 4000000000;
  C := C mod 7;
  Print('Cardinal 4000000000 mod 7 = ' + IntToStr(C));
  C := 100000;
  C := C * 100000;
  Print('Cardinal 100000 * 100000 = ' + IntToStr(C));
  C := 3000000000;
  if C > 2000000000 then
    Print('Cardinal compares unsigned');
  LW := 4294967295;
  Print('LongWord max = ' + IntToStr(LW));
  DW := 1;
  Dec(DW, 2);
  Print('DWORD Dec(1, 2) = ' + IntToStr(DW));

  L := 2147483647;
  Inc(L);
  Print('LongInt Inc(max) = ' + IntToStr(L));

  // Storing a wider value into a narrower type keeps the low bits.
  I := 1000;
  B := I;
  Print('Byte := 1000 -> ' + IntToStr(B));
  I := -1;
  W := I;
  Print('Word := -1 -> ' + IntToStr(W));
  I := 40000;
  SM := I;
  Print('SmallInt := 40000 -> ' + IntToStr(SM));
  I := 200;
  SI := I;
  Print('ShortInt := 200 -> ' + IntToStr(SI));
  I := -2;
  C := I;
  Print('Cardinal := -2 -> ' + IntToStr(C));

  // Narrow operands are widened before the operation.
  B := 200;
  W := 300;
  I := B + W;
  Print('Byte + Word into Integer = ' + IntToStr(I));
  B := 200;
  I := B * B;
  Print('Byte * Byte into Integer = ' + IntToStr(I));
  SI := -100;
  SM := 1000;
  I := SI * SM;
  Print('ShortInt * SmallInt into Integer = ' + IntToStr(I));
end.
