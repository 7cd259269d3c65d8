{ #go <x> <y>: takes the privileged player who asks to that place of the
  map, at the height he stands at. PARAMETER1 is the player's index,
  PARAMETER2 what followed the command. }
uses Basic, Vrel, PrimitiveVrel;

const
  Usage = 'Usage: #go <x> <y>, each from 0 to 1023';

var
  Player: TObjectReference;
  Words: String;
  X, Y: Integer;

begin
  if not PrivilegedCaller('go') then
    Exit;
  Player := GetObjectReference(OTPLAYER, StrToCard(PARAMETER1));
  Words := Trim(PARAMETER2);
  X := StrToIntDef(GetSubString(Words, 1), -1);
  Y := StrToIntDef(GetSubString(Words, 2), -1);
  if (X < 0) or (X > 1023) or (Y < 0) or (Y > 1023) or (GetSubString(Words, 3) <> '') then
  begin
    Tell(PARAMETER1, Usage);
    Exit;
  end;
  MoveObject(Player, X, Y, GetObjectZ(Player));
  Tell(PARAMETER1, 'You are at ' + IntToStr(X) + ', ' + IntToStr(Y) + '.');
end.
