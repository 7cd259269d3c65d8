{ #where: tells the player where he stands. PARAMETER1 is the player's
  index. }
uses Basic, Vrel, PrimitiveVrel;

var
  Player: TObjectReference;

begin
  Player := GetObjectReference(OTPLAYER, StrToCard(PARAMETER1));
  if Trim(PARAMETER2) <> '' then
  begin
    Tell(PARAMETER1, 'Usage: #where');
    Exit;
  end;
  Tell(PARAMETER1, 'You stand at ' + IntToStr(GetObjectX(Player)) + ', ' + IntToStr(GetObjectY(Player)) +
    ', height ' + IntToStr(GetObjectZ(Player)) + '.');
end.
