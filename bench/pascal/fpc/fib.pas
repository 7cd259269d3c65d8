program fib;
uses SysUtils, TestIO;

// Recursive Fibonacci: the cost of a script-to-script call.

function Fib(N: Integer): Integer;
begin
  if N < 2 then
    Result := N
  else
    Result := Fib(N - 1) + Fib(N - 2);
end;

begin
  Print('checksum ' + IntToStr(Fib(35)));
end.
