{ Runs when a character attacks another: PARAMETER1 and PARAMETER2 are the
  attacker's object type and index, PARAMETER3 and PARAMETER4 the
  target's. A blow lands only on a target next to the attacker; it takes
  away hit points by the attacker's weapon (bare hands do little), less
  what a worn armour stops. At no hit points the target dies ("ondeath"). }
uses Basic, Vrel, PrimitiveVrel;

const
  BareHands = 3;
  Reach = 1;

var
  Attacker, Target, Weapon: TObjectReference;
  Damage, Hits: Integer;
  TargetName: String;

begin
  Attacker := GetObjectReference(StrToIntDef(PARAMETER1, OTNONE), StrToCard(PARAMETER2));
  Target := GetObjectReference(StrToIntDef(PARAMETER3, OTNONE), StrToCard(PARAMETER4));
  if not ObjectExists(Attacker) or not ObjectExists(Target) then
    Exit;
  if (GetObjectType(Target) = OTPLAYER) and not IsAlive(Target) then
    Exit;
  { A creature at no hit points is dying already ("ondeath" is taking it
    away): no more blows, and no second corpse. }
  if GetHits(Target) = 0 then
    Exit;
  if CheckObjectDistance(Attacker, Target) > Reach then
  begin
    if GetObjectType(Attacker) = OTPLAYER then
      SendText(TTSYSTEMMESSAGE, Attacker, Attacker, 'You are too far away to strike.', 255, 255, 255);
    Exit;
  end;
  PlayAnimation(Attacker, AATTACK);
  Weapon := GetEquipmentByLayer(Attacker, LWEAPON);
  if IsWeapon(Weapon) then
    Damage := 1 + RandomInteger(GetWeaponDamage(Weapon))
  else
    Damage := 1 + RandomInteger(BareHands);
  { The name is read before the blow: a creature it kills may be gone
    (its "ondeath" removes it) by the time the attacker is told. }
  TargetName := GetName(Target);
  Hits := GetHits(Target) - Damage;
  if Hits < 0 then
    Hits := 0;
  SetHits(Target, Hits);
  if GetObjectType(Attacker) = OTPLAYER then
    SendText(TTSYSTEMMESSAGE, Attacker, Attacker, 'You hit ' + TargetName + ' for ' + IntToStr(Damage) + '.',
      255, 255, 255);
  if GetObjectType(Target) = OTPLAYER then
    SendText(TTSYSTEMMESSAGE, Target, Target, GetName(Attacker) + ' hits you for ' + IntToStr(Damage) + '.',
      255, 120, 120);
end.
