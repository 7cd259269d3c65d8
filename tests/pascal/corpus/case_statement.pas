program case_statement;
uses TestIO;

// case with single labels, lists, ranges and else, on integers, chars
// and enumerations; a case with no matching label and no else does
// nothing.

type
  TShape = (Circle, Square, Triangle, Hexagon);

function Classify(N: Integer): String;
begin
  case N of
    0: Result := 'zero';
    1, 3, 5, 7, 9: Result := 'odd digit';
    2, 4, 6, 8: Result := 'even digit';
    10..99: Result := 'two digits';
    -9..-1: Result := 'negative digit';
    100, 200, 300..399: Result := 'hundreds';
  else
    Result := 'other';
  end;
end;

function CharKind(C: Char): String;
begin
  case C of
    'a', 'e', 'i', 'o', 'u': Result := 'vowel';
    'b'..'d', 'f'..'h', 'j'..'n', 'p'..'t', 'v'..'z': Result := 'consonant';
    '0'..'9': Result := 'digit';
    ' ': Result := 'blank';
  else
    Result := 'symbol';
  end;
end;

function Sides(S: TShape): Integer;
begin
  case S of
    Circle: Result := 0;
    Square: Result := 4;
    Triangle: Result := 3;
  else
    Result := 6;
  end;
end;

var
  I: Integer;
  S: String;
  Shape: TShape;
begin
  for I := -10 to 12 do
    Print(IntToStr(I) + ': ' + Classify(I));
  Print('50: ' + Classify(50));
  Print('99: ' + Classify(99));
  Print('100: ' + Classify(100));
  Print('150: ' + Classify(150));
  Print('399: ' + Classify(399));
  Print('400: ' + Classify(400));

  S := 'az 09!E';
  for I := 1 to Length(S) do
    Print('''' + S[I] + ''' is ' + CharKind(S[I]));

  for Shape := Circle to Hexagon do
    Print('sides ' + IntToStr(Sides(Shape)));

  // Statements in a branch may be compound; no else and no match is a
  // no-op.
  for I := 1 to 4 do
    case I of
      1:
        begin
          Print('one');
          Print('still one');
        end;
      3: Print('three');
    end;

  // The selector is an expression evaluated once.
  I := 6;
  case I * 2 - 1 of
    11: Print('selector 11');
  else
    Print('not 11');
  end;

  // Nested case.
  for I := 0 to 3 do
    case I mod 2 of
      0:
        case I of
          0: Print('even zero');
        else
          Print('even ' + IntToStr(I));
        end;
      1: Print('odd ' + IntToStr(I));
    end;
end.
