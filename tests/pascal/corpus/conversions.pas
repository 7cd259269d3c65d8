program conversions;
uses TestIO;

// Number <-> text conversions.

procedure TryInt(const S: String);
begin
  Print('StrToIntDef(''' + S + ''', -1) = ' + IntToStr(StrToIntDef(S, -1)));
end;

var
  I: Integer;
  Q: Int64;
  C: Cardinal;
  D: Double;
begin
  Print(IntToStr(0));
  Print(IntToStr(-2147483647 - 1));
  Print(IntToStr(2147483647));
  Q := -9223372036854775807 - 1;
  Print(IntToStr(Q));
  C := 4294967295;
  Print(IntToStr(C));

  Print('StrToInt(''123'') = ' + IntToStr(StrToInt('123')));
  Print('StrToInt(''-45'') = ' + IntToStr(StrToInt('-45')));
  Print('StrToInt(''+7'') = ' + IntToStr(StrToInt('+7')));
  Print('StrToInt(''007'') = ' + IntToStr(StrToInt('007')));
  Print('StrToInt(''$FF'') = ' + IntToStr(StrToInt('$FF')));
  Print('StrToInt(''-2147483648'') = ' + IntToStr(StrToInt('-2147483648')));
  I := StrToInt('2147483647');
  Print('StrToInt(''2147483647'') = ' + IntToStr(I));

  TryInt('42');
  TryInt('-0');
  TryInt('');
  TryInt('abc');
  TryInt('12a');
  TryInt('1.5');
  TryInt('1e3');
  TryInt('- 1');
  TryInt('--1');
  TryInt('7 ');
  TryInt('$1f');

  Print('IntToHex(255, 4) = ' + IntToHex(255, 4));
  Print('IntToHex(255, 1) = ' + IntToHex(255, 1));
  Print('IntToHex(0, 2) = ' + IntToHex(0, 2));
  Print('IntToHex(48879, 8) = ' + IntToHex(48879, 8));
  Print('IntToHex(-1, 8) = ' + IntToHex(-1, 8));
  Print('IntToHex(305419896, 2) = ' + IntToHex(305419896, 2));

  Print('StrToFloat(''2.5'') = ' + FloatToStr(StrToFloat('2.5')));
  Print('StrToFloat(''-0.125'') = ' + FloatToStr(StrToFloat('-0.125')));
  Print('StrToFloat(''1e3'') = ' + FloatToStr(StrToFloat('1e3')));
  Print('StrToFloat(''1.5E2'') = ' + FloatToStr(StrToFloat('1.5E2')));
  Print('StrToFloat(''42'') = ' + FloatToStr(StrToFloat('42')));
  Print('StrToFloat(''3.14159'') = ' + FloatToStr(StrToFloat('3.14159')));

  Print('FloatToStr(0) = ' + FloatToStr(0));
  Print('FloatToStr(1.5) = ' + FloatToStr(1.5));
  Print('FloatToStr(-2.25) = ' + FloatToStr(-2.25));
  Print('FloatToStr(100) = ' + FloatToStr(100));
  Print('FloatToStr(0.1) = ' + FloatToStr(0.1));
  Print('FloatToStr(1/3) = ' + FloatToStr(1 / 3));
  Print('FloatToStr(2/3) = ' + FloatToStr(2 / 3));
  Print('FloatToStr(123456.789) = ' + FloatToStr(123456.789));
  D := 1e10;
  Print('FloatToStr(1e10) = ' + FloatToStr(D));
  D := 123456789012;
  Print('FloatToStr(123456789012) = ' + FloatToStr(D));
  Print('FloatToStr(0.001) = ' + FloatToStr(0.001));

  // Round trips.
  I := StrToInt(IntToStr(-98765));
  Print('round trip -98765 = ' + IntToStr(I));
  Print('round trip 0.75 = ' + FloatToStr(StrToFloat(FloatToStr(0.75))));
end.
