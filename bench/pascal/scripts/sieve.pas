program sieve;
uses TestIO;

// Sieve of Eratosthenes below 2 000 000, three times over: array stores
// and loads in tight loops.

const
  N = 2000000;

var
  Composite: array of Boolean;
  Pass, I, J, Count: Integer;
  Sum: Int64;
begin
  for Pass := 1 to 3 do
  begin
    SetLength(Composite, 0);
    SetLength(Composite, N);
    Count := 0;
    Sum := 0;
    for I := 2 to N - 1 do
      if not Composite[I] then
      begin
        Inc(Count);
        Sum := Sum + I;
        if I <= (N - 1) div I then
        begin
          J := I * I;
          while J < N do
          begin
            Composite[J] := True;
            J := J + I;
          end;
        end;
      end;
  end;
  Print('checksum ' + IntToStr(Count) + ' ' + IntToStr(Sum));
end.
