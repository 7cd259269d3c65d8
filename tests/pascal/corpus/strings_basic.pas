program strings_basic;
uses TestIO;

// Strings are 1-based and have value semantics: assignment, parameters
// and indexing never show changes made through another variable.

procedure ChangeCopy(S: String);
begin
  S[1] := 'Z';
  S := S + '!';
  Print('inside: ' + S);
end;

procedure ChangeVar(var S: String);
begin
  S[1] := 'Z';
  S := S + '!';
end;

function Reverse(const S: String): String;
var
  I: Integer;
begin
  Result := '';
  for I := Length(S) downto 1 do
    Result := Result + S[I];
end;

function Compare(const A, B: String): String;
begin
  if A < B then
    Result := '<'
  else if A > B then
    Result := '>'
  else
    Result := '=';
end;

var
  A, B, S: String;
  I: Integer;
begin
  A := 'hello';
  Print(A + ' has length ' + IntToStr(Length(A)));
  Print('first ' + A[1] + ', last ' + A[Length(A)]);

  B := A;
  B[1] := 'j';
  Print('a = ' + A + ', b = ' + B);
  B := A;
  A := A + ' world';
  Print('a = ' + A + ', b = ' + B);

  S := 'abc';
  ChangeCopy(S);
  Print('after by-value call: ' + S);
  ChangeVar(S);
  Print('after var call: ' + S);

  S := 'abc';
  for I := 1 to Length(S) do
    S[I] := Chr(Ord(S[I]) + 1);
  Print('shifted: ' + S);

  Print('reverse: ' + Reverse('stressed'));
  Print('empty length: ' + IntToStr(Length('')));
  S := '';
  if S = '' then Print('empty string equals ''''');

  // Concatenation of many parts, including numbers converted to text.
  S := 'a' + 'b' + IntToStr(3) + 'c' + '' + 'd';
  Print(S);
  S := '';
  for I := 1 to 10 do
    S := S + IntToStr(I mod 10);
  Print(S + ' (' + IntToStr(Length(S)) + ')');

  // Ordinal, case-sensitive comparison; a prefix sorts first.
  Print('abc ? abd: ' + Compare('abc', 'abd'));
  Print('abc ? ab: ' + Compare('abc', 'ab'));
  Print('ab ? abc: ' + Compare('ab', 'abc'));
  Print('abc ? abc: ' + Compare('abc', 'abc'));
  Print('B ? a: ' + Compare('B', 'a'));
  Print(' ? a: ' + Compare('', 'a'));
  Print('Zebra ? apple: ' + Compare('Zebra', 'apple'));
  Print('10 ? 9: ' + Compare('10', '9'));
  if 'abc' <= 'abc' then Print('abc <= abc');
  if 'abd' >= 'abc' then Print('abd >= abc');
  if 'abc' <> 'ABC' then Print('abc <> ABC');

  // A string survives being shared and then changed through each side.
  A := StringOfChar('x', 3);
  B := A;
  S := B;
  S[2] := 'y';
  B[3] := 'z';
  Print(A + ' ' + B + ' ' + S);
end.
