{ Runs when a dead player comes back to life: PARAMETER1 is his index. He
  gets his strength back. }
uses Basic, Vrel, PrimitiveVrel;

var
  Player: TObjectReference;

begin
  Player := GetObjectReference(OTPLAYER, StrToCard(PARAMETER1));
  if not ObjectExists(Player) then
    Exit;
  SetHits(Player, GetStrength(Player));
  Announce(GetName(Player) + ' lives again.');
  SendText(TTSYSTEMMESSAGE, Player, Player, 'You live again. Fetch your belongings from your corpse.', 160, 255, 160);
end.
