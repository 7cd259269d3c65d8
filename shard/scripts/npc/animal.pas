{ A small animal: it wanders a step now and then, and when it is attacked
  it runs from its attacker for a few quick steps. PARAMETER1 is its
  index. The run ends when the animal is gone or the server stops. }
uses Basic, Vrel, PrimitiveVrel;

const
  Rest = 2000;
  FleeSteps = 6;
  FleePace = 300;

var
  Animal, Attacker: TObjectReference;
  Event: TEvent;
  I: Integer;

{ Runs a few steps straight away from the attacker. }
procedure Flee(From: TObjectReference);
var
  Away: Byte;
begin
  for I := 1 to FleeSteps do
  begin
    if not ObjectExists(Animal) then
      Exit;
    Away := GetDirectionTo(GetObjectX(From), GetObjectY(From), GetObjectX(Animal), GetObjectY(Animal));
    if Away > DFNORTHWEST then
      Away := RandomInteger(7);
    Walk(Animal, Away);
    ScriptSleep(FleePace);
  end;
end;

begin
  Animal := GetObjectReference(OTNPC, StrToCard(PARAMETER1));
  while ObjectExists(Animal) do
  begin
    Event := GetEvent(Animal);
    while GetEventType(Event) <> ETNONE do
    begin
      if GetEventType(Event) = ETATTACKED then
      begin
        Attacker := GetObjectReference(GetEventIntegerValue(Event), GetEventCardinalValue(Event));
        if ObjectExists(Attacker) then
          Flee(Attacker);
      end;
      Event := GetEvent(Animal);
    end;
    if RandomInteger(2) = 0 then
      Walk(Animal, RandomInteger(7));
    ScriptSleep(Rest);
  end;
end.
