// expect runtime error: invalid integer
program runtime_invalid_integer;
uses TestIO;

// StrToInt of text that is not a number ends the run when nothing
// handles it, from however deep the call came.

function ParseAll(const S: String): Integer;
begin
  Result := StrToInt(S);
end;

begin
  Print('parsed ' + IntToStr(ParseAll('17')));
  Print('parsed ' + IntToStr(ParseAll('seventeen')));
  Print('not reached');
end.
