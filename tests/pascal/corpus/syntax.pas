PROGRAM Syntax;
Uses TestIO;

{ Lexical and statement syntax: the three comment forms, keywords and
  identifiers in any letter case, calls with and without parentheses,
  empty statements, nested compound statements and the dangling else. }

(* A block comment of the second kind; it may contain { and } *)
{ and this one may contain (* and *) or // freely }

var
  Counter: Integer;
  Log: String;

procedure Tick;
begin
  Inc(Counter);
end;

function Answer: Integer;
begin
  Result := 42;
end;

procedure Note(const S: String);
begin
  Log := Log + S + ';';
end;

function Add3(A, B, C: Integer): Integer;
begin
  Result := A + B + C;
end;

function Pick(Cond: Boolean; const A, B: String): String;
begin
  if Cond then Result := A else Result := B;
end;

VAR
  i, J: INTEGER;
  s: string;
BEGIN
  // Calls without parentheses and with empty ones.
  Tick;
  Tick();
  tick;
  TICK;
  Print('counter = ' + IntToStr(counter));
  I := Answer();
  I := Answer;
  Print('answer = ' + IntToStr(i) + ', twice = ' + IntToStr(Answer + answer));

  // Identifiers ignore letter case.
  s := 'mixed';
  Print('S = ' + S);
  Print('uppercase call: ' + INTTOSTR(Add3(1, 2, 3)));
  j := 5; Print('J = ' + IntToStr(J));

  // Host function declared by the host unit.
  Print('HostAdd(2, 3) = ' + IntToStr(HostAdd(2, 3)));
  Print('HostAdd(-10, 4) = ' + IntToStr(HostAdd(-10, 4)));
  Print('nested host calls = ' + IntToStr(HostAdd(HostAdd(1, 2), HostAdd(3, 4))));
  I := 0;
  for J := 1 to 100 do
    I := HostAdd(I, J);
  Print('host sum 1..100 = ' + IntToStr(I));

  // Empty statements and stray semicolons.
  ;;
  begin end;
  begin ; end;
  if True then ;
  if False then else Print('empty then branch');

  // The dangling else belongs to the nearest if.
  for I := 0 to 3 do
  begin
    s := '-';
    if I > 0 then
      if I > 2 then
        s := 'big'
      else
        s := 'small';
    Print(IntToStr(I) + ': ' + s);
  end;

  // Nested compound statements.
  begin
    Note('a');
    begin
      Note('b');
      begin
        Note('c')
      end;
      Note('d')
    end
  end;
  Print('log = ' + Log);

  // The last statement before end needs no semicolon; nor does one
  // before else.
  if Counter = 4 then Print('four') else Print('not four');
  Print(Pick(Counter > 3, 'yes', 'no'));
  Print(Pick(Counter > 30, 'yes', 'no'))
END.
