program hostcalls;
uses TestIO;

// 20 000 000 calls of a native host function.

var
  I, Acc: Integer;
begin
  Acc := 0;
  for I := 1 to 20000000 do
    Acc := HostAdd(Acc, I and 63);
  Print('checksum ' + IntToStr(Acc));
end.
