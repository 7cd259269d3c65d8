program string_builtins;
uses TestIO;

// The string built-ins, including their behaviour at the edges
// (positions past the end, zero and negative counts).

procedure Show(const Name, Value: String);
begin
  Print(Name + ' = [' + Value + ']');
end;

var
  S, T: String;
begin
  S := 'hello world';
  Show('Copy(s, 1, 5)', Copy(S, 1, 5));
  Show('Copy(s, 7, 5)', Copy(S, 7, 5));
  Show('Copy(s, 7, 100)', Copy(S, 7, 100));
  Show('Copy(s, 11, 1)', Copy(S, 11, 1));
  Show('Copy(s, 12, 1)', Copy(S, 12, 1));
  Show('Copy(s, 50, 2)', Copy(S, 50, 2));
  Show('Copy(s, 3, 0)', Copy(S, 3, 0));
  Show('Copy(s, 3, -2)', Copy(S, 3, -2));
  Show('Copy('''', 1, 3)', Copy('', 1, 3));

  Print('Pos(''o'', s) = ' + IntToStr(Pos('o', S)));
  Print('Pos(''world'', s) = ' + IntToStr(Pos('world', S)));
  Print('Pos(''xyz'', s) = ' + IntToStr(Pos('xyz', S)));
  Print('Pos(''h'', s) = ' + IntToStr(Pos('h', S)));
  Print('Pos(''d'', s) = ' + IntToStr(Pos('d', S)));
  Print('Pos(''World'', s) = ' + IntToStr(Pos('World', S)));
  Print('Pos(''hello world!'', s) = ' + IntToStr(Pos('hello world!', S)));
  Print('Pos(''ll'', ''all ll'') = ' + IntToStr(Pos('ll', 'all ll')));

  T := S;
  Delete(T, 1, 6);
  Show('Delete(s, 1, 6)', T);
  T := S;
  Delete(T, 6, 100);
  Show('Delete(s, 6, 100)', T);
  T := S;
  Delete(T, 3, 2);
  Show('Delete(s, 3, 2)', T);
  T := S;
  Delete(T, 20, 2);
  Show('Delete(s, 20, 2)', T);
  T := S;
  Delete(T, 3, 0);
  Show('Delete(s, 3, 0)', T);
  Show('s unchanged', S);

  T := 'helloworld';
  Insert(' ', T, 6);
  Show('Insert('' '', t, 6)', T);
  T := 'world';
  Insert('hello ', T, 1);
  Show('Insert at 1', T);
  T := 'abc';
  Insert('XYZ', T, 4);
  Show('Insert at length + 1', T);
  T := 'abc';
  Insert('XYZ', T, 100);
  Show('Insert past the end', T);
  T := 'abc';
  Insert('', T, 2);
  Show('Insert empty', T);

  Show('UpperCase', UpperCase('Hello, World 42!'));
  Show('LowerCase', LowerCase('Hello, World 42!'));
  Show('UpperCase empty', UpperCase(''));

  Show('Trim', Trim('   padded text   '));
  Show('TrimLeft', TrimLeft('   padded text   '));
  Show('TrimRight', TrimRight('   padded text   '));
  Show('Trim tabs and breaks', Trim(#9#13#10' x y '#9));
  Show('Trim all blanks', Trim('     '));
  Show('Trim nothing', Trim('abc'));

  Show('StringOfChar(''-'', 10)', StringOfChar('-', 10));
  Show('StringOfChar(''x'', 0)', StringOfChar('x', 0));
  Show('StringOfChar(''x'', -3)', StringOfChar('x', -3));

  T := 'truncate me';
  SetLength(T, 8);
  Show('SetLength(t, 8)', T);
  SetLength(T, 0);
  Show('SetLength(t, 0)', T);
  Print('Length after = ' + IntToStr(Length(T)));
  T := 'abc';
  SetLength(T, 5);
  T[4] := 'd';
  T[5] := 'e';
  Show('SetLength(t, 5) then filled', T);
  Print('Length = ' + IntToStr(Length(T)));

  // Built-ins combined: split a list on commas.
  S := 'red,green,,blue';
  while S <> '' do
  begin
    if Pos(',', S) > 0 then
    begin
      Show('item', Copy(S, 1, Pos(',', S) - 1));
      Delete(S, 1, Pos(',', S));
    end
    else
    begin
      Show('item', S);
      S := '';
    end;
  end;
end.
