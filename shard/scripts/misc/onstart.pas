{ Runs once the server has started and is active. The first start of the
  demo world puts its people and things in place: the town guard, the
  merchant and a rabbit, the door of the house and a chest inside it with
  a healing potion, a notice board by the start and a few coins in the
  grass. A global property remembers that it was done, so later starts
  find them where the saved world left them. }
uses Basic, Vrel, PrimitiveVrel;

const
  Placed = 'demo objects placed';
  GuardType = 1;
  RabbitType = 2;
  MerchantType = 3;
  GoldType = 2;
  DoorType = 5;
  ChestType = 6;
  PotionType = 8;
  BoardType = 10;
  GroundGold = 25;

var
  Chest, Potion, Gold: TObjectReference;

begin
  Announce('the world is open (day ' + CardToStr(GetDate) + ', ' +
    CardToStr(GetTimeOfDay div 3600) + ' o''clock).');
  if GPropExists(Placed) then
    Exit;
  CreateObject(OTNPC, GuardType, 556, 579, 0);
  CreateObject(OTNPC, MerchantType, 553, 581, 0);
  CreateObject(OTNPC, RabbitType, 548, 581, 0);
  CreateObject(OTITEM, DoorType, 555, 585, 0);
  CreateObject(OTITEM, BoardType, 552, 577, 0);
  Chest := CreateObject(OTITEM, ChestType, 556, 588, 0);
  Potion := CreateObject(OTITEM, PotionType, 556, 588, 0);
  if (GetObjectType(Chest) = OTITEM) and (GetObjectType(Potion) = OTITEM) then
    InsertItem(Potion, Chest, DEFINSPOS, DEFINSPOS, 1);
  Gold := CreateObject(OTITEM, GoldType, 555, 578, 0);
  if GetObjectType(Gold) = OTITEM then
    SetAmount(Gold, GroundGold);
  SetGProp(Placed, 'guard, merchant, rabbit, door, chest, board and gold', 0, 1);
  Announce('the town guard, the merchant, a rabbit, the house with its chest and the notice board are in place.');
end.
