{ Runs when a character dies: PARAMETER1 is its object type, PARAMETER2
  its index. It leaves a corpse where it fell. A dead NPC is gone; a dead
  player's backpack goes into his corpse, and after a while he comes back
  to life at the town's gate ("onres"). }
uses Basic, Vrel, PrimitiveVrel;

const
  GateX = 554;
  GateY = 576;
  Afterlife = 10000;

var
  Dead, Corpse, Backpack: TObjectReference;

begin
  Dead := GetObjectReference(StrToIntDef(PARAMETER1, OTNONE), StrToCard(PARAMETER2));
  if not ObjectExists(Dead) then
    Exit;
  Announce(GetName(Dead) + ' died at ' + IntToStr(GetObjectX(Dead)) + ', ' + IntToStr(GetObjectY(Dead)) + '.');
  Corpse := CreateObject(OTITEM, ITIDCORPSE, GetObjectX(Dead), GetObjectY(Dead), GetObjectZ(Dead));
  if GetObjectType(Corpse) = OTITEM then
    SetName(Corpse, 'the corpse of ' + GetName(Dead));
  if GetObjectType(Dead) = OTNPC then
  begin
    DeleteObject(Dead);
    Exit;
  end;
  Backpack := GetEquipmentByLayer(Dead, LBACKPACK);
  if (GetObjectType(Backpack) = OTITEM) and (GetObjectType(Corpse) = OTITEM) then
    InsertItem(Backpack, Corpse, DEFINSPOS, DEFINSPOS, 1);
  SendText(TTSYSTEMMESSAGE, Dead, Dead, 'You are dead. Your belongings lie in your corpse; ' +
    'you will live again at the gate in a few moments.', 255, 120, 120);
  ScriptSleep(Afterlife);
  if ObjectExists(Dead) and not IsAlive(Dead) then
  begin
    MoveObject(Dead, GateX, GateY, GetObjectZ(Dead));
    SetAlive(Dead);
  end;
end.
