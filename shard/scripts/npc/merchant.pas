{ A merchant: greets whoever uses him, and sells the shard's wares for
  gold to a player near him who says "buy <ware>". The ware goes into the
  buyer's backpack and the price comes out of the gold in it. PARAMETER1
  is the merchant's index. }
uses Basic, Vrel, PrimitiveVrel;

const
  GoldType = 2;
  Reach = 4;
  WareList = 'a sword (50 gold), a tunic (80 gold), a torch (5 gold)';

var
  Merchant, Customer: TObjectReference;
  Event: TEvent;
  Said: String;

procedure Say(Listener: TObjectReference; Text: String);
begin
  SendText(TTSPEECH, Merchant, Listener, Text, 255, 230, 150);
end;

{ The item type and price of a ware by its name; False for none. }
function Ware(Name: String; var TypeID: Cardinal; var Price: Word): Boolean;
begin
  Result := True;
  if Name = 'sword' then
  begin
    TypeID := 3;
    Price := 50;
  end
  else if Name = 'tunic' then
  begin
    TypeID := 4;
    Price := 80;
  end
  else if Name = 'torch' then
  begin
    TypeID := 7;
    Price := 5;
  end
  else
    Result := False;
end;

procedure Sell(Buyer: TObjectReference; Name: String);
var
  TypeID: Cardinal;
  Price, Amount: Word;
  Backpack, Gold, Bought: TObjectReference;
begin
  if not Ware(Name, TypeID, Price) then
  begin
    Say(Buyer, 'I sell ' + WareList + '.');
    Exit;
  end;
  Backpack := GetEquipmentByLayer(Buyer, LBACKPACK);
  if GetObjectType(Backpack) <> OTITEM then
  begin
    Say(Buyer, 'Where would you carry it? You have no backpack.');
    Exit;
  end;
  Gold := FindItemInContainer(Backpack, GoldType, True);
  if GetObjectType(Gold) <> OTITEM then
    Amount := 0
  else
    Amount := GetAmount(Gold);
  if Amount < Price then
  begin
    Say(Buyer, 'The ' + Name + ' costs ' + IntToStr(Price) + ' gold, and you have ' + IntToStr(Amount) + '.');
    Exit;
  end;
  Bought := CreateObject(OTITEM, TypeID, GetObjectX(Buyer), GetObjectY(Buyer), GetObjectZ(Buyer));
  if GetObjectType(Bought) <> OTITEM then
  begin
    Say(Buyer, 'Alas, I have no ' + Name + ' left.');
    Exit;
  end;
  if Amount = Price then
    DeleteObject(Gold)
  else
    SetAmount(Gold, Amount - Price);
  InsertItem(Bought, Backpack, DEFINSPOS, DEFINSPOS, 1);
  Say(Buyer, 'Here is your ' + Name + '. That makes ' + IntToStr(Price) + ' gold, thank you!');
end;

begin
  Merchant := GetObjectReference(OTNPC, StrToCard(PARAMETER1));
  while ObjectExists(Merchant) do
  begin
    Event := GetEvent(Merchant);
    while GetEventType(Event) <> ETNONE do
    begin
      Customer := GetObjectReference(OTPLAYER, GetEventCardinalValue(Event));
      if (GetEventType(Event) = ETDOUBLECLICKED) and ObjectExists(Customer) then
        Say(Customer, GetCPropStringValue(Merchant, 'greeting') + ' I sell ' + WareList + '.')
      else if (GetEventType(Event) = ETTALKED) and (GetEventIntegerValue(Event) = OTPLAYER) and
        (CheckObjectDistance(Merchant, Customer) <= Reach) then
      begin
        Said := LowerCase(Trim(GetEventStringValue(Event)));
        if GetSubString(Said, 1) = 'buy' then
          Sell(Customer, GetSubString(Said, 2));
      end;
      Event := GetEvent(Merchant);
    end;
    ScriptSleep(250);
  end;
end.
