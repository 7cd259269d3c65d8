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
  Guard, Merchant, Rabbit, Door, Board, Chest, Potion, Gold: TObjectReference;

{ Whether every one was made: a type missing from types/ makes nothing. }
function AllMade: Boolean;
begin
  Result := (GetObjectType(Guard) = OTNPC) and (GetObjectType(Merchant) = OTNPC) and
    (GetObjectType(Rabbit) = OTNPC) and (GetObjectType(Door) = OTITEM) and
    (GetObjectType(Board) = OTITEM) and (GetObjectType(Chest) = OTITEM) and
    (GetObjectType(Potion) = OTITEM) and (GetObjectType(Gold) = OTITEM);
end;

begin
  Announce('the world is open (day ' + CardToStr(GetDate) + ', ' +
    CardToStr(GetTimeOfDay div 3600) + ' o''clock).');
  if GPropExists(Placed) then
    Exit;
  Guard := CreateObject(OTNPC, GuardType, 556, 579, 0);
  Merchant := CreateObject(OTNPC, MerchantType, 553, 581, 0);
  Rabbit := CreateObject(OTNPC, RabbitType, 548, 581, 0);
  Door := CreateObject(OTITEM, DoorType, 555, 585, 0);
  Board := CreateObject(OTITEM, BoardType, 552, 577, 0);
  Chest := CreateObject(OTITEM, ChestType, 556, 588, 0);
  Potion := CreateObject(OTITEM, PotionType, 556, 588, 0);
  Gold := CreateObject(OTITEM, GoldType, 555, 578, 0);
  if not AllMade then
  begin
    { Half a town would be placed again beside itself at the next start:
      nothing stays, and the next start tries again. }
    DeleteObject(Guard);
    DeleteObject(Merchant);
    DeleteObject(Rabbit);
    DeleteObject(Door);
    DeleteObject(Board);
    DeleteObject(Chest);
    DeleteObject(Potion);
    DeleteObject(Gold);
    Announce('the town''s people and things could not all be made (see the lines about types/ above): ' +
      'none are placed; the next start tries again.');
    Exit;
  end;
  InsertItem(Potion, Chest, DEFINSPOS, DEFINSPOS, 1);
  SetAmount(Gold, GroundGold);
  SetGProp(Placed, 'guard, merchant, rabbit, door, chest, board and gold', 0, 1);
  Announce('the town guard, the merchant, a rabbit, the house with its chest and the notice board are in place.');
end.
