program inventory;
uses TestIO;

// A small game-like script mixing the features: records in a dynamic
// array, enumerations and sets, string building with Format, sorting
// and removal.

type
  TKind = (kWeapon, kArmor, kFood, kGold);
  TKinds = set of TKind;
  TEntry = record
    Name: String;
    Kind: TKind;
    Amount: Integer;
    Price: Double;
  end;
  TEntries = array of TEntry;

var
  Items: TEntries;

function KindName(K: TKind): String;
begin
  case K of
    kWeapon: Result := 'weapon';
    kArmor: Result := 'armor';
    kFood: Result := 'food';
  else
    Result := 'gold';
  end;
end;

function IndexOf(const Name: String): Integer;
var
  I: Integer;
begin
  for I := 0 to High(Items) do
    if UpperCase(Items[I].Name) = UpperCase(Name) then
      Exit(I);
  Result := -1;
end;

procedure Add(const Name: String; Kind: TKind; Amount: Integer; Price: Double);
var
  I: Integer;
  E: TEntry;
begin
  I := IndexOf(Name);
  if I >= 0 then
  begin
    Items[I].Amount := Items[I].Amount + Amount;
    Exit;
  end;
  E.Name := Name;
  E.Kind := Kind;
  E.Amount := Amount;
  E.Price := Price;
  SetLength(Items, Length(Items) + 1);
  Items[High(Items)] := E;
end;

function Take(const Name: String; Amount: Integer): Boolean;
var
  I, J: Integer;
begin
  Result := False;
  I := IndexOf(Name);
  if (I < 0) or (Items[I].Amount < Amount) then
    Exit;
  Items[I].Amount := Items[I].Amount - Amount;
  if Items[I].Amount = 0 then
  begin
    for J := I to High(Items) - 1 do
      Items[J] := Items[J + 1];
    SetLength(Items, Length(Items) - 1);
  end;
  Result := True;
end;

function Value(const E: TEntry): Double;
begin
  Result := E.Amount * E.Price;
end;

procedure SortByValue;
var
  I, J: Integer;
  T: TEntry;
begin
  // Insertion sort, highest value first, names breaking ties.
  for I := 1 to High(Items) do
  begin
    T := Items[I];
    J := I - 1;
    while (J >= 0) and ((Value(Items[J]) < Value(T)) or
      ((Value(Items[J]) = Value(T)) and (Items[J].Name > T.Name))) do
    begin
      Items[J + 1] := Items[J];
      Dec(J);
    end;
    Items[J + 1] := T;
  end;
end;

procedure Report(const Title: String; Kinds: TKinds);
var
  I, Count: Integer;
  Total: Double;
begin
  Print('== ' + Title);
  Count := 0;
  Total := 0;
  for I := 0 to High(Items) do
    if Items[I].Kind in Kinds then
    begin
      Print(Format('%s: %d x %.2f (%s)', [Items[I].Name, Items[I].Amount, Items[I].Price, KindName(Items[I].Kind)]));
      Inc(Count);
      Total := Total + Value(Items[I]);
    end;
  Print(Format('%d entries worth %.2f', [Count, Total]));
end;

begin
  Add('Sword', kWeapon, 1, 150);
  Add('Bread', kFood, 5, 1.25);
  Add('Shield', kArmor, 1, 80.5);
  Add('Coins', kGold, 300, 1);
  Add('apple', kFood, 12, 0.5);
  Add('BREAD', kFood, 3, 99);
  Add('Dagger', kWeapon, 2, 40.25);
  Report('everything', [kWeapon..kGold]);
  if Take('bread', 8) then Print('took all bread');
  if not Take('Sword', 2) then Print('cannot take two swords');
  if not Take('Axe', 1) then Print('no axe to take');
  if Take('coins', 100) then Print('paid 100 coins');
  SortByValue;
  Report('by value', [kWeapon, kArmor, kFood, kGold]);
  Report('gear', [kWeapon, kArmor]);
  Report('nothing', []);
end.
