program exceptions;
uses TestIO;

// try/except and try/finally with run-time errors (division by zero,
// invalid integer text) as the raised errors. Only the fact that an
// error was caught is printed: error texts are the engine's own.

var
  Zero: Integer;
  Trace: String;

function Divide(A, B: Integer): Integer;
begin
  Result := A div B;
end;

function SafeDivide(A, B: Integer): Integer;
begin
  try
    Result := A div B;
  except
    Result := 0;
  end;
end;

function ParseOr(const S: String; Default: Integer): Integer;
begin
  try
    Result := StrToInt(S);
  except
    Result := Default;
  end;
end;

procedure Deep(Level: Integer);
begin
  Trace := Trace + IntToStr(Level);
  if Level = 0 then
    Trace := Trace + IntToStr(10 div Zero)
  else
    Deep(Level - 1);
  Trace := Trace + 'never';
end;

procedure WithCleanup(Fail: Boolean);
begin
  try
    Trace := Trace + ' body';
    if Fail then
      Zero := Zero div Zero;
    Trace := Trace + ' done';
  finally
    Trace := Trace + ' cleanup';
  end;
end;

function ExitThroughFinally: Integer;
begin
  Result := 1;
  try
    Result := 2;
    Exit;
  finally
    Trace := Trace + ' finally-on-exit';
  end;
  Result := 3;
end;

var
  I, N: Integer;
  S: String;
begin
  Zero := 0;

  // The rest of the try block is skipped; the handler runs; execution
  // continues after the try statement.
  S := 'start';
  try
    S := S + ' before';
    N := 10 div Zero;
    S := S + ' after';
  except
    S := S + ' handler';
  end;
  S := S + ' end';
  Print(S);

  // A try block that raises nothing skips its handler.
  S := '';
  try
    S := 'ok';
  except
    S := 'handler';
  end;
  Print('no error: ' + S);

  Print('SafeDivide(10, 2) = ' + IntToStr(SafeDivide(10, 2)));
  Print('SafeDivide(10, 0) = ' + IntToStr(SafeDivide(10, 0)));
  Print('ParseOr(''y'', 3) + SafeDivide(1, 0) = ' + IntToStr(ParseOr('y', 3) + SafeDivide(1, 0)));
  Print('ParseOr(''12'') = ' + IntToStr(ParseOr('12', -1)));
  Print('ParseOr(''twelve'') = ' + IntToStr(ParseOr('twelve', -1)));
  Print('ParseOr('''') = ' + IntToStr(ParseOr('', -1)));

  try
    N := 7 mod Zero;
    Print('not reached');
  except
    Print('mod by zero caught');
  end;

  // The error unwinds through several calls to the nearest handler.
  Trace := '';
  try
    Deep(3);
  except
    Trace := Trace + ' caught';
  end;
  Print('unwound: ' + Trace);

  try
    N := Divide(1, Zero);
    Print('not reached');
  except
    Print('error in a called function caught by the caller');
  end;

  // finally runs on the normal path and on the error path.
  Trace := '';
  WithCleanup(False);
  Print('finally, no error:' + Trace);
  Trace := '';
  try
    WithCleanup(True);
  except
    Trace := Trace + ' caught';
  end;
  Print('finally, error:' + Trace);

  // finally runs when Exit leaves the block.
  Trace := '';
  N := ExitThroughFinally;
  Print('Exit through finally: result ' + IntToStr(N) + ',' + Trace);

  // finally runs on break and continue.
  Trace := '';
  for I := 1 to 3 do
  begin
    try
      if I = 2 then
        Continue;
      if I = 3 then
        Break;
      Trace := Trace + ' body' + IntToStr(I);
    finally
      Trace := Trace + ' fin' + IntToStr(I);
    end;
  end;
  Print('loop:' + Trace);

  // Nested handlers: the inner one catches, the outer one sees nothing.
  S := '';
  try
    try
      N := 1 div Zero;
    except
      S := S + 'inner ';
    end;
    S := S + 'between ';
  except
    S := S + 'outer ';
  end;
  Print(S);

  // An error inside a handler goes to the enclosing handler.
  S := '';
  try
    try
      N := 1 div Zero;
    except
      S := S + 'first ';
      N := StrToInt('bad');
      S := S + 'not reached ';
    end;
  except
    S := S + 'second';
  end;
  Print(S);

  // finally inside except: both run, in order.
  S := '';
  try
    try
      S := S + 'a';
      N := StrToInt('1x');
    finally
      S := S + 'b';
    end;
    S := S + 'X';
  except
    S := S + 'c';
  end;
  Print(S);

  // Handlers inside a loop keep the loop going.
  N := 0;
  for I := -2 to 2 do
    try
      N := N + 100 div I;
    except
      N := N + 1000;
    end;
  Print('loop with a handler: ' + IntToStr(N));

  // After an error has been handled, normal work goes on.
  Print('Divide(9, 3) = ' + IntToStr(Divide(9, 3)));
end.
