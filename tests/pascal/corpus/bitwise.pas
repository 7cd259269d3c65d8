program bitwise;
uses TestIO;

// and/or/xor/not on integers are bitwise; shl/shr shift within the
// operand's width. Shift counts stay below the width: larger counts are
// not portable.

var
  A, B, R: Integer;
  C: Cardinal;
  Q: Int64;
  Bt: Byte;
  W: Word;
begin
  A := 12;  // 1100
  B := 10;  // 1010
  R := A and B;
  Print('12 and 10 = ' + IntToStr(R));
  R := A or B;
  Print('12 or 10 = ' + IntToStr(R));
  R := A xor B;
  Print('12 xor 10 = ' + IntToStr(R));
  R := not A;
  Print('not 12 = ' + IntToStr(R));
  R := not 0;
  Print('not 0 = ' + IntToStr(R));
  R := -1 and 255;
  Print('-1 and 255 = ' + IntToStr(R));
  R := -256 or 15;
  Print('-256 or 15 = ' + IntToStr(R));
  R := -1 xor 5;
  Print('-1 xor 5 = ' + IntToStr(R));

  R := 1 shl 4;
  Print('1 shl 4 = ' + IntToStr(R));
  R := 1 shl 30;
  Print('1 shl 30 = ' + IntToStr(R));
  // Through a variable: as constant expressions these would not fit.
  A := 1;
  R := A shl 31;
  Print('1 shl 31 = ' + IntToStr(R));
  A := 3;
  R := A shl 31;
  Print('3 shl 31 = ' + IntToStr(R));
  A := 5;
  R := A shl 30;
  Print('5 shl 30 = ' + IntToStr(R));
  R := 256 shr 4;
  Print('256 shr 4 = ' + IntToStr(R));
  A := -16;
  R := A shr 2;
  Print('-16 shr 2 = ' + IntToStr(R));
  A := -1;
  R := A shr 28;
  Print('-1 shr 28 = ' + IntToStr(R));
  R := 0 shr 5;
  Print('0 shr 5 = ' + IntToStr(R));
  R := 12345 shr 0;
  Print('12345 shr 0 = ' + IntToStr(R));

  // shl and shr bind like *, and and like *, or/xor like +.
  R := 1 shl 2 + 1;
  Print('1 shl 2 + 1 = ' + IntToStr(R));
  R := 2 * 3 shl 1;
  Print('2 * 3 shl 1 = ' + IntToStr(R));
  R := 1 or 2 and 3;
  Print('1 or 2 and 3 = ' + IntToStr(R));
  R := 6 xor 3 and 5;
  Print('6 xor 3 and 5 = ' + IntToStr(R));
  R := not 5 and 7;
  Print('not 5 and 7 = ' + IntToStr(R));

  C := 4294967295;
  C := C shr 4;
  Print('Cardinal max shr 4 = ' + IntToStr(C));
  C := 1;
  C := C shl 31;
  Print('Cardinal 1 shl 31 = ' + IntToStr(C));
  C := 0;
  C := not C;
  Print('Cardinal not 0 = ' + IntToStr(C));
  C := $F0F0F0F0;
  C := C xor $FFFFFFFF;
  Print('Cardinal $F0F0F0F0 xor $FFFFFFFF = ' + IntToStr(C));

  Q := 1;
  Q := Q shl 40;
  Print('Int64 1 shl 40 = ' + IntToStr(Q));
  Q := Q shr 38;
  Print('Int64 2^40 shr 38 = ' + IntToStr(Q));
  Q := 1;
  Q := Q shl 63;
  Print('Int64 1 shl 63 = ' + IntToStr(Q));
  Q := $123456789;
  Q := Q and $FFFF0000;
  Print('Int64 $123456789 and $FFFF0000 = ' + IntToStr(Q));
  Q := -1;
  Q := Q xor $FF;
  Print('Int64 -1 xor $FF = ' + IntToStr(Q));
  Q := not Q;
  Print('Int64 not that = ' + IntToStr(Q));

  Bt := 5;
  Bt := not Bt;
  Print('Byte not 5 = ' + IntToStr(Bt));
  Bt := 129;
  Bt := Bt shl 1;
  Print('Byte 129 shl 1 = ' + IntToStr(Bt));
  W := $00FF;
  W := not W;
  Print('Word not $00FF = ' + IntToStr(W));
  W := $ABCD;
  W := (W shr 8) or (W shl 8);
  Print('Word byte swap $ABCD = ' + IntToStr(W));

  // Hex literals.
  R := $7FFFFFFF;
  Print('$7FFFFFFF = ' + IntToStr(R));
  R := $ff;
  Print('$ff = ' + IntToStr(R));

  // Bit tests built from the operators.
  A := 0;
  for R := 0 to 9 do
    if (R and 1) = 0 then
      A := A or (1 shl R);
  Print('even bits of 0..9 = ' + IntToStr(A));
end.
