{ #remove: deletes the NPC, or else the item lying on top, on the tile in
  front of the player; an item goes with everything inside it. For
  privileged players only. PARAMETER1 is the player's index. }
uses Basic, Vrel, PrimitiveVrel;

var
  Player, Target: TObjectReference;
  Found: TObjectArray;
  X, Y: Word;
  ID: Cardinal;

begin
  if not PrivilegedCaller('remove') then
    Exit;
  Player := GetObjectReference(OTPLAYER, StrToCard(PARAMETER1));
  if Trim(PARAMETER2) <> '' then
  begin
    Tell(PARAMETER1, 'Usage: #remove (deletes what stands in front of you)');
    Exit;
  end;
  FrontOf(Player, X, Y);
  Found := ListObjectsNearLocation(OTNPC, X, Y, 0);
  if Length(Found) = 0 then
    Found := ListObjectsNearLocation(OTITEM, X, Y, 0);
  if Length(Found) = 0 then
  begin
    Tell(PARAMETER1, 'There is nothing in front of you to remove.');
    Exit;
  end;
  Target := Found[Length(Found) - 1];
  ID := GetObjectID(Target);
  DeleteObject(Target);
  Tell(PARAMETER1, 'Removed object ' + CardToStr(ID) + '.');
end.
