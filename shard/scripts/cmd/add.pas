{ #add item <type> or #add npc <type>: makes an item or an NPC of that type
  on the tile in front of the player. For privileged players only.
  PARAMETER1 is the player's index, PARAMETER2 what followed the command. }
uses Basic, Vrel, PrimitiveVrel;

const
  Usage = 'Usage: #add item <type> or #add npc <type>';

var
  Player, Made: TObjectReference;
  Kind: String;
  TypeID: Integer;
  X, Y: Word;

begin
  if not PrivilegedCaller('add') then
    Exit;
  Player := GetObjectReference(OTPLAYER, StrToCard(PARAMETER1));
  Kind := LowerCase(GetSubString(Trim(PARAMETER2), 1));
  TypeID := StrToIntDef(GetSubString(Trim(PARAMETER2), 2), -1);
  if ((Kind <> 'item') and (Kind <> 'npc')) or (TypeID < 0) or (GetSubString(Trim(PARAMETER2), 3) <> '') then
  begin
    Tell(PARAMETER1, Usage);
    Exit;
  end;
  FrontOf(Player, X, Y);
  if Kind = 'item' then
    Made := CreateObject(OTITEM, TypeID, X, Y, GetObjectZ(Player))
  else
    Made := CreateObject(OTNPC, TypeID, X, Y, GetObjectZ(Player));
  if GetObjectType(Made) = OTNONE then
    Tell(PARAMETER1, 'There is no ' + Kind + ' type ' + IntToStr(TypeID) + '.')
  else
    Tell(PARAMETER1, 'Made ' + Kind + ' ' + CardToStr(GetObjectID(Made)) + ' of type ' + IntToStr(TypeID) + '.');
end.
