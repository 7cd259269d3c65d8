{ A container the player can look into (a backpack, a chest, a corpse): a
  double click opens it in his client. PARAMETER1 is the container's
  index, PARAMETER2 the event, PARAMETER5 the player's index. }
uses Basic, Vrel, PrimitiveVrel;

begin
  if StrToIntDef(PARAMETER2, -1) <> ETDOUBLECLICKED then
    Exit;
  OpenContainer(GetObjectReference(OTPLAYER, StrToCard(PARAMETER5)),
    GetObjectReference(OTITEM, StrToCard(PARAMETER1)));
end.
