{ The town guard walks his round, a square of three steps a side, resting
  between steps, and greets whoever speaks near him. PARAMETER1 is the
  guard's index. The run ends when the guard is gone or the server stops. }
uses Basic, Vrel, PrimitiveVrel;

const
  Side = 3;
  Pace = 1500;

var
  Guard, Speaker: TObjectReference;
  Event: TEvent;
  Step: Integer;

begin
  Guard := GetObjectReference(OTNPC, StrToCard(PARAMETER1));
  Step := 0;
  while ObjectExists(Guard) do
  begin
    { Everything heard since the last step. }
    Event := GetEvent(Guard);
    while GetEventType(Event) <> ETNONE do
    begin
      if GetEventType(Event) = ETTALKED then
      begin
        Speaker := GetObjectReference(GetEventIntegerValue(Event), GetEventCardinalValue(Event));
        SendText(TTSPEECH, Guard, Speaker, 'Well met, ' + GetName(Speaker) + '. Keep the peace!', 180, 200, 255);
      end;
      Event := GetEvent(Guard);
    end;
    { East, south, west, north: DFEAST is 2, and each side turns right. }
    Walk(Guard, ((Step div Side + 1) * 2) mod 8);
    Step := (Step + 1) mod (4 * Side);
    ScriptSleep(Pace);
  end;
end.
