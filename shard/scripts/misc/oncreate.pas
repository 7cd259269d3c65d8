{ Runs when a new character has been made, before its login is finished:
  PARAMETER1 is the new player's index, PARAMETER2 and PARAMETER3 the two
  choices of the creation screen (B, then A).

  Every new character starts with a backpack on its back and a purse of
  gold inside it. }
uses Basic, Vrel, PrimitiveVrel;

const
  BackpackType = 1;
  GoldType = 2;
  StartingGold = 100;

var
  Player, Backpack, Gold: TObjectReference;

begin
  Player := GetObjectReference(OTPLAYER, StrToCard(PARAMETER1));
  Backpack := CreateObject(OTITEM, BackpackType, GetObjectX(Player), GetObjectY(Player), GetObjectZ(Player));
  if GetObjectType(Backpack) = OTITEM then
  begin
    EquipItem(Player, Backpack);
    Gold := CreateObject(OTITEM, GoldType, GetObjectX(Player), GetObjectY(Player), GetObjectZ(Player));
    if GetObjectType(Gold) = OTITEM then
    begin
      SetAmount(Gold, StartingGold);
      InsertItem(Gold, Backpack, DEFINSPOS, DEFINSPOS, StartingGold);
    end;
  end;
  Announce('a new character came into the world (player ' + PARAMETER1 +
    ', choices ' + PARAMETER3 + ' and ' + PARAMETER2 + ').');
end.
