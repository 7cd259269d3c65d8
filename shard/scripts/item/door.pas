{ A door: a double click opens it when it is closed and closes it when it is
  open. It swings on its hinge: open, it stands one tile west and one south
  of its closed place, shown with the next graphic, and lets walkers pass.
  PARAMETER1 is the door's index, PARAMETER2 the event. }
uses Basic, Vrel, PrimitiveVrel;

const
  OpenSound = $EA;
  CloseSound = $EB;

var
  Door: TObjectReference;

begin
  if StrToIntDef(PARAMETER2, -1) <> ETDOUBLECLICKED then
    Exit;
  Door := GetObjectReference(OTITEM, StrToCard(PARAMETER1));
  if GetCPropIntegerValue(Door, 'open') = 1 then
  begin
    OpenOrCloseDoor(Door, GetGraphic(Door) - 1, 1, -1);
    SetWalkable(Door, DFNONE);
    SetCProp(Door, 'open', 'closed', 0, 0);
    PlaySoundEffect(GetObjectX(Door), GetObjectY(Door), CloseSound);
  end
  else
  begin
    OpenOrCloseDoor(Door, GetGraphic(Door) + 1, -1, 1);
    SetWalkable(Door, DFALL);
    SetCProp(Door, 'open', 'open', 0, 1);
    PlaySoundEffect(GetObjectX(Door), GetObjectY(Door), OpenSound);
  end;
end.
