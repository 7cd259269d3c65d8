{ Runs once the server has started and is active. The first start of the
  demo world also puts its town guard and the door of the house in place;
  a global property remembers that it was done. }
uses Basic, Vrel, PrimitiveVrel;

const
  Placed = 'demo objects placed';

begin
  Announce('the world is open (day ' + CardToStr(GetDate) + ', ' +
    CardToStr(GetTimeOfDay div 3600) + ' o''clock).');
  if not GPropExists(Placed) then
  begin
    CreateObject(OTNPC, 1, 556, 579, 0);
    CreateObject(OTITEM, 5, 555, 585, 0);
    SetGProp(Placed, 'the town guard and the house door', 0, 1);
    Announce('the town guard and the house door are in place.');
  end;
end.
