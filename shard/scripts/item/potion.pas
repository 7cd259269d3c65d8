{ A healing potion: a double click by a living player who carries it or
  stands next to it drinks one, which gives back up to 20 hit points (never
  more than his strength). PARAMETER1 is the potion's index, PARAMETER2
  the event, PARAMETER5 the player's index. }
uses Basic, Vrel, PrimitiveVrel;

const
  Healing = 20;

var
  Potion, Player: TObjectReference;
  Hits, Most: Integer;

begin
  if StrToIntDef(PARAMETER2, -1) <> ETDOUBLECLICKED then
    Exit;
  Potion := GetObjectReference(OTITEM, StrToCard(PARAMETER1));
  Player := GetObjectReference(OTPLAYER, StrToCard(PARAMETER5));
  if not ObjectExists(Potion) or not ObjectExists(Player) or not IsAlive(Player) then
    Exit;
  Most := GetStrength(Player);
  Hits := GetHits(Player);
  if Hits >= Most then
  begin
    SendText(TTSYSTEMMESSAGE, Player, Player, 'You are not hurt.', 255, 255, 255);
    Exit;
  end;
  Hits := Hits + Healing;
  if Hits > Most then
    Hits := Most;
  SetHits(Player, Hits);
  if GetAmount(Potion) > 1 then
    SetAmount(Potion, GetAmount(Potion) - 1)
  else
    DeleteObject(Potion);
  SendText(TTSYSTEMMESSAGE, Player, Player, 'You drink the potion and feel better.', 160, 255, 160);
end.
