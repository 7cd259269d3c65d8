program sets;
uses TestIO;

// Sets of enumerations and of small ordinals: constructors with ranges,
// membership, union, difference, intersection.

type
  TDay = (Mon, Tue, Wed, Thu, Fri, Sat, Sun);
  TDays = set of TDay;
  TBytes = set of Byte;
  TChars = set of Char;

function DayList(S: TDays): String;
var
  D: TDay;
begin
  Result := '';
  for D := Mon to Sun do
    if D in S then
      Result := Result + IntToStr(Ord(D));
  if Result = '' then
    Result := '-';
end;

function ByteList(const S: TBytes): String;
var
  I: Integer;
begin
  Result := '';
  for I := 0 to 255 do
    if I in S then
      Result := Result + ' ' + IntToStr(I);
  if Result = '' then
    Result := ' -';
end;

var
  Weekend, Work, All, S: TDays;
  B, B2: TBytes;
  Vowels: TChars;
  Text: String;
  I, Count: Integer;
  D: TDay;
begin
  Weekend := [Sat, Sun];
  Work := [Mon..Fri];
  All := Weekend + Work;
  Print('weekend: ' + DayList(Weekend));
  Print('work: ' + DayList(Work));
  Print('all: ' + DayList(All));
  Print('all - weekend: ' + DayList(All - Weekend));
  Print('work * [Fri, Sat]: ' + DayList(Work * [Fri, Sat]));
  Print('work * weekend: ' + DayList(Work * Weekend));
  Print('empty: ' + DayList([]));
  if Sat in Weekend then Print('Sat in weekend');
  if not (Mon in Weekend) then Print('Mon not in weekend');

  S := [];
  S := S + [Wed];
  S := S + [Mon, Wed];
  Print('built: ' + DayList(S));
  S := S - [Wed, Sun];
  Print('removed: ' + DayList(S));
  D := Thu;
  S := [Mon, D, Succ(D)];
  Print('with variables: ' + DayList(S));

  B := [1, 3, 5..8, 200, 255];
  Print('bytes:' + ByteList(B));
  B2 := [0..4];
  Print('union:' + ByteList(B + B2));
  Print('intersection:' + ByteList(B * B2));
  Print('difference:' + ByteList(B - B2));
  if 255 in B then Print('255 in b');
  if 0 in B then Print('0 in b') else Print('0 not in b');
  I := 7;
  if I in B then Print('7 in b');
  if I + 1 in B then Print('8 in b');
  if not (I + 2 in B) then Print('9 not in b');

  // A set literal tested directly: the common membership idiom.
  Count := 0;
  for I := 1 to 20 do
    if I in [2, 3, 5, 7, 11, 13, 17, 19] then
      Inc(Count);
  Print('primes up to 20: ' + IntToStr(Count));

  Vowels := ['a', 'e', 'i', 'o', 'u'];
  Text := 'the quick brown fox jumps over the lazy dog';
  Count := 0;
  for I := 1 to Length(Text) do
    if Text[I] in Vowels then
      Inc(Count);
  Print('vowels: ' + IntToStr(Count));
  Count := 0;
  for I := 1 to Length(Text) do
    if Text[I] in ['a'..'m'] then
      Inc(Count);
  Print('letters a..m: ' + IntToStr(Count));

  // Set variables have value semantics.
  S := Weekend;
  S := S + [Mon];
  Print('copy changed: ' + DayList(S) + ', original: ' + DayList(Weekend));
end.
