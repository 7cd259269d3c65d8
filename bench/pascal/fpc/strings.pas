program strings;
uses SysUtils, TestIO;

// String building by appending (in place when the string is not shared),
// IntToStr on every step, then every 13th character feeds a hash.

const
  N = 1000000;

var
  S: String;
  I, K: Integer;
  H: Int64;
begin
  S := '';
  for I := 1 to N do
  begin
    S := S + IntToStr(I);
    if I mod 10 = 0 then
      S := S + ',';
  end;
  H := 0;
  K := 1;
  while K <= Length(S) do
  begin
    H := (H * 31 + Ord(S[K])) mod 1000000007;
    K := K + 13;
  end;
  Print('checksum ' + IntToStr(Length(S)) + ' ' + IntToStr(H));
end.
