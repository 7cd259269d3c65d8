program constants_types;
uses TestIO;

// Untyped constants (and constant expressions), typed constants, type
// aliases, and the default value of global variables.

const
  MaxItems = 10;
  Doubled = MaxItems * 2 + 1;
  Greeting = 'hello';
  FullGreeting = Greeting + ', world';
  Ratio = 2.5;
  Enabled = True;
  Letter = 'Q';
  Negative = -MaxItems;
  Mask = $FF;
  Shifted = 1 shl 4;
  Big = 10000000000;
  CharCode = Ord('A');

const
  Limit: Integer = 42;
  Title: String = 'Typed';
  Scale: Double = 0.25;
  Small: Byte = 200;
  Flag: Boolean = False;

type
  TScore = Integer;
  TName = String;
  TWeight = Double;
  TCounter = Cardinal;
  TTable = array[1..MaxItems] of TScore;
  TScores = array of TScore;
  TPlayer = record
    Name: TName;
    Score: TScore;
  end;
  TRoster = array of TPlayer;

var
  GlobalInt: Integer;
  GlobalStr: String;
  GlobalBool: Boolean;
  GlobalFloat: Double;
  GlobalArr: array[1..3] of Integer;

function Best(const R: TRoster): TName;
var
  I: Integer;
  Top: TScore;
begin
  Result := '';
  Top := -1;
  for I := 0 to High(R) do
    if R[I].Score > Top then
    begin
      Top := R[I].Score;
      Result := R[I].Name;
    end;
end;

var
  Score: TScore;
  Name: TName;
  W: TWeight;
  C: TCounter;
  T: TTable;
  Roster: TRoster;
  I: Integer;
  Q: Int64;
begin
  Print('MaxItems = ' + IntToStr(MaxItems));
  Print('Doubled = ' + IntToStr(Doubled));
  Print('Greeting = ' + Greeting);
  Print('FullGreeting = ' + FullGreeting);
  Print('Ratio = ' + FloatToStr(Ratio));
  if Enabled then Print('Enabled');
  Print('Letter = ' + Letter);
  Print('Negative = ' + IntToStr(Negative));
  Print('Mask = ' + IntToStr(Mask));
  Print('Shifted = ' + IntToStr(Shifted));
  Q := Big;
  Print('Big = ' + IntToStr(Q));
  Print('CharCode = ' + IntToStr(CharCode));

  Print('Limit = ' + IntToStr(Limit));
  Print('Title = ' + Title);
  Print('Scale = ' + FloatToStr(Scale));
  Print('Small = ' + IntToStr(Small));
  if not Flag then Print('Flag is False');
  Print('Limit * Scale = ' + FloatToStr(Limit * Scale));

  Score := 7;
  Name := 'alias';
  W := 1.25;
  C := 3;
  Print(Name + ' ' + IntToStr(Score) + ' ' + FloatToStr(W) + ' ' + IntToStr(C));
  I := Score;  // an alias is the same type as its original
  Inc(I);
  Print('alias to Integer: ' + IntToStr(I));

  for I := 1 to MaxItems do
    T[I] := I * Doubled;
  Print('T[MaxItems] = ' + IntToStr(T[MaxItems]) + ', High(T) = ' + IntToStr(High(T)));

  SetLength(Roster, 3);
  Roster[0].Name := 'ann';
  Roster[0].Score := 30;
  Roster[1].Name := 'bob';
  Roster[1].Score := 45;
  Roster[2].Name := 'cy';
  Roster[2].Score := 12;
  Print('best: ' + Best(Roster));

  // Globals start zeroed.
  Print('global int = ' + IntToStr(GlobalInt));
  Print('global string = [' + GlobalStr + ']');
  if not GlobalBool then Print('global boolean = False');
  Print('global float = ' + FloatToStr(GlobalFloat));
  Print('global array = ' + IntToStr(GlobalArr[1] + GlobalArr[2] + GlobalArr[3]));
end.
