// expect runtime error: division by zero
program runtime_div_zero;
uses TestIO;

// An integer division by zero outside any handler ends the run; what
// was printed before stays printed.

var
  A, B: Integer;
begin
  A := 10;
  B := 0;
  Print('before');
  try
    A := A div B;
  finally
    Print('finally runs while the error passes');
  end;
  Print('not reached');
end.
