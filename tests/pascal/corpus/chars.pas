program chars;
uses TestIO;

// Char: ordinal value, comparison, arithmetic through Ord/Chr, and
// joining with strings.

var
  C, D: Char;
  S: String;
  I, Count: Integer;
begin
  C := 'A';
  Print('C = ' + C);
  Print('Ord(C) = ' + IntToStr(Ord(C)));
  Print('Chr(97) = ' + Chr(97));
  Print('Succ(C) = ' + Succ(C));
  Print('Pred(''b'') = ' + Pred('b'));
  D := C;
  Inc(D, 25);
  Print('Inc(A, 25) = ' + D);
  Dec(D);
  Print('Dec = ' + D);
  Print('#65#66 = ' + #65#66);
  Print('Chr(Ord(''a'') - 32) = ' + Chr(Ord('a') - 32));

  if 'a' < 'b' then Print('a < b');
  if 'Z' < 'a' then Print('Z < a (ordinal order)');
  if C = 'A' then Print('C = A');
  if C <> 'a' then Print('C <> a (case matters)');
  if '0' <= '9' then Print('digits ascend');

  // Char + Char and Char + String give strings.
  S := C + D;
  Print('C + D = ' + S + ', length ' + IntToStr(Length(S)));
  S := 'x' + C + 'y';
  Print('''x'' + C + ''y'' = ' + S);
  S := C;
  Print('String := Char: ' + S + ', length ' + IntToStr(Length(S)));

  // Chars compared with one-character strings.
  S := 'q';
  if S = 'q' then Print('string equals char literal');
  if S[1] = 'q' then Print('S[1] equals char');

  // Counting and mapping characters.
  S := 'Hello, World 123!';
  Count := 0;
  for I := 1 to Length(S) do
    if (S[I] >= 'a') and (S[I] <= 'z') then
      Inc(Count);
  Print('lower-case letters: ' + IntToStr(Count));
  Count := 0;
  for I := 1 to Length(S) do
    if (S[I] >= '0') and (S[I] <= '9') then
      Count := Count * 10 + Ord(S[I]) - Ord('0');
  Print('digits as a number: ' + IntToStr(Count));

  S := '';
  for C := 'a' to 'e' do
    S := S + C;
  Print('a to e: ' + S);
  S := '';
  for C := 'e' downto 'a' do
    S := S + Chr(Ord(C) - 32);
  Print('E downto A: ' + S);

  // Control characters and quotes.
  S := 'it''s';
  Print(S + ' has length ' + IntToStr(Length(S)));
  S := 'tab' + #9 + 'end';
  Print('with tab: ' + IntToStr(Length(S)) + ' chars, code ' + IntToStr(Ord(S[4])));
  S := '''';
  Print('single quote: ' + S + ' ' + IntToStr(Ord(S[1])));
  Print('High(Char) = ' + IntToStr(Ord(High(Char))));
  Print('Low(Char) = ' + IntToStr(Ord(Low(Char))));
end.
