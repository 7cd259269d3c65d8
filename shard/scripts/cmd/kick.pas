{ #kick <id>: disconnects the online player with that object ID
  (privileged players only). PARAMETER1 is the index of the player who
  asks, PARAMETER2 the ID. }
uses Basic, Vrel, PrimitiveVrel;

var
  Words: String;
  ID: Integer;
  Target: TObjectReference;

begin
  if not PrivilegedCaller('kick') then
    Exit;
  Words := Trim(PARAMETER2);
  ID := StrToIntDef(GetSubString(Words, 1), -1);
  if (ID < 1) or (GetSubString(Words, 2) <> '') or (IntToStr(ID) <> GetSubString(Words, 1)) then
  begin
    Tell(PARAMETER1, 'Usage: #kick <player ID>');
    Exit;
  end;
  Target := GetObject(OTPLAYER, ID);
  if (GetObjectType(Target) <> OTPLAYER) or not IsOnline(Target) then
  begin
    Tell(PARAMETER1, 'No player with the ID ' + IntToStr(ID) + ' is online.');
    Exit;
  end;
  Tell(PARAMETER1, GetName(Target) + ' is disconnected.');
  Kick(Target);
end.
