{ Runs when a new character has been made, before its login is finished:
  PARAMETER1 is the new player's index, PARAMETER2 and PARAMETER3 the two
  choices of the creation screen (B, then A).

  Every new character starts in a pair of pants, with a backpack on its
  back and a purse of gold inside it. }
uses Basic, Vrel, PrimitiveVrel;

const
  BackpackType = 1;
  GoldType = 2;
  PantsType = 9;
  StartingGold = 100;

var
  Player, Backpack, Gold, Pants: TObjectReference;

{ A new item of that type where the player stands. }
function Make(TypeID: Cardinal): TObjectReference;
begin
  Result := CreateObject(OTITEM, TypeID, GetObjectX(Player), GetObjectY(Player), GetObjectZ(Player));
end;

begin
  Player := GetObjectReference(OTPLAYER, StrToCard(PARAMETER1));
  Pants := Make(PantsType);
  if GetObjectType(Pants) = OTITEM then
    EquipItem(Player, Pants);
  Backpack := Make(BackpackType);
  if GetObjectType(Backpack) = OTITEM then
  begin
    EquipItem(Player, Backpack);
    Gold := Make(GoldType);
    if GetObjectType(Gold) = OTITEM then
    begin
      SetAmount(Gold, StartingGold);
      InsertItem(Gold, Backpack, DEFINSPOS, DEFINSPOS, StartingGold);
    end;
  end;
  Announce('a new character came into the world (player ' + PARAMETER1 +
    ', choices ' + PARAMETER3 + ' and ' + PARAMETER2 + ').');
end.
