program exit_result;
uses TestIO;

// Function results through Result and through the function's name, Exit
// with and without a value, and Exit from inside loops.

function Twice(N: Integer): Integer;
begin
  Twice := N * 2;
end;

function ResultReadBack(N: Integer): Integer;
begin
  Result := N;
  Result := Result * Result + 1;
end;

function NameThenResult(N: Integer): Integer;
begin
  NameThenResult := N;
  Result := Result + 10;
end;

function Sign(N: Integer): Integer;
begin
  if N < 0 then
    Exit(-1);
  if N = 0 then
    Exit(0);
  Result := 1;
end;

function FindChar(const S: String; C: Char): Integer;
var
  I: Integer;
begin
  Result := 0;
  for I := 1 to Length(S) do
    if S[I] = C then
    begin
      Result := I;
      Exit;
    end;
  Result := -1;
end;

function FirstSquareAbove(Limit: Integer): Integer;
var
  I: Integer;
begin
  I := 0;
  while True do
  begin
    Inc(I);
    if I * I > Limit then
      Exit(I * I);
  end;
end;

function Label3(N: Integer): String;
begin
  Result := 'small';
  if N > 100 then
    Exit('large');
  if N > 10 then
  begin
    Result := 'medium';
    Exit;
  end;
end;

procedure Countdown(N: Integer);
var
  S: String;
begin
  S := '';
  while True do
  begin
    S := S + IntToStr(N);
    Dec(N);
    if N < 0 then
    begin
      Print('countdown: ' + S);
      Exit;
    end;
  end;
  Print('never printed');
end;

procedure EarlyOut(Flag: Boolean);
begin
  Print('EarlyOut start');
  if Flag then
    Exit;
  Print('EarlyOut end');
end;

function Collatz(N: Integer): Integer;
begin
  Result := 0;
  repeat
    if N = 1 then
      Exit;
    if Odd(N) then
      N := 3 * N + 1
    else
      N := N div 2;
    Inc(Result);
  until False;
end;

function JoinWords(N: Integer): String;
var
  I: Integer;
begin
  JoinWords := '';
  for I := 1 to N do
    Result := Result + 'w' + IntToStr(I);
end;

begin
  Print('Twice(21) = ' + IntToStr(Twice(21)));
  Print('ResultReadBack(4) = ' + IntToStr(ResultReadBack(4)));
  Print('NameThenResult(5) = ' + IntToStr(NameThenResult(5)));
  Print('Sign: ' + IntToStr(Sign(-5)) + ' ' + IntToStr(Sign(0)) + ' ' + IntToStr(Sign(8)));
  Print('FindChar(hello, l) = ' + IntToStr(FindChar('hello', 'l')));
  Print('FindChar(hello, z) = ' + IntToStr(FindChar('hello', 'z')));
  Print('FirstSquareAbove(50) = ' + IntToStr(FirstSquareAbove(50)));
  Print('Label3: ' + Label3(5) + ' ' + Label3(50) + ' ' + Label3(500));
  Countdown(5);
  EarlyOut(True);
  EarlyOut(False);
  Print('Collatz(27) = ' + IntToStr(Collatz(27)));
  Print('Collatz(1) = ' + IntToStr(Collatz(1)));
  Print('JoinWords(3) = ' + JoinWords(3));
  Print('main block continues');
  Exit;
  Print('not printed after Exit in the main block');
end.
