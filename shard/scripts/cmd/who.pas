{ #who: the players online, by name and ID. PARAMETER1 is the index of
  the player who asks. }
uses Basic, Vrel, PrimitiveVrel;

var
  Online: TObjectArray;
  Line: String;
  I: Integer;

begin
  if Trim(PARAMETER2) <> '' then
  begin
    Tell(PARAMETER1, 'Usage: #who');
    Exit;
  end;
  Online := ListOnlinePlayers;
  Line := IntToStr(Length(Online)) + ' online: ';
  for I := 0 to Length(Online) - 1 do
  begin
    if I > 0 then
      Line := Line + ', ';
    Line := Line + GetName(Online[I]) + ' (' + CardToStr(GetObjectID(Online[I])) + ')';
  end;
  Tell(PARAMETER1, Line + '.');
end.
